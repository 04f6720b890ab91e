// --max-size on a real film: the GIF written is never larger than the budget, and a budget
// nothing fits says what size would, writes nothing and fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/CliRunner.h"
#include "road/RoadFixture.h"

using namespace kelvane;
using namespace kelvane::roadtest;
using namespace kelvane::clitest;
namespace fs = std::filesystem;

TEST(KelvaneCliMaxSize, StaysWithinTheBudgetOrSaysWhatWouldFit) {
  const auto dir = FreshDir("max-size");
  const auto exact = dir / "exact.gif";
  ASSERT_EQ(RunCli({MarkedFilm(), "--quality", "100", "-o", exact.string()}).exitCode, 0);
  const auto smallest = dir / "smallest.gif";
  ASSERT_EQ(RunCli({MarkedFilm(), "--quality", "1", "-o", smallest.string()}).exitCode, 0);
  const auto top = fs::file_size(exact);
  const auto bottom = fs::file_size(smallest);
  ASSERT_LE(bottom, top);

  // At the bottom the size may not fall steadily with the quality, and three runs may not
  // find a fit: then the run says so and writes nothing, but it never writes more.
  for (const std::uintmax_t budget : {top * 2, top, (top + bottom) / 2, bottom}) {
    SCOPED_TRACE(budget);
    const auto gif = dir / ("fit-" + std::to_string(budget) + ".gif");
    const auto r = RunCli({MarkedFilm(), "--max-size", std::to_string(budget), "-o", gif.string()});
    if (budget == bottom && r.exitCode == 1) {
      EXPECT_NE(r.err.find("no GIF of these frames fits"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(gif));
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LE(fs::file_size(gif), budget);
    EXPECT_NE(r.out.find("Quality "), std::string::npos) << r.out;
    // The frames of the GIF written, whatever a try that stopped early had taken.
    EXPECT_NE(r.out.find("Gif : 160 x 120 pixels - 20 frames\n"), std::string::npos) << r.out;
    EXPECT_EQ(giflib::Decode(ReadFile(gif)).Frames.size(), 20u);
    if (budget > top) {
      EXPECT_EQ(fs::file_size(gif), top) << "the exact GIF fits: it is the best";
    }
  }

  const auto none = dir / "none.gif";
  const auto r =
      RunCli({MarkedFilm(), "--max-size", std::to_string(bottom / 2), "-o", none.string()});
  EXPECT_EQ(r.exitCode, 1);
  // What came out smallest as a whole is the lowest quality's GIF: whole, the GIF that
  // --quality 1 writes; stopped once past the budget, some but not all of its frames.
  EXPECT_NE(r.err.find("no GIF of these frames fits in " + std::to_string(bottom / 2) +
                       " bytes: at quality 1.0 "),
            std::string::npos)
      << r.err;
  if (r.err.find(" the first ") == std::string::npos) {
    EXPECT_NE(r.err.find("at quality 1.0 it takes " + std::to_string(bottom) + " bytes"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(r.err.find("the first 0%"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("the first 100%"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; a smaller --size or fewer frames would fit"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(none));
}

// With --max-size-scale a budget no quality meets gets the largest picture that fits, and the
// run says the scale and size it took; alone the flag is refused.
TEST(KelvaneCliMaxSize, ScalesDownWhenNoQualityFits) {
  const auto dir = FreshDir("max-size-scale");
  const auto smallest = dir / "smallest.gif";
  ASSERT_EQ(RunCli({MarkedFilm(), "--quality", "1", "-o", smallest.string()}).exitCode, 0);
  const auto budget = fs::file_size(smallest) / 2;

  const auto gif = dir / "scaled.gif";
  const auto r = RunCli(
      {MarkedFilm(), "--max-size", std::to_string(budget), "--max-size-scale", "-o", gif.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LE(fs::file_size(gif), budget);
  const auto image = giflib::Decode(ReadFile(gif));
  EXPECT_LT(image.ScreenWidth, 160);
  EXPECT_EQ(image.Frames.size(), 20u);
  const std::string size =
      std::to_string(image.ScreenWidth) + " x " + std::to_string(image.ScreenHeight) + " pixels";
  EXPECT_NE(r.out.find("Scaled to "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", " + size + ", quality 1.0: " + std::to_string(fs::file_size(gif)) +
                       " bytes of " + std::to_string(budget) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Gif : " + size + " - 20 frames\n"), std::string::npos) << r.out;

  // Too small for any picture: says so at the smallest size tried, and writes nothing.
  const auto none = dir / "none.gif";
  const auto tiny =
      RunCli({MarkedFilm(), "--max-size", "1k", "--max-size-scale", "-o", none.string()});
  EXPECT_EQ(tiny.exitCode, 1);
  EXPECT_NE(tiny.err.find("no GIF of these frames fits in 1000 bytes: at quality 1.0 and "),
            std::string::npos)
      << tiny.err;
  EXPECT_NE(tiny.err.find("; fewer frames would fit"), std::string::npos) << tiny.err;
  EXPECT_FALSE(fs::exists(none));

  const auto alone = RunCli({MarkedFilm(), "--max-size-scale", "-o", none.string()});
  EXPECT_EQ(alone.exitCode, 2);
  EXPECT_NE(alone.err.find("--max-size-scale needs --max-size"), std::string::npos) << alone.err;
}
