#include "gif/FramePreparation.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "color/BitmapStream.h"
#include "lzw/FrameRaster.h"
#include "lzw/LzwEncoder.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace kelvane {

namespace {

// A failure to allocate reads "Out of memory" wherever it is reported.
std::exception_ptr AsReported(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return std::make_exception_ptr(EOutOfMemory());
  } catch (...) {
    return error;
  }
}

void PrepareFrameOrThrow(TFrameJob& job, TPreparedFrame& out);

}  // namespace

void PrepareFrame(TFrameJob& job, TPreparedFrame& out) {
  // Nothing may leave a worker thread: an exception there would end the process. Whatever
  // fails is reported with the frame, on the thread that commits it.
  try {
    PrepareFrameOrThrow(job, out);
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

namespace {

// The same steps as a frame's EncodeRasterData and EncodeBitmapStream, up to compression.
void PrepareFrameOrThrow(TFrameJob& job, TPreparedFrame& out) {
  std::unique_ptr<TMemoryStream> stream;
  TBitmapStreamView view;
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
    view = ViewBitmapStream(*stream);
  } catch (...) {
    out.PrepareError = std::current_exception();
    return;
  }
  out.Raster = view.Raster;
  out.ColorCount = view.ColorCount;
  out.Table.assign(view.Table.begin(), view.Table.end());

  // The compressed bytes are written into a stream each thread keeps, and copied out at their
  // final size: a stream of their own would grow by doubling, copying and clearing as it went.
  thread_local TMemoryStream block;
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
  // A huge picture's room is not kept for the frames after it.
  if (block.Size() > (std::int64_t{1} << 24))
    block.Clear();
}

}  // namespace

std::vector<TPreparedFrame> PrepareFrames(std::vector<TFrameJob>& jobs, int threads) {
  std::vector<TPreparedFrame> results(jobs.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k = next++; k < jobs.size(); k = next++)
      PrepareFrame(jobs[k], results[k]);
  };
  const auto count = static_cast<std::size_t>(std::clamp(threads, 1, kMostEncodeThreads));
  std::vector<std::thread> pool;
  pool.reserve(count);
  for (std::size_t t = 1; t < std::min(count, jobs.size()); ++t) {
    // A thread the system cannot give (memory, a process limit) leaves the work to those
    // there are; this thread always takes part.
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : pool)
    t.join();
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
  // Asking reads a system file each time, and every new image asks.
  static const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

}  // namespace kelvane
