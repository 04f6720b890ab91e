#include "gif/FramePreparation.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "color/BitmapStream.h"
#include "lzw/FrameRaster.h"
#include "lzw/LzwEncoder.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/ThreadPriority.h"
#include "platform/ThreadScratch.h"
#include "platform/UsableCores.h"

namespace kelvane {

namespace {

// A failure to allocate reads "Out of memory" wherever it is reported. Raises nothing: where
// there is no room even for the new exception, the failure stays as it came.
std::exception_ptr AsReported(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    try {
      return std::make_exception_ptr(EOutOfMemory());
    } catch (...) {
      return error;
    }
  } catch (...) {
    return error;
  }
}

// Gives the job's pixels back to their owner. Letting go of them makes an empty image, which
// can fail for want of memory; the pixels are then let go with the job itself, and nothing
// may leave a worker thread.
void LetGoOfPixels(TFrameJob& job) noexcept {
  try {
    job.Bitmap.FreeImage();
  } catch (...) {
  }
}

void PrepareFrameOrThrow(TFrameJob& job, TPreparedFrame& out);
void CompressBitmapStream(const TMemoryStream& stream, TPreparedFrame& out);

// Runs prepare, which fills out; whatever it raises is kept in out instead. Nothing may leave a
// worker thread: an exception there would end the process. Whatever fails is reported with the
// frame, on the thread that commits it.
template <class Prepare>
void PrepareCaught(TPreparedFrame& out, Prepare&& prepare) noexcept {
  try {
    prepare();
  } catch (...) {
    out.Block.clear();
    out.Block.shrink_to_fit();
    out.Progress.clear();
    out.Progress.shrink_to_fit();
    try {
      out.PrepareError = AsReported(std::current_exception());
    } catch (...) {
      out.PrepareError = std::current_exception();
    }
    return;
  }
  if (out.PrepareError)
    out.PrepareError = AsReported(out.PrepareError);
  if (out.CompressError)
    out.CompressError = AsReported(out.CompressError);
}

}  // namespace

void PrepareFrame(TFrameJob& job, TPreparedFrame& out) {
  PrepareCaught(out, [&] { PrepareFrameOrThrow(job, out); });
}

void PrepareBitmapStream(const TMemoryStream& stream, TPreparedFrame& out) {
  PrepareCaught(out, [&] { CompressBitmapStream(stream, out); });
}

namespace {

// A bitmap of 1, 4 or 8 bits a pixel keeps its colours; any other is reduced to 8 bits, by
// the grey method for a grey frame.
void PrepareFrameOrThrow(TFrameJob& job, TPreparedFrame& out) {
  std::unique_ptr<TMemoryStream> stream;
  try {
    const TPixelFormat format = GetBitmapPixelFormat(job.Bitmap);
    if (format == pf1bit || format == pf4bit || format == pf8bit) {
      stream = std::make_unique<TMemoryStream>();
      job.Bitmap.SaveToStream(*stream);
    } else {
      const TMappingMethod method = job.Grayscale ? mmGrayscale : DefaultMappingMethod;
      stream = BitmapToMemoryStream(job.Bitmap, pf8bit, method);
      out.Grayscale = method == mmGrayscale;
    }
  } catch (...) {
    out.PrepareError = std::current_exception();
    return;
  }
  CompressBitmapStream(*stream, out);
}

// The BMP image's rows compressed into the image-data block, with the colour table beside.
// A stream the frame cannot take (another bit count) fails before anything is compressed.
void CompressBitmapStream(const TMemoryStream& stream, TPreparedFrame& out) {
  TBitmapStreamView view;
  try {
    view = ViewBitmapStream(stream);
  } catch (...) {
    out.PrepareError = std::current_exception();
    return;
  }
  out.Raster = view.Raster;
  out.ColorCount = view.ColorCount;
  out.Table.assign(view.Table.begin(), view.Table.end());

  // The compressed bytes are written into a stream each thread keeps, and copied out at their
  // final size: a stream of their own would grow by doubling, copying and clearing as it went.
  TMemoryStream& block = ThreadScratch<TMemoryStream, struct CompressedBlock>();
  block.SetSize(0);
  // The compressor reports once a row, and once before and after.
  out.Progress.reserve(static_cast<std::size_t>(std::max(view.Raster.Height, 0)) + 2);
  const TProgressProc record = [&out](TProgressStage stage, std::uint8_t percent,
                                      const std::string& message) {
    out.Progress.push_back({stage, percent, message});
  };
  try {
    CompressRaster(block, view.Raster, false, record, view.Rows);
  } catch (...) {
    out.CompressError = std::current_exception();
  }
  out.Block.assign(block.Memory(), block.Memory() + block.Size());
  if (!KeepScratch(block.Data().capacity()))
    block.Clear();
}

}  // namespace

