// Films as other tools write them: variable frame rates, headers that claim what is not there,
// films cut short or damaged in the middle, phone clips shot upright, odd pixel shapes, and
// files that only pose as films. Each gives the frames it really holds, each in its place, or a
// clear refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <optional>

#include "Films.h"
#include "media/MediaPlayer.h"
#include "platform/Exceptions.h"

using namespace kelvane;
using namespace kelvane::testfilm;
using kelvane::mediatest::FilmFolder;

namespace {

std::string Place(const std::string& name) {
  return FilmFolder::Instance().Path(name).string();
}

std::string Write(const std::string& name, const TestFilmOptions& o) {
  const std::string path = Place(name);
  if (!std::filesystem::exists(path)) {
    WriteTestFilm(path, o);
  }
  return path;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Starts that follow durations of 40, 40, 120, 10 and 200 ms in turn.
std::vector<std::int64_t> VariableStarts(int frames) {
  static const int kDurations[] = {40, 40, 120, 10, 200};
  std::vector<std::int64_t> starts;
  std::int64_t t = 0;
  for (int n = 0; n < frames; ++n) {
    starts.push_back(t);
    t += kDurations[n % 5];
  }
  return starts;
}

std::vector<int> Marks(int from, int count) {
  std::vector<int> marks(static_cast<std::size_t>(count));
  std::iota(marks.begin(), marks.end(), from);
  return marks;
}

// The mark of the frame shown, read the way a person sees the picture, turned back by the
// film's rotation.
int ShownMark(const TMediaPlayer& player, int rotation) {
  const FrameBuffer& f = player.Frame();
  int w = f.Width();
  int h = f.Height();
  const auto upright = TurnBack(f.Data(), f.Stride(), w, h, rotation);
  return ReadFrameMark(upright.data(), std::ptrdiff_t{w} * 4, w, h);
}

struct FilmCase {
  const char* what;
  std::function<std::string()> make;
  // Refused films: the start of the message. Empty for films that open.
  std::string refusal;
  int frames = 0;
  std::vector<int> marks{};  // the mark shown at each position 0, 1, ...
  std::int64_t lengthMs = -1;
  Rect display{0, 0, 160, 120};
  int rotation = 0;  // degrees counterclockwise the shown picture is turned
  // When each frame starts in microseconds, then where the film ends; unchecked when empty.
  std::vector<std::int64_t> startsUs{};
};

// Every `stepUs` from 0 for frames frames, then the end.
std::vector<std::int64_t> EvenStarts(int frames, std::int64_t stepUs) {
  std::vector<std::int64_t> starts;
  for (int n = 0; n <= frames; ++n)
    starts.push_back(n * stepUs);
  return starts;
}

// Two films of 10 frames at 25 a second, one after the other as `cat a b` joins them; the
// second film's frames carry the marks 10 to 19, and its clock starts again.
std::string JoinedMpeg2(FilmKind kind) {
  const std::string name = "joined" + Extension(kind);
  const std::string path = Place(name);
  if (!std::filesystem::exists(path)) {
    TestFilmOptions first;
    first.Kind = kind;
    first.Width = 160;
    first.Height = 120;
    first.Frames = 10;
    TestFilmOptions second = first;
    second.FirstMark = 10;
    const std::string a = Write("first-" + name, first);
    const std::string b = Write("second-" + name, second);
    std::ofstream out(path, std::ios::binary);
    out << std::ifstream(a, std::ios::binary).rdbuf() << std::ifstream(b, std::ios::binary).rdbuf();
  }
  return path;
}

TEST(RealFilms, CountPlaceAndRefuseAsTheFilmReallyIs) {
  const std::vector<FilmCase> cases = {
      {"constant rate",
       [] {
         TestFilmOptions o;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 12;
         return Write("constant.avi", o);
       },
       "", 12, Marks(0, 12), 480},
      // The header's duration at the nominal rate would make 90 frames of these 40.
      {"variable rate Matroska",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::Ffv1Mkv;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 40;
         o.FpsNum = 1000;
         o.Timestamps = VariableStarts(40);
         o.EndTimestamp = o.Timestamps.back() + 200;
         return Write("variable.mkv", o);
       },
       "", 40, Marks(0, 40), 3280},
      // 20 pictures in 70 slots at 15 a second, the rest empty chunks: 20 frames, 4.667 s.
      {"AVI with empty chunks",
       [] {
         TestFilmOptions o;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 20;
         o.FpsNum = 15;
         for (int n = 0; n < 20; ++n)
           o.Timestamps.push_back(n * 3 + n % 2);
         o.EndTimestamp = 70;
         return Write("empty_chunks.avi", o);
       },
       "", 20, Marks(0, 20), 4667},
      {"AVI whose header claims 100 frames for 10",
       [] {
         TestFilmOptions o;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 10;
         o.ClaimedFrames = 100;
         return Write("lying.avi", o);
       },
       "", 10, Marks(0, 10), 400},
      {"NUT",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::Ffv1Nut;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 10;
         return Write("ten.nut", o);
       },
       "", 10, Marks(0, 10), 400},
      // Frame 5 cannot be decoded: frame 4 stands in for it and frame 6 keeps its place.
      {"corrupt middle frame",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::MjpegAvi;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 10;
         o.CorruptFrame = 5;
         return Write("corrupt.avi", o);
       },
       "", 10, std::vector<int>{0, 1, 2, 3, 4, 4, 6, 7, 8, 9}, 400},
      // Cut five packets into its first group of twelve: the H.264 decoder shows nothing before
      // the key frame at frame 12, so the film starts there.
      {"recording cut before its first key frame",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::H264Mkv;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 30;
         o.CutBefore = 5;
         return CanWrite(o.Kind) ? Write("cut_into_gop.mkv", o) : std::string();
       },
       "", 18, Marks(12, 18), 720},
      // ffmpeg's own player shows this clip turned a quarter counterclockwise, 120 x 160.
      {"phone clip turned a quarter",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::Mpeg4Mp4;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 10;
         o.Rotation = -90;
         return Write("portrait.mp4", o);
       },
       "", 10, Marks(0, 10), 400, Rect{0, 0, 120, 160}, 90},
      {"clip turned upside down",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::Mpeg4Mp4;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 10;
         o.Rotation = 180;
         return Write("upside.mp4", o);
       },
       "", 10, Marks(0, 10), 400, Rect{0, 0, 160, 120}, 180},
      // The second film's clock starts where the first's did: its frames come after the first
      // film's, and its time after the first's end. Transport streams time every picture,
      // program streams with B-frames leave some untimed.
      {"two transport streams joined end to end", [] { return JoinedMpeg2(FilmKind::Mpeg2Ts); }, "",
       20, Marks(0, 20), 800, Rect{0, 0, 160, 120}, 0, EvenStarts(20, 40000)},
      {"two program streams joined end to end", [] { return JoinedMpeg2(FilmKind::Mpeg2Mpg); }, "",
       20, Marks(0, 20), 800, Rect{0, 0, 160, 120}, 0, EvenStarts(20, 40000)},
      // Every frame carries the same timestamp: all of them are shown, each once, at once.
      {"equal timestamps",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::Ffv1Mkv;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 20;
         o.Timestamps.assign(20, 0);
         return Write("same_time.mkv", o);
       },
       "", 20, Marks(0, 20), 40, Rect{0, 0, 160, 120}, 0,
       [] {
         std::vector<std::int64_t> starts(20, 0);
         starts.push_back(40000);
         return starts;
       }()},
      // Matroska keeps whole milliseconds: frames 2n - 1 and 2n start together.
      {"2000 frames a second in Matroska",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::Ffv1Mkv;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 20;
         o.FpsNum = 2000;
         return Write("fast.mkv", o);
       },
       "", 20, Marks(0, 20), 11, Rect{0, 0, 160, 120}, 0,
       [] {
         std::vector<std::int64_t> starts;
         for (int n = 0; n < 20; ++n)
           starts.push_back((n + 1) / 2 * 1000);
         starts.push_back(11000);
         return starts;
       }()},
      {"Matroska that starts before time 0",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::Ffv1Mkv;
         o.Width = 160;
         o.Height = 120;
         o.Frames = 20;
         o.FpsNum = 10;
         for (int n = 0; n < 20; ++n)
           o.Timestamps.push_back(n - 10);
         return Write("negative.mkv", o);
       },
       "", 20, Marks(0, 20), 2000, Rect{0, 0, 160, 120}, 0, EvenStarts(20, 100000)},
      {"huge sample aspect ratio",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::MjpegAvi;
         o.Width = 4096;
         o.Height = 64;
         o.Frames = 2;
         o.SarNum = 16;
         return Write("wide.avi", o);
       },
       "Cannot open film wide.avi: its picture (65536 x 64 pixels as shown) is larger than 65535 "
       "pixels a side"},
      {"picture over the pixel budget",
       [] {
         TestFilmOptions o;
         o.Kind = FilmKind::MjpegAvi;
         o.Width = 3072;
         o.Height = 3072;
         o.Frames = 1;
         o.SarNum = 8;
         return Write("big.avi", o);
       },
       "Cannot open film big.avi: its picture (24576 x 3072 pixels as shown) has more than "
       "67108864 pixels"},
      {"playlist in disguise",
       [] {
         TestFilmOptions o;
         o.Frames = 4;
         const std::string film = Write("target.avi", o);
         const std::string path = Place("playlist.mp4");
         WriteText(path, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + film +
                             "\n#EXT-X-ENDLIST\n");
         return path;
       },
       "Cannot open film playlist.mp4: it refers to other files or addresses, which are not "
       "opened"},
      {"concat list in disguise",
       [] {
         TestFilmOptions o;
         o.Frames = 4;
         const std::string film = Write("target.avi", o);
         const std::string path = Place("list.avi");
         WriteText(path, "ffconcat version 1.0\nfile '" + film + "'\n");
         return path;
       },
       "Cannot open film list.avi: it refers to other files or addresses, which are not opened"},
      {"FIFO",
       [] {
         const std::string path = Place("fifo.avi");
         ::mkfifo(path.c_str(), 0600);
         return path;
       },
       "Cannot open film fifo.avi: it is a pipe, not a film file"},
      {"standard input by name", [] { return std::string("pipe:0"); },
       "Cannot open film pipe:0: No such file or directory"},
      {"data address", [] { return std::string("data:video/avi;base64,AAAA"); },
       "Cannot open film avi;base64,AAAA: No such file or directory"},
      {"control characters in the name", [] { return Place("bad\x1b[2J\rname.avi"); },
       "Cannot open film bad\\x1B[2J\\x0Dname.avi: No such file or directory"},
  };
  for (const FilmCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMediaPlayer player;
    player.DecoderThreads = 1;
    player.FileName = c.make();
    if (player.FileName.empty()) {
      continue;  // this FFmpeg cannot write the kind
    }
    if (!c.refusal.empty()) {
      try {
        player.Open();
        ADD_FAILURE() << "must be refused";
      } catch (const EMediaError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, c.refusal.size()), c.refusal) << e.what();
      }
      EXPECT_FALSE(player.IsOpen());
      continue;
    }
    player.Open();
    EXPECT_EQ(player.DisplayRect(), c.display);
    player.SetTimeFormat(PlayerTimeFormat::Frames);
    EXPECT_EQ(player.Length(), c.frames);
    player.SetTimeFormat(PlayerTimeFormat::Milliseconds);
    EXPECT_NEAR(player.Length(), c.lengthMs, 1);
    player.SetTimeFormat(PlayerTimeFormat::Frames);
    if (!c.startsUs.empty()) {
      std::vector<std::int64_t> starts;
      for (int n = 0; n <= c.frames; ++n)
        starts.push_back(player.FrameStartUs(n));
      EXPECT_EQ(starts, c.startsUs);
    }

    // Every position in order, as a run with step 1 takes them, and then past the end.
    std::vector<int> shown;
    player.SetPosition(0);
    shown.push_back(ShownMark(player, c.rotation));
    for (int i = 1; i < c.frames; ++i) {
      player.Step();
      EXPECT_EQ(player.Position(), i);
      shown.push_back(ShownMark(player, c.rotation));
    }
    EXPECT_EQ(shown, c.marks);
    player.Step();
    EXPECT_EQ(player.Position(), c.frames - 1) << "no frame past the last";

    // The same frames when each position is sought on its own, backwards.
    for (int p = c.frames - 1; p >= 0; p -= 3) {
      player.SetPosition(p);
      EXPECT_EQ(ShownMark(player, c.rotation), c.marks[static_cast<std::size_t>(p)])
          << "position " << p;
    }
  }
}

}  // namespace

namespace {

// Counting the frames of a long film reads all of it; the player says how far it has got.
TEST(RealFilms, OpeningALongFilmReportsItsProgress) {
  TestFilmOptions o;
  o.Width = 24;
  o.Height = 16;
  o.Frames = 1000;
  const std::string path = Write("long.avi", o);
  TMediaPlayer player;
  std::vector<int> seen;
  player.OnOpenProgress = [&](int percent) { seen.push_back(percent); };
  player.FileName = path;
  player.Open();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.front(), 0);
  EXPECT_LE(seen.back(), 100);
  EXPECT_GT(seen.back(), 50);
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  EXPECT_EQ(player.Length(), 1000);
}

}  // namespace
