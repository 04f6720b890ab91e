#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/road/ConversionRoad.h"
#include "platform/Exceptions.h"
#include "road/RoadFixture.h"
#include "support/PipeStream.h"

using namespace kelvane;
using namespace kelvane::roadtest;

TEST(ConversionRoad, OpenFilmResetsTheSettingsAndReportsTheFilm) {
  ConversionSettings s;
  s.PickMode = true;
  TConversionRoad road(s);
  std::vector<std::string> statuses;
  road.OnStatus = [&](const std::string& t) { statuses.push_back(t); };
  road.OpenFilm(MarkedFilm());
  EXPECT_TRUE(road.FilmLoaded());
  EXPECT_FALSE(road.GifReady());
  EXPECT_EQ(road.StatusText(), "Film : 160 x 120 pixels - 20 frames");
  EXPECT_EQ(statuses.size(), 1u);
  EXPECT_EQ(s.FilmRect, Rect(0, 0, 160, 120));
  EXPECT_EQ(s.FilmFrames, 20);
  EXPECT_EQ(s.FilmLengthMs, 800);
  EXPECT_EQ(s.ToFrame, 20);
  EXPECT_EQ(s.FrameStep, 1);
  EXPECT_EQ(s.GifColors, 256);
  EXPECT_EQ(s.CaptureRect, s.FilmRect);
  EXPECT_TRUE(s.PickMode);
  // The video surface shows the frame after the film's first.
  EXPECT_EQ(testfilm::ReadFrameMark(road.Surface()), 1);

  // Clear brings changed settings back and drops the image.
  s.FromFrame = 4;
  s.GifColors = 2;
  s.GifWidth = 10;
  road.Convert({});
  ASSERT_NE(road.GifImage(), nullptr);
  TBitmap* capture = road.FrameBitmap();
  road.ClearFilm();
  EXPECT_EQ(road.GifImage(), nullptr);
  EXPECT_FALSE(road.GifReady());
  EXPECT_EQ(road.FrameBitmap(), capture) << "Clear keeps the capture bitmap";
  EXPECT_EQ(s.FromFrame, 0);
  EXPECT_EQ(s.GifColors, 256);
  EXPECT_EQ(s.GifWidth, 160);
}

TEST(ConversionRoad, CapturesFromFrameThenEveryStepBelowToFrame) {
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(MarkedFilm());
  s.FromFrame = 0;
  s.ToFrame = 10;
  s.FrameStep = 3;
  std::vector<int> progress;
  road.OnProgress = [&](int p) { progress.push_back(p); };
  road.Convert({});
  EXPECT_TRUE(road.GifReady());
  EXPECT_EQ(s.CapturedCount, 4);
  EXPECT_EQ(road.StatusText(), "Gif : 160 x 120 pixels - 4 frames");
  EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 75, 100, 0}));
  // The video window shows the last frame taken, and the player draws into it again.
  EXPECT_EQ(testfilm::ReadFrameMark(road.Surface()), 9);
  EXPECT_EQ(road.Player().Display(), &road.Surface());

  const auto path = TempDir() / "run.gif";
  ASSERT_TRUE(road.Save(path.string()));
  const auto gif = giflib::Decode(ReadFile(path));
  ASSERT_EQ(gif.Frames.size(), 4u);
  const int want[] = {0, 3, 6, 9};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(FrameMark(gif.Frames[i]), want[i]) << "frame " << i;
  EXPECT_EQ(road.CapturedPositions(), (std::vector<std::int64_t>{0, 3, 6, 9}));
}

