#include "gif/FramePreparation.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "color/BitmapStream.h"
#include "lzw/FrameRaster.h"
#include "lzw/LzwEncoder.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/ThreadScratch.h"
#include "platform/Tunables.h"

namespace kelvane {

namespace {

// Gives the job's pixels back to their owner. Letting go of them makes an empty image, which
// can fail for want of memory; the pixels are then let go with the job itself, and nothing
// may leave a worker thread.
void LetGoOfPixels(FrameJob& job) noexcept {
  try {
    job.Bitmap.FreeImage();
  } catch (...) {
  }
}

void PrepareFrameOrThrow(FrameJob& job, PreparedFrame& out);
void CompressBitmapStream(const TMemoryStream& stream, PreparedFrame& out);

// Runs prepare, which fills out; whatever it raises is kept in out instead. Nothing may leave a
// worker thread: an exception there would end the process. Whatever fails is reported with the
// frame, on the thread that commits it.
template <class Prepare>
void PrepareCaught(PreparedFrame& out, Prepare&& prepare) noexcept {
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

void PrepareFrame(FrameJob& job, PreparedFrame& out) {
  PrepareCaught(out, [&] { PrepareFrameOrThrow(job, out); });
}

void PrepareBitmapStream(const TMemoryStream& stream, PreparedFrame& out) {
  PrepareCaught(out, [&] { CompressBitmapStream(stream, out); });
}

namespace {

// A bitmap of 1, 4 or 8 bits a pixel keeps its colours; any other is reduced to 8 bits, by
// the grey method for a grey frame.
void PrepareFrameOrThrow(FrameJob& job, PreparedFrame& out) {
  std::unique_ptr<TMemoryStream> stream;
  try {
    if (job.Draw) {
      // Alone, a job that draws its frame draws it into a bitmap of its own.
      job.Draw(job.Bitmap);
      job.Draw = nullptr;
    }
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
void CompressBitmapStream(const TMemoryStream& stream, PreparedFrame& out) {
  BitmapStreamView view;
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
  const TProgressProc record = [&out](ProgressStage stage, std::uint8_t percent,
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

void FramePreparer::Submit(FrameJob job) {
  pool_.Submit([this, job = std::move(job)]() mutable {
    PreparedFrame out;
    if (job.Draw) {
      PrepareCaught(out, [&] { DrawAndPrepare(job, out); });
    } else {
      PrepareFrame(job, out);  // raises nothing: failures are in the result
    }
    LetGoOfPixels(job);  // the caller's pixels are free again
    return out;
  });
}

void FramePreparer::DrawAndPrepare(FrameJob& job, PreparedFrame& out) {
  std::optional<TBitmap> into;
  {
    const std::lock_guard<std::mutex> lock(drawn_.Mutex);
    if (!drawn_.Free.empty()) {
      into.emplace(drawn_.Free.back());  // the only holder once the list lets go
      drawn_.Free.pop_back();
    }
  }
  if (!into)
    into.emplace();
  // Given back once the job has let go of it, for the next frame to be drawn into, unless it
  // is too large to keep; nothing may leave a worker thread.
  struct GiveBack {
    FrameJob& job;
    std::optional<TBitmap>& into;
    Drawn& drawn;
    ~GiveBack() {
      LetGoOfPixels(job);
      const std::size_t bytes =
          static_cast<std::size_t>(into->RowBytes()) * static_cast<std::size_t>(into->Height());
      if (!KeepScratch(bytes))
        return;
      try {
        const std::lock_guard<std::mutex> lock(drawn.Mutex);
        drawn.Free.push_back(*into);
      } catch (...) {
      }
    }
  } giveBack{job, into, drawn_};
  job.Draw(*into);
  job.Draw = nullptr;
  job.Bitmap = *into;  // shares the pixels until the job lets go of them
  PrepareFrameOrThrow(job, out);
}

std::vector<PreparedFrame> PrepareFrames(std::vector<FrameJob>& jobs, int threads) {
  const int workers = static_cast<int>(std::min<std::size_t>(
                          jobs.size(), std::clamp(threads, 1, kMostWorkerThreads))) -
                      1;
  FramePreparer preparer(workers);
  for (FrameJob& job : jobs)
    preparer.Submit(job);  // a copy that shares the job's pixels
  std::vector<PreparedFrame> results;
  results.reserve(jobs.size());
  while (preparer.Pending() > 0)
    results.push_back(preparer.TakeOldest());
  return results;
}

void ReplayProgress(const PreparedFrame& frame, const TProgressProc& progress) {
  if (!progress)
    return;
  for (const ProgressRecord& r : frame.Progress) {
    if (r.Stage == ProgressStage::Ending) {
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
        progress(ProgressStage::Ending, 0, e.what());
      } catch (...) {
      }
      throw;
    } catch (...) {
      try {
        progress(ProgressStage::Ending, 0, std::string());
      } catch (...) {
      }
      throw;
    }
  }
}

}  // namespace kelvane
