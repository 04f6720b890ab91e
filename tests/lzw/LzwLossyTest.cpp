// Lossy compression by changing pixels: every pixel comes out as given or as one allowed to
// stand for it, the result compresses smaller where there is room, and with nothing allowed
// the pixels come out as they went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lzw/LzwEncoder.h"

using namespace kelvane;

namespace {

// Indices that stand for one another when they differ by at most `spread` (and 0, the
// "transparent" one here, for nothing but itself).
std::vector<std::uint8_t> Near(int spread) {
  std::vector<std::uint8_t> close(256 * 256, 0);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b)
      close[static_cast<std::size_t>(a * 256 + b)] =
          a == b || (a && b && std::abs(a - b) <= spread);
  }
  return close;
}

// A gradient under noise: rows of slowly rising values, each pixel off by up to 2, and a
// transparent (0) speck now and then.
std::vector<std::uint8_t> Grainy(int width, int height, int top) {
  std::vector<std::uint8_t> p;
  std::uint32_t seed = 7;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) % 5) - 2;
      p.push_back((seed >> 16) % 97 == 0
                      ? 0
                      : static_cast<std::uint8_t>(std::clamp(3 + x * top / width + noise, 1, top)));
    }
  }
  return p;
}

}  // namespace

TEST(LzwLossy, StaysWithinTheBoundAndCompressesSmaller) {
  struct Case {
    std::string Name;
    int Bits;
    int Top;
    int Spread;
  };
  for (const Case& c : {Case{"8 bits, near 3", 8, 250, 3}, Case{"8 bits, near 8", 8, 250, 8},
                        Case{"4 bits, near 2", 4, 15, 2}, Case{"8 bits, none", 8, 250, 0}}) {
    SCOPED_TRACE(c.Name);
    const auto pixels = Grainy(300, 200, c.Top);
    const auto close = Near(c.Spread);
    const auto lossy = LossyPixels(pixels, c.Bits, close);
    ASSERT_EQ(lossy.size(), pixels.size());
    std::size_t moved = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      ASSERT_TRUE(close[std::size_t{pixels[i]} * 256 + lossy[i]]) << "pixel " << i;
      moved += lossy[i] != pixels[i];
    }
    if (c.Spread == 0) {
      EXPECT_EQ(lossy, pixels);
      continue;
    }
    EXPECT_GT(moved, 0u);
    EXPECT_LT(CompressedBytes(lossy, c.Bits) * 10, CompressedBytes(pixels, c.Bits) * 8);
  }
}

TEST(LzwLossy, RefusesWhatItCannotCompress) {
  const std::vector<std::uint8_t> pixels(10, 1);
  EXPECT_ANY_THROW(LossyPixels(pixels, 3, Near(1)));
  EXPECT_ANY_THROW(LossyPixels(pixels, 8, std::vector<std::uint8_t>(100)));
  EXPECT_TRUE(LossyPixels({}, 8, Near(1)).empty());
}
