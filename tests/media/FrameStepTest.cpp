// The frame model: position p then k steps of s frames show frame p + k*s, on every kind of
// film, read back from the marks the frames carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Films.h"
#include "media/MediaPlayer.h"
#include "platform/Graphics.h"

using namespace kelvane;
using namespace kelvane::testfilm;
using kelvane::mediatest::Film;

namespace {

struct FilmCase {
  FilmKind Kind;
  int FpsNum = 25;
  int FpsDen = 1;
  int FirstTimestamp = 0;
};

std::string Name(const FilmCase& c) {
  return KindName(c.Kind) + "_" + std::to_string(c.FpsNum) + "_" + std::to_string(c.FpsDen) +
         (c.FirstTimestamp != 0 ? "_from" + std::to_string(c.FirstTimestamp) : "");
}

constexpr int kFrames = 40;

TestFilmOptions Options(const FilmCase& c) {
  TestFilmOptions o;
  o.Kind = c.Kind;
  o.Frames = kFrames;
  o.FpsNum = c.FpsNum;
  o.FpsDen = c.FpsDen;
  o.FirstTimestamp = c.FirstTimestamp;
  return o;
}

int FrameMark(const TMediaPlayer& player) {
  const FrameBuffer& f = player.Frame();
  return ReadFrameMark(f.Data(), f.Stride(), f.Width(), f.Height());
}

class FrameStep : public ::testing::TestWithParam<FilmCase> {
 protected:
  void SetUp() override {
    if (!CanWrite(GetParam().Kind)) {
      GTEST_SKIP() << "no encoder for " << KindName(GetParam().Kind);
    }
    player.FileName = Film(Options(GetParam()));
    player.DecoderThreads = 1;
    player.Open();
    const Rect r = player.DisplayRect();
    surface = std::make_unique<TBitmap>(r.Right, r.Bottom);
    player.SetDisplay(surface.get());
    player.SetTimeFormat(PlayerTimeFormat::Frames);
  }
  // The frame shown, as both the decoded picture and the display surface say.
  int Shown() {
    const int inBuffer = FrameMark(player);
    const int onSurface = ReadFrameMark(*surface);
    EXPECT_EQ(inBuffer, onSurface) << "the surface must show the decoded frame";
    return inBuffer;
  }

