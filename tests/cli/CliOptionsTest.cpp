/*
 * Feeds word lists to ParseCliOptions and checks what comes back: a filled CliOptions value, or a
 * CliUsageError whose text tells the user what to change. Accepted lines are compared field by
 * field, refused ones by a piece of their message. The film and GIF names are only words here,
 * since no test creates the files it names. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "app/cli/CliOptions.h"

using namespace kelvane;

namespace {
// The vector parameter lets a test write its words in braces; parse({}) is then an empty command
// line. No program name goes in front: the first word is already an argument.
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
  // Each of these tests as false while unset, so one stray value among the four fails the line.
  EXPECT_FALSE(o.Frames || o.Seconds || o.Size || o.CaptureRect);
  // The GIF plays like the film: its timing, looping forever.
  EXPECT_TRUE(o.Loop);
  EXPECT_EQ(o.LoopCount, 0);
  EXPECT_EQ(o.Delay, DelayMode::Film);
}

// The first road's GIF, without delays or a loop, is a choice away; the last choice counts.
TEST(CliOptions, NoDelayAndNoLoop) {
  struct Case {
    std::vector<std::string> args;
    bool loop;
    int loopCount;
    DelayMode delay;
  };
  const Case cases[] = {
      {{"f.avi", "--delay", "none", "--loop", "none"}, false, 0, DelayMode::None},
      {{"f.avi", "--delay=none", "--loop=none"}, false, 0, DelayMode::None},
      {{"f.avi", "--no-loop"}, false, 0, DelayMode::Film},
      {{"f.avi", "--no-loop", "--loop=4"}, true, 4, DelayMode::Film},
      {{"f.avi", "--loop=4", "--loop"}, true, 0, DelayMode::Film},
      {{"f.avi", "--loop=4", "--no-loop"}, false, 4, DelayMode::Film},
      {{"f.avi", "--delay", "none", "--delay", "film"}, true, 0, DelayMode::Film},
      // A plain --loop takes no value: the next word is the film.
      {{"--loop", "f.avi"}, true, 0, DelayMode::Film},
  };
  for (const Case& c : cases) {
    // args[1] labels a failure, so every row needs at least two words. Rows that share that word,
    // such as the two with --loop=4, get the same label.
    SCOPED_TRACE(c.args[1]);
    const auto o = parse(c.args);
    EXPECT_EQ(o.Film, "f.avi");
    EXPECT_EQ(o.Loop, c.loop);
    // The count matters only while looping. The row --loop=4 --no-loop lists 4, yet with the loop
    // off no count is compared.
    if (c.loop) {
      EXPECT_EQ(o.LoopCount, c.loopCount);
    }
    EXPECT_EQ(o.Delay, c.delay);
  }
}

TEST(CliOptions, EveryOption) {
  // Mixes the accepted spellings in one line: a value as the next word, a value after =, and the
  // short forms -o and -q. The film comes last, so each option before it must take exactly its own
  // words.
  const auto o =
      parse({"--frames", "3:12", "-o", "out.gif", "--step=3", "--colors", "16", "--size", "160x120",
             "--rect", "10,20,330,260", "--loop=2", "--delay", "film", "-q", "film.mkv"});
  EXPECT_EQ(o.Film, "film.mkv");
  EXPECT_EQ(o.Output, "out.gif");
  // ASSERT rather than EXPECT: the next lines dereference Frames, which must not happen when it is
  // empty.
  ASSERT_TRUE(o.Frames);
  EXPECT_EQ(o.Frames->From, 3);
  EXPECT_EQ(o.Frames->To, 12);
  EXPECT_EQ(o.Step, 3);
  EXPECT_EQ(o.Colors, 16);
  EXPECT_EQ(*o.Size, (Point{160, 120}));
  EXPECT_EQ(*o.CaptureRect, Rect(10, 20, 330, 260));
  EXPECT_TRUE(o.Loop);
  EXPECT_EQ(o.LoopCount, 2);
  EXPECT_EQ(o.Delay, DelayMode::Film);
  EXPECT_TRUE(o.Quiet);

  // Zero can only mean that --threads was not given, because a typed 0 is refused in the table of
  // bad lines below.
  EXPECT_EQ(o.Threads, 0) << "the cores the process may use";

  // The bare --loop is followed by another option here and still gives count 0. A number for
  // --delay sets two fields: 40 selects Fixed and is kept in DelayMs.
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
  // The message may be just a part of the full text, as in the 9:3 row, which leaves out the
  // advice that the 5:5 row checks.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"f.avi", "--frames", "5:5"}, "--frames 5:5 is empty: TO must be above FROM"},
      {{"f.avi", "--frames", "9:3"}, "--frames 9:3 is empty"},
      {{"f.avi", "--frames", "x:3"}, "--frames needs a whole number, not \"x\""},
      {{"f.avi", "--seconds", "4"}, "--seconds takes FROM:TO, not \"4\""},
      {{"f.avi", "--step", "0"}, "--step must be between 1 and 6"},
      {{"f.avi", "--step", "7"}, "--step must be between 1 and 6"},
      {{"f.avi", "--colors", "8"}, "--colors must be 256, 16, 4 or 2"},
      {{"f.avi", "--size", "0x120"}, "--size must be at least 1x1"},
      {{"f.avi", "--size", "-5x3"}, "--size must be at least 1x1"},
      {{"f.avi", "--size", "100"}, "--size takes WIDTHxHEIGHT, not \"100\""},
      {{"f.avi", "--rect", "10,10,10,50"}, "--rect must have RIGHT above LEFT"},
      {{"f.avi", "--rect", "0,50,10,20"}, "--rect must have RIGHT above LEFT and BOTTOM above TOP"},
      {{"f.avi", "--rect", "1,2,3"}, "--rect takes LEFT,TOP,RIGHT,BOTTOM, not \"1,2,3\""},
      {{"f.avi", "--delay", "soon"}, "--delay needs a whole number, not \"soon\""},
      {{"f.avi", "--delay", "70000"}, "--delay must be \"film\", \"none\" or 0 to 65535"},
      {{"f.avi", "--loop=-1"}, "--loop COUNT must be between 0 and 30000"},
      {{"f.avi", "--loop=30001"}, "--loop COUNT must be between 0 and 30000"},
      {{"f.avi", "--no-loop=3"}, "--no-loop takes no value"},
      {{"f.avi", "--threads", "0"}, "--threads must be between 1 and 1024"},
      {{"f.avi", "--threads=many"}, "--threads needs a whole number, not \"many\""},
      {{"info", "x.gif", "--force"}, "--force goes with --extract"},
      {{"f.avi", "--bogus"}, "unknown option --bogus (see --help)"},
      {{"f.avi", "g.avi"}, "one film at a time: \"g.avi\" is a second one"},
      {{"--step", "2"}, "no film given (see --help)"},
      {{"f.avi", "--frames", "0:4", "--seconds", "0:1"},
       "--frames and --seconds cannot be used together"},
      {{"f.avi", "-o"}, "--output needs a value"},
      {{"info"}, "info needs a GIF file"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined words label the row, because many rows differ only in their last word.
    for (const auto& a : c.args)
      line += a + " ";
    SCOPED_TRACE(line);
    try {
      parse(c.args);
      // Reached only when parse returns. It records the failure without stopping, so the remaining
      // rows still run. An exception of another type is not caught here and ends the test.
      ADD_FAILURE() << "accepted";
    } catch (const CliUsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // No words at all is a request for help, not an error, unlike --step 2 above, which has an
  // option but no film.
  EXPECT_EQ(parse({}).Command, CliCommand::Help);
}

TEST(CliOptions, Info) {
  // The leading word info changes what the next plain word means: it lands in GifFile, not Film.
  const auto o = parse({"info", "a.gif", "--json", "--extract", "frames"});
  EXPECT_EQ(o.Command, CliCommand::Info);
  EXPECT_EQ(o.GifFile, "a.gif");
  EXPECT_TRUE(o.Json);
  EXPECT_EQ(o.ExtractDir, "frames");
}

TEST(CliOptions, InfoHelpStandardInputAndForce) {
  // Help needs no GIF file, although info alone is refused above; in the next line it also wins
  // when a file is named.
  EXPECT_EQ(parse({"info", "--help"}).Command, CliCommand::InfoHelp);
  EXPECT_EQ(parse({"info", "a.gif", "-h"}).Command, CliCommand::InfoHelp);
  // A lone dash is taken as a file name, not as an option. --force is accepted because --extract
  // is there too; without it the same word is refused above.
  const auto o = parse({"info", "-", "--extract=out", "--force"});
  EXPECT_EQ(o.GifFile, "-");
  EXPECT_TRUE(o.Force);
  // The highest count allowed; 30001 is refused above.
  EXPECT_EQ(parse({"f.avi", "--loop=30000"}).LoopCount, 30000);
  EXPECT_EQ(parse({"f.avi", "-o", "-"}).Output, "-");
}
