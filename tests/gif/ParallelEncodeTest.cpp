// Encoding frames on several cores writes the same bytes and reports the same progress, in
// the same order, as encoding on one thread; an abort leaves the same state.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "GifTestUtil.h"
#include "gif/FramePreparation.h"
#include "gif/GIFImage.h"
#include "platform/Exceptions.h"

namespace kelvane {
namespace {

struct Report {
  ProgressStage stage;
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
  image.OnProgress = [&](TPersistent&, ProgressStage stage, std::uint8_t percent,
                         const std::string& message) {
    run.reports.push_back({stage, percent, message});
    if (stage == ProgressStage::Running && ++running == abortAtRunningReport)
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

// The address space the process has mapped, in bytes.
std::uint64_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// What the child of the test below saw, as its exit status: a plain enum, since its values
// are passed to _exit and compared with the int that WEXITSTATUS gives.
enum ChildStatus { kReported = 10, kOtherMessage = 11, kEnoughMemory = 12 };

[[noreturn]] void EncodeUnderTheLimit(std::uint64_t marginMb) {
  TGIFImage image;
  for (int k = 0; k < 4; ++k)
    image.AddFrame(test::FilmPicture(3000, 2000, k));
  image.EncodeThreads = 4;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = MappedBytes() + (marginMb << 20);
  ::setrlimit(RLIMIT_AS, &limit);
  try {
    image.EncodeFrames(false);
  } catch (const std::exception& e) {
    ::_exit(ExceptionMessage(e) == "Out of memory" ? kReported : kOtherMessage);
  }
  ::_exit(kEnoughMemory);
}

TEST(ParallelEncode, WorkersThatRunOutOfMemoryReportIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs an address space without limit";
#endif
  // In a child process whose address space ends a little above what it holds: threads for
  // the workers, or the workers' buffers, cannot be had. That must come back as the run's
  // "Out of memory", never end the process. Margins from none to a few threads' stacks.
  //
  // Each child is the test program started again (the "threadsafe" death test): a fork alone
  // would inherit the heap that earlier tests left, whose free blocks could serve the
  // workers' buffers under any limit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int reported = 0;
  for (const std::uint64_t marginMb : {2, 10, 20, 30, 40}) {
    SCOPED_TRACE(marginMb);
    const auto saw = [&reported](int status) {
      if (!WIFEXITED(status))
        return false;
      reported += WEXITSTATUS(status) == kReported ? 1 : 0;
      return WEXITSTATUS(status) == kReported || WEXITSTATUS(status) == kEnoughMemory;
    };
    EXPECT_EXIT(EncodeUnderTheLimit(marginMb), saw, "");
  }
  EXPECT_GT(reported, 0);
}

TEST(ParallelEncode, AskingForMoreThreadsThanTheCapIsHarmless) {
  TGIFImage one;
  Build(one);
  one.EncodeThreads = 1;
  TGIFImage many;
  Build(many);
  many.EncodeThreads = 1000;
  EXPECT_EQ(test::SaveBytes(one), test::SaveBytes(many));
}

TEST(ParallelEncode, ANewImageEncodesOnTheProcessorsTheProcessMayUse) {
  // Pinned to two processors (as `taskset -c 13,14` starts it) on a machine of more, an image
  // encodes on two threads, not on the machine's count. The count is read once a process, so
  // the check runs in a process started afresh, pinned before anything asks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  EXPECT_EXIT(
      {
        if (sched_setaffinity(0, sizeof two, &two) != 0)
          ::_exit(100);
        ::_exit(TGIFImage().EncodeThreads);
      },
      ::testing::ExitedWithCode(taken), "");
}

// The preparer hands each job's result back in the order the jobs came, the same whoever
// prepared it: a worker, the caller helping, or the caller alone when no worker is asked for.
// One dropped with jobs still queued ends without preparing them.
TEST(ParallelEncode, PreparerGivesResultsInJobOrderWhoeverPreparesThem) {
  std::vector<FrameJob> jobs;
  for (int k = 0; k < 7; ++k)
    jobs.push_back({test::FilmPicture(40 + k, 30, k), k == 2});
  std::vector<PreparedFrame> want(jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    FrameJob copy = jobs[k];
    PrepareFrame(copy, want[k]);
  }
  struct Case {
    int workers;
    bool callerHelps;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{1, false}, Case{3, true}}) {
    SCOPED_TRACE(std::to_string(c.workers) + (c.callerHelps ? " workers, caller helps" : ""));
    FramePreparer preparer(c.workers, 0, c.callerHelps);
    for (const FrameJob& job : jobs)
      preparer.Submit(job);
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      ASSERT_EQ(preparer.Pending(), jobs.size() - k);
      const PreparedFrame got = preparer.TakeOldest();
      EXPECT_EQ(got.Block, want[k].Block) << k;
      EXPECT_EQ(got.ColorCount, want[k].ColorCount) << k;
      EXPECT_EQ(got.Grayscale, want[k].Grayscale) << k;
      EXPECT_FALSE(got.PrepareError || got.CompressError) << k;
    }
  }
  {
    FramePreparer dropped(1);
    for (int k = 0; k < 40; ++k)
      dropped.Submit({test::FilmPicture(400, 300, k), false});
    dropped.TakeOldest();
  }
  // Each job's pixels are the caller's again once its result is taken.
  EXPECT_TRUE(jobs[0].Bitmap.OwnsImage());
}

// A job may bring its frame as something that draws it rather than as a bitmap: it is drawn on
// the thread that prepares it, into a bitmap the preparer keeps for the next such job, and
// prepares exactly as the bitmap it drew would. A drawing that fails is that frame's failure
// only. Frames drawn one at a time are drawn into one bitmap, whichever worker draws them.
TEST(ParallelEncode, JobsThatDrawTheirFramesPrepareAsTheirBitmapsWould) {
  std::vector<TBitmap> pictures;
  for (int k = 0; k < 8; ++k)
    pictures.push_back(test::FilmPicture(k % 3 == 2 ? 64 : 48, 36, k));
  std::vector<PreparedFrame> want(pictures.size());
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    FrameJob job{pictures[k], false};
    PrepareFrame(job, want[k]);
  }
  const auto drawing = [&](std::size_t k, std::atomic<int>* fresh) {
    FrameJob job;
    job.Draw = [&, k, fresh](TBitmap& into) {
      if (fresh && into.Empty())
        ++*fresh;
      if (k == 5)
        throw EInvalidGraphicOperation("no picture");
      const TBitmap& from = pictures[k];
      into.SetSizeForOverwrite(from.Width(), from.Height());
      for (int y = 0; y < from.Height(); ++y) {
        const auto row = from.ScanLine(y);
        std::copy(row.begin(), row.end(), into.ScanLine(y).begin());
      }
    };
    return job;
  };
  for (const int workers : {0, 3}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    FramePreparer preparer(workers, 0, false);
    for (std::size_t k = 0; k < pictures.size(); ++k)
      preparer.Submit(drawing(k, nullptr));
    for (std::size_t k = 0; k < pictures.size(); ++k) {
      const PreparedFrame got = preparer.TakeOldest();
      if (k == 5) {
        ASSERT_TRUE(got.PrepareError);
        EXPECT_THROW(std::rethrow_exception(got.PrepareError), EInvalidGraphicOperation);
        continue;
      }
      EXPECT_FALSE(got.PrepareError || got.CompressError) << k;
      EXPECT_EQ(got.Block, want[k].Block) << k;
      EXPECT_EQ(got.Table, want[k].Table) << k;
    }
  }
  std::atomic<int> fresh{0};
  FramePreparer preparer(4, 0, false);
  for (std::size_t k = 0; k < 24; ++k) {
    preparer.Submit(drawing(k % 4, &fresh));
    preparer.TakeOldest();
  }
  EXPECT_EQ(fresh.load(), 1) << "frames drawn one after another, each into a new bitmap";
}

}  // namespace
}  // namespace kelvane
