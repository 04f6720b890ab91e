// How far lossy compression may move each pixel: the whole distance where the film is busy
// around it, a third of it where the film is flat (a plain area, a smooth gradient), where a
// moved colour would start a band; each pixel's target its own film colour.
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
  TPixelView film;
  film.First = bgr.data();
  film.Step = 3;
  film.Stride = width * 3;
  film.Width = width;
  film.Height = height;
  const std::vector<TRGBQuad> palette = {{0, 0, 0, 0}, {128, 128, 128, 0}};
  TOkLabCache lab;
  TLossyPoints points;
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
  EXPECT_FLOAT_EQ(allowed(5, 3), flat * flat);   // the grey
  EXPECT_FLOAT_EQ(allowed(24, 3), flat * flat);  // the ramp: a level a pixel
  int busy = 0;
  for (int x = 34; x < 46; ++x)
    busy += allowed(x, 3) == distance * distance;
  EXPECT_GT(busy, 8);  // the grain, nearly everywhere
  // Each target is the pixel's own film colour, the part placed where it lies in the film.
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 44; ++x) {
      const std::uint8_t* p = bgr.data() + (static_cast<std::size_t>(y + 1) * width + x + 2) * 3;
      const TOkLab c = ToOkLab(p[2], p[1], p[0]);
      const float* t = points.Targets.data() + (static_cast<std::size_t>(y) * 44 + x) * 3;
      ASSERT_FLOAT_EQ(t[0], c.L * 100) << x << "," << y;
      ASSERT_FLOAT_EQ(t[1], c.A * 100) << x << "," << y;
    }
  }
}
