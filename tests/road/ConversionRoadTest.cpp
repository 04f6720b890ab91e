#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/road/ConversionRoad.h"
#include "platform/Exceptions.h"
#include "road/RoadFixture.h"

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
  road.Convert();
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

TEST(ConversionRoad, CapturesTheFramesTheFilmShowsAfterEachStep) {
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(MarkedFilm());
  s.FromFrame = 0;
  s.ToFrame = 10;
  s.FrameStep = 3;
  std::vector<int> progress;
  road.OnProgress = [&](int p) { progress.push_back(p); };
  road.Convert();
  EXPECT_TRUE(road.GifReady());
  EXPECT_EQ(s.CapturedCount, 4);
  EXPECT_EQ(road.StatusText(), "Gif : 160 x 120 pixels - 4 frames");
  EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 75, 100, 0}));
  // The video window shows the last frame taken, and the player draws into it again.
  EXPECT_EQ(testfilm::ReadFrameMark(road.Surface()), 12);
  EXPECT_EQ(road.Player().Display(), &road.Surface());

  const auto path = TempDir() / "run.gif";
  ASSERT_TRUE(road.Save(path.string()));
  const auto gif = giflib::Decode(ReadFile(path));
  ASSERT_EQ(gif.Frames.size(), 4u);
  const int want[] = {3, 6, 9, 12};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(FrameMark(gif.Frames[i]), want[i]) << "frame " << i;
}

TEST(ConversionRoad, ColourCountsSizesAndCrops) {
  struct Case {
    int colors;
    std::size_t paletteSize;
    int width, height;
    TRect capture;
  };
  const Case cases[] = {
      {256, 256, 160, 120, Rect(0, 0, 160, 120)}, {16, 16, 160, 120, Rect(0, 0, 160, 120)},
      {4, 16, 160, 120, Rect(0, 0, 160, 120)},    {2, 2, 160, 120, Rect(0, 0, 160, 120)},
      {256, 256, 80, 60, Rect(0, 0, 160, 120)},   {256, 256, 320, 240, Rect(0, 0, 160, 120)},
      {256, 256, 40, 30, Rect(0, 60, 40, 90)},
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
    road.Convert();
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
    if (c.capture.Width() == 160 && c.colors >= 16) {
      // The mark survives scaling and reduction to 16 colours.
      EXPECT_EQ(FrameMark(gif.Frames[0]), 3);
      EXPECT_EQ(FrameMark(gif.Frames[2]), 5);
    }
    if (c.capture.Top == 60) {
      // A crop of the first colour block comes out in that block's colour.
      const auto block = testfilm::KnownColourBlocks(160, 120).front();
      const auto& f = gif.Frames[0];
      const auto& rgb = f.Palette[f.Indices[f.Indices.size() / 2 + f.Width / 2]];
      const TColor want = block.Colour;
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
  road.Convert();
  const auto path = TempDir() / "one.gif";
  road.Save(path.string());
  const auto bytes = ReadFile(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
  EXPECT_EQ(FrameMark(giflib::Decode(bytes).Frames.at(0)), 1);
}

TEST(ConversionRoad, EmptyRangeGivesAnEmptyImageAndSizesWithoutAreaAreRefused) {
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(MarkedFilm());
  s.FromFrame = 8;
  s.ToFrame = 8;
  road.Convert();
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
    EXPECT_THROW(road.Convert(), EInvalidGraphicOperation);
    EXPECT_EQ(road.GifImage(), before) << "nothing changes before a refused run";
    s = saved;
  }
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
    road.Convert();  // does nothing without a film
    EXPECT_EQ(road.GifImage(), nullptr);
  }
}

TEST(ConversionRoad, AFailedSaveLeavesTheOldFile) {
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(MarkedFilm());
  EXPECT_FALSE(road.Save((TempDir() / "early.gif").string())) << "no run yet";
  EXPECT_FALSE(std::filesystem::exists(TempDir() / "early.gif"));
  s.ToFrame = 3;
  road.Convert();
  EXPECT_THROW(road.Save((TempDir() / "no-such-dir" / "x.gif").string()), Exception);
  EXPECT_FALSE(std::filesystem::exists(TempDir() / "no-such-dir"));
}

TEST(FilmFrameDelays, CarryTheRoundingSoTheLengthMatches) {
  const auto d = FilmFrameDelaysMs(6, 1, 30.0);
  EXPECT_EQ(d, (std::vector<std::uint16_t>{30, 40, 30, 30, 40, 30}));
  const auto hundred = FilmFrameDelaysMs(100, 1, 30.0);
  int total = 0;
  for (auto v : hundred)
    total += v;
  EXPECT_EQ(total, 3330);
  EXPECT_EQ(FilmFrameDelaysMs(3, 3, 25.0), (std::vector<std::uint16_t>{120, 120, 120}));
  EXPECT_EQ(FilmFrameDelaysMs(2, 1, 0.0), (std::vector<std::uint16_t>{0, 0}));
  EXPECT_TRUE(FilmFrameDelaysMs(0, 1, 25.0).empty());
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
      road.EncodeWhileCapturing = mode == 1;
      road.EncodeThreads = 3;
      road.OpenFilm(MarkedFilm());
      s.GifColors = c.colors;
      s.FrameStep = c.step;
      road.Convert();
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
  road.EncodeWhileCapturing = true;
  road.OpenFilm(MarkedFilm());
  // Asked from "inside" the run, as a pumped handler would: after the third frame.
  int finished = 0;
  road.OnRunFinished = [&] { ++finished; };
  road.OnProgress = [&](int) {
    if (s.CapturedCount == 3)
      road.StopRun();
  };
  road.Convert();
  EXPECT_FALSE(road.Running());
  EXPECT_TRUE(road.GifReady());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(s.CapturedCount, 3);
  EXPECT_EQ(road.StatusText(), "Gif : 160 x 120 pixels - 3 frames");
  ASSERT_EQ(road.GifImage()->Count(), 3);
  const auto path = TempDir() / "stopped.gif";
  ASSERT_TRUE(road.Save(path.string()));
  const auto gif = giflib::Decode(ReadFile(path));
  ASSERT_EQ(gif.Frames.size(), 3u);
  EXPECT_EQ(FrameMark(gif.Frames[2]), 3);

  // A stop asked outside a run is forgotten: the next run takes the whole range.
  road.OnProgress = nullptr;
  road.StopRun();
  road.Convert();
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
