// Files that are no film, or not a whole one: a clear message each, or as much of the film
// as can be decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "Films.h"
#include "media/MediaPlayer.h"
#include "platform/Exceptions.h"

using namespace kelvane;
using namespace kelvane::testfilm;
using kelvane::mediatest::Film;
using kelvane::mediatest::FilmFolder;

namespace {

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Place(const std::string& name) {
  return FilmFolder::Instance().Path(name).string();
}

std::string PlainFilmPath() {
  TestFilmOptions o;
  o.Frames = 10;
  return Film(o);
}

int FrameMark(const TMediaPlayer& player) {
  const FrameBuffer& f = player.Frame();
  return ReadFrameMark(f.Data(), f.Stride(), f.Width(), f.Height());
}

// A lossless AVI whose codec tag is replaced by one that no decoder knows.
std::string UnknownCodecFilm() {
  TestFilmOptions o;
  o.Frames = 5;
  std::vector<char> bytes = ReadAll(Film(o));
  const std::string tag = "FFV1";
  int replaced = 0;
  for (auto it = bytes.begin();
       (it = std::search(it, bytes.end(), tag.begin(), tag.end())) != bytes.end(); ++replaced) {
    std::copy_n("QZX9", 4, it);
  }
  EXPECT_GT(replaced, 0);
  const std::string path = Place("unknown.avi");
  WriteAll(path, bytes);
  return path;
}

std::string NoiseFilm() {
  std::mt19937 random(1234);
  std::vector<char> bytes(64 * 1024);
  for (char& b : bytes) {
    b = static_cast<char>(random());
  }
  const std::string path = Place("noise.avi");
  WriteAll(path, bytes);
  return path;
}

std::string CutFilm(const std::string& from, std::size_t bytes, const std::string& name) {
  std::vector<char> all = ReadAll(from);
  all.resize(std::min(bytes, all.size()));
  const std::string path = Place(name);
  WriteAll(path, all);
  return path;
}

TEST(BadInput, EachRefusalSaysWhatIsWrong) {
  TestFilmOptions mp4;
  mp4.Kind = FilmKind::Mpeg4Mp4;
  mp4.Frames = 20;
  const struct {
    const char* what;
    std::function<std::string()> make;
    std::string message;
  } cases[] = {
      {"a missing file", [] { return Place("walk.avi"); },
       "Cannot open film walk.avi: No such file or directory"},
      {"random bytes named .avi", NoiseFilm,
       "Cannot open film noise.avi: Invalid data found when processing input"},
      {"an empty file", [] { return CutFilm(PlainFilmPath(), 0, "empty.avi"); },
       "Cannot open film empty.avi: Invalid data found when processing input"},
      {"a folder",
       [] {
         std::filesystem::create_directories(Place("clips.avi"));
         return Place("clips.avi");
       },
       "Cannot open film clips.avi: it is a folder, not a film file"},
      {"a film whose codec is unknown", UnknownCodecFilm,
       "Cannot open film unknown.avi: its video codec (QZX9) is not supported"},
      // MP4 keeps its index at the end, so a cut MP4 has nothing to play.
      {"an MP4 cut before its index", [&] { return CutFilm(Film(mp4), 20000, "cut.mp4"); },
       "Cannot open film cut.mp4: Invalid data found when processing input"},
      {"an AVI cut inside its header", [] { return CutFilm(PlainFilmPath(), 1000, "head.avi"); },
       "Cannot open film head.avi: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMediaPlayer player;
    player.FileName = c.make();
    try {
      player.Open();
      ADD_FAILURE() << "must be refused";
    } catch (const EMediaError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
    EXPECT_FALSE(player.IsOpen());
  }
}

TEST(BadInput, AFileWithoutPictureOpensButNeverDraws) {
  const std::string path = Place("tone.wav");
  WriteAudioOnlyFile(path);
  TMediaPlayer player;
  player.FileName = path;
  player.Open();
  EXPECT_TRUE(player.IsOpen());
  EXPECT_FALSE(player.HasVideo());
  EXPECT_EQ(player.DisplayRect(), Rect{});
  int changes = 0;
  player.OnDisplayChanged = [&] { ++changes; };
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  EXPECT_EQ(player.Length(), 0);
  player.SetFrames(1);
  player.Step();
  player.Rewind();
  player.Stop();
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(player.Frame().Empty());
  player.SetTimeFormat(PlayerTimeFormat::Milliseconds);
  EXPECT_EQ(player.Length(), 1000);
}

// A film cut in the middle: the frames before the cut step as usual, and anything later shows
// the last frame that could be decoded.
TEST(BadInput, ACutFilmPlaysUpToTheCut) {
  const FilmKind kinds[] = {FilmKind::Ffv1Avi, FilmKind::Mpeg4Avi, FilmKind::H264Mkv,
                            FilmKind::Ffv1Mkv};
  for (const FilmKind kind : kinds) {
    if (!CanWrite(kind)) {
      continue;
    }
    SCOPED_TRACE(KindName(kind));
    TestFilmOptions o;
    o.Kind = kind;
    o.Frames = 40;
    const std::string whole = Film(o);
    const std::string cut = CutFilm(whole, std::filesystem::file_size(whole) * 6 / 10,
                                    "cut_" + KindName(kind) + Extension(kind));
    TMediaPlayer player;
    player.FileName = cut;
    player.Open();
    player.SetTimeFormat(PlayerTimeFormat::Frames);
    const std::int64_t length = player.Length();

    // Walk to the end one frame at a time to find the frames there are. A frame whose
    // packet came after the cut in decoding order (a B-frame) may be missing.
    std::vector<int> seen{0};
    for (int i = 0; i < 45; ++i) {
      player.Step();
      const int mark = FrameMark(player);
      ASSERT_GE(mark, seen.back()) << "frames must not go backwards";
      ASSERT_LE(mark, seen.back() + 3) << "only lost B-frames may be passed over";
      if (mark != seen.back()) {
        seen.push_back(mark);
      }
    }
    const int last = seen.back();
    EXPECT_GT(last, 10);
    EXPECT_LT(last, 39);
    // Where B-frames were lost, frame numbers past the loss count the frames there are, so
    // the position at the end is compared with itself, not with the mark.
    const std::int64_t endPosition = player.Position();
    EXPECT_LE(endPosition, last);
    EXPECT_EQ(player.Length(), length) << "the length does not change as the film is played";

    // A position shows its frame, or the next one there is, or else the last one.
    for (const int p : {0, last / 2, last - 1, last, last + 1, 39, 100, 3, 5, 13, last - 3}) {
      SCOPED_TRACE("position " + std::to_string(p));
      player.SetPosition(p);
      const auto next = std::lower_bound(seen.begin(), seen.end(), p);
      EXPECT_EQ(FrameMark(player), next != seen.end() ? *next : last);
      if (p >= last) {
        EXPECT_EQ(player.Position(), endPosition);
      }
    }
  }
}

}  // namespace
