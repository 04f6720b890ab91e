#include "app/road/FrameTiming.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

namespace {

// The longest delay the frame model keeps, in hundredths of a second (its delays are
// milliseconds in 16 bits).
constexpr std::int64_t kLongestDelayCs = 6553;

}  // namespace

std::uint16_t CarriedDelays::Next(std::int64_t endUs) {
  const std::int64_t endCs = std::llround(static_cast<double>(endUs - startUs_) / 10000.0);
  const std::int64_t delayCs = std::max<std::int64_t>(endCs - shownCs_, 0);
  if (delayCs > kLongestDelayCs) {
    // A still longer than a GIF frame can show is cut to the longest delay, and the rest of
    // its time dropped: carried on, it would lengthen the frames after it instead.
    shownCs_ = endCs;
    return static_cast<std::uint16_t>(kLongestDelayCs * 10);
  }
  shownCs_ += delayCs;
  return static_cast<std::uint16_t>(delayCs * 10);
}

std::uint16_t FixedDelayMs(std::uint16_t askedMs) {
  if (askedMs == 0)
    return 0;
  const std::int64_t cs = std::clamp<std::int64_t>((askedMs + 5) / 10, 1, kLongestDelayCs);
  return static_cast<std::uint16_t>(cs * 10);
}

std::vector<std::uint16_t> FrameDelaysFromTimesMs(const std::vector<std::int64_t>& boundariesUs) {
  std::vector<std::uint16_t> delays;
  if (boundariesUs.size() < 2)
    return delays;
  delays.reserve(boundariesUs.size() - 1);
  CarriedDelays carried(boundariesUs.front());
  for (std::size_t k = 1; k < boundariesUs.size(); ++k)
    delays.push_back(carried.Next(boundariesUs[k]));
  return delays;
}

FrameTiming::FrameTiming(const TRunOptions& options,
                         TMediaPlayer& player,
                         std::int32_t from,
                         int step)
    : player_(player),
      kind_(options.FrameDelays),
      fixedMs_(FixedDelayMs(options.FixedDelayMs)),
      step_(step) {
  if (kind_ == DelayKind::Film)
    film_.emplace(player_.FrameStartUs(from));
}

std::optional<std::uint16_t> FrameTiming::DelayMs(std::int64_t position) {
  switch (kind_) {
    case DelayKind::None:
      break;
    case DelayKind::Fixed:
      return fixedMs_;
    case DelayKind::Film:
      return film_->Next(player_.FrameStartUs(position + step_));
  }
  return std::nullopt;
}

}  // namespace kelvane
