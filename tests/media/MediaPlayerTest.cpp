// The player's surface, units, playback clock and state rules.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Films.h"
#include "media/MediaPlayer.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"

using namespace kelvane;
using namespace kelvane::testfilm;
using kelvane::mediatest::Film;
using namespace std::chrono_literals;

namespace {

// The film is written with the default picture size, rate and shape, so callers rely on 320 x 240
// at 25 frames a second and vary only the length.
std::string PlainFilm(int frames = 40) {
  TestFilmOptions o;
  o.Kind = FilmKind::Ffv1Avi;
  o.Frames = frames;
  return Film(o);
}

// Reads the mark from the decoded frame and not from a display surface, so it also works with no
// surface set or with one too small to hold the whole picture.
int FrameMark(const TMediaPlayer& player) {
  const FrameBuffer& f = player.Frame();
  return ReadFrameMark(f.Data(), f.Stride(), f.Width(), f.Height());
}

TEST(MediaPlayer, RefusesToWorkWithoutAFilm) {
  TMediaPlayer player;
  // Each name is spliced into the expected message, so it must match the player's own wording for
  // that operation to the letter.
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"step", [&] { player.Step(); }},
      {"rewind", [&] { player.Rewind(); }},
      {"set the position", [&] { player.SetPosition(3); }},
      {"read the position", [&] { (void)player.Position(); }},
      {"read the length", [&] { (void)player.Length(); }},
      {"stop", [&] { player.Stop(); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    try {
      operation();
      // Reached only when the operation returned normally. It records a failure without leaving
      // the loop, so the remaining operations are still tried.
      ADD_FAILURE() << "must raise without a film";
    } catch (const EMediaError& e) {
      EXPECT_STREQ(e.what(), (std::string("Cannot ") + name + ": no film is open").c_str());
    }
  }
  // Closing a film brings the same refusals back.
  player.FileName = PlainFilm();
  player.Open();
  player.Close();
  EXPECT_THROW(player.Step(), EMediaError);
  EXPECT_EQ(player.Mode(), PlayerMode::NotReady);
}

TEST(MediaPlayer, DrawsIntoTheSurfaceAtItsTopLeftAndTellsTheOwner) {
  TMediaPlayer player;
  player.FileName = PlainFilm();
  player.Open();
  int changes = 0;
  // Hooked up after Open, so whatever opening does is not counted and the count starts from 0 at
  // the first SetDisplay.
  player.OnDisplayChanged = [&] { ++changes; };

  // A surface larger than the picture keeps its own pixels outside it.
  TBitmap large(400, 300);
  // The fill colour marks untouched pixels: wherever it is still found after drawing, the player
  // has not written.
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      large.SetPixel(x, y, clFuchsia);
    }
  }
  player.SetDisplay(&large);
  EXPECT_EQ(changes, 1) << "setting the surface draws the current frame at once";
  const FrameBuffer& f = player.Frame();
  // The four corners of the 320 x 240 picture and one inner point. A picture drawn with an offset
  // or a scale would miss at least one of them.
  for (const auto& [x, y] : {std::pair{0, 0}, {319, 0}, {0, 239}, {319, 239}, {160, 200}}) {
    EXPECT_EQ(large.Pixel(x, y), f.Pixel(x, y)) << x << "," << y;
  }
  // Column 320 is the first to the right of the picture and row 240 the first below it, so drawing
  // even one pixel too far shows here.
  EXPECT_EQ(large.Pixel(320, 0), clFuchsia);
  EXPECT_EQ(large.Pixel(399, 299), clFuchsia);
  EXPECT_EQ(large.Pixel(0, 240), clFuchsia);

  player.SetTimeFormat(PlayerTimeFormat::Frames);
  player.SetPosition(5);
  player.Step();
  player.Rewind();
  // The total includes the draw from SetDisplay: 1, then the seek to 5, the step and the rewind
  // make 4.
  EXPECT_EQ(changes, 4) << "one repaint for every seek and step";

  // A smaller surface takes the top-left corner; a 24-bit one gets the same colours.
  TBitmap small(100, 50);
  player.SetDisplay(&small);
  // The last pixel that fits the 100 x 50 surface equals the same pixel of the frame, which shows
  // that the picture is cropped and not shrunk.
  EXPECT_EQ(small.Pixel(99, 49), player.Frame().Pixel(99, 49));
  TBitmap deep(320, 240, pf24bit);
  player.SetDisplay(&deep);
  player.SetPosition(9);
  EXPECT_EQ(ReadFrameMark(deep), 9);
  EXPECT_EQ(deep.Pixel(200, 100), player.Frame().Pixel(200, 100));

  player.SetDisplay(nullptr);
  player.Step();  // nothing to draw into is not an error
  // The seek above left frame 9, and one step of the default size 1 leads to 10.
  EXPECT_EQ(FrameMark(player), 10);
}

