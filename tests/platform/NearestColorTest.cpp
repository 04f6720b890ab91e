// The one nearest-colour search: every form gives the entry a plain scan gives, ties going to
// the lowest index, whatever it searched or was told before.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/NearestColor.h"

using namespace kelvane;

TEST(NearestColor, AgreesWithAPlainSearchAndTheLowerIndexWinsATie) {
  std::mt19937 random(7);
  for (const int size : {1, 2, 16, 256}) {
    std::vector<RGBQuad> palette;
    for (int i = 0; i < size; ++i) {
      RGBQuad q;
      q.rgbRed = static_cast<std::uint8_t>(random());
      q.rgbGreen = static_cast<std::uint8_t>(random() % 64);  // crowded on one axis
      q.rgbBlue = static_cast<std::uint8_t>(random());
      palette.push_back(q);
    }
    if (size > 3)
      palette[3] = palette[size - 1];  // a duplicate: index 3 must win
    TNearestColor nearest(palette);
    // The small cache of the bitmap's copies: colours share its slots far more often.
    TNearestColor small(palette, TNearestColor::kSmallCacheBits);
    // The same search remembering every colour, and one that searched another palette
    // first and is handed wrong guesses: neither may change an answer.
    TNearestColor everyColour(palette);
    everyColour.KeepEveryColour();
    std::vector<RGBQuad> other(palette.rbegin(), palette.rend());
    for (auto& q : other)
      q.rgbGreen = static_cast<std::uint8_t>(255 - q.rgbGreen);
    TNearestColor reused(other);
    for (int n = 0; n < 500; ++n)
      (void)reused.FindCached(n % 256, (n * 7) % 256, (n * 13) % 256);
    reused.SetPalette(palette);
    reused.SetGuesses({{0, 0, 0, 1}, {128, 128, 128, 1}, {255, 255, 255, 1}},
                      {size - 1, size - 1, 0});
    for (int n = 0; n < 4000; ++n) {
      const int r = static_cast<int>(random() % 256), g = static_cast<int>(random() % 256),
                b = static_cast<int>(random() % 256);
      int best = 0, bestD = 1 << 30;
      for (int i = 0; i < size; ++i) {
        const auto& e = palette[static_cast<std::size_t>(i)];
        const int d = (e.rgbRed - r) * (e.rgbRed - r) + (e.rgbGreen - g) * (e.rgbGreen - g) +
                      (e.rgbBlue - b) * (e.rgbBlue - b);
        if (d < bestD) {
          bestD = d;
          best = i;
        }
      }
      ASSERT_EQ(nearest.Find(r, g, b), best) << size << ": " << r << "," << g << "," << b;
      ASSERT_EQ(NearestEntry(palette, r, g, b), best);
      ASSERT_EQ(small.FindCached(static_cast<std::uint32_t>(r << 16 | g << 8 | b)), best);
      ASSERT_EQ(nearest.FindCached(r, g, b), best);
      ASSERT_EQ(everyColour.FindCached(r, g, b), best);
      ASSERT_EQ(everyColour.FindCached(r, g, b), best);
      ASSERT_EQ(reused.FindCached(r, g, b), best);
    }
  }
}

TEST(NearestColor, EmptyPaletteGivesEntryZero) {
  TNearestColor nearest({});
  EXPECT_EQ(nearest.Find(10, 20, 30), 0);
  EXPECT_EQ(nearest.FindCached(10, 20, 30), 0);
  EXPECT_EQ(NearestEntry({}, 10, 20, 30), 0);
}