  TMediaPlayer player;
  std::unique_ptr<TBitmap> surface;
};

TEST_P(FrameStep, OpensAtFrameZeroWithItsLength) {
  EXPECT_EQ(player.Length(), kFrames);
  EXPECT_EQ(player.Position(), 0);
  EXPECT_EQ(Shown(), 0);
  EXPECT_EQ(player.DisplayRect(), Rect(0, 0, 320, 240));
}

TEST_P(FrameStep, PositionThenStepsShowEveryFrameOfTheRun) {
  struct Case {
    int p, s, k;
  };
  // Run in this order on one player, so that each case starts where the last one stopped:
  // backwards, forwards, across key frames and past the end.
  const Case cases[] = {
      {0, 3, 4},   // the captures of a run from 0 in steps of 3: 3, 6, 9, 12
      {0, 1, 12},  // one by one through the first group of pictures
      {7, 1, 10},
      {10, 5, 4},
      {2, 2, 6},   // backwards from 30 to 2
      {25, 7, 3},  // 32, 39, then past the end: the last frame stays
      {39, 1, 2},  // stepping at the last frame
      {38, 3, 1},  // one step that crosses the end
      {20, 12, 1},
      {0, 13, 4},            // 13, 26, 39, 39
      {33, 1, 0},            // a bare position
      {kFrames + 10, 1, 0},  // a position past the end shows the last frame
      {1, 1, 3},
  };
  // On one decoding thread, on as many as the decoder likes (frame threads hold frames back,
  // which seeking and the end of the film must take into account), and on slice threads.
  for (const int threads : {1, 0, kDecoderSliceThreads}) {
    SCOPED_TRACE("decoder threads " + std::to_string(threads));
    player.DecoderThreads = threads;
    player.Open();
    for (const Case& c : cases) {
      SCOPED_TRACE("position " + std::to_string(c.p) + ", steps of " + std::to_string(c.s));
      player.SetFrames(c.s);
      player.SetPosition(c.p);
      const int at = std::min(c.p, kFrames - 1);
      EXPECT_EQ(Shown(), at);
      EXPECT_EQ(player.Position(), at);
      for (int i = 1; i <= c.k; ++i) {
        player.Step();
        const int want = std::min(c.p + i * c.s, kFrames - 1);
        ASSERT_EQ(Shown(), want) << "after step " << i;
        EXPECT_EQ(player.Position(), want);
      }
    }
    player.Rewind();
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(player.Position(), 0);
  }
}

TEST_P(FrameStep, RewindThenStepShowsTheSecondFrame) {
  // What the video window does on every repaint.
  player.SetPosition(17);
  player.SetFrames(1);
  player.Rewind();
  player.Step();
  EXPECT_EQ(Shown(), 1);
}

TEST_P(FrameStep, BackToTheStartAfterTheSecondFrameNeedsNoSeek) {
  // What opening a film and starting a run do: show frame 1, go back to 0, step on.
  player.SetFrames(1);
  player.Step();
  ASSERT_EQ(Shown(), 1);
  player.Rewind();
  EXPECT_EQ(Shown(), 0);
  for (int want = 1; want <= 4; ++want) {
    player.Step();
    ASSERT_EQ(Shown(), want);
  }
  const auto stats = player.Statistics();
  EXPECT_EQ(stats.Seeks, 0);
  EXPECT_EQ(stats.DecodedFrames, 5);
  // The first frames are let go once the decoder has passed them.
  player.SetPosition(1);
  EXPECT_EQ(Shown(), 1);
  EXPECT_GT(player.Statistics().Seeks, 0);
}

TEST_P(FrameStep, DrawingIntoASurfaceGivesTheDisplaysPixels) {
  // Frames on both sides of a step, drawn into a fresh bitmap and into one that held
  // another picture: every byte as the display shows it, the fourth one 0.
  TBitmap direct(surface->Width(), surface->Height(), pfDevice);
  for (const int frame : {5, 6, 0}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    player.SetPosition(frame);
    player.DrawFrameInto(direct);
    ASSERT_EQ(Shown(), frame);
    for (int y = 0; y < surface->Height(); ++y) {
      const auto want = surface->ScanLine(y);
      const auto got = direct.ScanLine(y);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "row " << y;
    }
  }
}

TEST_P(FrameStep, SequentialStepsDecodeEachFrameOnceAndNeverSeek) {
  for (const int s : {1, 3}) {
    SCOPED_TRACE("steps of " + std::to_string(s));
    player.SetFrames(s);
    player.Rewind();
    const auto before = player.Statistics();
    int steps = 0;
    for (int want = s; want < kFrames; want += s, ++steps) {
      player.Step();
      ASSERT_EQ(Shown(), want);
    }
    const auto after = player.Statistics();
    EXPECT_EQ(after.Seeks, before.Seeks);
    EXPECT_EQ(after.DecodedFrames - before.DecodedFrames, steps * s);
    EXPECT_EQ(after.ConvertedFrames - before.ConvertedFrames, steps);
  }
}

// Decoding ahead on a thread of its own changes nothing a caller sees: the same frames, after
// steps, seeks back and forth, the end of the film and the thread switched off and on, and the
// same statistics. Whatever the thread decoded ahead is dropped at a seek.
TEST_P(FrameStep, DecodingAheadShowsTheSameFramesAsDecodingOnDemand) {
  TMediaPlayer ahead;
  ahead.FileName = player.FileName;
  ahead.DecoderThreads = 1;
  ahead.SetDecodeAhead(2);
  ahead.Open();
  ahead.SetTimeFormat(PlayerTimeFormat::Frames);
  struct Move {
    int Frames;  // per step; 0: go to Position
    int Position;
    int Ahead = 2;  // frames decoded ahead from this move on
  };
  const Move moves[] = {
      {1, 0}, {1, 0},    {1, 0},    {3, 0},    {3, 0},           {0, 20}, {1, 0}, {0, 4}, {2, 0},
      {2, 0}, {2, 0, 0}, {1, 0, 0}, {5, 0, 3}, {0, kFrames + 5}, {1, 0},  {0, 0}, {7, 0}, {7, 0},
      {7, 0}, {7, 0},    {7, 0},    {7, 0},    {0, kFrames - 3}, {1, 0},  {1, 0}, {1, 0},
  };
  player.Rewind();
  ahead.Rewind();
  int k = 0;
  for (const Move& m : moves) {
    SCOPED_TRACE("move " + std::to_string(k++));
    ahead.SetDecodeAhead(m.Ahead);
    for (TMediaPlayer* p : {&player, &ahead}) {
      if (m.Frames == 0) {
        p->SetPosition(m.Position);
      } else {
        p->SetFrames(m.Frames);
        p->Step();
      }
    }
    ASSERT_EQ(ahead.Position(), player.Position());
    ASSERT_EQ(FrameMark(ahead), FrameMark(player));
    const auto want = player.Statistics();
    const auto got = ahead.Statistics();
    EXPECT_EQ(got.Seeks, want.Seeks);
    EXPECT_EQ(got.DecodedFrames, want.DecodedFrames);
  }
}

// A pass that samples the film sees, for each frame asked for, that frame or an earlier one of
// its group of pictures, and decodes no more pictures than going there exactly; once sampling is
// off, every frame is exact again.
TEST_P(FrameStep, SamplingDecodesLessAndShowsFramesNearThoseAskedFor) {
  const int targets[] = {0, 7, 13, 26, 31, 39, 20};
  std::vector<std::int64_t> decoded;
  for (const bool sampling : {false, true}) {
    SCOPED_TRACE(sampling ? "sampling" : "exact");
    player.Open();
    player.SetSampling(sampling);
    const auto before = player.Statistics();
    for (const int t : targets) {
      player.SetPosition(t);
      EXPECT_EQ(player.Position(), t);
      const int shown = Shown();
      EXPECT_LE(shown, t);
      EXPECT_GT(shown, t - 12) << "the frame asked for is " << t;
    }
    decoded.push_back(player.Statistics().DecodedFrames - before.DecodedFrames);
  }
  // AVI and program streams with B-frames and a bare H.264 stream leave pictures untimed:
  // there no picture can be left out or found by a seek, and sampling decodes as going
  // exactly does.
  const FilmKind kind = GetParam().Kind;
  if (kind == FilmKind::Mpeg4Avi || kind == FilmKind::Mpeg2Mpg || kind == FilmKind::H264Raw) {
    EXPECT_EQ(decoded[1], decoded[0]);
  } else {
    EXPECT_LT(decoded[1], decoded[0]);
  }

  // Each frame where sampling left off is shown exactly once it is over, also where a picture
  // before it stood in for it.
  for (int t = 20; t < 30; ++t) {
    player.SetSampling(true);
    player.SetPosition(t);
    player.SetSampling(false);
    player.SetPosition(t);
    ASSERT_EQ(Shown(), t);
  }
  player.SetFrames(1);
  player.SetPosition(0);
  ASSERT_EQ(Shown(), 0);
  for (int want = 1; want < kFrames; ++want) {
    player.Step();
    ASSERT_EQ(Shown(), want);
  }
}

TEST_P(FrameStep, SamplingShowsExactlyTheFramesAskedForWherePicturesStandAlone) {
  // Raw and Motion JPEG pictures stand alone; every other kind here has pictures that refer
  // to others (FFV1 may, though these films have none).
  const FilmKind kind = GetParam().Kind;
  ASSERT_EQ(player.PicturesStandAlone(), kind == FilmKind::RawAvi || kind == FilmKind::MjpegAvi);
  if (!player.PicturesStandAlone())
    return;
  player.SetSampling(true);
  const auto before = player.Statistics();
  for (const int t : {0, 7, 13, 26, 31, 39, 20}) {
    player.SetPosition(t);
    ASSERT_EQ(Shown(), t);
  }
  EXPECT_LT(player.Statistics().DecodedFrames - before.DecodedFrames, kFrames);
}

const FilmCase kFilms[] = {
    {FilmKind::Ffv1Avi},
    {FilmKind::RawAvi},
    {FilmKind::Ffv1Mkv},
    {FilmKind::Mpeg4Avi},
    {FilmKind::Mpeg4Mp4},
    {FilmKind::H264Mp4},
    {FilmKind::H264Mkv},
    {FilmKind::Mpeg2Mpg},
    {FilmKind::H264Mkv, 30000, 1001},
    {FilmKind::Mpeg4Mp4, 30000, 1001},
    // Films whose first frame is not at time 0.
    {FilmKind::H264Mkv, 25, 1, 75},
    {FilmKind::Ffv1Mkv, 25, 1, 30},
    {FilmKind::H264Mp4, 25, 1, 50},
    {FilmKind::H264Raw},
    {FilmKind::MjpegAvi},
};

INSTANTIATE_TEST_SUITE_P(Films, FrameStep, ::testing::ValuesIn(kFilms), [](const auto& info) {
  return Name(info.param);
});

}  // namespace

