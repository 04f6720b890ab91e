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
#include "color/QualityTable.h"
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
  Rect film;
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

  player_.SetTimeFormat(PlayerTimeFormat::Milliseconds);
  settings_.FilmLengthMs = clampToInt32(player_.Length());
  player_.SetTimeFormat(PlayerTimeFormat::Frames);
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

BudgetFit TConversionRoad::ConvertWithin(const TRunOptions& options,
                                         TStream* output,
                                         const QualitySetter& atQuality) {
  BudgetFit fit;
  if (!filmLoaded_ || running_)
    return fit;
  fit.Ran = true;
  ConversionSettings& s = settings_;
  const std::uint64_t budget = options.MaxBytes;
  const std::int32_t width = s.GifWidth;
  const std::int32_t height = s.GifHeight;
  stopAsked_ = false;
  // The tries change the GIF size and the budget stop; both go back however the search ends.
  struct PutBack {
    ConversionSettings& s;
    std::int32_t width, height;
    BudgetStop& stop;
    ~PutBack() {
      s.GifWidth = width;
      s.GifHeight = height;
      stop = {};
    }
  } putBack{s, width, height, budgetStop_};

  // The best try so far: with an output its bytes, else its image, with what the road said
  // of it and the frames it took.
  bool have = false;
  TMemoryStream bestBytes;
  std::unique_ptr<TGIFImage> bestImage;
  std::string bestStatus;
  std::vector<std::int64_t> bestPositions;
  std::int32_t bestCount = 0;
  bool scaling = false;
  std::uint64_t smallestWhole = 0;  // what the smallest try was coming to

  // One try: the GIF at a quality and size; its bytes, or for a try stopped past the budget
  // what it was coming to.
  const auto attempt = [&](double quality, std::int32_t w, std::int32_t h) -> std::uint64_t {
    if (OnSizeTry)
      OnSizeTry(static_cast<int>(fit.Tries.size()) + 1, options.ScaleToFit ? 6 : 3, quality);
    TRunOptions run = options;
    atQuality(run, quality);
    s.GifWidth = w;
    s.GifHeight = h;
    budgetStop_ = {};
    budgetStop_.Above = budget;
    TMemoryStream gif;
    Run(run, output ? &gif : nullptr);
    const BudgetStop stop = budgetStop_;
    budgetStop_ = {};
    const std::uint64_t bytes =
        stop.Stopped ? stop.Projected
                     : (output ? static_cast<std::uint64_t>(gif.Size()) : GifBytesSoFar());
    fit.Tries.push_back({quality, w, h, bytes, stop.Stopped});
    const std::uint64_t known = stop.Stopped ? stop.SoFar : bytes;
    // Smallest by what the whole comes to: a try stopped early has written less than a
    // smaller one that ran to the end.
    if (fit.SmallestBytes == 0 || bytes < smallestWhole) {
      fit.SmallestQuality = quality;
      fit.SmallestBytes = known;
      fit.SmallestWidth = w;
      fit.SmallestHeight = h;
      fit.SmallestStopped = stop.Stopped;
      fit.SmallestPercent = stop.Percent;
      smallestWhole = bytes;
    }
    // Of the full size, the highest quality within the budget; scaled, the largest size.
    const bool better =
        !stop.Stopped && bytes <= budget &&
        (!have || (scaling ? std::int64_t{w} * h > std::int64_t{fit.Width} * fit.Height
                           : quality > fit.Quality));
    if (better) {
      have = true;
      fit.Quality = quality;
      fit.Bytes = bytes;
      fit.Width = w;
      fit.Height = h;
      fit.Scaled = scaling;
      bestStatus = statusText_;
      bestPositions = capturedPositions_;
      bestCount = s.CapturedCount;
      if (output)
        bestBytes = std::move(gif);
      else
        bestImage = std::move(gifImage_);
    }
    return stop.Stopped ? std::max(bytes, budget + 1) : bytes;
  };

  FitQuality(budget, [&](double quality) -> std::uint64_t {
    // A run stopped by the user ends the search: its frames stand for the film.
    if (stopAsked_)
      return budget + 1;
    return attempt(quality, width, height);
  });
  if (!have && options.ScaleToFit && !stopAsked_ && !fit.Tries.empty()) {
    // No quality fits the full size: the lowest quality tried, the smallest by the table
    // (what stopped runs were coming to is only projected), at the largest size that fits.
    scaling = true;
    const BudgetTry lowest = *std::min_element(
        fit.Tries.begin(), fit.Tries.end(),
        [](const BudgetTry& a, const BudgetTry& b) { return a.Quality < b.Quality; });
    const double quality = lowest.Quality;
    const SideTry full{std::max(width, height), lowest.Bytes, lowest.Stopped};
    const std::uint64_t fixed = FixedGifBytes(CaptureCount(s.FromFrame, RangeEnd(s), s.FrameStep));
    FitSide(budget, fixed, full, [&](std::int32_t side) -> SideTry {
      if (stopAsked_)
        return {side, budget + 1, true};
      std::int32_t w = 0, h = 0;
      ScaledSize(width, height, side, w, h);
      const std::uint64_t bytes = attempt(quality, w, h);
      return {side, bytes, fit.Tries.back().Stopped};
    });
  }

  fit.Fits = have;
  if (!have) {
    gifImage_.reset();
    gifReady_ = false;
    ForgetGifBytes();
    capturedPositions_.clear();
    s.CapturedCount = 0;
    return fit;
  }
  capturedPositions_ = std::move(bestPositions);
  s.CapturedCount = bestCount;
  if (output) {
    output->WriteBuffer(bestBytes.Memory(), bestBytes.Size());
  } else {
    gifImage_ = std::move(bestImage);
    gifReady_ = true;
    runEnded_ = true;
    finalBytes_ = fit.Bytes;
  }
  SetStatus(bestStatus);
  return fit;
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
  std::optional<GIFStreamWriter> writer;
  if (output) {
    counted.emplace(output);
    writer.emplace(image, *counted);
  }

  DecodeAheadOfTheRun(surface_, restore);
  std::unique_ptr<FrameQuantizer> quantizer;
  if (NeedsQuantisedSink(options)) {
    quantizer = std::make_unique<FrameQuantizer>(options.Palette, options.Dither, s.GifColors);
    if (options.Palette == PaletteKind::Film) {
      quantizer->SetFollowDrift(options.FollowDrift);
      SampleFilmPalette(player_, surface_, plan, restore, *quantizer);
      image.ShareGlobalColors = quantizer->Palette() == PaletteKind::Film;
    }
  }

  Report(0);
  s.CapturedCount = 0;
  capturedPositions_.clear();

  // At 256 colours the plain sink does nothing to a frame before the encoder reduces it: where
  // each frame is the film's whole picture at its own size, it goes to the encoder as the
  // decoder's own picture, and the worker that encodes it draws it. The capturing thread then
  // only decodes, and a frame that waits costs the decoder's planes. Only where the run writes
  // as it goes: such a frame holds no bitmap until it is encoded, and a run that keeps its
  // image keeps every frame it took as a picture, however the run ends.
  const bool pictures =
      writer && !quantizer && s.GifColors >= 256 && TakesWholePictures(player_, surface_, plan);
  std::unique_ptr<FrameEncoder> encoder;
  if (options.EncodeWhileCapturing || writer) {
    // What a film picture holds while it waits: the one shown now is of the film's kind.
    const std::size_t pictureBytes =
        pictures ? std::max<std::size_t>(player_.TakeFramePicture().Bytes(), 1) : 0;
    encoder = std::make_unique<FrameEncoder>(plan.Threads, plan.FrameBytes, pictureBytes,
                                             writer ? &*writer : nullptr,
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
                     (encoder ? encoder->InFlight() : 0) + sink->HeldCaptures() + 1, pictures);

  while (source.Next()) {
    ++s.CapturedCount;
    capturedPositions_.push_back(source.Position());
    if (pictures) {
      sink->AddPicture(source.TakePicture(), source.Position());
    } else {
      sink->Add(source.Take(), source.Position());
    }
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
  source.Finish();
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
  if (running_) {
    stopRequested_ = true;
    stopAsked_ = true;
  }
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
  // A try past the budget is of no use but for its size: it stops once the frames written pass
  // the budget, and says what the whole was coming to. (A projection from the first frames
  // alone would mislead: the first frame is written whole and the others often take a
  // fraction of it.) Frames are counted here in film order, so the frame that passes it, and
  // with it every figure of the stop, is the same whatever the number of encoders and however
  // far the captures ran ahead; the last frame passing it is a whole run over the budget,
  // whose exact size says more than a projection.
  if (budgetStop_.Above > 0 && !budgetStop_.Stopped && framesCounted_ < plannedFrames_ &&
      GifBytesSoFar() > budgetStop_.Above) {
    budgetStop_.Stopped = true;
    budgetStop_.Projected = ProjectedGifBytes();
    budgetStop_.SoFar = GifBytesSoFar();
    budgetStop_.Percent = RunPercent(framesCounted_, plannedFrames_);
    stopRequested_ = true;
  }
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
