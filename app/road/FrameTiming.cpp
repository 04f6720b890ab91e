#include "app/road/FrameTiming.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

std::uint16_t TCarriedDelays::Next(std::int64_t endUs) {
  const std::int64_t endCs = std::llround(static_cast<double>(endUs - startUs_) / 10000.0);
  const std::int64_t delayCs = std::clamp<std::int64_t>(endCs - shownCs_, 0, 6553);
  shownCs_ += delayCs;
  return static_cast<std::uint16_t>(delayCs * 10);
}

std::vector<std::uint16_t> FrameDelaysFromTimesMs(const std::vector<std::int64_t>& boundariesUs) {
  std::vector<std::uint16_t> delays;
  if (boundariesUs.size() < 2)
    return delays;
  delays.reserve(boundariesUs.size() - 1);
  TCarriedDelays carried(boundariesUs.front());
  for (std::size_t k = 1; k < boundariesUs.size(); ++k)
    delays.push_back(carried.Next(boundariesUs[k]));
  return delays;
}

std::vector<std::uint16_t> FilmFrameDelaysMs(int count, int step, double fps) {
  std::vector<std::uint16_t> delays;
  if (count <= 0)
    return delays;
  delays.reserve(static_cast<std::size_t>(count));
  if (!(fps > 0) || step <= 0) {
    delays.assign(static_cast<std::size_t>(count), 0);
    return delays;
  }
  std::int64_t shownCs = 0;
  for (int k = 1; k <= count; ++k) {
    const std::int64_t endCs = std::llround(static_cast<double>(k) * step * 100.0 / fps);
    const std::int64_t delayCs = std::clamp<std::int64_t>(endCs - shownCs, 0, 6553);
    shownCs += delayCs;
    delays.push_back(static_cast<std::uint16_t>(delayCs * 10));
  }
  return delays;
}

FrameTiming::FrameTiming(const TRunOptions& options,
                         TMediaPlayer& player,
                         std::int32_t from,
                         int step)
    : player_(player), kind_(options.FrameDelays), fixedMs_(options.FixedDelayMs), step_(step) {
  if (kind_ == TFrameDelays::Film)
    film_.emplace(player_.FrameStartUs(from));
}

std::optional<std::uint16_t> FrameTiming::DelayMs(std::int64_t position) {
  switch (kind_) {
    case TFrameDelays::None:
      break;
    case TFrameDelays::Fixed:
      return fixedMs_;
    case TFrameDelays::Film:
      return film_->Next(player_.FrameStartUs(position + step_));
  }
  return std::nullopt;
}

}  // namespace kelvane
