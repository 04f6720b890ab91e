// How long each frame of a run shows: none, a fixed delay, or the film's own time, with the
// rounding to the hundredths a GIF stores carried from frame to frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/road/RunOptions.h"
#include "media/MediaPlayer.h"

namespace kelvane {

// Frame delays that carry the rounding to the 1/100 s a GIF stores from frame to frame, so
// that the GIF runs as long as the times they are made from. A frame longer than the longest
// delay (65.53 s) shows that long; the rest of its time is dropped, not passed on.
class CarriedDelays {
 public:
  // startUs: when the first frame starts.
  explicit CarriedDelays(std::int64_t startUs) : startUs_(startUs) {}
  // The delay in milliseconds of the next frame, which ends at endUs.
  std::uint16_t Next(std::int64_t endUs);

 private:
  std::int64_t startUs_;
  std::int64_t shownCs_ = 0;
};

// Delays in milliseconds for frames that start at boundariesUs[0..n-1] (microseconds) and of
// which the last ends at boundariesUs[n]: each frame's end is rounded to the 1/100 s that a GIF
// stores and the rounding error is carried to the next frame.
std::vector<std::uint16_t> FrameDelaysFromTimesMs(const std::vector<std::int64_t>& boundariesUs);

// A fixed delay as a GIF keeps it: rounded to the nearest hundredth of a second (halves up),
// never 0 for a delay above 0, at most 65.53 s.
std::uint16_t FixedDelayMs(std::uint16_t askedMs);

// The delay of each frame of a run as it is taken, so that a GIF written during the run has
// it too: the film's time runs to the frame a step on.
class FrameTiming {
 public:
  FrameTiming(const TRunOptions& options, TMediaPlayer& player, std::int32_t from, int step);
  // The delay of the frame taken at position; none when the frames carry no delay.
  std::optional<std::uint16_t> DelayMs(std::int64_t position);
  // Whether a GIF of one frame keeps its delay: a fixed delay, asked for, does; the film's
  // time does not, as a still shows for as long as it is looked at.
  bool TimesAStill() const { return kind_ == DelayKind::Fixed; }

 private:
  TMediaPlayer& player_;
  DelayKind kind_;
  std::uint16_t fixedMs_;
  int step_;
  std::optional<CarriedDelays> film_;
};

}  // namespace kelvane
