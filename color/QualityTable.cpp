#include "color/QualityTable.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

QualitySettings QualityChoice(double quality) {
  const double q = std::clamp(quality, 1.0, 100.0);
  QualitySettings c;
  c.Palette = PaletteKind::Film;
  c.Dither = DitherKind::Smooth;
  c.DitherStrength = 1.0f;
  // At 100 every frame is exact; below, still pixels are kept from a third of what one barely
  // sees between flat areas side by side, and the compression moves colours by a tenth of a
  // step a quality (a third of that where the film is flat): at 90, on a camera clip, a
  // drifting gradient and a 720p fractal it saved 5 to 15 % of the bytes at the same
  // butteraugli or better.
  const float below = static_cast<float>(100 - q);
  c.Stillness = below <= 0 ? 0.0f : std::min(1.0f, below) * 0.3f + 0.04f * below;
  c.Lossy = 0.1f * below;
  return c;
}

SizeFit FitQuality(std::uint64_t budget,
                   const std::function<std::uint64_t(double quality)>& encode,
                   int most) {
  SizeFit fit;
  const auto logOf = [](double bytes) { return std::log(bytes); };
  // How fast the size falls with the quality when only one size is known: measured on the
  // quality bench's films, between qualities 60 and 90 (0.012 to 0.03 of the log a step).
  constexpr double kSlope = 0.018;
  constexpr double kNearTheBottom = 25.0;
  const auto fits = [&](const SizeTry& t) { return t.Bytes <= budget; };
  double quality = 90;
  for (int n = 0; n < most; ++n) {
    SizeTry t;
    t.Quality = quality;
    t.Bytes = std::max<std::uint64_t>(encode(quality), 1);
    fit.Tries.push_back(t);
    if (fits(t) && (fit.Chosen < 0 || t.Quality > fit.Tries[fit.Chosen].Quality))
      fit.Chosen = static_cast<int>(fit.Tries.size()) - 1;
    const SizeTry* chosen = fit.Chosen >= 0 ? &fit.Tries[fit.Chosen] : nullptr;
    if (chosen && (static_cast<double>(chosen->Bytes) >= 0.95 * static_cast<double>(budget) ||
                   chosen->Quality >= 100.0)) {
      break;
    }
    if (!fits(t) && t.Quality <= 1.0)
      break;
    // Aimed at the middle of the last twentieth under the budget; the last try, while none
    // fits yet, lower still, so that one does.
    const bool last = n + 2 == most;
    const double target = logOf(static_cast<double>(budget) * (last && !chosen ? 0.955 : 0.975));
    // The smallest try that does not fit, and the best that does.
    const SizeTry* above = nullptr;
    for (const SizeTry& s : fit.Tries) {
      if (!fits(s) && (!above || s.Quality < above->Quality))
        above = &s;
    }
    // Between the two tries nearest the target on either side, else along the line through
    // the last two, else along the usual slope.
    const SizeTry* a = chosen;
    const SizeTry* b = above;
    if (!a || !b) {
      a = fit.Tries.size() >= 2 ? &fit.Tries[fit.Tries.size() - 2] : nullptr;
      b = &fit.Tries.back();
    }
    double slope = kSlope;
    if (a && a->Quality != b->Quality && a->Bytes != b->Bytes) {
      slope = (logOf(static_cast<double>(b->Bytes)) - logOf(static_cast<double>(a->Bytes))) /
              (b->Quality - a->Quality);
      if (!(slope > 0.002))
        slope = kSlope;
    }
    double next = t.Quality + (target - logOf(static_cast<double>(t.Bytes))) / slope;
    // The last try while none fits, aimed at the bottom quarter of the table, goes to the bottom:
    // sizes flatten there, so a slope measured higher up promises more than the last few
    // steps save, and the smallest GIF there is is what a run that fits nothing reports.
    if (last && !chosen && next < kNearTheBottom)
      next = 1.0;
    next = std::clamp(next, 1.0, 100.0);
    if (chosen)
      next = std::max(next, chosen->Quality);
    if (above)
      next = std::min(next, above->Quality - 0.1);
    if (std::abs(next - t.Quality) < 0.01)
      break;
    quality = next;
  }
  return fit;
}

}  // namespace kelvane
