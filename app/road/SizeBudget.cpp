#include "app/road/SizeBudget.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

TSideFit FitSide(std::uint64_t budget,
                 std::int32_t fullSide,
                 std::uint64_t fullBytes,
                 const std::function<std::uint64_t(std::int32_t side)>& encode,
                 int most) {
  TSideFit fit;
  if (fullSide <= 1 || budget == 0)
    return fit;
  // How fast the bytes grow with the side when only the full size is known: a power a little
  // below 2, as a picture's area; the tries then measure it.
  constexpr double kPower = 1.8;
  const TSideTry full{fullSide, std::max<std::uint64_t>(fullBytes, budget + 1)};
  const auto fits = [&](const TSideTry& t) { return t.Bytes <= budget; };
  const auto logOf = [](double v) { return std::log(v); };
  for (int n = 0; n < most; ++n) {
    const TSideTry* chosen = fit.Chosen >= 0 ? &fit.Tries[fit.Chosen] : nullptr;
    if (chosen && static_cast<double>(chosen->Bytes) >= 0.95 * static_cast<double>(budget))
      break;
    // The shortest side that does not fit (the full one at first), and the longest that does.
    const TSideTry* above = &full;
    for (const TSideTry& t : fit.Tries) {
      if (!fits(t) && t.Side < above->Side)
        above = &t;
    }
    if (!chosen && above->Side <= 1)
      break;
    // Between the two tries on either side of the budget, else along the line through the
    // last two sizes seen, else along the usual power.
    const TSideTry* a = chosen;
    const TSideTry* b = above;
    if (!a) {
      a = fit.Tries.size() >= 2 ? &fit.Tries[fit.Tries.size() - 2]
                                : (fit.Tries.empty() ? nullptr : &full);
      b = fit.Tries.empty() ? &full : &fit.Tries.back();
    }
    double power = kPower;
    if (a && a->Side != b->Side && a->Bytes != b->Bytes) {
      power = (logOf(static_cast<double>(b->Bytes)) - logOf(static_cast<double>(a->Bytes))) /
              (logOf(b->Side) - logOf(a->Side));
      if (!(power > 0.5 && power < 4))
        power = kPower;
    }
    // Aimed at the middle of the last twentieth under the budget; the last try, while none
    // fits yet, lower still, so that one does.
    const bool last = n + 1 == most;
    const double target = static_cast<double>(budget) * (last && !chosen ? 0.955 : 0.975);
    const TSideTry& from = chosen ? *chosen : *b;
    double side =
        from.Side * std::exp((logOf(target) - logOf(static_cast<double>(from.Bytes))) / power);
    std::int32_t next = static_cast<std::int32_t>(std::floor(side));
    next = std::clamp(next, 1, above->Side - 1);
    if (chosen && next <= chosen->Side)
      break;
    TSideTry t;
    t.Side = next;
    t.Bytes = std::max<std::uint64_t>(encode(next), 1);
    fit.Tries.push_back(t);
    if (fits(t) && (fit.Chosen < 0 || t.Side > fit.Tries[fit.Chosen].Side))
      fit.Chosen = static_cast<int>(fit.Tries.size()) - 1;
  }
  return fit;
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