namespace {

// Long steps: beyond the short run that is always decoded forward, the player asks the
// demuxer's index where the key frames are. With one key frame for the whole film, going
// forward never seeks; with frequent key frames, long steps seek and still land exactly.
TEST(LongSteps, GoForwardBySeekingOnlyWhenAKeyFrameLiesBetween) {
  struct Case {
    const char* what;
    FilmKind kind;
    int gop;
    bool seeks;
  };
  const Case cases[] = {
      {"one key frame", FilmKind::H264Mp4, 400, false},
      {"a key frame every 25 frames", FilmKind::Mpeg4Avi, 25, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!CanWrite(c.kind)) {
      continue;
    }
    TestFilmOptions o;
    o.Kind = c.kind;
    o.Width = 160;
    o.Height = 120;
    o.Frames = 300;
    o.GopSize = c.gop;
    TMediaPlayer player;
    player.FileName = Film(o);
    player.DecoderThreads = 1;
    player.Open();
    player.SetTimeFormat(PlayerTimeFormat::Frames);
    player.SetPosition(5);
    player.SetFrames(70);
    const auto before = player.Statistics();
    for (const int want : {75, 145, 215, 285, 299}) {
      player.Step();
      EXPECT_EQ(FrameMark(player), want);
    }
    EXPECT_EQ(player.Statistics().Seeks > before.Seeks, c.seeks);
  }
}

// With one key frame for the whole film nothing can be sought: sampling leaves out the
// pictures that no other picture refers to, each shown as the picture before it.
TEST(LongSteps, SamplingLeavesOutPicturesNoOtherRefersTo) {
  TestFilmOptions o;
  o.Kind = FilmKind::H264Mp4;
  if (!CanWrite(o.Kind)) {
    GTEST_SKIP() << "no H.264 encoder";
  }
  o.Width = 160;
  o.Height = 120;
  o.Frames = 100;
  o.GopSize = 400;
  TMediaPlayer player;
  player.FileName = Film(o);
  player.DecoderThreads = 1;
  player.Open();
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  player.SetSampling(true);
  player.SetFrames(5);
  const auto before = player.Statistics();
  for (int want = 5; want < 100; want += 5) {
    player.Step();
    EXPECT_EQ(player.Position(), want);
    const int shown = FrameMark(player);
    EXPECT_LE(shown, want);
    EXPECT_GE(shown, want - 4);
  }
  const auto after = player.Statistics();
  EXPECT_LE(after.Seeks - before.Seeks, 1) << "only the seek that starts sampling";
  EXPECT_LT(after.DecodedFrames - before.DecodedFrames, 90);
}

}  // namespace
