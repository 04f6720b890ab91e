// The frame mark of the test films is read back by other tests from captures that have been
// scaled or reduced in colour; it has to survive that, and refuse a picture without a mark.
#include <gtest/gtest.h>

#include "Films.h"
#include "media/MediaPlayer.h"
#include "platform/Graphics.h"

using namespace kelvane;
using namespace kelvane::testfilm;
using kelvane::mediatest::Film;

namespace {

TEST(FrameMark, SurvivesScalingAndFewerColours) {
  TestFilmOptions o;
  o.Kind = FilmKind::Mpeg4Avi;
  o.Frames = 12;
  o.ColourBlocks = true;
  TMediaPlayer player;
  player.FileName = Film(o);
  player.Open();
  TBitmap screen(320, 240);
  player.SetDisplay(&screen);
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  player.SetPosition(11);  // 0000001011: bits on both sides of every threshold

  const struct {
    int width, height;
    TPixelFormat format;
  } captures[] = {
      {320, 240, pfDevice}, {80, 60, pfDevice}, {640, 480, pfDevice},
      {160, 120, pf4bit},   {96, 72, pf1bit},
  };
  for (const auto& c : captures) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                 std::to_string(PixelFormatBits(c.format)) + " bits");
    TBitmap capture(c.width, c.height);
    StretchBlt(capture, Rect(0, 0, c.width, c.height), screen, Rect(0, 0, 320, 240));
    capture.SetPixelFormat(c.format);
    EXPECT_EQ(ReadFrameMark(capture), 11);
  }

  TBitmap plain(320, 240);  // black: no white reference square
  EXPECT_EQ(ReadFrameMark(plain), -1);
}

}  // namespace
