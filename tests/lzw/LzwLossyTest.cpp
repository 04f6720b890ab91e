// Lossy compression by changing pixels: every pixel comes out as given or as one allowed to
// stand for it, the result compresses smaller where there is room, and with nothing allowed
// the pixels come out as they went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The bound as distances from each pixel's own colour: points on a line here, entry e at e
// (but the fixed entry 0 at the first bar's colour), each pixel's colour a little off its
// entry. A pixel shows its own entry or one within
// its allowed distance of its colour (never further, however the strings would like it,
// since the error is measured from the colour each time), the fixed entry stays where it is
// and stands for nothing else, and a picture of noisy bars that repeats row after row, long
// enough for the table to fill and start again many times, compresses far smaller.
TEST(LzwLossy, KeepsEveryPixelNearItsOwnColour) {
  const int width = 320, height = 240;
  std::vector<std::uint8_t> pixels;
  std::vector<float> targets, allowed;
  std::uint32_t seed = 11;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int bar = 20 + (x / 40) * 25;
      const float colour =
          static_cast<float>(bar) + static_cast<float>((seed >> 24) % 5) - 2.0f + 0.45f;
      const bool fixed = (seed >> 16) % 101 == 0;
      pixels.push_back(fixed ? 0 : static_cast<std::uint8_t>(std::lround(colour)));
      targets.insert(targets.end(), {colour, 0.0f, 0.0f});
      // The left half may move by 2.2, the right by nothing.
      allowed.push_back(x < width / 2 ? 2.2f * 2.2f : 0.0f);
    }
  }
  std::vector<float> entries;
  for (int e = 0; e < 256; ++e)
    entries.insert(entries.end(), {e == 0 ? 20.0f : static_cast<float>(e), 0.0f, 0.0f});
  LossyBound bound;
  bound.Targets = targets;
  bound.Allowed2 = allowed;
  bound.Entries = entries;
  bound.Fixed = 0;
  const auto lossy = LossyPixels(pixels, 8, bound);
  ASSERT_EQ(lossy.size(), pixels.size());
  std::size_t moved = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (lossy[i] == pixels[i])
      continue;
    ++moved;
    ASSERT_NE(pixels[i], 0) << "the fixed entry moved at " << i;
    ASSERT_NE(lossy[i], 0) << "a pixel became the fixed entry at " << i;
    const float d = static_cast<float>(lossy[i]) - targets[i * 3];
    ASSERT_LE(d * d, allowed[i]) << "pixel " << i;
  }
  EXPECT_GT(moved, pixels.size() / 8);
  EXPECT_LT(CompressedBytes(lossy, 8) * 4, CompressedBytes(pixels, 8) * 3);
  // Nothing allowed anywhere: the pixels as given.
  const std::vector<float> none(pixels.size(), 0.0f);
  bound.Allowed2 = none;
  EXPECT_EQ(LossyPixels(pixels, 8, bound), pixels);
  bound.Allowed2 = std::span(none).first(10);
  EXPECT_ANY_THROW(LossyPixels(pixels, 8, bound));
}
