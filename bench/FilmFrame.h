// Film-like pictures for the benchmarks that need frames without a film: smooth gradients that
// drift from frame to frame, a dark moving object, a bright sky band and a little sensor noise,
// in the device format (blue, green, red, unused).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/Graphics.h"

namespace kelvane {

inline TBitmap FilmFrame(int index, int width, int height) {
  TBitmap bitmap(width, height);
  std::uint32_t noise = 2166136261u ^ static_cast<std::uint32_t>(index);
  for (int y = 0; y < height; ++y) {
    auto row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>((noise >> 24) % 7) - 3;
      const double fx = (x + index * 2.0) / width;
      const double fy = static_cast<double>(y) / height;
      double r = 90 + 120 * fx + 30 * std::sin(9 * fy + index * 0.1);
      double g = 70 + 150 * fy * (1 - fx / 3);
      double b = fy < 0.25 ? 220 - 60 * fy : 60 + 80 * std::cos(5 * fx);
      const double dx = x - (40 + index * 2.4), dy = y - 150.0;
      if (dx * dx / 900 + dy * dy / 400 < 1)
        r *= 0.3, g *= 0.3, b *= 0.35;
      const auto c = [n](double v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + n, 0, 255));
      };
      row[static_cast<std::size_t>(4 * x + 0)] = c(b);
      row[static_cast<std::size_t>(4 * x + 1)] = c(g);
      row[static_cast<std::size_t>(4 * x + 2)] = c(r);
      row[static_cast<std::size_t>(4 * x + 3)] = 0;
    }
  }
  return bitmap;
}

}  // namespace kelvane
