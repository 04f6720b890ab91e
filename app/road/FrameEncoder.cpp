#include "app/road/FrameEncoder.h"

#include <algorithm>

#include "platform/Tunables.h"

namespace kelvane {

FrameEncoder::FrameEncoder(int threads,
                           std::size_t frameBytes,
                           bool workersDraw,
                           TGIFStreamWriter* writer,
                           std::function<void(TGIFFrame&)> encoded)
    // The run waits on the capturing thread and the decoder's; the workers have frames
    // queued and catch up whenever those wait. At equal priority they would take the
    // processors from the threads the run waits on, and leave cores idle later. The
    // capturing thread does not encode itself: its work buffers would come on top of the
    // workers'.
    : preparer_(Workers(threads, workersDraw ? 2 * frameBytes : frameBytes), 10, false),
      writer_(writer),
      encoded_(std::move(encoded)),
      threads_(threads),
      inFlight_(InFlightFrames(threads, frameBytes)) {}

std::size_t FrameEncoder::InFlightFrames(int threads, std::size_t frameBytes) {
  const std::size_t most = static_cast<std::size_t>(std::max(1, threads)) * kMostInFlightPerThread;
  const std::size_t fit = frameBytes > 0 ? kInFlightBudgetBytes / frameBytes : most;
  return std::clamp<std::size_t>(fit, 1, most);
}

std::size_t FrameEncoder::PicturesInFlight(int threads, std::size_t pictureBytes) {
  // A film picture waiting to be drawn holds the decoder's planes, a fraction of a captured
  // bitmap: more of them fit the budget, enough to keep five workers busy at 1080p. Two at
  // least, so that one is drawn and encoded while the capture decodes the next even at 4K.
  return std::max<std::size_t>(InFlightFrames(threads, pictureBytes), 2);
}

int FrameEncoder::Workers(int threads, std::size_t workBytes) {
  const std::size_t most = static_cast<std::size_t>(std::max(1, threads));
  const std::size_t fit = workBytes > 0 ? kWorkBudgetBytes / workBytes : most;
  return static_cast<int>(std::clamp<std::size_t>(fit, 1, most));
}

void FrameEncoder::Submit(TGIFFrame& frame, TFrameJob job, std::size_t waitingBytes) {
  preparer_.Submit(std::move(job));
  frames_.push_back(&frame);
  const std::size_t most = waitingBytes > 0 ? PicturesInFlight(threads_, waitingBytes) : inFlight_;
  while (frames_.size() > most)
    CommitOldest();
}

void FrameEncoder::Finish() {
  while (!frames_.empty())
    CommitOldest();
}

void FrameEncoder::CommitOldest() {
  TPreparedFrame prepared = preparer_.TakeOldest();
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
