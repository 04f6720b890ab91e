#include "app/road/SizeBudget.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

SideFit FitSide(std::uint64_t budget,
                std::uint64_t fixed,
                const SideTry& full,
                const std::function<SideTry(std::int32_t side)>& encode,
                int most) {
  SideFit fit;
  if (full.Side <= 1 || budget == 0)
    return fit;
  // How fast the bytes grow with the side until two sizes measured tell: a power a little
  // below 2, as a picture's area.
  constexpr double kPower = 1.8;
  SideTry whole = full;
  whole.Bytes = std::max<std::uint64_t>(whole.Bytes, budget + 1);
  const auto fits = [&](const SideTry& t) { return t.Bytes <= budget; };
  const auto logOf = [](double v) { return std::log(v); };
  // The log of what a picture's own bytes are: beyond the fixed ones.
  const auto logBytes = [&](std::uint64_t bytes) {
    return std::log(std::max(1.0, static_cast<double>(bytes) - static_cast<double>(fixed)));
  };
  // The power between two sizes; between a measured one and one projected from a stopped
  // run only when they lie on either side of the budget: the projection is then too large,
  // which aims the next side short of the budget rather than past it.
  const auto powerOf = [&](const SideTry* a, const SideTry* b, bool projections) {
    if (!a || !b || a->Side == b->Side || a->Bytes == b->Bytes)
      return kPower;
    if (!projections && (a->Projected || b->Projected))
      return kPower;
    const double power =
        (logBytes(b->Bytes) - logBytes(a->Bytes)) / (logOf(b->Side) - logOf(a->Side));
    // Grain and fine detail average away as a picture shrinks: its bytes may fall far faster
    // than its area.
    return power > 0.5 && power < 8 ? power : kPower;
  };
  for (int n = 0; n < most; ++n) {
    const SideTry* chosen = fit.Chosen >= 0 ? &fit.Tries[fit.Chosen] : nullptr;
    if (chosen && static_cast<double>(chosen->Bytes) >= 0.95 * static_cast<double>(budget))
      break;
    // The shortest side that does not fit (the full one at first), and the longest that does.
    const SideTry* above = &whole;
    for (const SideTry& t : fit.Tries) {
      if (!fits(t) && t.Side < above->Side)
        above = &t;
    }
    if (!chosen && above->Side <= 1)
      break;
    // From the longest side that fits, else the shortest that does not. The power between
    // the two on either side of the budget where both were measured, else between the last
    // two measured, else between the one that fits and a projection above it.
    const SideTry& from = chosen ? *chosen : *above;
    double power = kPower;
    if (chosen && !above->Projected) {
      power = powerOf(chosen, above, false);
    } else {
      const SideTry* a = nullptr;
      const SideTry* b = nullptr;
      for (const SideTry& t : fit.Tries) {
        if (!t.Projected) {
          a = b;
          b = &t;
        }
      }
      power = a ? powerOf(a, b, false) : chosen ? powerOf(chosen, above, true) : kPower;
    }
    // Aimed at the middle of the last twentieth under the budget; the last try, while none
    // fits yet, lower still, so that one does. (A first run aimed well under the budget, to
    // be measured rather than projected, did worse on the quality bench's films.)
    const bool last = n + 1 == most;
    const double target = static_cast<double>(budget) * (last && !chosen ? 0.955 : 0.975);
    const double side =
        from.Side *
        std::exp((logBytes(static_cast<std::uint64_t>(target)) - logBytes(from.Bytes)) / power);
    std::int32_t next = static_cast<std::int32_t>(std::floor(side));
    next = std::clamp(next, 1, above->Side - 1);
    if (chosen && next <= chosen->Side)
      break;
    SideTry t = encode(next);
    t.Side = next;
    t.Bytes = std::max<std::uint64_t>(t.Bytes, 1);
    fit.Tries.push_back(t);
    if (fits(t) && (fit.Chosen < 0 || t.Side > fit.Tries[fit.Chosen].Side))
      fit.Chosen = static_cast<int>(fit.Tries.size()) - 1;
  }
  return fit;
}

std::uint64_t FixedGifBytes(std::int64_t frames) {
  constexpr std::uint64_t kHead = 13 + 3 * 256 + 19;    // header, screen, table, loop
  constexpr std::uint64_t kFrameHead = 8 + 10 + 1 + 1;  // delay, descriptor, code size, end
  return kHead + kFrameHead * static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0)) + 1;
}

void ScaledSize(std::int32_t width,
                std::int32_t height,
                std::int32_t side,
                std::int32_t& scaledWidth,
                std::int32_t& scaledHeight) {
  const std::int32_t longer = std::max(width, height);
  const auto scale = [&](std::int32_t v) {
    return std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::lround(static_cast<double>(v) * side / longer)));
  };
  scaledWidth = width >= height ? side : scale(width);
  scaledHeight = width >= height ? scale(height) : side;
}

}  // namespace kelvane
