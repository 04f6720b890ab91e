// The palette entry of a colour that did not make it into the palette: the nearest entry by
// squared distance, and of equally near entries the lowest index, wherever in the palette
// those entries stand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Raster24.h"
#include "color/PopularityReduce.h"

using namespace kelvane;
using namespace kelvane::colortest;

TEST(PopularityReduce, LeftOverColourGoesToTheLowestOfTheNearestEntries) {
  // The left-over colour L is 10 away from A and from B; C, 10.05 away, is only nearly as near.
  const Rgb left{100, 100, 100}, a{100, 100, 110}, b{100, 100, 90}, c{100, 101, 110};
  struct Case {
    int wanted;
    int rankA, rankB;  // palette indices the two nearest colours get
    int rankC;         // -1: no such colour
  };
  const Case cases[] = {
      {256, 0, 255, -1}, {256, 255, 0, -1}, {256, 7, 8, -1},    {256, 8, 16, -1}, {256, 24, 16, -1},
      {256, 200, 3, 0},  {256, 40, 90, 1},  {256, 250, 17, 0},  {13, 12, 5, 0},   {13, 9, 10, 11},
      {2, 1, 0, -1},     {3, 2, 1, 0},      {250, 249, 248, 0}, {9, 8, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("wanted " + std::to_string(k.wanted) + ", A at " + std::to_string(k.rankA) +
                 ", B at " + std::to_string(k.rankB) + ", C at " + std::to_string(k.rankC));
    // The colour of rank r has r pixels fewer than that of rank 0, and at least 2; the left-over
    // colour has 1 and comes first. Colours of other ranks lie far from L.
    std::vector<Rgb> pixels{left};
    for (int r = 0; r < k.wanted; ++r) {
      Rgb colour{static_cast<std::uint8_t>(r), 255, 0};
      if (r == k.rankA)
        colour = a;
      else if (r == k.rankB)
        colour = b;
      else if (r == k.rankC)
        colour = c;
      pixels.insert(pixels.end(), std::size_t(k.wanted - r + 1), colour);
    }
    const Raster24 image = Raster24::FromPixels(int(pixels.size()), 1, pixels);
    std::array<RGBQuad, 256> palette{};
    std::vector<std::uint8_t> rows(Stride8(image.Width));
    PopularityReduce(image.Header(), palette, image.Bytes.data(), rows.data(), k.wanted, 255, 255,
                     255);
    ASSERT_EQ(ToRgb(palette[std::size_t(k.rankA)]), a);
    ASSERT_EQ(ToRgb(palette[std::size_t(k.rankB)]), b);
    EXPECT_EQ(rows[0], std::min(k.rankA, k.rankB));
  }
}
