// The median cut's cutting: where a box is cut on either side of the median, and that boxes are
// cut until there are as many as wanted or none can be cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/BitmapImage.h"
#include "platform/MedianCut.h"

using namespace kelvane;

TEST(MedianCut, CutFallsOnTheAskedSideOfTheMedianAndLeavesAColourEachSide) {
  struct Case {
    std::vector<std::uint64_t> counts;
    std::size_t begin;
    std::size_t atLeastHalf, atMostHalf;  // the first colour of the upper part
  };
  const Case cases[] = {
      {{1, 1}, 0, 1, 1},
      {{1, 1, 1}, 0, 2, 1},  // three equal colours: the median colour goes down, or up
      {{1, 2, 1}, 0, 2, 1},
      {{2, 2, 2, 2}, 0, 2, 2},  // half exactly: both sides agree
      {{3, 1}, 0, 1, 1},
      {{1, 3}, 0, 1, 1},  // most pixels in the last colour: still one colour above
      {{10, 1, 1, 1}, 0, 1, 1},
      {{1, 1, 1, 1, 1, 10}, 0, 5, 5},
      {{1, 1, 1, 1, 1, 3}, 0, 4, 4},
      {{7, 7, 1, 2, 1}, 2, 4, 3},  // a box that starts further in
  };
  for (const Case& c : cases) {
    std::uint64_t total = 0;
    for (std::size_t i = c.begin; i < c.counts.size(); ++i)
      total += c.counts[i];
    const auto count = [&](std::size_t i) { return c.counts[i]; };
    EXPECT_EQ(MedianCutAt(c.begin, c.counts.size(), total, MedianSide::AtLeastHalf, count),
              c.atLeastHalf)
        << "at least half, " << c.counts.size() << " colours from " << c.begin;
    EXPECT_EQ(MedianCutAt(c.begin, c.counts.size(), total, MedianSide::AtMostHalf, count),
              c.atMostHalf)
        << "at most half, " << c.counts.size() << " colours from " << c.begin;
  }
}

namespace {

struct TestBox {
  std::size_t Begin = 0, End = 0;
  std::uint64_t Count = 0;
  int Measured = 0;
};

// Cuts the box of the most colours (the first of equal ones); colours of one pixel each.
struct LargestCutter {
  int Choose(const std::vector<TestBox>& boxes, int& axis) const {
    int chosen = -1;
    std::size_t most = 1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].End - boxes[i].Begin > most) {
        most = boxes[i].End - boxes[i].Begin;
        chosen = static_cast<int>(i);
      }
    }
    axis = 2;
    return chosen;
  }
  void Order(const TestBox&, int axis) { orderedOn.push_back(axis); }
  std::uint64_t CountOf(std::size_t) const { return 1; }
  void Measure(TestBox& lower, TestBox& upper, int) const {
    lower.Count = lower.End - lower.Begin;
    upper.Count = upper.End - upper.Begin;
    ++lower.Measured;
    ++upper.Measured;
  }
  std::vector<int> orderedOn;
};

std::vector<std::pair<std::size_t, std::size_t>> Ranges(const std::vector<TestBox>& boxes) {
  std::vector<std::pair<std::size_t, std::size_t>> r;
  for (const TestBox& b : boxes)
    r.emplace_back(b.Begin, b.End);
  return r;
}

}  // namespace

TEST(MedianCut, CutsUntilTheWantedCountOrUntilNoBoxCanBeCut) {
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  {
    std::vector<TestBox> boxes{{0, 8, 8, 0}};
    LargestCutter cutter;
    CutBoxes(boxes, 4, MedianSide::AtLeastHalf, cutter);
    // The new upper part goes last, the lower stays in the box's place.
    EXPECT_EQ(Ranges(boxes), (R{{0, 2}, {4, 6}, {2, 4}, {6, 8}}));
    EXPECT_EQ(cutter.orderedOn, (std::vector<int>{2, 2, 2}));
    for (const TestBox& b : boxes)
      EXPECT_EQ(b.Count, b.End - b.Begin);
  }
  {
    std::vector<TestBox> boxes{{0, 5, 5, 0}};
    LargestCutter cutter;
    CutBoxes(boxes, 100, MedianSide::AtMostHalf, cutter);
    std::vector<std::size_t> sizes;
    for (const TestBox& b : boxes)
      sizes.push_back(b.End - b.Begin);
    EXPECT_EQ(sizes, std::vector<std::size_t>(5, 1)) << "every colour a box of its own";
  }
  {
    std::vector<TestBox> boxes{{0, 5, 5, 0}};
    LargestCutter cutter;
    CutBoxes(boxes, 1, MedianSide::AtLeastHalf, cutter);
    EXPECT_EQ(Ranges(boxes), (R{{0, 5}}));
    EXPECT_TRUE(cutter.orderedOn.empty());
  }
}

TEST(MedianCut, APictureOfTooManyColoursIsCutOnRedBeforeGreenOfTheSameExtent) {
  // Black, red and green: red and green both span the whole cube. Cut on red, black and green
  // share the lower box; cut on green, black and red would.
  BitmapImage image;
  image.SetFormat(pf24bit);
  image.Allocate(3, 1);
  image.SetRaw(0, 0, 0x000000);
  image.SetRaw(1, 0, 0xF80000);  // red (quad values: red in the third byte)
  image.SetRaw(2, 0, 0x00F800);
  const std::vector<RGBQuad> palette = PaletteForIndexing(image, 2);
  ASSERT_EQ(palette.size(), 2u);
  EXPECT_EQ(palette[0], (RGBQuad{0, 124, 0, 0}));
  EXPECT_EQ(palette[1], (RGBQuad{0, 0, 248, 0}));
}
