// The smooth dither: a gradient between far-apart entries comes out as their mix, not as
// bands; a flat area the palette holds closely, and every pixel, stays clear of specks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "color/OkLab.h"
#include "color/SmoothDither.h"

using namespace kelvane;

namespace {

constexpr int kW = 128;
constexpr int kH = 32;

// Greys 0, 64, 128, 192, 255, and 136 close beside 128.
std::vector<RGBQuad> Steps() {
  std::vector<RGBQuad> p;
  for (const int g : {0, 64, 128, 136, 192, 255}) {
    RGBQuad q;
    q.rgbRed = q.rgbGreen = q.rgbBlue = static_cast<std::uint8_t>(g);
    p.push_back(q);
  }
  return p;
}

// Left half: a grey ramp from 64 to 192; right half: flat 129, a level off an entry.
std::vector<std::uint8_t> Picture() {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int g = x < kW / 2 ? 64 + x * 2 : 129;
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g),
                                 static_cast<std::uint8_t>(g)});
    }
  }
  return bytes;
}

PixelView View(const std::vector<std::uint8_t>& bytes) {
  PixelView v;
  v.First = bytes.data();
  v.Stride = kW * 3;
  v.Step = 3;
  v.Width = kW;
  v.Height = kH;
  return v;
}

}  // namespace

TEST(SmoothDither, MixesGradientsAndKeepsFlatAreasClean) {
  const auto palette = Steps();
  const auto bytes = Picture();
  for (const float strength : {1.0f, 0.6f}) {
    SCOPED_TRACE(strength);
    TNearestColor nearest(palette);
    std::vector<std::uint8_t> indices;
    SmoothDither dither;
    dither.Strength = strength;
    dither.Close = 1.0f;
    MapSmooth(View(bytes), palette, nearest, dither, indices, nullptr);
    ASSERT_EQ(indices.size(), static_cast<std::size_t>(kW * kH));
    // The ramp: columns 8 wide average close to the film (nearest alone is off by up to 32).
    double worst = 0;
    for (int x0 = 0; x0 + 8 <= kW / 2; x0 += 8) {
      double film = 0, shown = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = x0; x < x0 + 8; ++x) {
          film += bytes[static_cast<std::size_t>((y * kW + x) * 3)];
          shown += palette[indices[static_cast<std::size_t>(y * kW + x)]].rgbGreen;
        }
      }
      worst = std::max(worst, std::abs(film - shown) / (8 * kH));
    }
    EXPECT_LT(worst, strength == 1.0f ? 6.0 : 14.0);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const int g = bytes[static_cast<std::size_t>((y * kW + x) * 3)];
        const int shown = palette[indices[static_cast<std::size_t>(y * kW + x)]].rgbGreen;
        if (x >= kW / 2) {
          // Flat and a level off an entry: that entry, every pixel, whatever the ramp left.
          ASSERT_EQ(shown, 128) << x << "," << y;
          continue;
        }
        // No speck: only the two entries around the pixel's grey.
        ASSERT_LE(std::abs(shown - g), 64) << x << "," << y;
      }
    }
  }
}
