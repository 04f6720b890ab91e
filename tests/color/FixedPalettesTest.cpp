/*
 * Checks the fixed 8-bit palettes and the mappers that turn 24-bit pixels into indices into them.
 * Each palette test builds its table and maps a few chosen colours, so the order of the entries
 * and the mapper's index arithmetic have to agree. Rgb literals list red first, RGBQuad literals
 * blue first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Raster24.h"
#include "color/FixedPalettes.h"

using namespace kelvane;
using namespace kelvane::colortest;

namespace {

// Levels are spread evenly over 0 to 255 and rounded half up: with N = 7, level 1 is 42.5, stored
// as 43. N must be at least 2, since N - 1 divides.
template <std::size_t N>
void ExpectLevelsFollowTheFormula(const std::array<std::uint8_t, N>& levels) {
  for (std::size_t k = 0; k < N; ++k)
    EXPECT_EQ(levels[k], int(std::floor(255.0 * double(k) / double(N - 1) + 0.5))) << N << " " << k;
}

// Maps one pixel of each colour through a row mapper.
std::vector<int> MapEach(RowMapper map, const std::vector<Rgb>& colours) {
  const Raster24 image = Raster24::FromPixels(int(colours.size()), 1, colours);
  std::vector<std::uint8_t> out(Stride8(image.Width));
  MapRows(image.Width, 1, image.Bytes.data(), out.data(), map);
  return {out.begin(), out.begin() + image.Width};
}

const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0},
    kBlue{0, 0, 255};

}  // namespace

TEST(FixedPalettes, LevelsAndNearestLevelTies) {
  ExpectLevelsFollowTheFormula(Levels4);
  ExpectLevelsFollowTheFormula(Levels6);
  ExpectLevelsFollowTheFormula(Levels7);
  ExpectLevelsFollowTheFormula(Levels8);
  struct Case {
    int value;
    std::span<const std::uint8_t> levels;
    int want;
  };
  // A value halfway between two levels takes the lower one: 64 is 21 from both 43 and 85, so it
  // gives 1, while 65 gives 2.
  const Case cases[] = {{64, Levels7, 1},  {149, Levels7, 3}, {234, Levels7, 5}, {18, Levels8, 0},
                        {91, Levels8, 2},  {164, Levels8, 4}, {237, Levels8, 6}, {65, Levels7, 2},
                        {127, Levels4, 1}, {128, Levels4, 2}, {0, Levels6, 0},   {255, Levels6, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(NearestLevel(c.value, c.levels), c.want) << c.value;
  }
  const LevelTables& t = LevelIndexTables();
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(t.Nearest7[std::size_t(v)], NearestLevel(v, Levels7)) << v;
    ASSERT_EQ(t.Nearest8[std::size_t(v)], NearestLevel(v, Levels8)) << v;
  }
  BuildLevelTables();  // a second start-up leaves the tables as they are
  EXPECT_EQ(t.Nearest7[64], 1);
}

TEST(FixedPalettes, Trunc784) {
  std::array<RGBQuad, 256> palette{};
  BuildPalette784(palette);
  // The index is red * 32 + green * 4 + blue, so white is 6 * 32 + 7 * 4 + 3 = 223. Red 64 and
  // green 18 are ties and fall to levels 1 and 0.
  EXPECT_EQ(MapEach(Map784, {kBlack, kWhite, {64, 0, 0}, {0, 18, 0}, {0, 0, 170}}),
            (std::vector<int>{0, 223, 32, 0, 2}));
  EXPECT_EQ(palette[32], (RGBQuad{0, 0, 43, 0}));
  EXPECT_EQ(palette[223], (RGBQuad{255, 255, 255, 0}));
  for (int i = 224; i < 256; ++i)
    ASSERT_EQ(palette[std::size_t(i)], (RGBQuad{128, 128, 128, 128}));
}

TEST(FixedPalettes, Trunc666) {
  std::array<RGBQuad, 256> palette{};
  BuildPalette666(palette);
  // Here the index is red * 36 + green * 6 + blue: red gives 5 * 36 = 180, and blue 102 is level
  // 2.
  EXPECT_EQ(MapEach(Map666, {kBlack, kWhite, kRed, {0, 0, 102}}),
            (std::vector<int>{0, 215, 180, 2}));
  EXPECT_EQ(palette[215], (RGBQuad{255, 255, 255, 0}));
  EXPECT_EQ(palette[180], (RGBQuad{0, 0, 255, 0}));
  for (int i = 216; i < 256; ++i)
    ASSERT_EQ(palette[std::size_t(i)], (RGBQuad{128, 128, 128, 128}));
}

TEST(FixedPalettes, Grayscale) {
  std::array<RGBQuad, 256> palette{};
  BuildGrayPalette(palette);
  EXPECT_EQ(palette[76], (RGBQuad{76, 76, 76, 0}));
  const Raster24 image = Raster24::FromPixels(5, 1, {kWhite, kRed, kGreen, kBlue, kBlack});
  std::vector<std::uint8_t> out(8);
  // The primaries give 76 + 149 + 28 = 253 but white gives 255, so fractions may be dropped only
  // after the weighted channels are added.
  MapGray(5, 1, image.Bytes.data(), out.data());
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 5),
            (std::vector<int>{255, 76, 149, 28, 0}));
}

TEST(FixedPalettes, TripelPatternOnWhite) {
  std::array<RGBQuad, 256> palette{};
  BuildTripelPalette(palette);
  EXPECT_EQ(palette[63], (RGBQuad{0, 0, 252, 0}));
  EXPECT_EQ(palette[127], (RGBQuad{0, 252, 0, 0}));
  EXPECT_EQ(palette[191], (RGBQuad{252, 0, 0, 0}));
  EXPECT_EQ(palette[192], RGBQuad{});
  Raster24 image(3, 2);
  std::fill(image.Bytes.begin(), image.Bytes.end(), 255);
  // In place, as the conversion runs it.
  MapTripel(3, 2, image.Bytes.data(), image.Bytes.data());
  // The channel shown is (x + y) % 3, with 64 entries each for red, green and blue; 255 / 4 = 63
  // picks the last entry of a ramp.
  EXPECT_EQ(IndexAt(image.Bytes, 3, 0, 0), 63);  // bottom-left
  EXPECT_EQ(IndexAt(image.Bytes, 3, 1, 0), 127);
  EXPECT_EQ(IndexAt(image.Bytes, 3, 2, 0), 191);
  EXPECT_EQ(IndexAt(image.Bytes, 3, 0, 1), 127);  // above the bottom-left
  EXPECT_EQ(IndexAt(image.Bytes, 3, 2, 1), 63);
}
