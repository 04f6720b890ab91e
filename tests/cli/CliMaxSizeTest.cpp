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
  EXPECT_NE(r.err.find("no GIF of these frames fits in " + std::to_string(bottom / 2) + " bytes"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(none));
}