TEST(MediaPlayer, LengthAndPositionInBothUnits) {
  TestFilmOptions o;
  o.Kind = FilmKind::H264Mkv;
  o.Frames = 50;
  o.FpsNum = 25;
  if (!CanWrite(o.Kind)) {
    // The fallback keeps the frame count and rate, so the lengths and positions below hold for
    // either kind.
    o.Kind = FilmKind::Ffv1Mkv;
  }
  TMediaPlayer player;
  player.FileName = Film(o);
  player.Open();
  player.SetTimeFormat(PlayerTimeFormat::Milliseconds);
  // 50 frames at 25 a second last 50 * 40 = 2000 ms.
  EXPECT_EQ(player.Length(), 2000);
  player.SetPosition(400);  // 10 frames of 40 ms
  EXPECT_EQ(player.Position(), 400);
  EXPECT_EQ(FrameMark(player), 10);
  // Changing the unit does not move the film: the position read as 400 ms is now read as frame 10.
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  EXPECT_EQ(player.Length(), 50);
  EXPECT_EQ(player.Position(), 10);
  // Positions outside the film show its first or last frame.
  for (const auto format : {PlayerTimeFormat::Frames, PlayerTimeFormat::Milliseconds}) {
    player.SetTimeFormat(format);
    // The largest value also has to survive the conversion between units: if it overflowed before
    // being limited to the film, it could turn negative and show frame 0 instead of 49.
    player.SetPosition(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(FrameMark(player), 49);
    player.SetPosition(-5);
    EXPECT_EQ(FrameMark(player), 0);
  }
  EXPECT_THROW(player.SetFrames(0), EMediaError);
  // The refused value leaves the step size as it was, here the default of 1.
  EXPECT_EQ(player.Frames(), 1);
}

TEST(MediaPlayer, OpeningAnotherFilmClosesTheFirst) {
  TMediaPlayer player;
  player.FileName = PlainFilm(40);
  player.Open();
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  // Frame 30 does not exist in the 12-frame film opened next, so a position carried over would be
  // noticed.
  player.SetPosition(30);

  TestFilmOptions o;
  o.Kind = FilmKind::Mpeg4Avi;
  o.Width = 160;
  o.Height = 120;
  o.Frames = 12;
  player.FileName = Film(o);
  player.Open();
  EXPECT_EQ(player.DisplayRect(), Rect(0, 0, 160, 120));
  // The unit chosen before the second Open is still in force: in milliseconds this length would
  // read 480.
  EXPECT_EQ(player.Length(), 12);
  EXPECT_EQ(player.Position(), 0);
  EXPECT_EQ(FrameMark(player), 0);

  // A refused file leaves no film open.
  player.FileName = "/nonexistent/walk.avi";
  EXPECT_THROW(player.Open(), EMediaError);
  EXPECT_FALSE(player.IsOpen());
  EXPECT_THROW(player.Step(), EMediaError);
}

TEST(MediaPlayer, HonoursTheSampleAspectRatio) {
  struct Case {
    int width, height, sarNum, sarDen;
    Rect want;
  };
  const Case cases[] = {
      {160, 240, 2, 1, Rect(0, 0, 320, 240)},  // wide pixels are stretched
      {352, 240, 10, 11, Rect(0, 0, 320, 240)},
      {320, 240, 1, 1, Rect(0, 0, 320, 240)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sarNum) + ":" + std::to_string(c.sarDen));
    TestFilmOptions o;
    o.Kind = FilmKind::Mpeg4Mp4;
    o.Width = c.width;
    o.Height = c.height;
    o.SarNum = c.sarNum;
    o.SarDen = c.sarDen;
    o.Frames = 5;
    TMediaPlayer player;
    player.FileName = Film(o);
    player.Open();
    EXPECT_EQ(player.DisplayRect(), c.want);
    // The frame buffer already has the display width, so the stretching is done before a caller
    // reads it. For the second case that is 352 * 10 / 11 = 320.
    EXPECT_EQ(player.Frame().Width(), c.want.Right);
    player.SetTimeFormat(PlayerTimeFormat::Frames);
    player.SetPosition(3);
    EXPECT_EQ(FrameMark(player), 3);
  }
}

