// A run that writes its GIF while it captures gives the bytes that saving the run's image
// gives, whatever the settings and however many threads encode.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/road/ConversionRoad.h"
#include "platform/Exceptions.h"
#include "road/RoadFixture.h"
#include "support/PipeStream.h"

using namespace kelvane;
using namespace kelvane::roadtest;

namespace {

struct Case {
  const char* what;
  std::string (*film)();
  std::function<void(ConversionSettings&, TRunOptions&)> set;
  const char* version;
};

std::string Marked() {
  return MarkedFilm();
}

}  // namespace

TEST(StreamedRun, WritesTheBytesOfTheSavedImage) {
  const Case cases[] = {
      {"every frame, 256 colours", Marked, [](ConversionSettings&, TRunOptions&) {}, "89a"},
      {"16 colours, step 2, the film's delays, looping for ever", Marked,
       [](ConversionSettings& s, TRunOptions& r) {
         s.GifColors = 16;
         s.FrameStep = 2;
         r.FrameDelays = DelayKind::Film;
         r.Looping = true;
       },
       "89a"},
      {"2 colours, a range with step 3, fixed delays", Marked,
       [](ConversionSettings& s, TRunOptions& r) {
         s.GifColors = 2;
         s.FromFrame = 2;
         s.ToFrame = 17;
         s.FrameStep = 3;
         r.FrameDelays = DelayKind::Fixed;
         r.FixedDelayMs = 70;
       },
       "89a"},
      {"4 colours, part of the picture, scaled, looping 3 times", Marked,
       [](ConversionSettings& s, TRunOptions& r) {
         s.GifColors = 4;
         s.CaptureRect = Rect(-10, 5, 150, 100);
         s.GifWidth = 64;
         s.GifHeight = 50;
         r.Looping = true;
         r.RepeatCount = 3;
       },
       "89a"},
      {"one frame", Marked,
       [](ConversionSettings& s, TRunOptions& r) {
         s.FromFrame = 7;
         s.ToFrame = 8;
         r.Looping = true;  // one frame never loops
       },
       "87a"},
      {"one frame with the film's timing: a still", Marked,
       [](ConversionSettings& s, TRunOptions& r) {
         s.FromFrame = 7;
         s.ToFrame = 8;
         r.FrameDelays = DelayKind::Film;
       },
       "87a"},
      {"one frame with a fixed delay", Marked,
       [](ConversionSettings& s, TRunOptions& r) {
         s.FromFrame = 7;
         s.ToFrame = 8;
         r.FrameDelays = DelayKind::Fixed;
         r.FixedDelayMs = 70;
       },
       "89a"},
      {"the first road: no delays, no loop", Marked,
       [](ConversionSettings&, TRunOptions& r) {
         r.FrameDelays = DelayKind::None;
         r.Looping = false;
       },
       "89a"},
      {"a variable-rate film at its own speed", VariableRateFilm,
       [](ConversionSettings& s, TRunOptions& r) {
         s.FrameStep = 2;
         r.FrameDelays = DelayKind::Film;
       },
       "89a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The image of an ordinary run, saved.
    std::vector<std::uint8_t> saved;
    {
      ConversionSettings s;
      TConversionRoad road(s);
      TRunOptions run;
      road.OpenFilm(c.film());
      c.set(s, run);
      road.Convert(run);
      const auto path = TempDir() / "saved.gif";
      ASSERT_TRUE(road.Save(path.string()));
      saved = ReadFile(path);
    }
    ASSERT_EQ(std::string(saved.begin() + 3, saved.begin() + 6), c.version);
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " encoding threads");
      ConversionSettings s;
      TConversionRoad road(s);
      TRunOptions run;
      run.Threads = threads;
      road.OpenFilm(c.film());
      c.set(s, run);
      PipeStream pipe;
      ASSERT_TRUE(road.Convert(run, &pipe));
      EXPECT_TRUE(pipe.bytes == saved);
      // The GIF is written; no image stays behind to be saved again.
      EXPECT_EQ(road.GifImage(), nullptr);
      EXPECT_FALSE(road.GifReady());
      EXPECT_FALSE(road.Save((TempDir() / "again.gif").string()));
      EXPECT_EQ(road.StatusText(), "Gif : " + std::to_string(s.GifWidth) + " x " +
                                       std::to_string(s.GifHeight) + " pixels - " +
                                       std::to_string(s.CapturedCount) + " frames");
    }
  }
}

