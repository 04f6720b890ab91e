#include "app/road/FrameSink.h"

#include <utility>

#include "color/BitmapStream.h"
#include "color/OkLab.h"
#include "lzw/LzwEncoder.h"

namespace kelvane {

void FrameSink::Add(TBitmap& captured, std::int64_t position) {
  TBitmap part;
  const Appended added = Append(captured, part);
  TFrameJob job;
  job.Bitmap = *added.Encode;  // shares the pixels; nobody writes them any more
  Time(*added.Frame, std::move(job), position);
}

void FrameSink::AddPicture(const TDecodedPicture& picture, std::int64_t position) {
  TGIFFrame& frame = image_.GetFrame(image_.AddFrame(TBitmap()));
  TFrameJob job;
  job.Draw = [picture](TBitmap& into) {
    // Every pixel is drawn: what the bitmap held before need not be kept or cleared.
    into.SetSizeForOverwrite(picture.Width(), picture.Height());
    picture.ConvertInto(into);
  };
  Time(frame, std::move(job), position);
}

void FrameSink::Time(TGIFFrame& frame, TFrameJob job, std::int64_t position) {
  const std::optional<std::uint16_t> delay = timing_.DelayMs(position);
  if (added_++ == 0) {
    first_ = &frame;
    firstJob_ = std::move(job);
    firstDelay_ = delay;
    return;
  }
  HandFirst(false);
  Hand(frame, std::move(job), delay);
}

void FrameSink::Finish() {
  HandFirst(added_ == 1);
}

void FrameSink::HandFirst(bool still) {
  if (first_ == nullptr)
    return;
  TGIFFrame& frame = *std::exchange(first_, nullptr);
  Hand(frame, std::exchange(firstJob_, TFrameJob()),
       still && !timing_.TimesAStill() ? std::nullopt : firstDelay_);
}

void FrameSink::Hand(TGIFFrame& frame, TFrameJob job, std::optional<std::uint16_t> delay) {
  if (delay)
    frame.SetAnimateInterval(*delay);
  if (encoder_)
    encoder_->Submit(frame, std::move(job));
}

FrameSink::Appended PlainSink::Append(TBitmap& captured, TBitmap&) {
  if (colors_ < 256) {
    const std::unique_ptr<TMemoryStream> reduced = BitmapToMemory(captured, colors_);
    captured.LoadFromStream(*reduced);
  }
  return {&image_.GetFrame(image_.AddFrame(captured)), &captured};
}

QuantisedSink::QuantisedSink(TGIFImage& image,
                             FrameTiming& timing,
                             FrameEncoder* encoder,
                             TFrameQuantizer& quantizer,
                             const TRunOptions& options)
    : FrameSink(image, timing, encoder), quantizer_(quantizer), lossy_(options.Lossy) {
  TSmoothDither smooth;
  smooth.Strength = options.DitherStrength;
  quantizer.SetSmoothDither(smooth);
  if (options.Optimize) {
    differ_ = std::make_unique<TFrameDiffer>();
    differ_->SetStillness(options.Stillness);
    differ_->SetLossy(options.Lossy);
  }
}

FrameSink::Appended QuantisedSink::Append(TBitmap& captured, TBitmap& part) {
  if (!differ_) {
    TIndexedFrame reduced = quantizer_.Quantize(captured);
    if (lossy_ > 0)
      reduced.Indices = LossyPart(reduced, ViewOf(captured), 0, 0, lossy_, -1, lab_);
    part = IndexedBitmap(reduced, 0, 0, reduced.Width, reduced.Height);
    return {&image_.GetFrame(image_.AddFrame(part)), &part};
  }
  // The film picture tells still pixels from changed ones.
  const TFrameChange change =
      differ_->Next(quantizer_, captured, quantizer_.Palette() == TPaletteKind::Film);
  part = IndexedBitmap(change.Picture, 0, 0, change.Picture.Width, change.Picture.Height);
  return {&AppendChange(image_, change, part), &part};
}

bool NeedsQuantisedSink(const TRunOptions& options) {
  return options.Palette != TPaletteKind::Popularity || options.Dither != TDitherKind::None ||
         options.Optimize || options.Lossy > 0;
}

}  // namespace kelvane