TEST(MediaPlayer, PlaysByTheCallersClock) {
  TMediaPlayer player;
  player.FileName = PlainFilm(40);  // 25 frames per second
  player.Open();
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  EXPECT_EQ(player.Mode(), PlayerMode::Stopped);
  EXPECT_DOUBLE_EQ(player.FrameRate(), 25.0);

  player.Play();
  EXPECT_EQ(player.Mode(), PlayerMode::Playing);
  player.Advance(30ms);
  EXPECT_EQ(player.Position(), 0) << "frame 1 is due after 40 ms";
  player.Advance(170ms);
  // Time adds up across calls: 30 + 170 = 200 ms, and 200 / 40 = 5. Dropping the first 30 ms would
  // give only frame 4.
  EXPECT_EQ(player.Position(), 5);
  EXPECT_EQ(FrameMark(player), 5);

  player.Pause();
  EXPECT_EQ(player.Mode(), PlayerMode::Paused);
  player.Advance(1s);
  EXPECT_EQ(player.Position(), 5) << "a paused film stands still";
  // Pause is a toggle, so the second call resumes playing.
  player.Pause();
  EXPECT_EQ(player.Mode(), PlayerMode::Playing);
  player.Advance(80ms);
  // The second spent paused is not made up: 200 + 80 = 280 ms of playing gives frame 7.
  EXPECT_EQ(player.Position(), 7);

  // Far more than the 1600 ms the film lasts, so the position must stop at the last frame, 39.
  player.Advance(10s);
  EXPECT_EQ(player.Position(), 39);
  EXPECT_EQ(FrameMark(player), 39);
  EXPECT_EQ(player.Mode(), PlayerMode::Stopped) << "playback ends at the last frame";

  player.Play();  // from the end, playing starts again at the beginning
  EXPECT_EQ(player.Position(), 0);
  player.Advance(40ms);
  player.Stop();
  EXPECT_EQ(player.Mode(), PlayerMode::Stopped);
  player.Advance(1s);
  EXPECT_EQ(player.Position(), 1) << "stop keeps the frame and the clock does nothing";
}

}  // namespace

namespace {

// The decoder's threads follow the cores the process may use, not the machine's: on two or
// fewer, slice threads that add no work; otherwise frame threads, at most four, but for
// pictures larger than 4K, whose frame threads would each hold pictures of their own.
TEST(DecoderThreads, FollowTheCoresTheProcessMayUse) {
  constexpr std::int64_t k1080 = 1920 * 1080;
  constexpr std::int64_t k4K = 3840 * 2160;
  struct Case {
    int requested;
    int cores;
    std::int64_t pixels;
    DecoderThreading want;
  };
  // Zero leaves the choice to the function. Five cores are capped at four frame threads; exactly
  // 4K still gets them, while one pixel more switches to slices. An explicit 3 is kept even on two
  // cores, but a request for slice threads still follows the cores: four on 15, two on 2.
  const Case cases[] = {
      {0, 1, k1080, {1, true}},
      {0, 2, k1080, {2, true}},
      {0, 3, k1080, {3, false}},
      {0, 5, k1080, {4, false}},
      {0, 15, k1080, {4, false}},
      {0, 5, k4K, {4, false}},
      {0, 5, k4K + 1, {4, true}},
      {0, 15, 8192 * 8192, {4, true}},
      {1, 15, 8192 * 8192, {1, false}},  // a count asked for is kept
      {1, 15, k1080, {1, false}},
      {3, 2, k1080, {3, false}},
      {kDecoderSliceThreads, 15, k1080, {4, true}},
      {kDecoderSliceThreads, 2, k1080, {2, true}},
  };
  for (const Case& c : cases) {
    // The core count is an argument, so the outcome does not depend on the machine that runs the
    // test.
    const DecoderThreading got = ChooseDecoderThreads(c.requested, c.cores, c.pixels);
    EXPECT_EQ(got, c.want) << c.requested << " threads asked for on " << c.cores
                           << " cores: " << got.Count << (got.SlicesOnly ? " slice" : " frame")
                           << " threads";
  }
}

}  // namespace
