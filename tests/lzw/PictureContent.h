// Indexed rasters that look like pictures rather than noise or flat fills: smooth gradients,
// a few flat shapes and a mild texture, reduced to 2^bits levels without dithering. Made in
// code so tests and benchmarks need no image files. Deterministic for a given seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvane::lzwtest {

// Width x height indices, top row first, each below 2^bits.
inline std::vector<std::uint8_t> PictureIndices(int width,
                                                int height,
                                                int bits,
                                                std::uint32_t seed = 1) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const double w = width > 1 ? width - 1 : 1;
  const double h = height > 1 ? height - 1 : 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A sky-like gradient with a slow wave.
      double r = 40 + 180 * x / w;
      double g = 60 + 150 * y / h;
      double b = 150 + 60 * std::sin((x + 2 * y) / 53.0 + seed);
      // A flat disc and a flat rectangle, like objects in front.
      const double dx = x - 0.35 * width, dy = y - 0.55 * height;
      if (dx * dx + dy * dy < 0.04 * width * height) {
        r = 200, g = 60 + 20 * (seed % 3), b = 40;
      }
      if (x > 0.6 * width && x < 0.85 * width && y > 0.2 * height && y < 0.7 * height) {
        r = 30, g = 120, b = 60 + 0.2 * y;
      }
      // Mild texture: a small hash noise of a few levels.
      std::uint32_t n = static_cast<std::uint32_t>(x) * 374761393u +
                        static_cast<std::uint32_t>(y) * 668265263u + seed * 2246822519u;
      n = (n ^ (n >> 13)) * 1274126177u;
      const double t = static_cast<double>((n >> 24) % 9) - 4.0;
      r += t, g += t, b += t;
      auto level = [](double v, int levels) {
        const int q = static_cast<int>(
            std::lround(std::fmin(std::fmax(v, 0.0), 255.0) * (levels - 1) / 255.0));
        return q;
      };
      int index;
      if (bits >= 8) {
        index = level(r, 6) * 42 + level(g, 7) * 6 + level(b, 6);  // 6 x 7 x 6 = 252 colours
      } else {
        index = level(0.3 * r + 0.59 * g + 0.11 * b, 1 << bits);
      }
      out.push_back(static_cast<std::uint8_t>(index));
    }
  }
  return out;
}

// Uniform noise below 2^bits: the worst case for LZW.
inline std::vector<std::uint8_t> NoiseIndices(int width, int height, int bits, std::uint32_t seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& v : out) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    v = static_cast<std::uint8_t>(s & ((1u << bits) - 1));
  }
  return out;
}

}  // namespace kelvane::lzwtest
