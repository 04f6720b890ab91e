#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "Raster24.h"
#include "color/MedianCutReduce.h"

using namespace kelvane;
using namespace kelvane::colortest;

namespace {

struct Quantized {
  int Colors = 0;
  std::vector<RGBQuad> Palette;
  std::vector<std::uint8_t> Rows;
};

Quantized Quantize(const Raster24& image, int wanted = 256) {
  Quantized out;
  out.Palette.assign(256, RGBQuad{9, 9, 9, 9});
  out.Rows.assign(Stride8(image.Width) * std::size_t(image.Height), 0xCD);
  out.Colors = wanted;
  MedianCutReduce(image.Header(), image.Bytes.data(), out.Rows.data(), out.Palette, out.Colors);
  return out;
}

Raster24 Filled(int w, int h, Rgb c) {
  Raster24 r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      r.Set(x, y, c);
  return r;
}

}  // namespace

TEST(MedianCutReduce, OneColourMakesOneEntry) {
  struct Case {
    const char* name;
    Rgb colour;
    RGBQuad want;
  };
  const Case cases[] = {
      {"white", {255, 255, 255}, {255, 255, 255, 0}},
      {"black (15, 15, 15 made true black)", {0, 0, 0}, {0, 0, 0, 0}},
      {"dark but not black", {0, 0, 0x10}, {31, 15, 15, 0}},
      {"lower four bits ignored", {0x8F, 0x40, 0x0C}, {15, 79, 143, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Quantized out = Quantize(Filled(5, 3, c.colour));
    EXPECT_EQ(out.Colors, 1);
    EXPECT_EQ(out.Palette[0], c.want);
    for (int i = 1; i < 256; ++i)
      ASSERT_EQ(out.Palette[std::size_t(i)], RGBQuad{}) << i;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(out.Rows[std::size_t(y * 8 + x)], 0);  // padding too
  }
}

TEST(MedianCutReduce, BlackAndBlueSplitOnTheRedAxis) {
  // Both cells have red index 0; the insertion sort puts the blue cell (15) in front of the
  // black one (0), so blue stays in box 0.
  const Raster24 image = Raster24::FromPixels(3, 1, {{0, 0, 0}, {0, 0, 255}, {0, 0, 0}});
  const Quantized out = Quantize(image);
  EXPECT_EQ(out.Colors, 2);
  EXPECT_EQ(out.Palette[0], (RGBQuad{255, 15, 15, 0}));
  EXPECT_EQ(out.Palette[1], RGBQuad{});
  EXPECT_EQ(out.Rows[0], 1);
  EXPECT_EQ(out.Rows[1], 0);
  EXPECT_EQ(out.Rows[2], 1);
}

TEST(MedianCutReduce, CutsAtThePixelMedianAndAveragesCellsUnweighted) {
  // Cells with red index 1 (5 pixels), 2 (5 pixels) and 8 (1 pixel): half of 11 is 5, and the
  // first two cells hold 10, so the cut falls after the first cell. Box 1's mean treats the
  // one-pixel cell like the five-pixel one. Two colours are wanted, so the split stops there.
  std::vector<Rgb> pixels(5, Rgb{0x10, 0, 0});
  pixels.insert(pixels.end(), 5, Rgb{0x20, 0, 0});
  pixels.push_back({0x80, 0, 0});
  const Quantized out = Quantize(Raster24::FromPixels(11, 1, pixels), 2);
  EXPECT_EQ(out.Colors, 2);
  EXPECT_EQ(out.Palette[0], (RGBQuad{15, 15, 31, 0}));
  EXPECT_EQ(out.Palette[1], (RGBQuad{7, 7, (16 * (2 + 8) + 15) / 2, 0}));
  EXPECT_EQ(out.Rows[0], 0);
  EXPECT_EQ(out.Rows[5], 1);
  EXPECT_EQ(out.Rows[10], 1);
}

TEST(MedianCutReduce, ACutNarrowsTheBoxSoTheNextCutGoesAlongAnotherAxis) {
  // Red cells 0 and 1 fall below the first cut (on red) and red 15 above. The lower box then
  // spans 16 on red but still 255 on green, so the second cut goes along green, where the two
  // cells are equal and the insertion sort puts the later one first: the red-1 cell keeps
  // box 0. Cut along red again, the black cell would.
  const Raster24 image =
      Raster24::FromPixels(4, 1, {{0, 0, 0}, {0x10, 0, 0}, {0xF0, 0, 0}, {0xF0, 0, 0}});
  const Quantized out = Quantize(image, 3);
  EXPECT_EQ(out.Colors, 3);
  EXPECT_EQ(std::vector<RGBQuad>(out.Palette.begin(), out.Palette.begin() + 3),
            (std::vector<RGBQuad>{{15, 15, 31, 0}, {15, 15, 255, 0}, {0, 0, 0, 0}}));
  EXPECT_EQ(std::vector<std::uint8_t>(out.Rows.begin(), out.Rows.begin() + 4),
            (std::vector<std::uint8_t>{2, 0, 1, 1}));
}

TEST(MedianCutReduce, StopsAtTheWantedCount) {
  std::mt19937 rng(5);
  Raster24 image(64, 64);
  for (auto& b : image.Bytes)
    b = static_cast<std::uint8_t>(rng());
  for (const int wanted : {1, 2, 16, 255, 256}) {
    SCOPED_TRACE(wanted);
    const Quantized out = Quantize(image, wanted);
    EXPECT_EQ(out.Colors, wanted);
    EXPECT_LT(*std::max_element(out.Rows.begin(), out.Rows.end()), wanted);
    // Entries from the wanted count on are not touched.
    for (int i = wanted; i < 256; ++i)
      ASSERT_EQ(out.Palette[std::size_t(i)], (RGBQuad{9, 9, 9, 9}));
  }
}

// A picture that takes many cuts on every axis, its table and indices pinned by a digest: the
// box cut next rests on the spans that every earlier cut left, and a slip in any of them
// changes which cells share a box long before it shows in a small picture.
TEST(MedianCutReduce, ManyCutsOnEveryAxisGiveThisTableAndTheseIndices) {
  Raster24 image(96, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x)
      image.Set(x, y,
                {std::uint8_t(x * 255 / 95), std::uint8_t(y * 4),
                 std::uint8_t((x / 8 + y / 8) % 4 * 85)});
  const struct {
    int wanted;
    std::uint64_t digest;
  } cases[] = {{16, 4601164238811644405u}, {256, 12891269635742959743u}};
  for (const auto& c : cases) {
    const Quantized out = Quantize(image, c.wanted);
    EXPECT_EQ(out.Colors, c.wanted);
    std::uint64_t digest = 14695981039346656037u;  // FNV-1a over the table, then the rows
    const auto add = [&](std::uint8_t byte) { digest = (digest ^ byte) * 1099511628211u; };
    for (const RGBQuad& q : out.Palette) {
      add(q.rgbBlue);
      add(q.rgbGreen);
      add(q.rgbRed);
      add(q.rgbReserved);
    }
    for (const std::uint8_t b : out.Rows)
      add(b);
    EXPECT_EQ(digest, c.digest) << c.wanted << " colours";
  }
}

TEST(MedianCutReduce, InPlaceGivesTheSameResult) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    const int w = 1 + int(rng() % 70), h = 1 + int(rng() % 50);
    Raster24 image(w, h);
    const int spread = 1 + int(rng() % 256);
    for (auto& b : image.Bytes)
      b = static_cast<std::uint8_t>(rng() % std::uint32_t(spread));
    const Quantized apart = Quantize(image);

    std::vector<RGBQuad> palette(256, RGBQuad{9, 9, 9, 9});
    int colors = 256;
    MedianCutReduce(image.Header(), image.Bytes.data(), image.Bytes.data(), palette, colors);
    ASSERT_EQ(colors, apart.Colors);
    ASSERT_EQ(palette, apart.Palette);
    ASSERT_TRUE(std::equal(apart.Rows.begin(), apart.Rows.end(), image.Bytes.begin()))
        << w << "x" << h;
  }
}