TEST(ConversionRoad, ColourCountsSizesAndCrops) {
  struct Case {
    int colors;
    std::size_t paletteSize;
    int width, height;
    Rect capture;
    int codeSize = 0;  // the frames' minimum code size, when checked
  };
  const Case cases[] = {
      {256, 256, 160, 120, Rect(0, 0, 160, 120), 8}, {16, 16, 160, 120, Rect(0, 0, 160, 120), 4},
      {4, 4, 160, 120, Rect(0, 0, 160, 120), 2},     {2, 2, 160, 120, Rect(0, 0, 160, 120), 2},
      {4, 4, 80, 60, Rect(0, 0, 160, 120), 2},       {256, 256, 80, 60, Rect(0, 0, 160, 120)},
      {256, 256, 320, 240, Rect(0, 0, 160, 120)},    {256, 256, 40, 30, Rect(0, 60, 40, 90)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.colors) + " colours " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    ConversionSettings s;
    TConversionRoad road(s);
    road.OpenFilm(MarkedFilm());
    s.FromFrame = 2;
    s.ToFrame = 5;
    s.GifColors = c.colors;
    s.GifWidth = c.width;
    s.GifHeight = c.height;
    s.CaptureRect = c.capture;
    road.Convert({});
    const auto path = TempDir() / "colours.gif";
    road.Save(path.string());
    const auto bytes = ReadFile(path);
    const auto gif = giflib::Decode(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    ASSERT_EQ(gif.Frames.size(), 3u);
    EXPECT_EQ(gif.ScreenWidth, c.width);
    EXPECT_EQ(gif.ScreenHeight, c.height);
    EXPECT_EQ(gif.GlobalPalette.size(), c.paletteSize);
    EXPECT_FALSE(gif.Frames[0].HasLocalPalette);
    for (std::size_t i = 1; i < gif.Frames.size(); ++i) {
      EXPECT_TRUE(gif.Frames[i].HasLocalPalette);
      EXPECT_EQ(gif.Frames[i].Palette.size(), c.paletteSize);
    }
    if (c.codeSize > 0) {
      EXPECT_EQ(gif.Frames[0].MinCodeSize, c.codeSize);
    }
    for (const auto& f : gif.Frames) {
      for (const std::uint8_t index : f.Indices)
        ASSERT_LT(index, c.paletteSize);
    }
    if (c.capture.Width() == 160 && c.colors >= 16) {
      // The mark survives scaling and reduction to 16 colours.
      EXPECT_EQ(FrameMark(gif.Frames[0]), 2);
      EXPECT_EQ(FrameMark(gif.Frames[2]), 4);
    }
    if (c.capture.Top == 60) {
      // A crop of the first colour block comes out in that block's colour.
      const auto block = testfilm::KnownColourBlocks(160, 120).front();
      const auto& f = gif.Frames[0];
      const auto& rgb = f.Palette[f.Indices[f.Indices.size() / 2 + f.Width / 2]];
      const ColorValue want = block.Colour;
      EXPECT_NEAR(rgb[0], GetRValue(want), 4);
      EXPECT_NEAR(rgb[1], GetGValue(want), 4);
      EXPECT_NEAR(rgb[2], GetBValue(want), 4);
    }
  }
}

TEST(ConversionRoad, OneFrameIsGif87a) {
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(MarkedFilm());
  s.ToFrame = 1;
  road.Convert({});
  const auto path = TempDir() / "one.gif";
  road.Save(path.string());
  const auto bytes = ReadFile(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
  EXPECT_EQ(FrameMark(giflib::Decode(bytes).Frames.at(0)), 0) << "the film's first frame";
}

TEST(ConversionRoad, EmptyRangeGivesAnEmptyImageAndSizesWithoutAreaAreRefused) {
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(MarkedFilm());
  s.FromFrame = 8;
  s.ToFrame = 8;
  road.Convert({});
  EXPECT_TRUE(road.GifReady());
  EXPECT_EQ(s.CapturedCount, 0);
  EXPECT_EQ(road.StatusText(), "Gif : 160 x 120 pixels - 0 frames");

  TGIFImage* before = road.GifImage();
  s.ToFrame = 12;
  for (auto mutate : {+[](ConversionSettings& x) { x.GifWidth = 0; },
                      +[](ConversionSettings& x) { x.GifHeight = -3; },
                      +[](ConversionSettings& x) { x.CaptureRect.Right = x.CaptureRect.Left; },
                      +[](ConversionSettings& x) { x.CaptureRect.Bottom = -1; }}) {
    ConversionSettings saved = s;
    mutate(s);
    EXPECT_THROW(road.Convert({}), EInvalidGraphicOperation);
    EXPECT_EQ(road.GifImage(), before) << "nothing changes before a refused run";
    s = saved;
  }
}

// Each run takes the frames at From, From + Step, ... below To, each once, unless the film
// itself shows a picture twice (a frame that cannot be decoded shows the one before it), stops
// where the film ends, and by default times each frame by the film's own clock.
TEST(ConversionRoad, RunsTakeTheFilmsFramesOnceAtTheFilmsOwnSpeed) {
  struct Case {
    const char* what;
    std::string film;
    int from, to, step;
    std::vector<int> marks;
    std::vector<std::uint16_t> delaysMs;
  };
  const Case cases[] = {
      {"variable rate, every frame",
       VariableRateFilm(),
       0,
       10,
       1,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {40, 40, 120, 10, 200, 40, 40, 120, 10, 200}},
      {"variable rate, every other from 1",
       VariableRateFilm(),
       1,
       10,
       2,
       {1, 3, 5, 7, 9},
       {160, 210, 80, 130, 200}},
      {"corrupt frame 5",
       CorruptFrameFilm(),
       0,
       10,
       1,
       {0, 1, 2, 3, 4, 4, 6, 7, 8, 9},
       {40, 40, 40, 40, 40, 40, 40, 40, 40, 40}},
      {"corrupt frame 5, step 5", CorruptFrameFilm(), 0, 10, 5, {0, 4}, {200, 200}},
      // The range runs past the film's 20 frames: the run ends with the last one.
      {"past the end", MarkedFilm(), 15, 25, 2, {15, 17, 19}, {80, 80, 40}},
      // Frames of 33.37 ms: rounded one by one they would all be 30 ms (or 40).
      {"29.97 fps", NtscFilm(), 0, 7, 1, {0, 1, 2, 3, 4, 5, 6}, {30, 40, 30, 30, 40, 30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionSettings s;
    TConversionRoad road(s);
    road.OpenFilm(c.film);
    s.FromFrame = c.from;
    s.ToFrame = c.to;
    s.FrameStep = c.step;
    road.Convert({});
    const int n = static_cast<int>(c.marks.size());
    EXPECT_EQ(s.CapturedCount, n);
    EXPECT_EQ(road.StatusText(), "Gif : 160 x 120 pixels - " + std::to_string(n) + " frames");
    ASSERT_EQ(road.GifImage()->Count(), n);
    std::vector<int> marks;
    for (int i = 0; i < n; ++i)
      marks.push_back(testfilm::ReadFrameMark(road.GifImage()->GetFrame(i).GetBitmap()));
    EXPECT_EQ(marks, c.marks);
    std::vector<std::uint16_t> delays;
    for (int i = 0; i < n; ++i)
      delays.push_back(road.GifImage()->GetFrame(i).AnimateInterval());
    EXPECT_EQ(delays, c.delaysMs);
  }
}

// A phone clip shot upright comes out upright: the video surface and the GIF are portrait.
TEST(ConversionRoad, APortraitClipGivesAPortraitGif) {
  const auto path = TempDir() / "portrait.mp4";
  testfilm::TestFilmOptions o;
  o.Kind = testfilm::FilmKind::Mpeg4Mp4;
  o.Width = 160;
  o.Height = 120;
  o.Frames = 4;
  o.Rotation = -90;  // shown turned a quarter counterclockwise
  testfilm::WriteTestFilm(path.string(), o);
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(path.string());
  EXPECT_EQ(s.FilmRect, Rect(0, 0, 120, 160));
  EXPECT_EQ(road.StatusText(), "Film : 120 x 160 pixels - 4 frames");
  road.Convert({});
  EXPECT_EQ(road.StatusText(), "Gif : 120 x 160 pixels - 4 frames");
  for (int i = 0; i < 4; ++i) {
    TBitmap& b = road.GifImage()->GetFrame(i).GetBitmap();
    ASSERT_EQ(b.Width(), 120);
    ASSERT_EQ(b.Height(), 160);
    std::vector<std::uint8_t> bgra(120 * 160 * 4);
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 120; ++x) {
        const ColorValue c = b.Pixel(x, y);
        std::uint8_t* p = &bgra[(y * 120 + x) * 4];
        p[0] = GetBValue(c);
        p[1] = GetGValue(c);
        p[2] = GetRValue(c);
      }
    int w = 120;
    int h = 160;
    const auto upright = testfilm::TurnBack(bgra.data(), 120 * 4, w, h, 90);
    EXPECT_EQ(testfilm::ReadFrameMark(upright.data(), w * 4, w, h), i);
  }
}

TEST(ConversionRoad, NumbersBeyondThirtyTwoBitsAreRefusedClearly) {
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(MarkedFilm());
  const struct {
    std::function<void(ConversionSettings&)> change;
    std::string message;
  } cases[] = {
      {[](ConversionSettings& x) { x.FromFrame = -1; }, "The first frame to take, -1, lies before"},
      {[](ConversionSettings& x) {
         x.CaptureRect = Rect{-2147483647 - 1, 0, 2147483647, 120};
       },
       "The capture rectangle -2147483648, 0, 2147483647, 120 is too large to copy"},
      {[](ConversionSettings& x) {
         x.CaptureRect = Rect{0, -2147483647 - 1, 160, 2147483647};
       },
       "is too large to copy"},
      // Fits 32 bits, but scaling two billion columns down would take hours.
      {[](ConversionSettings& x) {
         x.CaptureRect = Rect{-1000000000, 0, 1000000000, 120};
         x.GifWidth = 10;
       },
       "is too large to copy (at most 65535 pixels a side)"},
  };
  for (const auto& c : cases) {
    ConversionSettings saved = s;
    c.change(s);
    try {
      road.Convert({});
      ADD_FAILURE() << "must be refused";
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    s = saved;
  }
  // A time far past the film stands at the largest frame number, which a run bounds.
  EXPECT_EQ(FrameAtSecond(100000000, 20, 800), 2147483647);
  EXPECT_EQ(FrameAtSecond(2147483647, 2147483647, 1), 2147483647);
}

TEST(ConversionRoad, BadFilmsAreRefusedWithAClearMessage) {
  const auto dir = TempDir();
  const auto audio = dir / "tone.wav";
  testfilm::WriteAudioOnlyFile(audio.string());
  const auto junk = dir / "junk.avi";
  std::ofstream(junk) << "this is not a film at all, just some text bytes";

  struct Case {
    std::string path;
    std::string wantInMessage;
  };
  const Case cases[] = {{(dir / "missing.avi").string(), "missing.avi"},
                        {junk.string(), "junk.avi"},
                        {audio.string(), "no video"},
                        {dir.string(), "Cannot open"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ConversionSettings s;
    TConversionRoad road(s);
    try {
      road.OpenFilm(c.path);
      FAIL() << "opened";
    } catch (const EMediaError& e) {
      EXPECT_NE(std::string(e.what()).find(c.wantInMessage), std::string::npos) << e.what();
    }
    EXPECT_FALSE(road.FilmLoaded());
    road.Convert({});  // does nothing without a film
    EXPECT_EQ(road.GifImage(), nullptr);
  }
}

// After a good film, a refused file leaves no film's status behind, and is not the film a
// Clear would open again.
TEST(ConversionRoad, ARefusedFileAfterAFilmSaysNoFilmAndIsNotKept) {
  const auto junk = TempDir() / "after.avi";
  std::ofstream(junk) << "text, not a film";
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(MarkedFilm());
  ASSERT_NE(road.StatusText(), "No Film");
  EXPECT_THROW(road.OpenFilm(junk.string()), EMediaError);
  EXPECT_EQ(road.StatusText(), "No Film");
  EXPECT_EQ(road.FilmPath(), MarkedFilm());
}

TEST(ConversionRoad, AFailedSaveLeavesTheOldFile) {
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(MarkedFilm());
  EXPECT_FALSE(road.Save((TempDir() / "early.gif").string())) << "no run yet";
  EXPECT_FALSE(std::filesystem::exists(TempDir() / "early.gif"));
  s.ToFrame = 3;
  road.Convert({});
  EXPECT_THROW(road.Save((TempDir() / "no-such-dir" / "x.gif").string()), Exception);
  EXPECT_FALSE(std::filesystem::exists(TempDir() / "no-such-dir"));
}

// Frame times in microseconds and the delays made of them: each frame's end is rounded to
// the hundredth and the rounding carried on, so the GIF lasts as long as the times; a frame
// longer than a GIF can show is cut, its excess not passed on to the frames after it.
TEST(FrameDelays, CarryTheRoundingAndCutOnlyTheLongFrame) {
  const auto every = [](int count, std::int64_t num, std::int64_t den) {
    std::vector<std::int64_t> t;
    for (int k = 0; k <= count; ++k)
      t.push_back(k * num * 1000000 / den);
    return t;
  };
  struct Case {
    const char* what;
    std::vector<std::int64_t> timesUs;
    std::vector<std::uint16_t> delaysMs;
  };
  const Case cases[] = {
      {"30 fps", every(6, 1, 30), {30, 40, 30, 30, 40, 30}},
      {"29.97 fps", every(6, 1001, 30000), {30, 40, 30, 30, 40, 30}},
      {"25 fps, every third frame", every(3, 3, 25), {120, 120, 120}},
      {"one still of 70 s between 0.1 s frames",
       {0, 100000, 70100000, 70200000, 70300000},
       {100, 65530, 100, 100}},
      {"exactly the longest delay", {0, 65530000, 65540000}, {65530, 10}},
      {"times that go back give 0 and are made up after",
       {0, 100000, 50000, 300000},
       {100, 0, 200}},
      {"one time: no frame", {0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FrameDelaysFromTimesMs(c.timesUs), c.delaysMs);
  }
  // Over a hundred frames the carried rounding keeps the length: 100 frames at 29.97 fps last
  // 3.337 s.
  int totalMs = 0;
  for (const auto d : FrameDelaysFromTimesMs(every(100, 1001, 30000)))
    totalMs += d;
  EXPECT_EQ(totalMs, 3340);
}

// A fixed delay is kept in the hundredths a GIF stores: to the nearest one, never 0 when a
// delay was asked for, at most 65.53 s.
TEST(FrameDelays, FixedDelaysRoundToHundredths) {
  const std::pair<int, int> cases[] = {{0, 0},     {1, 10},     {4, 10},       {5, 10},
                                       {9, 10},    {14, 10},    {15, 20},      {70, 70},
                                       {994, 990}, {995, 1000}, {65535, 65530}};
  for (const auto& [asked, kept] : cases)
    EXPECT_EQ(FixedDelayMs(static_cast<std::uint16_t>(asked)), kept) << asked;
}

TEST(ConversionRoad, EncodingWhileCapturingWritesTheSameBytes) {
  struct Case {
    int colors, step;
  };
  for (const Case c : {Case{256, 1}, Case{16, 2}, Case{2, 3}}) {
    SCOPED_TRACE(std::to_string(c.colors) + " colours, step " + std::to_string(c.step));
    std::vector<std::uint8_t> bytes[2];
    for (int mode = 0; mode < 2; ++mode) {
      ConversionSettings s;
      TConversionRoad road(s);
      TRunOptions run;
      run.EncodeWhileCapturing = mode == 1;
      run.Threads = 3;
      road.OpenFilm(MarkedFilm());
      s.GifColors = c.colors;
      s.FrameStep = c.step;
      road.Convert(run);
      if (mode == 1) {
        for (int i = 0; i < road.GifImage()->Count(); ++i) {
          EXPECT_TRUE(road.GifImage()->GetFrame(i).SharedRaster().HasRaster()) << i;
        }
      }
      const auto path = TempDir() / ("mode" + std::to_string(mode) + ".gif");
      road.Save(path.string());
      bytes[mode] = ReadFile(path);
    }
    EXPECT_GT(bytes[0].size(), 1000u);
    EXPECT_TRUE(bytes[0] == bytes[1]);
  }
}

TEST(ConversionRoad, AStoppedRunKeepsTheFramesSoFarAsAFinishedRun) {
  ConversionSettings s;
  TConversionRoad road(s);
  TRunOptions run;
  run.EncodeWhileCapturing = true;
  road.OpenFilm(MarkedFilm());
  // Asked from "inside" the run, as a pumped handler would: after the third frame.
  int finished = 0;
  road.OnRunFinished = [&] { ++finished; };
  road.OnProgress = [&](int) {
    if (s.CapturedCount == 3)
      road.StopRun();
  };
  road.Convert(run);
  EXPECT_FALSE(road.Running());
  EXPECT_TRUE(road.GifReady());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(s.CapturedCount, 3);
  EXPECT_EQ(road.Player().DecodeAhead(), 0) << "the decoding thread ends with the run";
  EXPECT_EQ(road.StatusText(), "Gif : 160 x 120 pixels - 3 frames");
  ASSERT_EQ(road.GifImage()->Count(), 3);
  const auto path = TempDir() / "stopped.gif";
  ASSERT_TRUE(road.Save(path.string()));
  const auto gif = giflib::Decode(ReadFile(path));
  ASSERT_EQ(gif.Frames.size(), 3u);
  EXPECT_EQ(FrameMark(gif.Frames[2]), 2) << "frames 0, 1 and 2";

  // A stop asked outside a run is forgotten: the next run takes the whole range.
  road.OnProgress = nullptr;
  road.StopRun();
  road.Convert(run);
  EXPECT_EQ(s.CapturedCount, 20);

  // Discarding drops the image of the run; freeing drops the capture bitmap too.
  road.DiscardGif();
  EXPECT_FALSE(road.GifReady());
  EXPECT_EQ(road.GifImage(), nullptr);
  EXPECT_FALSE(road.Save(path.string()));
  EXPECT_NE(road.FrameBitmap(), nullptr);
  road.FreeImages();
  EXPECT_EQ(road.FrameBitmap(), nullptr);
  // Clear still works after the bitmap was freed: it makes a new one.
  road.ClearFilm();
  EXPECT_NE(road.FrameBitmap(), nullptr);
}

// The size shown for a GIF is the size of the GIF: after a run, the bytes Save writes or the
// run wrote; during it, figures that grow with the frames encoded and a projection at least
// as large.
TEST(ConversionRoad, GifBytesSoFarEndsAsTheSizeOfTheGif) {
  enum class Mode { Plain, EncodeWhileCapturing, Streamed };
  struct Case {
    const char* what;
    Mode mode;
    int colors;
    bool optimize, looping;
    int frames = 20;
  };
  const Case cases[] = {
      {"plain run", Mode::Plain, 256, false, false},
      {"encoding while capturing", Mode::EncodeWhileCapturing, 256, false, false},
      {"encoding while capturing, 2 colours, optimised, looping", Mode::EncodeWhileCapturing, 2,
       true, true},
      {"streamed", Mode::Streamed, 256, false, false},
      {"streamed, 16 colours, optimised, looping", Mode::Streamed, 16, true, true},
      {"streamed, one frame, which never loops", Mode::Streamed, 256, false, true, 1},
      {"encoding while capturing, one frame", Mode::EncodeWhileCapturing, 256, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionSettings s;
    TConversionRoad road(s);
    EXPECT_EQ(road.GifBytesSoFar(), 0u) << "no run yet";
    road.OpenFilm(MarkedFilm());
    s.GifColors = c.colors;
    s.ToFrame = c.frames;
    TRunOptions run;
    run.EncodeWhileCapturing = c.mode == Mode::EncodeWhileCapturing;
    // One encoder keeps two frames waiting: the others are written during the run.
    run.Threads = 1;
    run.Optimize = c.optimize;
    run.Looping = c.looping;
    std::vector<std::uint64_t> soFar, projected;
    road.OnProgress = [&](int percent) {
      if (percent > 0 && road.Running()) {
        soFar.push_back(road.GifBytesSoFar());
        projected.push_back(road.ProjectedGifBytes());
      }
    };
    std::uint64_t size = 0;
    if (c.mode == Mode::Streamed) {
      PipeStream pipe;
      ASSERT_TRUE(road.Convert(run, &pipe));
      size = pipe.bytes.size();
    } else {
      ASSERT_TRUE(road.Convert(run));
      const auto path = TempDir() / "size.gif";
      ASSERT_TRUE(road.Save(path.string()));
      size = std::filesystem::file_size(path);
    }
    EXPECT_GT(size, 1000u);
    EXPECT_EQ(road.GifBytesSoFar(), size);
    EXPECT_EQ(road.ProjectedGifBytes(), size);
    ASSERT_EQ(soFar.size(), static_cast<std::size_t>(c.frames));
    if (c.mode != Mode::Plain && c.frames > 1) {
      EXPECT_GT(soFar.back(), soFar.front());
      for (std::size_t i = 0; i < soFar.size(); ++i) {
        EXPECT_GE(projected[i], soFar[i]) << i;
        if (i > 0) {
          EXPECT_GE(soFar[i], soFar[i - 1]) << i;
        }
      }
      // Frames of one film are much alike: half way through, the projection lands near the
      // size the GIF will have, which the size so far is far from.
      const std::size_t half = soFar.size() / 2;
      EXPECT_LT(soFar[half], size * 3 / 5);
      EXPECT_NEAR(static_cast<double>(projected[half]), static_cast<double>(size), size * 0.2);
      EXPECT_NEAR(static_cast<double>(projected.back()), static_cast<double>(size), size * 0.2);
    }
    road.DiscardGif();
    EXPECT_EQ(road.GifBytesSoFar(), 0u);
  }
}

// By default a GIF plays like the film: each frame for the film's time, looping forever; the
// first road's GIF, without either, is a choice away. A still has neither.
TEST(ConversionRoad, TheDefaultGifPlaysAtTheFilmsSpeedAndLoops) {
  struct Case {
    const char* what;
    DelayKind delays;
    bool looping;
    int frames;
    int loopCount;  // as giflib reads it: -1 without a loop extension
    int delayCs;
    const char* version;
  };
  const Case cases[] = {
      {"the defaults", TRunOptions{}.FrameDelays, TRunOptions{}.Looping, 5, 0, 4, "89a"},
      {"the first road", DelayKind::None, false, 5, -1, 0, "89a"},
      {"a still, by default", TRunOptions{}.FrameDelays, TRunOptions{}.Looping, 1, -1, 0, "87a"},
      {"a still with a fixed delay asked for", DelayKind::Fixed, true, 1, -1, 7, "89a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool streamed : {false, true}) {
      ConversionSettings s;
      TConversionRoad road(s);
      road.OpenFilm(MarkedFilm());
      s.ToFrame = c.frames;
      TRunOptions run;
      run.FrameDelays = c.delays;
      run.FixedDelayMs = 70;
      run.Looping = c.looping;
      std::vector<std::uint8_t> bytes;
      if (streamed) {
        PipeStream pipe;
        ASSERT_TRUE(road.Convert(run, &pipe));
        bytes = pipe.bytes;
      } else {
        ASSERT_TRUE(road.Convert(run));
        const auto path = TempDir() / "defaults.gif";
        ASSERT_TRUE(road.Save(path.string()));
        bytes = ReadFile(path);
      }
      EXPECT_EQ(std::string(bytes.begin() + 3, bytes.begin() + 6), c.version);
      const auto gif = giflib::Decode(bytes);
      ASSERT_EQ(gif.Frames.size(), static_cast<std::size_t>(c.frames));
      EXPECT_EQ(gif.LoopCount, c.loopCount);
      for (const auto& f : gif.Frames) {
        EXPECT_EQ(f.DelayCs, c.delayCs);
        EXPECT_EQ(f.HasGraphicControl, c.delayCs > 0);
      }
    }
  }
}
