#include "color/OkLab.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvane {

namespace {

// sRGB's transfer curve undone, for each 8-bit level.
const std::array<float, 256>& LinearLevels() {
  static const std::array<float, 256> levels = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double v = i / 255.0;
      t[static_cast<std::size_t>(i)] =
          static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return levels;
}

}  // namespace

TOkLab ToOkLab(int red, int green, int blue) {
  const auto& lin = LinearLevels();
  const float r = lin[static_cast<std::size_t>(red & 255)];
  const float g = lin[static_cast<std::size_t>(green & 255)];
  const float b = lin[static_cast<std::size_t>(blue & 255)];
  const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

TOkLab ToOkLab(std::uint32_t rgb) {
  return ToOkLab(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 255),
                 static_cast<int>(rgb & 255));
}

}  // namespace kelvane
