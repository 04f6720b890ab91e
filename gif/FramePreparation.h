// The expensive half of encoding frames, done on several cores: colour reduction and LZW
// compression of each frame's bitmap into a prepared result. Nothing here touches the model;
// the image commits the results frame by frame, in order, on its own thread, replaying each
// frame's progress reports as the compressor made them, so the bytes, the reports and the
// effect of an abort are those of encoding on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lzw/Raster.h"
#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "platform/WorkerPool.h"

namespace kelvane {

struct ProgressRecord {
  ProgressStage Stage = ProgressStage::Starting;
  std::uint8_t Percent = 0;
  std::string Message;
};

struct PreparedFrame {
  // Reduction or the bitmap stream failed: nothing was compressed.
  std::exception_ptr PrepareError;
  // The frame was reduced with the grey method.
  bool Grayscale = false;
  RasterDescription Raster;
  int ColorCount = 0;
  std::vector<RGBQuad> Table;       // ColorCount entries of the reduced bitmap
  std::vector<std::uint8_t> Block;  // the image-data block, complete unless CompressError
  std::vector<ProgressRecord> Progress;
  std::exception_ptr CompressError;
};

// One job: a copy of the frame's bitmap (sharing its pixels) and whether the frame is grey.
struct FrameJob {
  TBitmap Bitmap;
  bool Grayscale = false;
  // Set for a frame whose pixels are still to be made (a film's picture, converted by the
  // thread that encodes it): draws them, at the frame's size and in the device format, into the
  // bitmap it is given, which held another frame's pixels before or none. Bitmap is not used
  // then.
  std::function<void(TBitmap&)> Draw = nullptr;
};

// Prepares one job on the calling thread. Safe to run on any thread: it reads only the job,
// and raises nothing; every failure is in out, a failure to allocate as EOutOfMemory.
void PrepareFrame(FrameJob& job, PreparedFrame& out);
// The same from a BMP image in memory that is indexed already (1, 4 or 8 bits a pixel, the
// full colour table): only the compression.
void PrepareBitmapStream(const TMemoryStream& stream, PreparedFrame& out);

// Prepares frames on worker threads (a WorkerPool) while their owner goes on with other work,
// and hands the results back in the order the jobs came. A save and a run that encodes while
// it captures both prepare their frames here.
class FramePreparer {
 public:
  // As WorkerPool's: workers besides the caller's (at most kMostWorkerThreads), their nice
  // steps above the caller's, and whether the caller prepares a job no worker has started
  // rather than wait.
  explicit FramePreparer(int workers, int lowerPriorityBy = 0, bool callerHelps = true)
      : pool_(workers, lowerPriorityBy, callerHelps) {}

  // Queues a job. Its bitmap shares the caller's pixels, which nobody may write until the
  // job's result has been taken; the job lets go of them once it is prepared. A job that
  // draws its frame draws it on the thread that prepares it.
  void Submit(FrameJob job);
  // Jobs submitted whose results have not been taken.
  std::size_t Pending() const { return pool_.Pending(); }
  // The oldest pending job's result, waiting for it (or preparing it, see callerHelps).
  // Requires Pending() > 0.
  PreparedFrame TakeOldest() { return pool_.TakeOldest(); }

 private:
  void DrawAndPrepare(FrameJob& job, PreparedFrame& out);

  // The bitmaps that jobs which draw their frames draw into: as many as are drawn at once,
  // each kept for a later frame (a fresh one would fault its pages in anew every time). Not
  // one a worker: the workers take turns, and each would keep a frame's pixels of its own.
  struct Drawn {
    std::mutex Mutex;
    std::vector<TBitmap> Free;
  };
  Drawn drawn_;  // before the pool, whose workers use it until they end
  WorkerPool<PreparedFrame> pool_;
};

// Prepares every job on up to `threads` threads, the caller's among them (at most
// kMostWorkerThreads, fewer when the system gives no more); result k belongs to job k. The
// jobs' bitmaps must not be touched by anyone else until this returns.
std::vector<PreparedFrame> PrepareFrames(std::vector<FrameJob>& jobs, int threads);

// Plays a prepared frame's progress reports to progress as the compressor made them. When
// progress raises during a starting or running report, it hears the ending report with the
// failure's message, as from the compressor, and the exception continues.
void ReplayProgress(const PreparedFrame& frame, const TProgressProc& progress);

}  // namespace kelvane
