// A decoded picture taken from the player is the decoder's own, held after the player has moved
// on, and draws the pixels the player would have drawn, on any thread, on several at once.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Films.h"
#include "media/MediaPlayer.h"
#include "media/PictureConverter.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using namespace kelvane;
using namespace kelvane::testfilm;
using kelvane::mediatest::Film;

namespace {

bool SamePixels(TBitmap& a, TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return false;
  for (int y = 0; y < a.Height(); ++y) {
    const auto ra = a.ScanLine(y);
    const auto rb = b.ScanLine(y);
    if (!std::equal(ra.begin(), ra.end(), rb.begin()))
      return false;
  }
  return true;
}

struct Taken {
  std::string Film;
  int Frame = 0;
  TDecodedPicture Picture;
  TBitmap Drawn;  // what the player drew for that frame
};

// Films of every way a picture is converted: straight into the surface (YUV, RGB, full-range
// JPEG colours, tagged BT.709), and through a whole picture first where that cannot be (pixels
// that are not square, rows too narrow for the converter's wide stores, a turned clip). Their
// sizes differ, so a thread's converter meets new pictures from one to the next.
TEST(DecodedPictures, DrawWhatThePlayerDrewOnEveryThreadAtOnce) {
  struct Case {
    const char* what;
    TestFilmOptions film;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* what, FilmKind kind, auto&& change) {
    TestFilmOptions o;
    o.Kind = kind;
    o.Frames = 12;
    change(o);
    cases.push_back({what, o});
  };
  add("H.264", FilmKind::H264Mp4, [](TestFilmOptions&) {});
  add("FFV1, RGB", FilmKind::Ffv1Avi, [](TestFilmOptions&) {});
  add("MJPEG, full range", FilmKind::MjpegAvi, [](TestFilmOptions&) {});
  add("H.264, BT.709 full range tagged", FilmKind::H264Mkv, [](TestFilmOptions& o) {
    o.Matrix = ColourMatrix::Bt709;
    o.FullRange = true;
    o.Tagged = true;
  });
  add("MPEG-4, pixels twice as wide", FilmKind::Mpeg4Avi, [](TestFilmOptions& o) {
    o.SarNum = 2;
    o.SarDen = 1;
  });
  add("H.264, 100 pixels wide", FilmKind::H264Mp4, [](TestFilmOptions& o) {
    o.Width = 100;
    o.Height = 80;
  });
  add("H.264, turned", FilmKind::H264Mp4, [](TestFilmOptions& o) { o.Rotation = -90; });

  std::vector<Taken> taken;
  for (const Case& c : cases) {
    if (!CanWrite(c.film.Kind))
      continue;
    SCOPED_TRACE(c.what);
    TMediaPlayer player;
    player.FileName = Film(c.film);
    player.Open();
    player.SetTimeFormat(PlayerTimeFormat::Frames);
    player.SetFrames(1);
    const Rect r = player.DisplayRect();
    for (int frame = 0; frame < c.film.Frames; ++frame) {
      if (frame > 0)
        player.Step();
      Taken t{c.what, frame, player.TakeFramePicture(), TBitmap(r.Right, r.Bottom, pfDevice)};
      ASSERT_TRUE(t.Picture);
      EXPECT_EQ(t.Picture.Width(), r.Right);
      EXPECT_EQ(t.Picture.Height(), r.Bottom);
      player.DrawFrameInto(t.Drawn);
      if (c.film.Rotation == 0) {
        ASSERT_EQ(ReadFrameMark(t.Drawn), frame);
      }
      taken.push_back(std::move(t));
    }
    // The player goes on and lets go of its frames: the pictures taken stay as they were.
    player.Rewind();
    player.Close();
  }
  ASSERT_FALSE(taken.empty());

  // Each thread draws every picture, in an order of its own that goes from film to film, into
  // one bitmap it reuses.
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::size_t> order(taken.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
      TBitmap into;
      for (const std::size_t k : order) {
        Taken& one = taken[k];
        into.SetSize(one.Picture.Width(), one.Picture.Height());
        one.Picture.ConvertInto(into);
        if (!SamePixels(into, one.Drawn))
          wrong[t].push_back(one.Film + ", frame " + std::to_string(one.Frame));
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(wrong[t].empty()) << "thread " << t << " drew " << wrong[t].size()
                                  << " pictures otherwise, the first " << wrong[t].front();
}

// What a picture costs while it waits is the decoder's planes, not a 32-bit picture; a player
// without a film gives none, which draws nothing.
TEST(DecodedPictures, HoldTheDecodersBytesAndNoneWithoutAFilm) {
  TestFilmOptions o;
  o.Kind = FilmKind::H264Mp4;
  o.Width = 640;
  o.Height = 480;
  o.Frames = 3;
  if (!CanWrite(o.Kind))
    GTEST_SKIP() << "no H.264 encoder";
  TMediaPlayer player;
  player.FileName = Film(o);
  player.Open();
  const TDecodedPicture picture = player.TakeFramePicture();
  EXPECT_GE(picture.Bytes(), std::size_t{640 * 480 * 3 / 2}) << "a 4:2:0 picture's planes";
  EXPECT_LT(picture.Bytes(), std::size_t{640 * 480 * 4}) << "no more than its 32-bit picture";

  player.Close();
  const TDecodedPicture none = player.TakeFramePicture();
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Bytes(), 0u);
  TBitmap untouched(8, 8, pfDevice);
  untouched.Canvas().Brush.Color = clRed;
  untouched.Canvas().FillRect(Rect(0, 0, 8, 8));
  none.ConvertInto(untouched);
  EXPECT_EQ(untouched.Pixel(3, 3), clRed);
}

// A run that takes every frame as the decoder's picture never looks at the decoder's own 32-bit
// picture of it, made when the film was opened and shown: taking a picture lets go of that
// one, which at 1080p was 8 MB held through the whole run. Shown again, the frame is the same.
TEST(DecodedPictures, TakingOneLetsGoOfTheDecodersConvertedPicture) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps its own heap, which mallinfo2 does not see";
#else
  TestFilmOptions o;
  o.Kind = FilmKind::Ffv1Avi;
  o.Width = 640;
  o.Height = 480;
  o.Frames = 3;
  TMediaPlayer player;
  player.FileName = Film(o);
  player.DecoderThreads = 1;
  player.Open();
  const Rect r = player.DisplayRect();
  TBitmap before(r.Right, r.Bottom, pfDevice);
  player.DrawFrameInto(before);
  ASSERT_FALSE(player.Frame().Empty());  // shown as the player's display shows a frame
  const std::size_t converted = std::size_t{640} * 480 * 4;
  const auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const std::size_t held = inUse();
  const TDecodedPicture picture = player.TakeFramePicture();
  ASSERT_TRUE(picture);
  EXPECT_GE(held - std::min(held, inUse()), converted * 9 / 10);

  // Asked for again (the display's repaint), the decoder's picture is made anew.
  TBitmap after(r.Right, r.Bottom, pfDevice);
  DrawFrame(player.Frame(), after);
  for (int y = 0; y < r.Bottom; y += 37)
    for (int x = 0; x < r.Right; x += 41)
      ASSERT_EQ(after.Pixel(x, y), before.Pixel(x, y)) << x << "," << y;
#endif
}

// (Not in the address sanitizer's build, whose shadow memory no data limit leaves room for.)
#if !defined(__SANITIZE_ADDRESS__)
// The process's data now (its heap and private writable mappings, VmData), in bytes: what
// RLIMIT_DATA limits. (The address space would not do: the heap's arenas for other threads
// reserve far more than they use, and the decoder's pictures would fit in that.)
std::size_t DataNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmData:", 0) == 0)
      return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// In a child: opens film and goes through it holding every picture, so that the decoder must
// find room for each new one, with the process's data limited to what it has once the film is
// open and less than a picture more. Exits 0 when memory ran out and said so.
[[noreturn]] void GoThroughTheFilmHoldingEveryPicture(const std::string& film,
                                                      int ahead,
                                                      int frames) {
  TMediaPlayer player;
  player.FileName = film;
  player.DecoderThreads = 1;
  player.SetDecodeAhead(ahead);
  player.Open();
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  player.SetFrames(1);
  const Rect r = player.DisplayRect();
  TBitmap shown(r.Right, r.Bottom, pfDevice);
  player.DrawFrameInto(shown);  // the converter is made before the room is cut
  std::vector<TDecodedPicture> held;
  held.reserve(static_cast<std::size_t>(frames));
  std::vector<void*> ballast;
  ballast.reserve(4096);
  const rlimit limit{DataNow() + (std::size_t{256} << 20), RLIM_INFINITY};
  if (::setrlimit(RLIMIT_DATA, &limit) != 0)
    std::_Exit(20);
  // The room is filled up, then a little of it given back: enough for the small things a step
  // takes, not for a picture.
  constexpr std::size_t kBlock = std::size_t{1} << 18;
  while (ballast.size() < ballast.capacity()) {
    void* block = std::malloc(kBlock);
    if (block == nullptr)
      break;
    ballast.push_back(block);
  }
  for (int i = 0; i < 2 && !ballast.empty(); ++i) {
    std::free(ballast.back());
    ballast.pop_back();
  }
  try {
    for (int frame = 1; frame < frames; ++frame) {
      player.Step();
      player.DrawFrameInto(shown);
      // (The bitmap's own rows: ReadFrameMark(shown) would want room for a copy.)
      const TBitmap& rows = shown;
      const std::uint8_t* top = rows.ScanLine(0).data();
      if (ReadFrameMark(top, rows.ScanLine(1).data() - top, rows.Width(), rows.Height()) != frame)
        std::_Exit(10);  // another frame's picture stands for this one
      held.push_back(player.TakeFramePicture());
    }
  } catch (const EOutOfMemory&) {
    std::_Exit(0);
  } catch (const std::bad_alloc&) {
    std::_Exit(13);  // not the decoder: the test's own room ran out first
  } catch (...) {
    std::_Exit(11);  // reported as another failure
  }
  std::_Exit(12);  // the limit never bit
}
#endif

// Memory that runs out while the decoder goes through a film is reported as out of memory.
// Taken for damage in the film, it skipped the pictures it could not decode and ended the
// film early: the player went on to the frames asked for and showed the last picture it had
// for all of them, and a run wrote a GIF of it. Every picture is held, so the decoder must find
// room for each new one, and the room is cut to what the process has once the film is open.
TEST(DecoderOutOfMemory, IsRaisedAndNoFrameShowsAnotherFramesPicture) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs far more address space than the limit allows";
#else
  TestFilmOptions o;
  o.Kind = FilmKind::Ffv1Avi;
  o.Width = 1280;
  o.Height = 720;
  o.Frames = 30;
  const std::string film = Film(o);
  for (const int ahead : {0, 2}) {
    SCOPED_TRACE(ahead ? "decoding ahead on a thread of its own" : "decoding on demand");
    EXPECT_EXIT(GoThroughTheFilmHoldingEveryPicture(film, ahead, o.Frames),
                ::testing::ExitedWithCode(0), "");
  }
#endif
}

// A converter that cannot be made is out of memory where the converter takes the picture's
// format, and says which format it cannot take otherwise: a film is not blamed for the room
// its pictures needed.
TEST(PictureConversion, AConverterThatCannotBeMadeSaysWhy) {
  struct Case {
    AVPixelFormat format;
    const char* message;  // nullptr: out of memory
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, nullptr},
      {AV_PIX_FMT_GBRP, nullptr},
      {AV_PIX_FMT_PAL8, nullptr},
      {AV_PIX_FMT_VAAPI, "Cannot convert the pictures of film f.mkv (pixel format vaapi)"},
      {AV_PIX_FMT_NONE, "Cannot convert the pictures of film f.mkv (pixel format ?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : av_get_pix_fmt_name(c.format));
    try {
      RaiseConverterFailure(c.format, "f.mkv");
    } catch (const EOutOfMemory&) {
      EXPECT_EQ(c.message, nullptr);
    } catch (const EMediaError& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
