#include "app/road/FrameSink.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "color/BitmapStream.h"
#include "color/OkLab.h"
#include "lzw/LzwEncoder.h"
#include "platform/Tunables.h"

namespace kelvane {

void FrameSink::Add(TBitmap& captured, std::int64_t position) {
  Put(captured);
  delays_.push_back(timing_.DelayMs(position));
  while (std::optional<Appended> added = Take(false))
    Took(std::move(*added));
}

void FrameSink::AddPicture(const TDecodedPicture& picture, std::int64_t position) {
  TGIFFrame& frame = image_.GetFrame(image_.AddFrame(TBitmap()));
  FrameJob job;
  job.Draw = [picture](TBitmap& into) {
    // Every pixel is drawn: what the bitmap held before need not be kept or cleared.
    into.SetSizeForOverwrite(picture.Width(), picture.Height());
    picture.ConvertInto(into);
  };
  Time(frame, std::move(job), timing_.DelayMs(position));
}

void FrameSink::Finish() {
  while (std::optional<Appended> added = Take(true))
    Took(std::move(*added));
  HandFirst(added_ == 1);
}

void FrameSink::Took(Appended added) {
  const std::optional<std::uint16_t> delay = delays_.front();
  delays_.pop_front();
  FrameJob job;
  job.Bitmap = added.Encode;  // shares the pixels; nobody writes them any more
  Time(*added.Frame, std::move(job), delay);
}

void FrameSink::Time(TGIFFrame& frame, FrameJob job, std::optional<std::uint16_t> delay) {
  if (added_++ == 0) {
    first_ = &frame;
    firstJob_ = std::move(job);
    firstDelay_ = delay;
    return;
  }
  HandFirst(false);
  Hand(frame, std::move(job), delay);
}

void FrameSink::HandFirst(bool still) {
  if (first_ == nullptr)
    return;
  TGIFFrame& frame = *std::exchange(first_, nullptr);
  Hand(frame, std::exchange(firstJob_, FrameJob()),
       still && !timing_.TimesAStill() ? std::nullopt : firstDelay_);
}

void FrameSink::Hand(TGIFFrame& frame, FrameJob job, std::optional<std::uint16_t> delay) {
  if (delay)
    frame.SetAnimateInterval(*delay);
  if (encoder_)
    encoder_->Submit(frame, std::move(job));
}

void PlainSink::Put(TBitmap& captured) {
  if (colors_ < 256) {
    const std::unique_ptr<TMemoryStream> reduced = BitmapToMemory(captured, colors_);
    captured.LoadFromStream(*reduced);
  }
  appended_ = Appended{&image_.GetFrame(image_.AddFrame(captured)), captured};
}

std::optional<FrameSink::Appended> PlainSink::Take(bool) {
  return std::exchange(appended_, std::nullopt);
}

// One frame on its way through the quantised sink. The capturing thread makes it; a worker
// reduces it, the ordering thread settles what depends on the frames before, a worker (or the
// ordering thread, where the frame differences carry state) makes the part to write, and the
// capturing thread appends it.
struct QuantisedSink::Job {
  std::optional<TBitmap> Captured;  // shares the capture's pixels until settled in order
  std::optional<TBitmap> Before;    // the frame before's capture, until reduced
  IndexedFrame Reduced;
  FrameQuantizer::KeptPixels Kept;
  // The frame as it is written once settled in order, and with frame differences that frame
  // before it, which the difference is taken from.
  std::shared_ptr<IndexedFrame> Final;
  std::shared_ptr<const IndexedFrame> Previous;
  // The part to write, and with frame differences where it goes.
  TBitmap Part;
  std::optional<FrameChange> Change;
  std::exception_ptr Error;
  // Under the sink's mutex.
  bool IsReduced = false;
  bool Settled = false;
};

QuantisedSink::QuantisedSink(TGIFImage& image,
                             FrameTiming& timing,
                             FrameEncoder* encoder,
                             FrameQuantizer& quantizer,
                             const TRunOptions& options,
                             int threads,
                             std::size_t frameBytes)
    : FrameSink(image, timing, encoder),
      quantizer_(quantizer),
      lossy_(options.Lossy),
      apart_(quantizer.ReducesApart()),
      keepsStill_(options.Dither == DitherKind::Diffusion || options.Dither == DitherKind::Smooth),
      depth_(Depth(threads, frameBytes)) {
  SmoothDither smooth;
  smooth.Strength = options.DitherStrength;
  quantizer.SetSmoothDither(smooth);
  if (options.Optimize) {
    differ_ = std::make_unique<FrameDiffer>();
    differ_->SetStillness(options.Stillness);
    differ_->SetLossy(options.Lossy);
  }
  exactDiffer_ = differ_ && differ_->Exact() && quantizer.Palette() != PaletteKind::Changes;
  // Fewer threads than asked for when the system gives no more: with no worker, the
  // ordering thread does all; with no ordering thread either, the capturing thread, as
  // frames come.
  const std::size_t workers = std::min<std::size_t>(std::max(threads, 1), depth_);
  try {
    if (apart_) {
      for (std::size_t i = 0; i < workers; ++i)
        workerQuantizers_.push_back(quantizer.Worker());
    }
    for (std::size_t i = 0; i < workers; ++i) {
      FrameQuantizer* q = apart_ ? workerQuantizers_[i].get() : nullptr;
      threads_.emplace_back([this, q] { Worker(q); });
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  workers_ = threads_.size();
  apart_ = apart_ && workers_ > 0;
  try {
    threads_.emplace_back([this] { Order(); });
    ordering_ = true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (!ordering_) {
    Stop();
    workers_ = 0;
    apart_ = false;
  }
}

QuantisedSink::~QuantisedSink() {
  Stop();
}

void QuantisedSink::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_)
    t.join();
  threads_.clear();
}

std::size_t QuantisedSink::Depth(int threads, std::size_t frameBytes) {
  const std::size_t most = static_cast<std::size_t>(std::max(threads, 1)) + 2;
  const std::size_t fit = frameBytes > 0 ? kReduceBudgetBytes / frameBytes : most;
  return std::clamp<std::size_t>(fit, 3, std::max<std::size_t>(most, 3));
}

void QuantisedSink::Put(TBitmap& captured) {
  auto work = std::make_shared<Job>();
  work->Captured.emplace(captured);
  if (apart_ && keepsStill_) {
    if (lastCaptured_)
      work->Before.emplace(*lastCaptured_);
    lastCaptured_.emplace(captured);
  }
  if (!ordering_) {
    if (InOrder(*work))
      MakePart(*work, lab_);
    work->Captured.reset();
    work->Settled = true;
    order_.push_back(std::move(work));
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    work->IsReduced = !apart_;
    order_.push_back(work);
    toSettle_.push_back(work);
    if (apart_)
      toReduce_.push_back(std::move(work));
  }
  changed_.notify_all();
}

std::optional<FrameSink::Appended> QuantisedSink::Take(bool finishing) {
  std::shared_ptr<Job> work;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (order_.empty())
      return std::nullopt;
    // A frame is appended a fixed number of frames after it was put, not as soon as it is
    // ready: what the run has encoded after each capture (which a try within a budget of
    // bytes stops by) then does not depend on how fast the threads went.
    if (!finishing && order_.size() < depth_)
      return std::nullopt;
    changed_.wait(lock, [&] { return order_.front()->Settled; });
    work = std::move(order_.front());
    order_.pop_front();
  }
  if (work->Error)
    std::rethrow_exception(work->Error);
  TGIFFrame& frame = work->Change ? AppendChange(image_, *work->Change, work->Part)
                                  : image_.GetFrame(image_.AddFrame(work->Part));
  return Appended{&frame, work->Part};
}

void QuantisedSink::Worker(FrameQuantizer* quantizer) {
  std::optional<OkLabCache> lab;  // for lossy parts, made at the first
  for (;;) {
    std::shared_ptr<Job> work;
    bool reduce = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !toMakePart_.empty() || !toReduce_.empty(); });
      if (stopping_)
        return;
      // The oldest frames first: a part made lets the capturing thread go on.
      std::deque<std::shared_ptr<Job>>& from = !toMakePart_.empty() ? toMakePart_ : toReduce_;
      reduce = &from == &toReduce_;
      work = std::move(from.front());
      from.pop_front();
    }
    if (reduce) {
      try {
        work->Reduced = quantizer->QuantizeAlone(
            *work->Captured, work->Before ? &*work->Before : nullptr, work->Kept);
      } catch (...) {
        work->Error = std::current_exception();
      }
      work->Before.reset();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        work->IsReduced = true;
      }
    } else {
      try {
        MakePart(*work, lab);
      } catch (...) {
        work->Error = std::current_exception();
      }
      work->Captured.reset();
      const std::lock_guard<std::mutex> lock(mutex_);
      work->Settled = true;
    }
    changed_.notify_all();
  }
}

