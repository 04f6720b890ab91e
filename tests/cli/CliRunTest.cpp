// Runs the real kelvane-cli on test films and reads its GIFs back with giflib.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/cli/CliConvert.h"
#include "cli/CliRunner.h"
#include "platform/Exceptions.h"
#include "platform/Version.h"
#include "road/RoadFixture.h"

using namespace kelvane;
using namespace kelvane::roadtest;
using namespace kelvane::clitest;
namespace fs = std::filesystem;

TEST(KelvaneCli, ConvertsAFrameRangeWithAStep) {
  const auto gifPath = TempDir() / "range.gif";
  const auto r = RunCli({MarkedFilm(), "--frames", "0:10", "--step", "3", "-o", gifPath.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Film : 160 x 120 pixels - 20 frames\n"
            "Gif : 160 x 120 pixels - 4 frames\n");
  EXPECT_EQ(r.err, "") << "no progress bar when stderr is not a terminal";
  const auto gif = giflib::Decode(ReadFile(gifPath));
  ASSERT_EQ(gif.Frames.size(), 4u);
  // Frames 0 up to 9: "--frames A:B" takes A and stops before B.
  const int want[] = {0, 3, 6, 9};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(FrameMark(gif.Frames[i]), want[i]);
  // Like the film, as the desktop app writes it: 3 film frames of 40 ms each, looping.
  EXPECT_EQ(gif.LoopCount, 0);
  for (const auto& f : gif.Frames)
    EXPECT_EQ(f.DelayCs, 12);

  // The first road's GIF: no loop extension, no delays.
  const auto plainPath = TempDir() / "plain.gif";
  for (const auto& noLoop : {std::vector<std::string>{"--loop", "none"}, {"--no-loop"}}) {
    std::vector<std::string> args = {MarkedFilm(), "--frames", "0:10", "--step",          "3",
                                     "--delay",    "none",     "-o",   plainPath.string()};
    args.insert(args.end(), noLoop.begin(), noLoop.end());
    const auto p = RunCli(args);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const auto plain = giflib::Decode(ReadFile(plainPath));
    ASSERT_EQ(plain.Frames.size(), 4u);
    EXPECT_EQ(plain.LoopCount, -1);
    for (const auto& f : plain.Frames)
      EXPECT_FALSE(f.HasGraphicControl);
  }
}

// Four colours are four: a table of 4 entries and 2-bit codes, every pixel one of them.
TEST(KelvaneCli, FourColoursGiveATableOfFour) {
  const auto gifPath = TempDir() / "four.gif";
  const auto r = RunCli({MarkedFilm(), "--frames", "0:3", "--colors", "4", "-o", gifPath.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto gif = giflib::Decode(ReadFile(gifPath));
  ASSERT_EQ(gif.Frames.size(), 3u);
  EXPECT_EQ(gif.GlobalPalette.size(), 4u);
  EXPECT_EQ(gif.Frames[0].MinCodeSize, 2);
  for (const auto& f : gif.Frames) {
    EXPECT_EQ(f.Palette.size(), 4u);
    EXPECT_LT(*std::max_element(f.Indices.begin(), f.Indices.end()), 4);
  }
}

// Delays are kept in hundredths of a second, rounded to the nearest; a delay asked for never
// becomes 0.
TEST(KelvaneCli, FixedDelaysAreRoundedToHundredths) {
  const auto gifPath = TempDir() / "delays.gif";
  for (const auto& [ms, cs] : {std::pair{"1", 1}, {"9", 1}, {"14", 1}, {"15", 2}, {"70", 7}}) {
    SCOPED_TRACE(ms);
    const auto r = RunCli({MarkedFilm(), "--frames", "0:2", "--delay", ms, "-o", gifPath.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto gif = giflib::Decode(ReadFile(gifPath));
    ASSERT_EQ(gif.Frames.size(), 2u);
    EXPECT_EQ(gif.Frames[0].DelayCs, cs);
    EXPECT_EQ(gif.Frames[1].DelayCs, cs);
  }
}

// The conversion runs in this process too, and returns once the GIF is written; the process
// is left to its caller.
TEST(KelvaneCli, ConvertsInProcess) {
  const auto gifPath = TempDir() / "inprocess.gif";
  CliOptions o = ParseCliOptions({MarkedFilm(), "--frames", "2:6", "-o", gifPath.string()});
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  int told = 0;
  RunConvert(o, out, err, false, [&] { ++told; });
  EXPECT_EQ(told, 1);
  std::rewind(out);
  char text[200] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
  EXPECT_EQ(std::string(text, n),
            "Film : 160 x 120 pixels - 20 frames\n"
            "Gif : 160 x 120 pixels - 4 frames\n");
  const auto gif = giflib::Decode(ReadFile(gifPath));
  ASSERT_EQ(gif.Frames.size(), 4u);
  EXPECT_EQ(FrameMark(gif.Frames[0]), 2);
  // Refusals raise here rather than end anything.
  o.Frames = FrameRange{25, 30};
  EXPECT_THROW(RunConvert(o, out, err, false), EInvalidGraphicOperation);
  std::fclose(out);
  std::fclose(err);
}

TEST(KelvaneCli, LoopDelaySizeRectAndColours) {
  const auto gifPath = TempDir() / "options.gif";
  const auto r = RunCli({MarkedFilm(), "--seconds", "0:1", "--step", "2", "--loop", "--delay",
                         "film", "--rect", "0,0,160,120", "--size", "80x60", "--colors", "16", "-o",
                         gifPath.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Film : 160 x 120 pixels - 20 frames\n"
            "Gif : 80 x 60 pixels - 10 frames\n");
  const auto gif = giflib::Decode(ReadFile(gifPath));
  ASSERT_EQ(gif.Frames.size(), 10u);
  EXPECT_EQ(gif.ScreenWidth, 80);
  EXPECT_EQ(gif.GlobalPalette.size(), 16u);
  EXPECT_EQ(gif.LoopCount, 0);
  int totalCs = 0;
  for (const auto& f : gif.Frames)
    totalCs += f.DelayCs;
  EXPECT_EQ(totalCs, 80) << "10 captures of 2 frames at 25 fps last 0.8 s";
  EXPECT_EQ(gif.Frames[0].DelayCs, 8);

  const auto cropped = TempDir() / "cropped.gif";
  const auto c = RunCli({MarkedFilm(), "--frames", "0:2", "--rect", "10,20,50,40", "-q", "--delay",
                         "70", "--loop=3", "-o", cropped.string()});
  ASSERT_EQ(c.exitCode, 0) << c.err;
  const auto g = giflib::Decode(ReadFile(cropped));
  EXPECT_EQ(g.ScreenWidth, 40);
  EXPECT_EQ(g.ScreenHeight, 20);
  EXPECT_EQ(g.LoopCount, 3);
  EXPECT_EQ(g.Frames.at(0).DelayCs, 7);
}

// A variable-rate film plays at its own speed, and a time range far past its end takes the
// whole film.
TEST(KelvaneCli, FilmDelaysFollowTheFilmsTimestamps) {
  const auto gifPath = TempDir() / "variable.gif";
  const auto r = RunCli(
      {VariableRateFilm(), "--seconds", "0:100000000", "--delay", "film", "-o", gifPath.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Film : 160 x 120 pixels - 10 frames\n"
            "Gif : 160 x 120 pixels - 10 frames\n");
  const auto gif = giflib::Decode(ReadFile(gifPath));
  std::vector<int> delays;
  for (const auto& f : gif.Frames)
    delays.push_back(f.DelayCs);
  EXPECT_EQ(delays, (std::vector<int>{4, 4, 12, 1, 20, 4, 4, 12, 1, 20}));
}

TEST(KelvaneCli, DefaultOutputNameInTheCurrentDirectory) {
  const auto dir = TempDir() / "cwd";
  fs::create_directories(dir);
  const auto film = dir / "my.walk.avi";
  fs::copy_file(MarkedFilm(), film, fs::copy_options::overwrite_existing);
  const auto r = RunCli({film.string(), "--frames", "0:2"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "my.gif"));
}

TEST(KelvaneCli, FailuresSayWhyExitNonZeroAndLeaveFilesAlone) {
  const auto dir = TempDir() / "bad";
  fs::create_directories(dir);
  const auto existing = dir / "keep.gif";
  const std::string keep = "GIF89a earlier work the user wants to keep";
  std::ofstream(existing) << keep;
  const auto junk = dir / "junk.avi";
  std::ofstream(junk) << "random bytes, not a film";
  const auto audio = dir / "tone.wav";
  testfilm::WriteAudioOnlyFile(audio.string());
  // A pipe that no one writes to: reading it would wait for ever.
  const auto fifo = TempDir() / "fifo.avi";
  ::mkfifo(fifo.c_str(), 0600);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string wantInError;
  };
  const std::string out = existing.string();
  const Case cases[] = {
      {{(dir / "missing.avi").string(), "-o", out}, 1, "missing.avi"},
      {{junk.string(), "-o", out}, 1, "junk.avi"},
      {{audio.string(), "-o", out}, 1, "no video"},
      {{dir.string(), "-o", out}, 1, "Cannot open"},
      {{MarkedFilm(), "--frames", "25:30", "-o", out},
       1,
       "No frame to take: the range starts at frame 25, after the film's last frame (19)"},
      {{MarkedFilm(), "--frames", "4:4", "-o", out}, 2, "empty"},
      {{MarkedFilm(), "--size", "0x10", "-o", out}, 2, "--size"},
      {{MarkedFilm(), "--rect", "5,5,5,9", "-o", out}, 2, "--rect"},
      {{MarkedFilm(), "--frames", "0:2", "-o", (dir / "nowhere" / "x.gif").string()}, 1, "nowhere"},
      {{MarkedFilm(), "--frames", "0:2", "-o", dir.string()}, 1, "bad"},
      {{"--colors", "3", MarkedFilm()}, 2, "--colors"},
      {{MarkedFilm(), "--rect", "-2147483648,0,2147483647,120", "-o", out}, 2, "too large"},
      {{MarkedFilm(), "--frames", "0:3000000000", "-o", out}, 2, "out of range"},
      {{MarkedFilm(), "--seconds", "-99999999999:1", "-o", out}, 2, "out of range"},
      // The name's line break and escape are printed as text: the message stays one line.
      {{(dir / "bad\n\x1b[2Jname.avi").string(), "-o", out},
       1,
       "bad\\x0A\\x1B[2Jname.avi: No such file"},
      {{fifo.string(), "-o", out}, 1, "fifo.avi: it is a pipe, not a film file"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args)
      line += a + " ";
    SCOPED_TRACE(line);
    const auto r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find("kelvane-cli: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.wantInError), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    EXPECT_EQ(Slurp(existing), keep);
  }
  // Nothing but what the test made is left in the folder: no temporary or partial files.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"junk.avi", "keep.gif", "tone.wav"}));
}

TEST(KelvaneCli, HelpAndVersion) {
  EXPECT_EQ(RunCli({"--version"}).out, std::string("kelvane-cli ") + kVersion + "\n");
  const auto h = RunCli({"--help"});
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_NE(h.out.find("Usage: kelvane-cli FILM [options]"), std::string::npos);
  EXPECT_EQ(RunCli({}).exitCode, 2);
}

// Running out of memory part way through a run of large pictures ends it with the message,
// exit status 1 and no file left behind, whatever the run was doing when memory ran out; no
// limit makes it abort. The limits go from too little to open the film to enough for the
// whole run, so every stage of the run meets the failure at one limit or another.
TEST(KelvaneCli, RunningOutOfMemoryEndsTheRunCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs far more address space than the limits allow";
#else
  const auto dir = FreshDir("memory");
  const auto film = TempDir() / "large.avi";
  if (!fs::exists(film)) {
    testfilm::TestFilmOptions o;
    o.Kind = testfilm::FilmKind::MjpegAvi;
    o.Width = 3840;
    o.Height = 2160;
    o.Frames = 6;
    testfilm::WriteTestFilm(film.string(), o);
  }
  int outOfMemory = 0;
  int written = 0;
  for (int limitMb = 250; limitMb <= 700; limitMb += 50) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limitMb) + " MB");
    const auto out = TempDir() / "memory.out";
    const auto err = TempDir() / "memory.err";
    const std::string cmd = "ulimit -v " + std::to_string(limitMb * 1024) + " && cd " +
                            Quote(dir.string()) + " && " + Quote(KELVANE_CLI) + " " +
                            Quote(film.string()) + " -q -o u.gif >" + Quote(out.string()) + " 2>" +
                            Quote(err.string()) + " </dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    const int code = WEXITSTATUS(status);
    const std::string message = Slurp(err);
    if (code == 0) {
      ++written;
      EXPECT_EQ(giflib::Decode(ReadFile(dir / "u.gif")).Frames.size(), 6u);
      fs::remove(dir / "u.gif");
    } else {
      EXPECT_EQ(code, 1) << message;
      EXPECT_EQ(message.rfind("kelvane-cli: ", 0), 0u) << message;
      EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
      outOfMemory += message == "kelvane-cli: Out of memory\n";
    }
    EXPECT_TRUE(fs::is_empty(dir)) << "a temporary or partial file is left";
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  EXPECT_GT(outOfMemory, 0) << "no limit ran the run out of memory";
  EXPECT_GT(written, 0) << "no limit let the run finish";
#endif
}
