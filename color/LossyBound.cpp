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

void LossyPointsOf(const PixelView& film,
                   int left,
                   int top,
                   int width,
                   int height,
                   std::span<const RGBQuad> palette,
                   float distance,
                   OkLabCache& lab,
                   LossyPoints& points) {
  const std::size_t n =
      static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
  points.Targets.resize(n * 3);
  points.Allowed2.resize(n);
  points.Entries.resize(palette.size() * 3);
  for (std::size_t e = 0; e < palette.size(); ++e) {
    const OkLab c = ToOkLab(palette[e].rgbRed, palette[e].rgbGreen, palette[e].rgbBlue);
    points.Entries[e * 3 + 0] = c.L * 100.0f;
    points.Entries[e * 3 + 1] = c.A * 100.0f;
    points.Entries[e * 3 + 2] = c.B * 100.0f;
  }
  if (n == 0)
    return;
  // The part's rows and one row of film on either side (clamped to the film), each pixel
  // looked up once: a pixel is its neighbours' neighbour four times over.
  const int across = width + 2;
  std::vector<OkLab> rows(static_cast<std::size_t>(across) * 3);
  const auto fill = [&](OkLab* row, int fy) {
    fy = std::clamp(fy, 0, film.Height - 1);
    const std::uint8_t* line = film.Row(fy);
    for (int x = -1; x <= width; ++x) {
      const int fx = std::clamp(left + x, 0, film.Width - 1);
      const std::uint8_t* p = line + static_cast<std::ptrdiff_t>(fx) * film.Step;
      row[x + 1] = lab.Of((std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]);
    }
  };
  OkLab* above = rows.data();
  OkLab* here = above + across;
  OkLab* below = here + across;
  fill(above, top - 1);
  fill(here, top);
  const float most2 = distance * distance;
  for (int y = 0; y < height; ++y) {
    fill(below, top + y + 1);
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x);
      const OkLab& c = here[x + 1];
      points.Targets[i * 3 + 0] = c.L * 100.0f;
      points.Targets[i * 3 + 1] = c.A * 100.0f;
      points.Targets[i * 3 + 2] = c.B * 100.0f;
      const float step2 = std::max({OkDistance2(c, here[x]), OkDistance2(c, here[x + 2]),
                                    OkDistance2(c, above[x + 1]), OkDistance2(c, below[x + 1])});
      // A flat fill, where the pixel's neighbours are its own colour, keeps that colour: a
      // stand-in there, however near, starts a streak along the string it lengthens, and the
      // fill's long runs compress well as they are.
      const float share =
          step2 == 0.0f ? 0.0f : std::clamp(std::sqrt(step2) / kBusy, kLossyFlatShare, 1.0f);
      points.Allowed2[i] = most2 * share * share;
    }
    std::swap(above, here);
    std::swap(here, below);
  }
}

}  // namespace kelvane
