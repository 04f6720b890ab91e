#include "app/road/FrameEncoder.h"

#include <algorithm>

#include "platform/Tunables.h"

namespace kelvane {

FrameEncoder::FrameEncoder(int threads,
                           std::size_t frameBytes,
                           std::size_t pictureBytes,
                           GIFStreamWriter* writer,
                           std::function<void(TGIFFrame&)> encoded)
    : writer_(writer), encoded_(std::move(encoded)) {
  // The run waits on the capturing thread and the decoder's; the workers have frames queued
  // and catch up whenever those wait. At equal priority they would take the processors from
  // the threads the run waits on, and leave cores idle later. The capturing thread does not
  // encode itself: its work buffers would come on top of the workers'.
  const Sizes sizes = SizesFor(threads, frameBytes, pictureBytes);
  inFlight_ = sizes.InFlight;
  preparer_.emplace(sizes.Workers, 10, false);
}

FrameEncoder::Sizes FrameEncoder::SizesFor(int threads,
                                           std::size_t frameBytes,
                                           std::size_t pictureBytes) {
  if (pictureBytes == 0)
    return {InFlightFrames(threads, frameBytes), Workers(threads, frameBytes)};
  // A film picture waiting to be drawn holds the decoder's planes, a fraction of a captured
  // bitmap, so more of them fit the budget. Each worker draws into a bitmap of the frame's
  // size besides its other buffers, which its own budget counts; and there are no more
  // workers than frames can be with them at once (those waiting and the one handed over),
  // since every worker that ever encodes a frame keeps its buffers: at 4K, workers beyond
  // those held 25 to 30 MB each for nothing.
  const std::size_t workBytes = std::max<std::size_t>(2 * frameBytes, 1);
  const int fit = static_cast<int>(std::max<std::size_t>(kDrawingWorkBudgetBytes / workBytes, 1));
  const std::size_t pictures = InFlightFrames(threads, pictureBytes);
  const int workers = std::min({Workers(threads, workBytes), fit, static_cast<int>(pictures) + 1});
  // Nor more pictures waiting than workers: one each keeps every worker fed while the next is
  // decoded, and a picture beyond that is held for a worker to become a bitmap of the frame's
  // size later, which took the peak up without making the run any faster.
  return {std::min(pictures, static_cast<std::size_t>(workers)), workers};
}

std::size_t FrameEncoder::InFlightFrames(int threads, std::size_t frameBytes) {
  const std::size_t most = static_cast<std::size_t>(std::max(1, threads)) * kMostInFlightPerThread;
  const std::size_t fit = frameBytes > 0 ? kInFlightBudgetBytes / frameBytes : most;
  return std::clamp<std::size_t>(fit, 1, most);
}

int FrameEncoder::Workers(int threads, std::size_t workBytes) {
  const std::size_t most = static_cast<std::size_t>(std::max(1, threads));
  const std::size_t fit = workBytes > 0 ? kWorkBudgetBytes / workBytes : most;
  return static_cast<int>(std::clamp<std::size_t>(fit, 1, most));
}

void FrameEncoder::Submit(TGIFFrame& frame, FrameJob job) {
  preparer_->Submit(std::move(job));
  frames_.push_back(&frame);
  while (frames_.size() > inFlight_)
    CommitOldest();
}

void FrameEncoder::Finish() {
  while (!frames_.empty())
    CommitOldest();
}

void FrameEncoder::CommitOldest() {
  PreparedFrame prepared = preparer_->TakeOldest();
  TGIFFrame& frame = *frames_.front();
  frames_.pop_front();
  frame.EncodePrepared(prepared);
  frame.ReleaseBitmap();
  if (encoded_)
    encoded_(frame);
  if (writer_)
    writer_->FrameDone();
}

}  // namespace kelvane
