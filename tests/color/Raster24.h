// A 24-bit picture in the device-independent layout (bottom row first, rows padded to 4 bytes,
// blue, green, red), for the colour tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "color/PopularityReduce.h"
#include "platform/Graphics.h"

namespace kelvane::colortest {

struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Raster24 {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Bytes;

  Raster24(int width, int height) : Width(width), Height(height), Bytes(Stride24(width) * height) {}

  // row counts in storage order: 0 is the bottom row of the picture.
  void Set(int x, int row, Rgb c) {
    std::uint8_t* p = &Bytes[Stride24(Width) * std::size_t(row) + 3 * std::size_t(x)];
    p[0] = c.B;
    p[1] = c.G;
    p[2] = c.R;
  }
  Rgb Get(int x, int row) const {
    const std::uint8_t* p = &Bytes[Stride24(Width) * std::size_t(row) + 3 * std::size_t(x)];
    return {p[2], p[1], p[0]};
  }
  BitmapInfoHeader Header() const {
    BitmapInfoHeader h;
    h.biWidth = Width;
    h.biHeight = Height;
    h.biBitCount = 24;
    return h;
  }
  // Pixels in scan order (stored row 0 first, left to right).
  std::vector<Rgb> Pixels() const {
    std::vector<Rgb> out;
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x)
        out.push_back(Get(x, y));
    return out;
  }
  static Raster24 FromPixels(int width, int height, const std::vector<Rgb>& pixels) {
    Raster24 r(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        r.Set(x, y, pixels[std::size_t(y * width + x)]);
    return r;
  }
};

inline Rgb ToRgb(const RGBQuad& q) {
  return {q.rgbRed, q.rgbGreen, q.rgbBlue};
}

// The 8-bit index of pixel x in stored row `row` of an 8-bit raster.
inline std::uint8_t IndexAt(const std::vector<std::uint8_t>& rows, int width, int x, int row) {
  return rows[Stride8(width) * std::size_t(row) + std::size_t(x)];
}

}  // namespace kelvane::colortest
