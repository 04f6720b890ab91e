/*
 * Converts colours between 8-bit sRGB and OkLab, where plain distances roughly follow perceived
 * differences. Both ToOkLab forms read one table of linear levels, built on first use, which
 * spares them a power function per component; FromOkLab takes the steps in reverse and rounds to 8
 * bits.
 */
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

// Components are masked to their low byte, so 256 reads as 0. A grey gives three equal cube roots,
// because each row of weights sums to 1, and so A and B come out at about 0; white has an L of
// about 1.
OkLab ToOkLab(int red, int green, int blue) {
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

// Bits above the lowest 24 are ignored, through the mask in the other overload.
OkLab ToOkLab(std::uint32_t rgb) {
  return ToOkLab(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 255),
                 static_cast<int>(rgb & 255));
}

RGBQuad FromOkLab(const OkLab& c) {
  const float l = c.L + 0.3963377774f * c.A + 0.2158037573f * c.B;
  const float m = c.L - 0.1055613458f * c.A - 0.0638541728f * c.B;
  const float s = c.L - 0.0894841775f * c.A - 1.2914855480f * c.B;
  const float l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
  const float linear[3] = {4.0767416621f * l3 - 3.3077115913f * m3 + 0.2309699292f * s3,
                           -1.2684380046f * l3 + 2.6097574011f * m3 - 0.3413193965f * s3,
                           -0.0041960863f * l3 - 0.7034186147f * m3 + 1.7076147010f * s3};
  std::uint8_t out[3];
  for (int i = 0; i < 3; ++i) {
    // OkLab can hold colours outside sRGB, whose linear values leave 0 to 1 and would not fit a
    // byte, so they are cut to the range. A grey with L 0.5 has the linear value 0.125, encodes to
    // about 0.389 and rounds to 99.
    const double v = std::clamp(static_cast<double>(linear[i]), 0.0, 1.0);
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    out[i] = static_cast<std::uint8_t>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
  }
  RGBQuad q;
  q.rgbRed = out[0];
  q.rgbGreen = out[1];
  q.rgbBlue = out[2];
  return q;
}

}  // namespace kelvane
