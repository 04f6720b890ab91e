#include "color/LossyBound.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

namespace {

// A neighbourhood is busy, and allows the whole distance, when a neighbour lies kBusy (OkLab)
// from the pixel; below, the share is the largest step to a neighbour over kBusy, and never
// less than kLossyFlatShare, which flat areas and smooth gradients get.
constexpr float kBusy = 3.0f;

}  // namespace

void LossyPointsOf(const TPixelView& film,
                   int left,
                   int top,
                   int width,
                   int height,
                   std::span<const TRGBQuad> palette,
                   float distance,
                   TOkLabCache& lab,
                   TLossyPoints& points) {
  const std::size_t n =
      static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
  points.Targets.resize(n * 3);
  points.Allowed2.resize(n);
  points.Entries.resize(palette.size() * 3);
  for (std::size_t e = 0; e < palette.size(); ++e) {
    const TOkLab c = ToOkLab(palette[e].rgbRed, palette[e].rgbGreen, palette[e].rgbBlue);
    points.Entries[e * 3 + 0] = c.L * 100.0f;
    points.Entries[e * 3 + 1] = c.A * 100.0f;
    points.Entries[e * 3 + 2] = c.B * 100.0f;
  }
  const auto at = [&](int x, int y) -> const TOkLab& {
    x = std::clamp(x, 0, film.Width - 1);
    y = std::clamp(y, 0, film.Height - 1);
    const std::uint8_t* p = film.Row(y) + static_cast<std::ptrdiff_t>(x) * film.Step;
    return lab.Of((std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]);
  };
  const float most2 = distance * distance;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x);
      const int fx = left + x, fy = top + y;
      const TOkLab c = at(fx, fy);
      points.Targets[i * 3 + 0] = c.L * 100.0f;
      points.Targets[i * 3 + 1] = c.A * 100.0f;
      points.Targets[i * 3 + 2] = c.B * 100.0f;
      const float step2 =
          std::max({OkDistance2(c, at(fx - 1, fy)), OkDistance2(c, at(fx + 1, fy)),
                    OkDistance2(c, at(fx, fy - 1)), OkDistance2(c, at(fx, fy + 1))});
      const float share = std::clamp(std::sqrt(step2) / kBusy, kLossyFlatShare, 1.0f);
      points.Allowed2[i] = most2 * share * share;
    }
  }
}

}  // namespace kelvane
