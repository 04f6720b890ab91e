// The third piece of a run: where its captured frames go. Each is reduced to the GIF's
// colours, appended to the image with its delay, and handed to the encoder when the run
// encodes as it captures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/road/FrameEncoder.h"
#include "app/road/FrameTiming.h"
#include "app/road/RunOptions.h"
#include "color/FrameQuantizer.h"
#include "gif/FrameDifference.h"
#include "gif/FramePreparation.h"
#include "gif/GIFImage.h"
#include "media/DecodedPicture.h"
#include "platform/Graphics.h"

namespace kelvane {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;

  // Appends the frame captured at position. The plain sink may reduce captured in place.
  // The first frame is timed and handed to the encoder only once a second one comes, or at
  // Finish: whether the GIF is a still decides whether it carries a delay.
  void Add(TBitmap& captured, std::int64_t position);
  // Appends the frame at position as the film's picture, which the encoder's thread draws: for
  // the plain sink at 256 colours, which does nothing to a frame, with an encoder. The frame
  // holds no bitmap, and its compressed picture once it is encoded.
  void AddPicture(const TDecodedPicture& picture, std::int64_t position);
  // The run has taken its last frame.
  void Finish();

 protected:
  FrameSink(TGIFImage& image, FrameTiming& timing, FrameEncoder* encoder)
      : image_(image), timing_(timing), encoder_(encoder) {}

  // A new frame of the image made from captured; encode: the bitmap the encoder takes.
  struct Appended {
    TGIFFrame* Frame = nullptr;
    const TBitmap* Encode = nullptr;
  };
  // part: a bitmap of this frame's for a sink that makes one.
  virtual Appended Append(TBitmap& captured, TBitmap& part) = 0;

  TGIFImage& image_;

 private:
  void Time(TGIFFrame& frame, TFrameJob job, std::int64_t position);
  void Hand(TGIFFrame& frame, TFrameJob job, std::optional<std::uint16_t> delay);
  void HandFirst(bool still);

  FrameTiming& timing_;
  FrameEncoder* encoder_;
  int added_ = 0;
  // The first frame while it waits for a second: its job for the encoder (sharing the
  // pixels, or holding the picture) and its delay.
  TGIFFrame* first_ = nullptr;
  TFrameJob firstJob_;
  std::optional<std::uint16_t> firstDelay_;
};

// The first road's frames: the capture as it is at 256 colours (the save reduces it by
// popularity), reduced at once to 16 or 2 colours otherwise.
class PlainSink : public FrameSink {
 public:
  PlainSink(TGIFImage& image, FrameTiming& timing, FrameEncoder* encoder, int colors)
      : FrameSink(image, timing, encoder), colors_(colors) {}

 protected:
  Appended Append(TBitmap& captured, TBitmap& part) override;

 private:
  int colors_;
};

// Frames reduced here, in order, by the quantizer's palette and dither (a film palette, a
// dither that keeps still areas still and frame differences each need the frames before),
// and cut to what changed when frames are optimised.
class QuantisedSink : public FrameSink {
 public:
  QuantisedSink(TGIFImage& image,
                FrameTiming& timing,
                FrameEncoder* encoder,
                TFrameQuantizer& quantizer,
                const TRunOptions& options);

 protected:
  Appended Append(TBitmap& captured, TBitmap& part) override;

 private:
  TFrameQuantizer& quantizer_;
  std::unique_ptr<TFrameDiffer> differ_;
  float lossy_;  // for whole frames; a differ has its own
  TOkLabCache lab_;
};

// Whether the run's options need the quantised sink; the plain one otherwise.
bool NeedsQuantisedSink(const TRunOptions& options);

}  // namespace kelvane
