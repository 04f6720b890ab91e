// The expensive half of encoding frames, done on several cores: colour reduction and LZW
// compression of each frame's bitmap into a prepared result. Nothing here touches the model;
// the image commits the results frame by frame, in order, on its own thread, replaying each
// frame's progress reports as the compressor made them, so the bytes, the reports and the
// effect of an abort are those of encoding on one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lzw/Raster.h"
#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"

namespace kelvane {

struct TProgressRecord {
  TProgressStage Stage = psStarting;
  std::uint8_t Percent = 0;
  std::string Message;
};

struct TPreparedFrame {
  // Reduction or the bitmap stream failed: nothing was compressed.
  std::exception_ptr PrepareError;
  // The frame was reduced with the grey method.
  bool Grayscale = false;
  RasterDescription Raster;
  int ColorCount = 0;
  std::vector<TRGBQuad> Table;      // ColorCount entries of the reduced bitmap
  std::vector<std::uint8_t> Block;  // the image-data block, complete unless CompressError
  std::vector<TProgressRecord> Progress;
  std::exception_ptr CompressError;
};

// One job: a copy of the frame's bitmap (sharing its pixels) and whether the frame is grey.
struct TFrameJob {
  TBitmap Bitmap;
  bool Grayscale = false;
};

// Prepares one job on the calling thread. Safe to run on any thread: it reads only the job,
// and raises nothing; every failure is in out, a failure to allocate as EOutOfMemory.
void PrepareFrame(TFrameJob& job, TPreparedFrame& out);
// The same from a BMP image in memory that is indexed already (1, 4 or 8 bits a pixel, the
// full colour table): only the compression.
void PrepareBitmapStream(const TMemoryStream& stream, TPreparedFrame& out);

// The most threads encoding ever uses, however many are asked for: each keeps work buffers
// of its own, and beyond this more threads only cost memory.
inline constexpr int kMostEncodeThreads = 16;

// Prepares frames on worker threads while their owner goes on with other work, and hands the
// results back in the order the jobs came. A save and a run that encodes while it captures
// both prepare their frames here. The workers live as long as the object: the colour
// reduction and the compressor keep their work buffers per thread, and a thread per frame
// would make them anew for every frame.
class TFramePreparer {
 public:
  // workers: threads besides the caller's (at most kMostEncodeThreads, fewer when the system
  // gives no more). lowerPriorityBy: the workers' nice steps above the caller's, for work that
  // should give way to the threads it feeds. callerHelps: TakeOldest prepares a job that no
  // worker has started yet on the calling thread rather than wait; that thread then keeps
  // work buffers of its own besides the workers'. Without workers the caller always helps.
  explicit TFramePreparer(int workers, int lowerPriorityBy = 0, bool callerHelps = true);
  // Waits for the jobs being prepared; those not started are dropped.
  ~TFramePreparer();
  TFramePreparer(const TFramePreparer&) = delete;
  TFramePreparer& operator=(const TFramePreparer&) = delete;

  // Queues a job. Its bitmap shares the caller's pixels, which nobody may write until the
  // job's result has been taken.
  void Submit(TFrameJob job);
  // Jobs submitted whose results have not been taken.
  std::size_t Pending() const { return order_.size(); }
  // The oldest pending job's result, waiting for it (or preparing it, see callerHelps).
  // Requires Pending() > 0.
  TPreparedFrame TakeOldest();

 private:
  struct Slot;
  void Work();

  std::deque<std::shared_ptr<Slot>> order_;  // the caller's alone
  std::vector<std::thread> workers_;
  int lowerPriorityBy_ = 0;
  bool callerHelps_ = true;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Slot>> queue_;  // not started yet
  bool stopping_ = false;
};

// Prepares every job on up to `threads` threads, the caller's among them (at most
// kMostEncodeThreads, fewer when the system gives no more); result k belongs to job k. The
// jobs' bitmaps must not be touched by anyone else until this returns.
std::vector<TPreparedFrame> PrepareFrames(std::vector<TFrameJob>& jobs, int threads);

// Plays a prepared frame's progress reports to progress as the compressor made them. When
// progress raises during a starting or running report, it hears the ending report with the
// failure's message, as from the compressor, and the exception continues.
void ReplayProgress(const TPreparedFrame& frame, const TProgressProc& progress);

// Threads that encoding uses by default: the cores the process may use (UsableCores()), at
// most 8.
int DefaultEncodeThreads();

}  // namespace kelvane
