// Encodes a run's frames on worker threads while the capture goes on.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include "gif/FramePreparation.h"
#include "gif/GIFImage.h"
#include "gif/GIFWriter.h"

namespace kelvane {

// Reduces and compresses captured frames on worker threads while the capture goes on, and
// hands the results to the image in frame order on the capturing thread, which alone touches
// the model; with a stream writer, each frame is written then. Each frame is encoded by the
// same steps as a save would take, so the bytes are the same.
class FrameEncoder {
 public:
  // frameBytes: the size of one captured frame. The frames left with the workers while the
  // next is captured are held to a budget of bytes, so that a large GIF does not keep several
  // frames' pixels alive at once; one frame is always left, or a single worker would work.
  // So are the workers, each of which holds about a frame's size of work buffers while it
  // encodes one: a huge picture is encoded on fewer threads than asked for.
  // pictureBytes: for a run whose frames come as film pictures that the workers draw, each into
  // a bitmap that counts in their work buffers, what one picture holds while it waits (the
  // decoder's planes); 0 for captured bitmaps. No more pictures wait than there are workers.
  // encoded, when set, is told of each frame once it holds its compressed data.
  FrameEncoder(int threads,
               std::size_t frameBytes,
               std::size_t pictureBytes,
               GIFStreamWriter* writer,
               std::function<void(TGIFFrame&)> encoded);

  // The most frames that wait for the encoders once Submit returns, when each holds
  // frameBytes while it waits.
  static std::size_t InFlightFrames(int threads, std::size_t frameBytes);
  // The workers that encode frames with this many bytes of work buffers each.
  static int Workers(int threads, std::size_t workBytes);
  // The frames in flight and the workers of an encoder made with these arguments.
  struct Sizes {
    std::size_t InFlight = 1;
    int Workers = 1;
  };
  static Sizes SizesFor(int threads, std::size_t frameBytes, std::size_t pictureBytes);
  std::size_t InFlight() const { return inFlight_; }

  // The frame stays in its image until it is committed (and written). The job's bitmap shares
  // its pixels with the capture; nobody may write them any more.
  void Submit(TGIFFrame& frame, FrameJob job);
  // Commits every frame submitted.
  void Finish();

 private:
  void CommitOldest();

  std::optional<FramePreparer> preparer_;  // made once its workers are known
  GIFStreamWriter* writer_;
  std::function<void(TGIFFrame&)> encoded_;
  std::size_t inFlight_;
  std::deque<TGIFFrame*> frames_;  // in the order submitted, as the preparer's jobs
};

}  // namespace kelvane
