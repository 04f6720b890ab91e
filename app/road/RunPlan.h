// The first piece of a run: what it will take and make, worked out from the settings and the
// run's options and checked before anything changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/road/ConversionSettings.h"
#include "app/road/RunOptions.h"
#include "platform/Types.h"

namespace kelvane {

struct RunPlan {
  std::int32_t From = 0;  // the first frame taken
  std::int32_t Step = 1;  // film frames from one capture to the next
  // Captures the range holds, which ends with the film: past the end the film would only
  // show its last frame again and again.
  std::int64_t Planned = 0;
  std::int32_t GifWidth = 0;
  std::int32_t GifHeight = 0;
  Rect Capture;                // the part of the video surface copied for each frame
  std::size_t FrameBytes = 0;  // one capture bitmap of the GIF's size
  int Threads = 1;             // for the run's pools
};

// Raises EInvalidGraphicOperation for a GIF size or capture rectangle without area or too
// large for a GIF, a step below 1, a first frame before the film's start and, with
// options.RefuseEmptyRange, a range without a frame of the film.
RunPlan PlanRun(const ConversionSettings& s, const TRunOptions& options);

// The end of the range as the run goes on: the settings' (read again on every pass, as a
// handler pumped from inside the run may move it), at most the film's.
inline std::int32_t RangeEnd(const ConversionSettings& s) {
  return s.ToFrame < s.FilmFrames ? s.ToFrame : s.FilmFrames;
}

}  // namespace kelvane
