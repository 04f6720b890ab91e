// --delay film on films whose clocks are odd: every frame the film shows is in the GIF, once and
// in its order, and the delays add up to the film's playing time, as giflib reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "cli/CliRunner.h"

using namespace kelvane;
using namespace kelvane::roadtest;
using namespace kelvane::clitest;
namespace fs = std::filesystem;

namespace {

std::string Write(const std::string& name, const testfilm::TestFilmOptions& o) {
  const auto path = TempDir() / name;
  if (!fs::exists(path))
    testfilm::WriteTestFilm(path.string(), o);
  return path.string();
}

testfilm::TestFilmOptions Small(testfilm::FilmKind kind, int frames) {
  testfilm::TestFilmOptions o;
  o.Kind = kind;
  o.Width = 160;
  o.Height = 120;
  o.Frames = frames;
  return o;
}

TEST(KelvaneCli, FilmDelaysOfOddClocksAddUpToThePlayingTime) {
  struct Case {
    const char* what;
    std::string film;
    int frames;
    int playingCs;
  };
  // Two films of 10 frames at 25 a second, one after the other as `cat a b` joins them: the
  // second's clock starts again.
  const auto joined = [](testfilm::FilmKind kind) {
    testfilm::TestFilmOptions first = Small(kind, 10);
    testfilm::TestFilmOptions second = first;
    second.FirstMark = 10;
    const std::string name = "joined" + testfilm::Extension(kind);
    const auto path = TempDir() / name;
    if (!fs::exists(path)) {
      std::ofstream out(path, std::ios::binary);
      out << std::ifstream(Write("first-" + name, first), std::ios::binary).rdbuf()
          << std::ifstream(Write("second-" + name, second), std::ios::binary).rdbuf();
    }
    return path.string();
  };
  // Twenty frames at 10 a second from -1 s.
  testfilm::TestFilmOptions negative = Small(testfilm::FilmKind::Ffv1Mkv, 20);
  negative.FpsNum = 10;
  for (int n = 0; n < 20; ++n)
    negative.Timestamps.push_back(n - 10);

  const Case cases[] = {
      {"joined transport streams", joined(testfilm::FilmKind::Mpeg2Ts), 20, 80},
      {"joined program streams", joined(testfilm::FilmKind::Mpeg2Mpg), 20, 80},
      {"Matroska from before time 0", Write("negative.mkv", negative), 20, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto gifPath = TempDir() / "timing.gif";
    const auto r = RunCli({c.film, "--delay", "film", "-q", "-o", gifPath.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto gif = giflib::Decode(ReadFile(gifPath));
    std::vector<int> marks;
    int sum = 0;
    for (const auto& f : gif.Frames) {
      marks.push_back(FrameMark(f));
      EXPECT_GE(f.DelayCs, 0);
      sum += f.DelayCs;
    }
    std::vector<int> want(static_cast<std::size_t>(c.frames));
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(marks, want);
    EXPECT_EQ(sum, c.playingCs);
  }
}

}  // namespace