struct TFramePreparer::Slot {
  TFrameJob Job;
  TPreparedFrame Result;
  bool Done = false;
};

TFramePreparer::TFramePreparer(int workers, int lowerPriorityBy, bool callerHelps)
    : lowerPriorityBy_(lowerPriorityBy), callerHelps_(callerHelps) {
  const int count = std::clamp(workers, 0, kMostEncodeThreads);
  workers_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // A thread the system cannot give (memory, a process limit) leaves the work to those
    // there are, and to the caller. Its failure must not leave this constructor: the threads
    // already started would be destroyed running.
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  if (workers_.empty())
    callerHelps_ = true;
}

TFramePreparer::~TFramePreparer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : workers_)
    t.join();
}

void TFramePreparer::Submit(TFrameJob job) {
  auto slot = std::make_shared<Slot>();
  slot->Job = std::move(job);
  order_.push_back(slot);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(slot));
  }
  queued_.notify_one();
}

TPreparedFrame TFramePreparer::TakeOldest() {
  const std::shared_ptr<Slot> slot = std::move(order_.front());
  order_.pop_front();
  bool mine = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The queue is in the order of the jobs, and every older job has been taken: a job not
    // started yet is at its front.
    if (callerHelps_ && !queue_.empty() && queue_.front() == slot) {
      queue_.pop_front();
      mine = true;
    } else {
      done_.wait(lock, [&slot] { return slot->Done; });
    }
  }
  if (mine) {
    PrepareFrame(slot->Job, slot->Result);
    LetGoOfPixels(slot->Job);
  }
  return std::move(slot->Result);
}

void TFramePreparer::Work() {
  if (lowerPriorityBy_ > 0)
    LowerThisThreadsPriority(lowerPriorityBy_);
  for (;;) {
    std::shared_ptr<Slot> slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_)
        return;
      slot = std::move(queue_.front());
      queue_.pop_front();
    }
    PrepareFrame(slot->Job, slot->Result);  // raises nothing: failures are in the result
    LetGoOfPixels(slot->Job);               // the caller's pixels are free again
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot->Done = true;
    }
    done_.notify_all();
  }
}

std::vector<TPreparedFrame> PrepareFrames(std::vector<TFrameJob>& jobs, int threads) {
  const int workers = static_cast<int>(std::min<std::size_t>(
                          jobs.size(), std::clamp(threads, 1, kMostEncodeThreads))) -
                      1;
  TFramePreparer preparer(workers);
  for (TFrameJob& job : jobs)
    preparer.Submit(job);  // a copy that shares the job's pixels
  std::vector<TPreparedFrame> results;
  results.reserve(jobs.size());
  while (preparer.Pending() > 0)
    results.push_back(preparer.TakeOldest());
  return results;
}

void ReplayProgress(const TPreparedFrame& frame, const TProgressProc& progress) {
  if (!progress)
    return;
  for (const TProgressRecord& r : frame.Progress) {
    if (r.Stage == psEnding) {
      if (frame.CompressError) {
        // The compressor swallows what the handler raises while it reports a failure.
        try {
          progress(r.Stage, r.Percent, r.Message);
        } catch (...) {
        }
      } else {
        progress(r.Stage, r.Percent, r.Message);
      }
      continue;
    }
    try {
      progress(r.Stage, r.Percent, r.Message);
    } catch (const std::exception& e) {
      try {
        progress(psEnding, 0, e.what());
      } catch (...) {
      }
      throw;
    } catch (...) {
      try {
        progress(psEnding, 0, std::string());
      } catch (...) {
      }
      throw;
    }
  }
}

int DefaultEncodeThreads() {
  // The processors the process may run on, not the machine's: under taskset or a CPU quota
  // more workers than cores only take turns, each with work buffers of its own.
  return std::clamp(UsableCores(), 1, 8);
}

}  // namespace kelvane
