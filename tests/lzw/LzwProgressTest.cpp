// Progress reports of both directions: the stages, the percentages, and the ending stage on
// failure and on cancellation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "tests/lzw/LzwTestUtil.h"
#include "tests/lzw/PictureContent.h"

namespace kelvane {
namespace {

struct Report {
  ProgressStage stage;
  int percent;
  std::string message;
};

struct Recorder {
  std::vector<Report> reports;
  int abortAtRunning = -1;  // raise EAbort at this running report (0 = the first)
  TProgressProc Proc() {
    return [this](ProgressStage s, std::uint8_t p, const std::string& m) {
      reports.push_back({s, p, m});
      if (s == ProgressStage::Running && abortAtRunning >= 0 && abortAtRunning-- == 0)
        Abort();
    };
  }
};

// Built once, on first use, and shared by the tests below: 200 x 150 pixels, enough data for
// several running reports.
const lzwtest::Raster& Picture() {
  static const lzwtest::Raster r =
      lzwtest::MakeRaster(200, 150, 8, lzwtest::PictureIndices(200, 150, 8));
  return r;
}

TEST(LzwProgress, DecoderReportsRisingPercentagesAndEnds) {
  const std::vector<std::uint8_t> block = lzwtest::Compress(Picture());
  Recorder rec;
  lzwtest::Decompress(block, Picture().Desc, false, 8, false, rec.Proc());
  ASSERT_GE(rec.reports.size(), 4u);
  EXPECT_EQ(rec.reports.front().stage, ProgressStage::Starting);
  EXPECT_EQ(rec.reports.front().percent, 0);
  EXPECT_EQ(rec.reports.back().stage, ProgressStage::Ending);
  EXPECT_EQ(rec.reports.back().percent, 100);
  EXPECT_EQ(rec.reports.back().message, "");
  int previous = 0;
  for (std::size_t i = 1; i + 1 < rec.reports.size(); ++i) {
    EXPECT_EQ(rec.reports[i].stage, ProgressStage::Running);
    EXPECT_GT(rec.reports[i].percent, previous);  // only changes are reported
    EXPECT_LE(rec.reports[i].percent, 100);
    previous = rec.reports[i].percent;
  }
  EXPECT_GE(previous, 95);  // the last sub-block read is near the end of the data
}

TEST(LzwProgress, FailureEndsWithItsMessage) {
  std::vector<std::uint8_t> block = lzwtest::Compress(Picture());
  block.resize(block.size() / 2);
  Recorder rec;
  EXPECT_THROW(lzwtest::Decompress(block, Picture().Desc, false, 8, true, rec.Proc()),
               EInvalidGraphicOperation);
  ASSERT_FALSE(rec.reports.empty());
  EXPECT_EQ(rec.reports.back().stage, ProgressStage::Ending);
  EXPECT_EQ(rec.reports.back().percent, 0);
  EXPECT_EQ(rec.reports.back().message, "Stream read error");
}

TEST(LzwProgress, AbortStopsBothDirections) {
  {
    Recorder rec;
    rec.abortAtRunning = 1;
    TMemoryStream out;
    EXPECT_THROW(CompressRaster(out, Picture().Desc, false, rec.Proc(), Picture().Bytes), EAbort);
    ASSERT_EQ(rec.reports.size(), 4u);  // starting, two rows, ending
    EXPECT_EQ(rec.reports.back().stage, ProgressStage::Ending);
    EXPECT_EQ(rec.reports.back().percent, 0);
    EXPECT_EQ(rec.reports.back().message, "Operation aborted");
  }
  {
    Recorder rec;
    rec.abortAtRunning = 0;
    EXPECT_THROW(lzwtest::Decompress(lzwtest::Compress(Picture()), Picture().Desc, false, 8, true,
                                     rec.Proc()),
                 EAbort);
    ASSERT_EQ(rec.reports.size(), 3u);  // starting, the first running report, ending
    EXPECT_EQ(rec.reports.back().stage, ProgressStage::Ending);
    EXPECT_EQ(rec.reports.back().message, "Operation aborted");
  }
}

}  // namespace
}  // namespace kelvane
