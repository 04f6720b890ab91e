// Encoding frames on several cores writes the same bytes and reports the same progress, in
// the same order, as encoding on one thread; an abort leaves the same state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GifTestUtil.h"
#include "gif/GIFImage.h"
#include "platform/Exceptions.h"

namespace kelvane {
namespace {

struct Report {
  TProgressStage stage;
  int percent;
  std::string message;
  friend bool operator==(const Report&, const Report&) = default;
};

struct SaveRun {
  std::vector<std::uint8_t> bytes;
  std::vector<Report> reports;
  std::vector<bool> encoded;
  std::string error;
};

// Frames of every kind the encoder meets: film captures reduced on the way, a grey frame,
// indexed captures, one already compressed.
void Build(TGIFImage& image) {
  for (int k = 0; k < 6; ++k)
    image.AddFrame(test::FilmPicture(48, 36, k));
  image.GetFrame(2).IsGrayscale = true;
  image.AddFrame(test::IndexedPicture(48, 36, pf4bit, 1));
  image.AddFrame(test::IndexedPicture(30, 20, pf1bit, 2));
  image.GetFrame(7).SetTopLeft({5, 9});
  image.GetFrame(3).EncodeRasterData();
  image.GetFrame(4).SetAnimateInterval(70);
}

SaveRun Save(int threads, int abortAtRunningReport) {
  TGIFImage image;
  Build(image);
  image.EncodeThreads = threads;
  SaveRun run;
  int running = 0;
  image.OnProgress = [&](TPersistent&, TProgressStage stage, std::uint8_t percent,
                         const std::string& message) {
    run.reports.push_back({stage, percent, message});
    if (stage == psRunning && ++running == abortAtRunningReport)
      throw EAbort();
  };
  try {
    run.bytes = test::SaveBytes(image);
  } catch (const EAbort& e) {
    run.error = e.what();
  }
  for (int k = 0; k < image.Count(); ++k) {
    run.encoded.push_back(image.GetFrame(k).SharedRaster().HasRaster());
  }
  return run;
}

TEST(ParallelEncode, SameBytesAndReportsAsOneThread) {
  struct Case {
    const char* what;
    int abortAt;  // 0: no abort
  };
  for (const Case c : {Case{"whole save", 0}, Case{"abort in the third frame", 36 * 2 + 10}}) {
    SCOPED_TRACE(c.what);
    const SaveRun one = Save(1, c.abortAt);
    for (int threads : {2, 4}) {
      const SaveRun many = Save(threads, c.abortAt);
      EXPECT_EQ(many.bytes, one.bytes) << threads;
      EXPECT_TRUE(many.reports == one.reports) << threads;
      EXPECT_EQ(many.encoded, one.encoded) << threads;
      EXPECT_EQ(many.error, one.error) << threads;
    }
    if (c.abortAt == 0) {
      EXPECT_FALSE(one.bytes.empty());
    } else {
      // Frames before the abort keep their data; the aborted one and the rest have none,
      // except the frame that was compressed before the save.
      EXPECT_EQ(one.encoded,
                (std::vector<bool>{true, true, false, true, false, false, false, false}));
    }
  }
}

}  // namespace
}  // namespace kelvane