TEST(SortCells, OrdersByTheAxisAndPutsLaterEqualCellsFirstBelowEight) {
  std::array<ColorCell, kColorCells> cells{};
  for (int n = 0; n < kColorCells; ++n)
    cells[std::size_t(n)].Index = {std::uint8_t(n / 256), std::uint8_t(n / 16 % 16),
                                   std::uint8_t(n % 16)};
  // Three cells with equal red index come out reversed.
  std::vector<ColorCell*> few{&cells[0], &cells[15], &cells[17]};
  SortCells(few, caRed);
  EXPECT_EQ(few, (std::vector<ColorCell*>{&cells[17], &cells[15], &cells[0]}));

  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    const auto m = std::size_t(1 + rng() % kColorCells);
    std::vector<ColorCell*> list;
    for (std::size_t i = 0; i < m; ++i)
      list.push_back(&cells[rng() % kColorCells]);
    auto sortedCopy = list;
    const auto axis = static_cast<ColorAxis>(round % 3);
    SortCells(list, axis);
    ASSERT_TRUE(std::is_sorted(list.begin(), list.end(), [axis](auto* a, auto* b) {
      return a->Index[axis] < b->Index[axis];
    }));
    std::sort(sortedCopy.begin(), sortedCopy.end());
    auto got = list;
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, sortedCopy);  // a permutation of the input
  }
}