void QuantisedSink::Order() {
  // Once a frame has failed, the ones after it cannot be settled: each needs the frames
  // before. The run ends at the first failure, which the capturing thread raises.
  std::exception_ptr failed;
  for (;;) {
    std::shared_ptr<Job> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(
          lock, [&] { return stopping_ || (!toSettle_.empty() && toSettle_.front()->IsReduced); });
      if (stopping_)
        return;
      work = std::move(toSettle_.front());
      toSettle_.pop_front();
    }
    bool makePart = false;
    if (failed) {
      work->Error = failed;
    } else if (!work->Error) {
      try {
        makePart = InOrder(*work);
      } catch (...) {
        work->Error = std::current_exception();
      }
    }
    failed = work->Error;
    if (makePart && workers_ == 0) {
      try {
        MakePart(*work, lab_);
      } catch (...) {
        work->Error = std::current_exception();
      }
      makePart = false;
    }
    if (!makePart)
      work->Captured.reset();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (makePart)
        toMakePart_.push_back(std::move(work));
      else
        work->Settled = true;
    }
    changed_.notify_all();
  }
}

bool QuantisedSink::InOrder(Job& work) {
  IndexedFrame& reduced = work.Reduced;
  const bool fixedPalette = quantizer_.Palette() == PaletteKind::Film;
  if (apart_) {
    quantizer_.Keep(reduced, work.Kept);
    work.Kept = FrameQuantizer::KeptPixels();
  } else if (!differ_ || exactDiffer_) {
    reduced = quantizer_.Quantize(*work.Captured);
  }
  if (!differ_ || exactDiffer_) {
    // The rest is the frame's alone (and the frame before's, which is settled by now).
    work.Final = std::make_shared<IndexedFrame>(std::move(reduced));
    reduced = IndexedFrame();
    if (differ_) {
      work.Previous = std::move(lastFinal_);
      lastFinal_ = work.Final;
    }
    return true;
  }
  // The film picture tells still pixels from changed ones; frames not reduced yet are reduced
  // by the differ, which may choose what of them the palette is made from.
  FrameChange change;
  if (apart_) {
    const PixelView film = ViewOf(*work.Captured);
    change = differ_->Next(reduced, fixedPalette, &film);
  } else {
    change = differ_->Next(quantizer_, *work.Captured, fixedPalette);
  }
  reduced = IndexedFrame();
  TakeChange(work, std::move(change));
  return false;
}

