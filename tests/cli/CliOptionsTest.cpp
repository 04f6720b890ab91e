#include <gtest/gtest.h>

#include "app/cli/CliOptions.h"

using namespace kelvane;

namespace {
CliOptions parse(std::vector<std::string> args) {
  return ParseCliOptions(args);
}
}  // namespace

TEST(CliOptions, DefaultsMatchTheDesktopApp) {
  const auto o = parse({"walk.avi"});
  EXPECT_EQ(o.Command, CliCommand::Convert);
  EXPECT_EQ(o.Film, "walk.avi");
  EXPECT_EQ(o.Output, "");
  EXPECT_EQ(o.Step, 1);
  EXPECT_EQ(o.Colors, 256);
  EXPECT_FALSE(o.Frames || o.Seconds || o.Size || o.CaptureRect);
  EXPECT_FALSE(o.Loop);
  EXPECT_EQ(o.Delay, DelayMode::None);
}

TEST(CliOptions, EveryOption) {
  const auto o =
      parse({"--frames", "3:12", "-o", "out.gif", "--step=3", "--colors", "16", "--size", "160x120",
             "--rect", "10,20,330,260", "--loop=2", "--delay", "film", "-q", "film.mkv"});
  EXPECT_EQ(o.Film, "film.mkv");
  EXPECT_EQ(o.Output, "out.gif");
  ASSERT_TRUE(o.Frames);
  EXPECT_EQ(o.Frames->From, 3);
  EXPECT_EQ(o.Frames->To, 12);
  EXPECT_EQ(o.Step, 3);
  EXPECT_EQ(o.Colors, 16);
  EXPECT_EQ(*o.Size, (TPoint{160, 120}));
  EXPECT_EQ(*o.CaptureRect, Rect(10, 20, 330, 260));
  EXPECT_TRUE(o.Loop);
  EXPECT_EQ(o.LoopCount, 2);
  EXPECT_EQ(o.Delay, DelayMode::Film);
  EXPECT_TRUE(o.Quiet);

  EXPECT_EQ(o.Threads, 0) << "the cores the process may use";

  const auto p = parse({"f.avi", "--loop", "--delay=40", "--seconds", "2:6", "--threads", "5"});
  EXPECT_EQ(p.Threads, 5);
  EXPECT_TRUE(p.Loop);
  EXPECT_EQ(p.LoopCount, 0);
  EXPECT_EQ(p.Delay, DelayMode::Fixed);
  EXPECT_EQ(p.DelayMs, 40);
  EXPECT_EQ(p.Seconds->From, 2);
  EXPECT_EQ(p.Seconds->To, 6);
}

TEST(CliOptions, RefusesBadCommandLinesBeforeAnyWork) {
  const std::vector<std::vector<std::string>> bad = {
      {},  // no film: help, handled separately below
      {"f.avi", "--frames", "5:5"},
      {"f.avi", "--frames", "9:3"},
      {"f.avi", "--frames", "x:3"},
      {"f.avi", "--seconds", "4"},
      {"f.avi", "--step", "0"},
      {"f.avi", "--step", "7"},
      {"f.avi", "--colors", "8"},
      {"f.avi", "--size", "0x120"},
      {"f.avi", "--size", "-5x3"},
      {"f.avi", "--size", "100"},
      {"f.avi", "--rect", "10,10,10,50"},
      {"f.avi", "--rect", "0,50,10,20"},
      {"f.avi", "--rect", "1,2,3"},
      {"f.avi", "--delay", "soon"},
      {"f.avi", "--loop=-1"},
      {"f.avi", "--loop=30001"},
      {"f.avi", "--threads", "0"},
      {"f.avi", "--threads=many"},
      {"info", "x.gif", "--force"},
      {"f.avi", "--bogus"},
      {"f.avi", "g.avi"},
      {"--step", "2"},
      {"f.avi", "--frames", "0:4", "--seconds", "0:1"},
      {"f.avi", "-o"},
      {"info"},
  };
  for (std::size_t i = 1; i < bad.size(); ++i) {
    std::string line;
    for (const auto& a : bad[i])
      line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_THROW(parse(bad[i]), CliUsageError);
  }
  EXPECT_EQ(parse({}).Command, CliCommand::Help);
}

TEST(CliOptions, Info) {
  const auto o = parse({"info", "a.gif", "--json", "--extract", "frames"});
  EXPECT_EQ(o.Command, CliCommand::Info);
  EXPECT_EQ(o.GifFile, "a.gif");
  EXPECT_TRUE(o.Json);
  EXPECT_EQ(o.ExtractDir, "frames");
}

TEST(CliOptions, InfoHelpStandardInputAndForce) {
  EXPECT_EQ(parse({"info", "--help"}).Command, CliCommand::InfoHelp);
  EXPECT_EQ(parse({"info", "a.gif", "-h"}).Command, CliCommand::InfoHelp);
  const auto o = parse({"info", "-", "--extract=out", "--force"});
  EXPECT_EQ(o.GifFile, "-");
  EXPECT_TRUE(o.Force);
  EXPECT_EQ(parse({"f.avi", "--loop=30000"}).LoopCount, 30000);
  EXPECT_EQ(parse({"f.avi", "-o", "-"}).Output, "-");
}
