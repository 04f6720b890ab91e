/*
 * Checks the calculations around a conversion with plain numbers and strings, without opening a
 * film. The tests share no state. They cover the reset to a film's values, the status texts, frame
 * counts and percentages, times turned into frame numbers, and names derived from a path, with
 * weight on empty, negative and 32-bit limit values.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/road/ConversionSettings.h"
#include "platform/Exceptions.h"

using namespace kelvane;

// FilmRect and FilmFrames are the input from which the reset derives the range, size and
// rectangles. The other fields start with odd values so that a leftover shows; PickMode and
// CapturedCount must survive.
TEST(ConversionSettings, ResetDescribesTheWholeFilm) {
  ConversionSettings s;
  s.FromFrame = 7;
  s.ToFrame = 9;
  s.FrameStep = 4;
  s.GifColors = 2;
  s.GifWidth = 10;
  s.PickMode = true;
  s.CapturedCount = 5;
  s.CaptureRect = Rect(1, 2, 3, 4);
  s.FilmRect = Rect(0, 0, 320, 240);
  s.FilmFrames = 150;
  ResetSettingsForFilm(s);
  EXPECT_EQ(s.FromFrame, 0);
  EXPECT_EQ(s.ToFrame, 150);
  EXPECT_EQ(s.FrameStep, 1);
  EXPECT_EQ(s.GifColors, 256);
  EXPECT_EQ(s.GifWidth, 320);
  EXPECT_EQ(s.GifHeight, 240);
  EXPECT_EQ(s.CaptureRect, Rect(0, 0, 320, 240));
  EXPECT_EQ(s.PickRect, Rect(0, 0, 320, 240));
  EXPECT_TRUE(s.PickMode);
  EXPECT_EQ(s.CapturedCount, 5);
}

TEST(ConversionSettings, StatusTexts) {
  EXPECT_EQ(FilmStatusText(320, 240, 150), "Film : 320 x 240 pixels - 150 frames");
  EXPECT_EQ(GifStatusText(160, 120, 4), "Gif : 160 x 120 pixels - 4 frames");
  EXPECT_EQ(GifStatusText(160, 120, 0), "Gif : 160 x 120 pixels - 0 frames");
}

TEST(ConversionSettings, CaptureCountAndPercent) {
  struct Case {
    int from, to, step;
    std::int64_t want;
  };
  // The count is (to - from) / step rounded up, and 0 when the range is empty or reversed. For -3
  // to 3 by 2 the frames are -3, -1 and 1, so 3.
  const Case cases[] = {
      {0, 10, 3, 4}, {0, 10, 1, 10}, {5, 5, 1, 0},  {9, 3, 2, 0},
      {0, 2, 6, 1},  {0, 12, 3, 4},  {-3, 3, 2, 3}, {0, 2147483647, 1, 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to) + " step " +
                 std::to_string(c.step));
    EXPECT_EQ(CaptureCount(c.from, c.to, c.step), c.want);
  }
  EXPECT_EQ(RunPercent(0, 4), 0);
  EXPECT_EQ(RunPercent(1, 4), 25);
  EXPECT_EQ(RunPercent(4, 4), 100);
  // A total of 0 or less counts as done, which also avoids dividing by zero.
  EXPECT_EQ(RunPercent(3, 0), 100);
  EXPECT_EQ(RunPercent(1, -5), 100);
}

TEST(ConversionSettings, PerTimeFrames) {
  // 250 frames in 10 s is 25 a second, so second 2 is frame 50.
  EXPECT_EQ(FrameAtSecond(2, 250, 10000), 50);
  EXPECT_EQ(FrameAtSecond(6, 250, 10000), 150);
  EXPECT_EQ(FrameAtSecond(1, 25, 1040), 24);  // truncated toward zero
  // A film without length has no frame rate to work with, so this throws.
  EXPECT_THROW(FrameAtSecond(1, 25, 0), EInvalidGraphicOperation);
  // A typed time far beyond the film stops at the 32-bit range instead of overflowing.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(FrameAtSecond(kMax, kMax, 1), kMax);
  EXPECT_EQ(FrameAtSecond(kMin, kMax, 1), kMin);
}

TEST(ConversionSettings, Names) {
  struct Case {
    const char* path;
    const char* title;
    const char* gif;
  };
  // The title is what follows the last slash. The GIF name cuts the title at its first dot, so
  // my.walk.avi gives my.gif, but a leading dot is kept as part of the name. Dots in folder names
  // do not count.
  const Case cases[] = {
      {"/clips/walk.avi", "walk.avi", "walk.gif"},
      {"/clips/my.walk.avi", "my.walk.avi", "my.gif"},
      {"/clips.old/walk.avi", "walk.avi", "walk.gif"},
      {"/clips/new/walk", "walk", "walk.gif"},
      {"walk.avi", "walk.avi", "walk.gif"},
      {"/clips/.hidden", ".hidden", ".hidden.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FilmTitleName(c.path), c.title);
    EXPECT_EQ(DefaultGifName(c.path), c.gif);
  }
}
