// How far lossy compression may move each pixel: the whole distance where the film is busy
// around it, a third of it where the film is a smooth gradient, where a moved colour would
// start a band, and nothing in a flat fill; each pixel's target its own film colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "color/LossyBound.h"

using namespace kelvane;

TEST(LossyBound, FlatAreasAllowLessThanBusyOnes) {
  // 32 x 8 pixels: the left half one grey, the middle a gentle ramp, the right half grain.
  const int width = 48, height = 8;
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
  std::mt19937 noise(5);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = x < 16 ? 128 : x < 32 ? 100 + x : 60 + static_cast<int>(noise() % 120);
      for (int c = 0; c < 3; ++c)
        bgr[(static_cast<std::size_t>(y) * width + x) * 3 + c] = static_cast<std::uint8_t>(v);
    }
  }
  PixelView film;
  film.First = bgr.data();
  film.Step = 3;
  film.Stride = width * 3;
  film.Width = width;
  film.Height = height;
  const std::vector<RGBQuad> palette = {{0, 0, 0, 0}, {128, 128, 128, 0}};
  OkLabCache lab;
  LossyPoints points;
  const float distance = 2.0f;
  // The part from (2, 1), 44 x 6, so every pixel has film neighbours on all sides.
  LossyPointsOf(film, 2, 1, 44, 6, palette, distance, lab, points);
  ASSERT_EQ(points.Allowed2.size(), 44u * 6u);
  ASSERT_EQ(points.Targets.size(), 44u * 6u * 3u);
  ASSERT_EQ(points.Entries.size(), 6u);
  const auto allowed = [&](int x, int y) {
    return points.Allowed2[static_cast<std::size_t>(y - 1) * 44 + static_cast<std::size_t>(x - 2)];
  };
  const float flat = distance * kLossyFlatShare;
  EXPECT_EQ(allowed(5, 3), 0.0f);                // the grey: a fill keeps its colour
  EXPECT_FLOAT_EQ(allowed(17, 3), flat * flat);  // the ramp: a level a pixel
  EXPECT_FLOAT_EQ(allowed(24, 3), flat * flat);
  int busy = 0;
  for (int x = 34; x < 46; ++x)
    busy += allowed(x, 3) == distance * distance;
  EXPECT_GT(busy, 8);  // the grain, nearly everywhere
  // Each target is the pixel's own film colour, the part placed where it lies in the film.
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 44; ++x) {
      const std::uint8_t* p = bgr.data() + (static_cast<std::size_t>(y + 1) * width + x + 2) * 3;
      const OkLab c = ToOkLab(p[2], p[1], p[0]);
      const float* t = points.Targets.data() + (static_cast<std::size_t>(y) * 44 + x) * 3;
      ASSERT_FLOAT_EQ(t[0], c.L * 100) << x << "," << y;
      ASSERT_FLOAT_EQ(t[1], c.A * 100) << x << "," << y;
    }
  }
}

TEST(LossyBound, AFillKeepsItsColourUpToItsEdges) {
  // 8 x 8 pixels, two fills one above the other: rows 0 to 3 light grey, 4 to 7 dark. The
  // rows on either side of the edge are busy, the rest of each fill allows nothing, the
  // film's own border included (there a pixel is its own neighbour).
  const int width = 8, height = 8;
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < static_cast<std::size_t>(width) * 3; ++x)
      bgr[static_cast<std::size_t>(y) * width * 3 + x] = y < 4 ? 200 : 20;
  }
  PixelView film;
  film.First = bgr.data();
  film.Step = 3;
  film.Stride = width * 3;
  film.Width = width;
  film.Height = height;
  const std::vector<RGBQuad> palette = {{20, 20, 20, 0}, {200, 200, 200, 0}};
  OkLabCache lab;
  const float distance = 2.0f;
  // The whole film, and parts that end at the edge or start at it: what a pixel allows
  // depends on the film around it, not on where the part is cut.
  struct Part {
    int Top, Height;
  };
  for (const Part part : {Part{0, 8}, Part{0, 4}, Part{4, 4}, Part{3, 2}, Part{2, 1}}) {
    LossyPoints points;
    LossyPointsOf(film, 0, part.Top, width, part.Height, palette, distance, lab, points);
    ASSERT_EQ(points.Allowed2.size(), static_cast<std::size_t>(width * part.Height));
    for (int y = 0; y < part.Height; ++y) {
      const int fy = part.Top + y;
      const float expected = fy == 3 || fy == 4 ? distance * distance : 0.0f;
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(points.Allowed2[static_cast<std::size_t>(y * width + x)], expected)
            << "part from row " << part.Top << ", pixel " << x << "," << fy;
      }
    }
  }
}