TEST(StreamedRun, NothingIsWrittenWhenNoRunCanStart) {
  ConversionSettings s;
  TConversionRoad road(s);
  PipeStream pipe;
  EXPECT_FALSE(road.Convert({}, &pipe)) << "no film";
  road.OpenFilm(MarkedFilm());
  s.GifWidth = 0;
  EXPECT_THROW(road.Convert({}, &pipe), EInvalidGraphicOperation);
  EXPECT_TRUE(pipe.bytes.empty());
}

// An output that fails part way ends the run with the output's error, whatever frames the
// decoder had decoded ahead and the encoders had queued: nothing hangs, the decoder decodes on
// the caller's thread again, and the next run is whole.
TEST(StreamedRun, AnOutputThatFailsEndsTheRunAndTheNextRunIsWhole) {
  class FailingStream : public PipeStream {
   public:
    std::int64_t Write(const void* buffer, std::int64_t count) override {
      if (bytes.size() > 2000)
        throw EWriteError();
      return PipeStream::Write(buffer, count);
    }
  };
  ConversionSettings s;
  TConversionRoad road(s);
  road.OpenFilm(MarkedFilm(40));
  FailingStream failing;
  EXPECT_THROW(road.Convert({}, &failing), EWriteError);
  EXPECT_FALSE(road.Running());
  EXPECT_LT(s.CapturedCount, 40);
  EXPECT_EQ(road.Player().DecodeAhead(), 0);

  PipeStream whole;
  ASSERT_TRUE(road.Convert({}, &whole));
  EXPECT_EQ(s.CapturedCount, 40);
  const auto gif = giflib::Decode(whole.bytes);
  ASSERT_EQ(gif.Frames.size(), 40u);
  EXPECT_EQ(FrameMark(gif.Frames[39]), 39);
}

// A streamed run of whole film pictures at 256 colours hands each frame to the encoders as the
// film's picture: the capturing thread converts none of them (the player's conversions do not
// move from the first frame to the last), and the bytes are still those of the saved image.
// The capture bitmap ends holding the last frame, and the video surface showing it, as after any
// run.
TEST(StreamedRun, FilmPicturesGoToTheEncodersAsTheDecoderMadeThem) {
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " encoding threads");
    ConversionSettings s;
    TConversionRoad road(s);
    road.OpenFilm(MarkedFilm());
    TRunOptions run;
    run.Threads = threads;
    std::vector<std::int64_t> conversions;
    road.OnProgress = [&](int percent) {
      if (percent > 0)
        conversions.push_back(road.Player().Statistics().ConvertedFrames);
    };
    PipeStream pipe;
    ASSERT_TRUE(road.Convert(run, &pipe));
    ASSERT_EQ(conversions.size(), static_cast<std::size_t>(s.CapturedCount));
    EXPECT_EQ(conversions.back(), conversions.front());
    ASSERT_NE(road.FrameBitmap(), nullptr);
    EXPECT_EQ(road.FrameBitmap()->Width(), s.GifWidth);
    EXPECT_EQ(testfilm::ReadFrameMark(*road.FrameBitmap()), road.CapturedPositions().back());
    // The video surface shows the film's frame again, at the film's size.
    EXPECT_EQ(road.Surface().Width(), s.FilmRect.Right);
    EXPECT_EQ(road.Surface().Height(), s.FilmRect.Bottom);
    EXPECT_EQ(testfilm::ReadFrameMark(road.Surface()), road.CapturedPositions().back());

    road.OnProgress = nullptr;
    road.Convert(run);
    const auto path = TempDir() / "pictures.gif";
    ASSERT_TRUE(road.Save(path.string()));
    EXPECT_TRUE(pipe.bytes == ReadFile(path));
  }
}
