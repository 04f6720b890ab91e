#include "app/road/ConversionRoad.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <optional>

#include "app/road/CountingStream.h"
#include "app/road/FrameEncoder.h"
#include "app/road/FrameSink.h"
#include "app/road/FrameSource.h"
#include "app/road/RunRestore.h"
#include "color/FrameQuantizer.h"
#include "gif/GIFWriter.h"
#include "media/FilmFile.h"
#include "media/FrameBuffer.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"
#include "platform/UsableCores.h"

namespace kelvane {

namespace {

void processMessages() {
  if (auto* pump = Services().MessagePump)
    pump->ProcessMessages();
}

std::int32_t clampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

TConversionRoad::TConversionRoad(ConversionSettings& settings) : settings_(settings) {}

TConversionRoad::~TConversionRoad() {
  // The player must not draw into the surface while both are being torn down.
  player_.SetDisplay(nullptr);
}

void TConversionRoad::SetStatus(std::string text) {
  statusText_ = std::move(text);
  if (OnStatus)
    OnStatus(statusText_);
}

void TConversionRoad::Report(int percent) {
  if (OnProgress)
    OnProgress(percent);
}

void TConversionRoad::OpenFilm(const std::string& path) {
  if (running_)
    return;
  LoadFilm(path, false);
}

void TConversionRoad::ClearFilm() {
  if (running_ || !filmLoaded_)
    return;
  LoadFilm(filmPath_, true);
}

void TConversionRoad::LoadFilm(const std::string& path, bool keepFrameBitmap) {
  Report(0);
  gifReady_ = false;
  gifImage_.reset();
  ForgetGifBytes();
  capturedPositions_.clear();

  player_.FileName = path;
  // Frame threads let the decoder work on several frames at once, at the price of more work
  // in all. That pays where cores would otherwise wait; on two cores or fewer the encoders
  // keep every core busy, and slice threads, which add no work, are the cheaper way.
  player_.DecoderThreads = UsableCores() <= 2 ? kDecoderSliceThreads : 0;
  player_.OnOpenProgress = OnOpenProgress;
  TRect film;
  try {
    player_.Open();
    film = player_.DisplayRect();
    if (!player_.HasVideo() || film.Right <= 0 || film.Bottom <= 0) {
      // Nothing of the rest can work without a picture; say so rather than convert blank
      // frames.
      player_.Close();
      throw EMediaError("Cannot use film " + PrintableName(FilmTitleName(path)) +
                        ": it holds no video picture");
    }
  } catch (...) {
    // The earlier film was closed by the open: the status must not go on naming it, and the
    // refused file is not the film a later Clear would open again.
    SetStatus("No Film");
    throw;
  }
  filmPath_ = path;
  settings_.FilmRect = film;

  // The video surface is the video window's client area, sized to the picture.
  surface_.SetPixelFormat(pfDevice);
  surface_.SetSize(film.Right, film.Bottom);
  player_.SetDisplay(&surface_);

  if (!keepFrameBitmap || !frameBitmap_)
    frameBitmap_ = std::make_unique<TBitmap>();
  frameBitmap_->SetWidth(film.Right);
  frameBitmap_->SetHeight(film.Bottom);
  frameBitmap_->Canvas().Brush.Color = clWhite;
  frameBitmap_->Canvas().Brush.Style = bsSolid;
  frameBitmap_->Canvas().FillRect(film);

  filmLoaded_ = true;

  player_.SetTimeFormat(tfMilliseconds);
  settings_.FilmLengthMs = clampToInt32(player_.Length());
  player_.SetTimeFormat(tfFrames);
  settings_.FilmFrames = clampToInt32(player_.Length());

  SetStatus(FilmStatusText(film.Right, film.Bottom, settings_.FilmFrames));
  ResetSettingsForFilm(settings_);

  player_.SetFrames(1);
  player_.Step();
}

bool TConversionRoad::Convert(const TRunOptions& options, TStream* output) {
  if (!filmLoaded_ || running_)
    return false;
  Run(options, output);
  return true;
}

// A run is four pieces: the plan (what to take, checked before anything changes), the frame
// source (the film's pictures at the GIF's size), the frame sink (reduced, timed, appended and
// encoded) and the finish (the last frames encoded and written, the status). What the run
// changes outside itself is put back by one RunRestore, however the run ends.
void TConversionRoad::Run(const TRunOptions& options, TStream* output) {
  ConversionSettings& s = settings_;
  const RunPlan plan = PlanRun(s, options);

  RunRestore restore(running_, player_);
  stopRequested_ = false;
  gifImage_ = std::make_unique<TGIFImage>();
  TGIFImage& image = *gifImage_;
  image.EncodeThreads = plan.Threads;
  if (options.Looping) {
    image.SetLooping(true);
    image.SetRepeatCount(options.RepeatCount);
  }
  StartCountingGifBytes(plan, options);
  std::optional<CountingStream> counted;
  std::optional<TGIFStreamWriter> writer;
  if (output) {
    counted.emplace(output);
    writer.emplace(image, *counted);
  }

  DecodeAheadOfTheRun(surface_, restore);
  std::unique_ptr<TFrameQuantizer> quantizer;
  if (NeedsQuantisedSink(options)) {
    quantizer = std::make_unique<TFrameQuantizer>(options.Palette, options.Dither, s.GifColors);
    if (options.Palette == TPaletteKind::Film) {
      SampleFilmPalette(player_, surface_, plan, restore, *quantizer);
      image.ShareGlobalColors = true;
    }
  }

  Report(0);
  s.CapturedCount = 0;
  capturedPositions_.clear();

  std::unique_ptr<FrameEncoder> encoder;
  if (options.EncodeWhileCapturing || writer) {
    encoder =
        std::make_unique<FrameEncoder>(plan.Threads, plan.FrameBytes, writer ? &*writer : nullptr,
                                       [this](TGIFFrame& frame) { CountGifBytes(frame); });
  }
  FrameTiming timing(options, player_, plan.From, plan.Step);
  std::unique_ptr<FrameSink> sink;
  if (quantizer) {
    sink = std::make_unique<QuantisedSink>(image, timing, encoder.get(), *quantizer, options,
                                           plan.Threads, plan.FrameBytes);
  } else {
    sink = std::make_unique<PlainSink>(image, timing, encoder.get(), s.GifColors);
  }
  // The frames with the encoders and the sink hold a capture each, and one more is drawn
  // into. Declared after the restore, the captures are gone before the player draws into the
  // surface again.
  FrameSource source(player_, surface_, *frameBitmap_, s, plan, restore,
                     (encoder ? encoder->InFlight() : 0) + sink->HeldCaptures() + 1);

  while (source.Next()) {
    ++s.CapturedCount;
    capturedPositions_.push_back(source.Position());
    sink->Add(source.Take(), source.Position());
    processMessages();
    Report(RunPercent(s.CapturedCount, plan.Planned));
    if (stopRequested_)
      break;
  }

  // The finish. The workers, their buffers and the spare captures go before the player draws
  // into the surface again, which takes a picture's room of its own.
  sink->Finish();
  if (encoder)
    encoder->Finish();
  encoder.reset();
  source.DropSpares();
  if (writer) {
    writer->Finish();
    gifImage_.reset();
    finalBytes_ = counted->Count();
  }
  runEnded_ = true;

  Report(0);
  gifReady_ = !writer;
  SetStatus(GifStatusText(s.GifWidth, s.GifHeight, s.CapturedCount));
  processMessages();
  player_.Stop();
  if (OnRunFinished)
    OnRunFinished();
  restore.Restore();
}

void TConversionRoad::StopRun() {
  if (running_)
    stopRequested_ = true;
}

void TConversionRoad::DiscardGif() {
  if (running_)
    return;
  Report(0);
  gifReady_ = false;
  gifImage_.reset();
  ForgetGifBytes();
}

void TConversionRoad::ForgetGifBytes() {
  frameBytes_ = 0;
  framesCounted_ = 0;
  plannedFrames_ = 0;
  runEnded_ = false;
  finalBytes_.reset();
}

void TConversionRoad::StartCountingGifBytes(const RunPlan& plan, const TRunOptions& options) {
  ForgetGifBytes();
  plannedFrames_ = plan.Planned;
  // About what the head takes: the screen, a table of the run's colours and the loop; the
  // tail a byte.
  edgeBytes_ = 13 + 3 * static_cast<std::uint64_t>(std::clamp(settings_.GifColors, 2, 256)) +
               (options.Looping ? 19 : 0) + 1;
}

void TConversionRoad::CountGifBytes(TGIFFrame& frame) {
  // The frame's blocks as the GIF will hold them.
  CountingStream count;
  frame.UpdateExtensions();
  frame.WriteBlocks(count);
  frameBytes_ += count.Count();
  ++framesCounted_;
}

std::uint64_t TConversionRoad::GifBytesSoFar() const {
  if (finalBytes_)
    return *finalBytes_;
  if (runEnded_ && gifImage_) {
    // The exact size: the file Save writes is this stream. Frames not yet encoded are encoded
    // now, as Save would, and keep their compressed data for it.
    if (gifImage_->Count() == 0)
      return finalBytes_.emplace(0);
    gifImage_->EncodeFrames(false);
    CountingStream count;
    gifImage_->WriteEncoded(count);
    return finalBytes_.emplace(count.Count());
  }
  return framesCounted_ > 0 ? edgeBytes_ + frameBytes_ : 0;
}

std::uint64_t TConversionRoad::ProjectedGifBytes() const {
  if (!running_ || runEnded_)
    return GifBytesSoFar();
  if (framesCounted_ <= 0)
    return 0;
  const auto frames = static_cast<std::uint64_t>(std::max(plannedFrames_, framesCounted_));
  return edgeBytes_ + frameBytes_ / static_cast<std::uint64_t>(framesCounted_) * frames;
}

void TConversionRoad::FreeImages() {
  if (running_)
    return;
  gifImage_.reset();
  ForgetGifBytes();
  frameBitmap_.reset();
}

bool TConversionRoad::Save(const std::string& path) {
  if (!filmLoaded_ || !gifReady_ || !gifImage_)
    return false;
  processMessages();
  gifImage_->SaveToFile(path);
  return true;
}

}  // namespace kelvane