void QuantisedSink::MakePart(Job& work, std::optional<OkLabCache>& lab) {
  IndexedFrame& frame = *work.Final;
  if (differ_) {
    FrameChange change =
        FrameDiffer::Between(work.Previous.get(), frame, quantizer_.Palette() == PaletteKind::Film);
    work.Previous.reset();
    work.Final.reset();
    TakeChange(work, std::move(change));
    return;
  }
  if (lossy_ > 0) {
    if (!lab)
      lab.emplace();
    frame.Indices = LossyPart(frame, ViewOf(*work.Captured), 0, 0, lossy_, -1, *lab);
  }
  work.Part = IndexedBitmap(frame, 0, 0, frame.Width, frame.Height);
  work.Final.reset();
}

void QuantisedSink::TakeChange(Job& work, FrameChange change) {
  work.Part = IndexedBitmap(change.Picture, 0, 0, change.Picture.Width, change.Picture.Height);
  // Where the part goes and its transparent entry are all the image needs of it now.
  change.Picture.Indices = std::vector<std::uint8_t>();
  work.Change = std::move(change);
}

bool NeedsQuantisedSink(const TRunOptions& options) {
  return options.Palette != PaletteKind::Popularity || options.Dither != DitherKind::None ||
         options.Optimize || options.Lossy > 0;
}

}  // namespace kelvane
