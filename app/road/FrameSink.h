// The third piece of a run: where its captured frames go. Each is reduced to the GIF's
// colours, appended to the image with its delay, and handed to the encoder when the run
// encodes as it captures.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

  // Appends the frame captured at position, now or (for a sink that reduces frames on other
  // threads) a few frames later, in order. The plain sink may reduce captured in place; the
  // quantised one shares its pixels until it is done with the frame.
  // The first frame is timed and handed to the encoder only once a second one comes, or at
  // Finish: whether the GIF is a still decides whether it carries a delay.
  void Add(TBitmap& captured, std::int64_t position);
  // Appends the frame at position as the film's picture, which the encoder's thread draws: for
  // the plain sink at 256 colours, which does nothing to a frame, with an encoder. The frame
  // holds no bitmap, and its compressed picture once it is encoded.
  void AddPicture(const TDecodedPicture& picture, std::int64_t position);
  // The run has taken its last frame: every frame is appended.
  void Finish();
  // The captures the sink may hold at once, besides those the encoder holds.
  virtual std::size_t HeldCaptures() const { return 0; }

 protected:
  FrameSink(TGIFImage& image, FrameTiming& timing, FrameEncoder* encoder)
      : image_(image), timing_(timing), encoder_(encoder) {}

  // A new frame of the image; encode: the bitmap the encoder takes (sharing its pixels).
  struct Appended {
    TGIFFrame* Frame = nullptr;
    TBitmap Encode;
  };
  // Starts on the frame captured.
  virtual void Put(TBitmap& captured) = 0;
  // The oldest frame put and not yet taken, appended to the image; nothing when there is
  // none, or the sink holds it a while yet (never when finishing).
  virtual std::optional<Appended> Take(bool finishing) = 0;

  TGIFImage& image_;

 private:
  void Took(Appended added);
  void Time(TGIFFrame& frame, FrameJob job, std::optional<std::uint16_t> delay);
  void Hand(TGIFFrame& frame, FrameJob job, std::optional<std::uint16_t> delay);
  void HandFirst(bool still);

  FrameTiming& timing_;
  FrameEncoder* encoder_;
  int added_ = 0;
  std::deque<std::optional<std::uint16_t>> delays_;  // of the frames put and not taken
  // The first frame while it waits for a second: its job for the encoder (sharing the
  // pixels, or holding the picture) and its delay.
  TGIFFrame* first_ = nullptr;
  FrameJob firstJob_;
  std::optional<std::uint16_t> firstDelay_;
};

// The first road's frames: the capture as it is at 256 colours (the save reduces it by
// popularity), reduced at once to 16 or 2 colours otherwise.
class PlainSink : public FrameSink {
 public:
  PlainSink(TGIFImage& image, FrameTiming& timing, FrameEncoder* encoder, int colors)
      : FrameSink(image, timing, encoder), colors_(colors) {}

 protected:
  void Put(TBitmap& captured) override;
  std::optional<Appended> Take(bool finishing) override;

 private:
  int colors_;
  std::optional<Appended> appended_;
};

// Frames reduced by the quantizer's palette and dither, and cut to what changed when frames
// are optimised. A film palette, a dither that keeps still areas still and frame differences
// each need the frames before; what of that is truly in order runs on a thread of its own,
// in frame order (the scenes' palettes, the pixels a diffusion dither keeps, the
// differences), and the rest of each frame's reduction on workers, several frames at once.
// The capturing thread only hands frames in and appends them.
class QuantisedSink : public FrameSink {
 public:
  // threads: the workers that reduce frames; frameBytes: the size of one capture.
  QuantisedSink(TGIFImage& image,
                FrameTiming& timing,
                FrameEncoder* encoder,
                FrameQuantizer& quantizer,
                const TRunOptions& options,
                int threads,
                std::size_t frameBytes);
  // Waits for the frames being reduced; the rest are dropped.
  ~QuantisedSink() override;

  std::size_t HeldCaptures() const override { return depth_ + 1; }
  // The frames on their way at once, and the workers, for captures of frameBytes.
  static std::size_t Depth(int threads, std::size_t frameBytes);

 protected:
  void Put(TBitmap& captured) override;
  std::optional<Appended> Take(bool finishing) override;

 private:
  struct Job;
  // A worker: makes parts, and with a quantizer reduces frames.
  void Worker(FrameQuantizer* quantizer);
  // The ordering thread: settles each frame in order, and makes its part where the frame
  // differences carry state.
  void Order();
  // Settles the frame in order; whether its part is still to be made (MakePart).
  bool InOrder(Job& work);
  // lab: the thread's colour cache for lossy parts.
  void MakePart(Job& work, std::optional<OkLabCache>& lab);
  void TakeChange(Job& work, FrameChange change);
  void Stop();

  FrameQuantizer& quantizer_;
  std::unique_ptr<FrameDiffer> differ_;
  float lossy_;      // for whole frames; a differ has its own
  bool apart_;       // frames are reduced on the workers, not in order
  bool keepsStill_;  // the dither needs the frame before's picture
  // Each frame's change needs only the frame before (FrameDiffer::Between): no still pixels,
  // no lossy parts, no palette made of the changes, whose differ follows the film.
  bool exactDiffer_;
  std::size_t depth_;
  std::vector<std::unique_ptr<FrameQuantizer>> workerQuantizers_;
  std::optional<TBitmap> lastCaptured_;  // the capturing thread's, for the next frame's Before

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<std::shared_ptr<Job>> order_;       // put and not taken, in order
  std::deque<std::shared_ptr<Job>> toReduce_;    // not started by a worker
  std::deque<std::shared_ptr<Job>> toSettle_;    // not settled, in order
  std::deque<std::shared_ptr<Job>> toMakePart_;  // settled in order, part to make
  std::size_t workers_ = 0;
  std::shared_ptr<const IndexedFrame> lastFinal_;  // the ordering thread's
  std::optional<OkLabCache> lab_;                  // the ordering thread's, or the capturing one's
  std::vector<std::thread> threads_;               // the workers, then the ordering thread
  bool ordering_ = false;                          // the ordering thread runs
};

// Whether the run's options need the quantised sink; the plain one otherwise.
bool NeedsQuantisedSink(const TRunOptions& options);

}  // namespace kelvane
