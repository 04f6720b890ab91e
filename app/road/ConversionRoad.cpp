#include "app/road/ConversionRoad.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <optional>

#include "color/BitmapStream.h"
#include "color/FrameQuantizer.h"
#include "gif/FrameDifference.h"
#include "gif/FramePreparation.h"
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

// Threads for the run's pools: as asked, or the cores the process may use.
int RunThreads(const TRunOptions& options) {
  return std::min(options.Threads > 0 ? options.Threads : UsableCores(), kMostEncodeThreads);
}

// Passes what is written on to a stream (or nowhere) and counts the bytes.
class TCountingStream : public TStream {
 public:
  explicit TCountingStream(TStream* inner) : inner_(inner) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const std::int64_t written = inner_ ? inner_->Write(buffer, count) : count;
    if (written > 0)
      count_ += static_cast<std::uint64_t>(written);
    return written;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    if (inner_)
      return inner_->Seek(offset, origin);
    if (offset == 0 && origin == soCurrent)
      return static_cast<std::int64_t>(count_);
    throw EStreamError("A byte count cannot seek");
  }
  std::int64_t Size() override {
    return inner_ ? inner_->Size() : static_cast<std::int64_t>(count_);
  }
  std::uint64_t Count() const { return count_; }

 private:
  TStream* inner_;
  std::uint64_t count_ = 0;
};

// Resets a flag when the scope ends, however it ends.
struct FlagGuard {
  bool& flag;
  explicit FlagGuard(bool& f) : flag(f) { flag = true; }
  ~FlagGuard() { flag = false; }
};

// Pixels of captured frames that wait for the encoders while the next frame is captured. Each
// holds a capture bitmap (four bytes a pixel) until it is written, so the budget bounds the
// run's memory at any picture size; from 720p up it is one frame, which with the frame being
// captured still keeps two encoders busy; two frames of 720p in flight held 4 MB more.
constexpr std::size_t kInFlightBudgetBytes = std::size_t{4} << 20;

// Frames the decoder runs ahead of the capture, on a thread of its own: two, enough that the
// capture rarely waits for it, or one where two pictures of the film (at most four bytes a
// pixel) would pass this budget. Whichever thread is the slowest sets the pace; the frames
// ahead only even out the others' turns.
constexpr std::size_t kDecodeAheadBudgetBytes = std::size_t{8} << 20;

int DecodeAheadFrames(int width, int height) {
  const std::size_t pictureBytes = static_cast<std::size_t>(std::max(width, 0)) *
                                   static_cast<std::size_t>(std::max(height, 0)) * 4;
  return pictureBytes * 2 <= kDecodeAheadBudgetBytes ? 2 : 1;
}

// Reduces and compresses captured frames on worker threads while the capture goes on, and
// hands the results to the image in frame order on the capturing thread, which alone touches
// the model; with a stream writer, each frame is written then. Each frame is encoded by the
// same steps as a save would take, so the bytes are the same.
class FrameEncoder {
 public:
  // frameBytes: the size of one captured frame. The frames left with the workers while the
  // next is captured are held to a budget of bytes, so that a large GIF does not keep several
  // frames' pixels alive at once; one frame is always left, or a single worker would work.
  FrameEncoder(int threads,
               std::size_t frameBytes,
               TGIFStreamWriter* writer,
               std::function<void(TGIFFrame&)> encoded)
      // The run waits on the capturing thread and the decoder's; the workers have frames
      // queued and catch up whenever those wait. At equal priority they would take the
      // processors from the threads the run waits on, and leave cores idle later. The
      // capturing thread does not encode itself: its work buffers would come on top of the
      // workers'.
      : preparer_(std::max(1, threads), 10, false),
        writer_(writer),
        encoded_(std::move(encoded)),
        inFlight_(InFlightFrames(threads, frameBytes)) {}

  // The most frames that wait for the encoders once Submit returns.
  static std::size_t InFlightFrames(int threads, std::size_t frameBytes) {
    const std::size_t most = static_cast<std::size_t>(std::max(1, threads)) * 2;
    const std::size_t fit = frameBytes > 0 ? kInFlightBudgetBytes / frameBytes : most;
    return std::clamp<std::size_t>(fit, 1, most);
  }
  std::size_t InFlight() const { return inFlight_; }

  // The frame stays in its image until it is committed (and written).
  void Submit(TGIFFrame& frame, const TBitmap& bitmap) {
    TFrameJob job;
    job.Bitmap = bitmap;  // shares the pixels; nobody writes them any more
    preparer_.Submit(std::move(job));
    frames_.push_back(&frame);
    while (frames_.size() > inFlight_)
      CommitOldest();
  }

  void Finish() {
    while (!frames_.empty())
      CommitOldest();
  }

 private:
  void CommitOldest() {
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

  TFramePreparer preparer_;
  TGIFStreamWriter* writer_;
  std::function<void(TGIFFrame&)> encoded_;  // told of each frame once it is encoded
  std::size_t inFlight_;
  std::deque<TGIFFrame*> frames_;  // in the order submitted, as the preparer's jobs
};

// Frames a film palette is gathered from, spread evenly over the run.
constexpr std::int64_t kFilmPaletteSamples = 96;

// Steps through the run's range once before the capture, handing evenly spaced captures to
// quantizer, and builds its film palette: the first frame written must already know it. The
// player draws nowhere meanwhile, and only the sampled frames are converted.
void GatherFilmPalette(TMediaPlayer& player,
                       const TBitmap& surface,
                       const ConversionSettings& s,
                       std::int32_t toFrame,
                       TFrameQuantizer& quantizer) {
  const std::int64_t planned = CaptureCount(s.FromFrame, toFrame, s.FrameStep);
  const std::int64_t samples = std::min(planned, kFilmPaletteSamples);
  TBitmap* display = player.Display();
  struct Restore {
    TMediaPlayer& player;
    TBitmap* display;
    ~Restore() { player.SetDisplay(display); }
  } restore{player, display};
  player.SetDisplay(nullptr);
  player.Rewind();
  player.SetTimeFormat(tfFrames);
  player.SetPosition(s.FromFrame);
  TBitmap picture(surface.Width(), surface.Height(), pfDevice);
  TBitmap capture(s.GifWidth, s.GifHeight, pfDevice);
  const auto sample = [&] {
    player.DrawFrameInto(picture);
    StretchBlt(capture, Rect(0, 0, s.GifWidth, s.GifHeight), picture, s.CaptureRect);
    quantizer.AddSample(capture);
  };
  // A film that ends early has no more frames to sample.
  const auto shows = [&](std::int64_t capture) {
    return player.Position() >= s.FromFrame + capture * s.FrameStep;
  };
  // The run takes the frames at FromFrame, FromFrame + FrameStep, ...; the film shows the
  // first of them now. Every frame on the way is decoded anyway; while the film has few
  // colours, each of them is sampled too.
  std::int64_t at = 0;
  bool sampledAt = false;
  for (std::int64_t j = 0; j < samples; ++j) {
    const std::int64_t k = (2 * j + 1) * planned / (2 * samples);
    if (k > at && quantizer.FewColoursSoFar()) {
      if (!sampledAt && shows(at))
        sample();
      player.SetFrames(s.FrameStep);
      while (at < k) {
        player.Step();
        ++at;
        if (at < k && shows(at))
          sample();
      }
    } else if (k > at) {
      player.SetFrames(static_cast<int>(
          std::min<std::int64_t>((k - at) * s.FrameStep, std::numeric_limits<int>::max())));
      player.Step();
      at = k;
    }
    if (!shows(k))
      break;
    sample();
    sampledAt = true;
  }
  quantizer.FinishSamples();
}

// Reduces a captured frame with the run's palette and dither, cuts it to what changed when
// frames are optimised, and appends it. Returns the new frame's index and, in part, the
// bitmap the frame holds.
int AddReducedFrame(TGIFImage& image,
                    TFrameQuantizer& quantizer,
                    TFrameDiffer* differ,
                    const TBitmap& captured,
                    TBitmap& part) {
  const TIndexedFrame reduced = quantizer.Quantize(captured);
  if (!differ) {
    part = IndexedBitmap(reduced, 0, 0, reduced.Width, reduced.Height);
    return image.AddFrame(part);
  }
  const TFrameChange change = differ->Next(reduced, quantizer.Palette() == TPaletteKind::Film);
  part = IndexedBitmap(change.Picture, 0, 0, change.Picture.Width, change.Picture.Height);
  const int index = image.AddFrame(part);
  TGIFFrame& frame = image.GetFrame(index);
  frame.SetTopLeft(TPoint{change.Left, change.Top});
  frame.SetDisposalMethod(dmLeave);
  if (change.TransparentIndex >= 0) {
    const TRGBQuad& c = change.Picture.Palette[static_cast<std::size_t>(change.TransparentIndex)];
    frame.SetTransparentColor(
        static_cast<TColor>(c.rgbRed | (c.rgbGreen << 8) | (c.rgbBlue << 16)));
  }
  return index;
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

  filmPath_ = path;
  player_.FileName = path;
  // Frame threads let the decoder work on several frames at once, at the price of more work
  // in all. That pays where cores would otherwise wait; on two cores or fewer the encoders
  // keep every core busy, and slice threads, which add no work, are the cheaper way.
  player_.DecoderThreads = UsableCores() <= 2 ? kDecoderSliceThreads : 0;
  player_.OnOpenProgress = OnOpenProgress;
  player_.Open();
  const TRect film = player_.DisplayRect();
  if (!player_.HasVideo() || film.Right <= 0 || film.Bottom <= 0) {
    // Nothing of the rest can work without a picture; say so rather than convert blank
    // frames. The earlier film is already closed by the open above.
    player_.Close();
    throw EMediaError("Cannot use film " + PrintableName(FilmTitleName(path)) +
                      ": it holds no video picture");
  }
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

void TConversionRoad::Run(const TRunOptions& options, TStream* output) {
  ConversionSettings& s = settings_;
  const TRect capture = s.CaptureRect;
  // The range ends with the film, as the options dialog bounds it: past the end the film
  // would only show its last frame again and again.
  const std::int32_t toFrame = std::min(s.ToFrame, s.FilmFrames);
  if (options.RefuseEmptyRange && s.FromFrame >= s.FilmFrames) {
    throw EInvalidGraphicOperation("No frame to take: the range starts at frame " +
                                   std::to_string(s.FromFrame) + ", after the film's last frame (" +
                                   std::to_string(s.FilmFrames - 1) + "); no GIF was written");
  }
  if (options.RefuseEmptyRange && toFrame <= s.FromFrame) {
    throw EInvalidGraphicOperation("No frame to take: the range " + std::to_string(s.FromFrame) +
                                   " to " + std::to_string(toFrame) + " is empty (the film has " +
                                   std::to_string(s.FilmFrames) + " frames); no GIF was written");
  }
  if (s.GifWidth <= 0 || s.GifHeight <= 0) {
    throw EInvalidGraphicOperation("The GIF size " + std::to_string(s.GifWidth) + " x " +
                                   std::to_string(s.GifHeight) +
                                   " has no pixels; choose a width and height of at least 1");
  }
  if (s.GifWidth > 65535 || s.GifHeight > 65535) {
    throw EInvalidGraphicOperation("The GIF size " + std::to_string(s.GifWidth) + " x " +
                                   std::to_string(s.GifHeight) +
                                   " is larger than a GIF can be (65535 x 65535)");
  }
  // Edges far apart are measured in 64 bits: their distance may not fit the 32 bits that the
  // copy works in. No picture is wider or higher than 65535 pixels, and a scaled copy of a
  // rectangle of billions of pixels, almost all of them outside the picture, would run for
  // hours.
  const std::int64_t captureWidth = std::int64_t{capture.Right} - capture.Left;
  const std::int64_t captureHeight = std::int64_t{capture.Bottom} - capture.Top;
  if (captureWidth > 65535 || captureHeight > 65535) {
    throw EInvalidGraphicOperation(
        "The capture rectangle " + std::to_string(capture.Left) + ", " +
        std::to_string(capture.Top) + ", " + std::to_string(capture.Right) + ", " +
        std::to_string(capture.Bottom) + " is too large to copy (at most 65535 pixels a side)");
  }
  if (captureWidth <= 0 || captureHeight <= 0) {
    throw EInvalidGraphicOperation(
        "The capture rectangle has no area; its right edge must lie right of its left edge and "
        "its bottom below its top");
  }
  if (s.FrameStep < 1) {
    throw EInvalidGraphicOperation("The frame step must be at least 1");
  }
  if (s.FromFrame < 0) {
    throw EInvalidGraphicOperation("The first frame to take, " + std::to_string(s.FromFrame) +
                                   ", lies before the film's start (frame 0)");
  }

  FlagGuard running(running_);
  stopRequested_ = false;
  gifImage_ = std::make_unique<TGIFImage>();
  TGIFImage* image = gifImage_.get();
  const int threads = RunThreads(options);
  image->EncodeThreads = threads;
  if (options.Looping) {
    image->SetLooping(true);
    image->SetRepeatCount(options.RepeatCount);
  }
  ForgetGifBytes();
  // About what the head takes: the screen, a table of the run's colours and the loop; the
  // tail a byte.
  edgeBytes_ = 13 + 3 * static_cast<std::uint64_t>(std::clamp(s.GifColors, 2, 256)) +
               (options.Looping ? 19 : 0) + 1;
  std::optional<TCountingStream> counted;
  std::optional<TGIFStreamWriter> writer;
  if (output) {
    counted.emplace(output);
    writer.emplace(*image, *counted);
  }

  // The decoder runs ahead of the capture on a thread of its own, on every film: decoding and
  // everything after it then keep two cores busy also where the codec decodes on one thread.
  struct DecodeAheadGuard {
    TMediaPlayer& player;
    int before;
    ~DecodeAheadGuard() { player.SetDecodeAhead(before); }
  } decodeAhead{player_, player_.DecodeAhead()};
  player_.SetDecodeAhead(DecodeAheadFrames(surface_.Width(), surface_.Height()));

  // Any choice beyond the plain road reduces the frames here, in order: a film palette, a
  // dither that keeps still areas still and frame differences each need the frames before.
  std::unique_ptr<TFrameQuantizer> quantizer;
  std::unique_ptr<TFrameDiffer> differ;
  if (options.Palette != TPaletteKind::Popularity || options.Dither != TDitherKind::None ||
      options.Optimize) {
    quantizer = std::make_unique<TFrameQuantizer>(options.Palette, options.Dither, s.GifColors);
    if (options.Palette == TPaletteKind::Film) {
      GatherFilmPalette(player_, surface_, s, toFrame, *quantizer);
      image->ShareGlobalColors = true;
    }
    if (options.Optimize)
      differ = std::make_unique<TFrameDiffer>();
  }

  player_.Rewind();
  player_.SetFrames(s.FrameStep);
  player_.SetTimeFormat(tfFrames);
  player_.SetPosition(s.FromFrame);

  frameBitmap_->SetWidth(s.GifWidth);
  frameBitmap_->SetHeight(s.GifHeight);

  Report(0);
  s.CapturedCount = 0;

  capturedPositions_.clear();
  const std::size_t frameBytes =
      static_cast<std::size_t>(s.GifWidth) * static_cast<std::size_t>(s.GifHeight) * 4;
  // The frames that are encoded during the run count towards GifBytesSoFar as the GIF will
  // hold them.
  TCountingStream frameCount(nullptr);
  const auto countFrame = [this, &frameCount](TGIFFrame& frame) {
    const std::uint64_t before = frameCount.Count();
    frame.UpdateExtensions();
    frame.WriteBlocks(frameCount);
    frameBytes_ += frameCount.Count() - before;
    ++framesCounted_;
  };
  std::unique_ptr<FrameEncoder> encoder;
  if (options.EncodeWhileCapturing || writer) {
    encoder = std::make_unique<FrameEncoder>(threads, frameBytes, writer ? &*writer : nullptr,
                                             countFrame);
  }
  // Each frame's delay is known when it is taken: the film's time runs to the frame a step on.
  std::optional<TCarriedDelays> filmDelays;
  if (options.FrameDelays == TFrameDelays::Film)
    filmDelays.emplace(player_.FrameStartUs(s.FromFrame));

  // A capture bitmap whose pixels every encoder and every frame has let go of is drawn into
  // again: a fresh one for each frame would clear megabytes only to overwrite them, and fault
  // them in first. Only a capture rectangle inside the surface overwrites every pixel.
  const bool reuseCaptures = capture.Left >= 0 && capture.Top >= 0 &&
                             capture.Right <= surface_.Width() &&
                             capture.Bottom <= surface_.Height();
  // When the capture is the whole picture at its own size and nobody watches the display
  // during the run, each frame is drawn straight into its capture bitmap, which the surface
  // then shares: drawing into the surface and copying it would pass over every pixel twice.
  // The player draws nowhere meanwhile, and into the surface again once the run is over.
  const bool drawIntoCaptures =
      capture.Left == 0 && capture.Top == 0 && capture.Right == surface_.Width() &&
      capture.Bottom == surface_.Height() && s.GifWidth == surface_.Width() &&
      s.GifHeight == surface_.Height() && surface_.PixelFormat() == pfDevice &&
      player_.Display() == &surface_ && !player_.OnDisplayChanged;
  struct DisplayGuard {
    TMediaPlayer* player = nullptr;
    TBitmap* surface = nullptr;
    ~DisplayGuard() {
      if (player)
        player->SetDisplay(surface);
    }
  } displayGuard;
  if (drawIntoCaptures) {
    player_.SetDisplay(nullptr);
    displayGuard = {&player_, &surface_};
  }
  // The frames with the encoders hold a capture each, and one more is drawn into. Declared
  // after the display's guard, the captures are gone before the player draws into the surface
  // again at the end.
  std::deque<TBitmap> captures;
  const std::size_t mostCaptures = (encoder ? encoder->InFlight() : 0) + 1;

  // The frames taken are those at FromFrame, FromFrame + FrameStep, ... below ToFrame: the
  // first where the run set the film, each further one a step on.
  const std::int64_t planned = CaptureCount(s.FromFrame, toFrame, s.FrameStep);
  plannedFrames_ = planned;
  std::int64_t position = s.FromFrame;
  for (bool first = true; position < std::min(s.ToFrame, s.FilmFrames); first = false) {
    if (!first)
      player_.Step();
    // A film that cannot go on to this position has ended: the run ends with what it has,
    // rather than take its last frame again.
    if (player_.Position() < position)
      break;
    ++s.CapturedCount;
    capturedPositions_.push_back(position);

    // Every frame is captured into a bitmap of its own in the screen's format. Reusing the
    // last frame's reduced format would map this frame to the previous frame's 16 or 2
    // colours before its own colours are chosen, losing every colour that is new in this
    // frame; and the pixels the last frame still shares would be copied only to be
    // overwritten.
    TBitmap* target = nullptr;
    if (reuseCaptures) {
      // The capture bitmap still shares the last frame's pixels; letting go of them here
      // lets that frame's capture be drawn into again instead of making another.
      frameBitmap_->FreeImage();
      for (TBitmap& c : captures) {
        if (c.OwnsImage()) {
          target = &c;
          break;
        }
      }
      if (target == nullptr && captures.size() < mostCaptures)
        target = &captures.emplace_back(s.GifWidth, s.GifHeight, pfDevice);
    }
    if (target == nullptr) {
      frameBitmap_->FreeImage();
      frameBitmap_->SetPixelFormat(pfDevice);
      frameBitmap_->SetSize(s.GifWidth, s.GifHeight);
      target = frameBitmap_.get();
    }

    if (drawIntoCaptures) {
      player_.DrawFrameInto(*target);
      surface_ = *target;
    } else {
      TCanvas& canvas = target->Canvas();
      canvas.Lock();
      try {
        StretchBlt(*target, Rect(0, 0, s.GifWidth, s.GifHeight), surface_, capture);
      } catch (...) {
        canvas.Unlock();
        throw;
      }
      canvas.Unlock();
    }
    if (target != frameBitmap_.get())
      *frameBitmap_ = *target;

    TBitmap part;
    TGIFFrame* added = nullptr;
    if (quantizer) {
      added =
          &image->GetFrame(AddReducedFrame(*image, *quantizer, differ.get(), *frameBitmap_, part));
    } else {
      if (s.GifColors < 256) {
        const std::unique_ptr<TMemoryStream> reduced = BitmapToMemory(*frameBitmap_, s.GifColors);
        frameBitmap_->LoadFromStream(*reduced);
      }
      added = &image->GetFrame(image->AddFrame(*frameBitmap_));
    }
    TGIFFrame& frame = *added;
    if (options.FrameDelays == TFrameDelays::Fixed)
      frame.SetAnimateInterval(options.FixedDelayMs);
    if (filmDelays)
      frame.SetAnimateInterval(filmDelays->Next(player_.FrameStartUs(position + s.FrameStep)));
    if (encoder)
      encoder->Submit(frame, quantizer ? part : *frameBitmap_);

    processMessages();
    Report(RunPercent(s.CapturedCount, planned));
    position += s.FrameStep;
    if (stopRequested_)
      break;
  }

  if (encoder)
    encoder->Finish();
  // The workers, their buffers and the spare captures go before the player draws into the
  // surface again, which takes a picture's room of its own.
  encoder.reset();
  captures.clear();
  if (writer) {
    writer->Finish();
    gifImage_.reset();
    finalBytes_ = counted->Count();
  }

  Report(0);
  gifReady_ = !writer;
  SetStatus(GifStatusText(s.GifWidth, s.GifHeight, s.CapturedCount));
  processMessages();
  player_.Stop();
  if (OnRunFinished)
    OnRunFinished();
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
  finalBytes_.reset();
}

std::uint64_t TConversionRoad::GifBytesSoFar() const {
  if (finalBytes_)
    return *finalBytes_;
  if (!running_ && gifImage_) {
    // The exact size: the file Save writes is this stream. Frames not yet encoded are encoded
    // now, as Save would, and keep their compressed data for it.
    if (gifImage_->Count() == 0)
      return finalBytes_.emplace(0);
    gifImage_->EncodeFrames(false);
    TCountingStream count(nullptr);
    gifImage_->WriteEncoded(count);
    return finalBytes_.emplace(count.Count());
  }
  return framesCounted_ > 0 ? edgeBytes_ + frameBytes_ : 0;
}

std::uint64_t TConversionRoad::ProjectedGifBytes() const {
  if (!running_)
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

std::vector<std::uint16_t> TConversionRoad::FilmDelaysMs() {
  std::vector<std::int64_t> boundaries;
  if (capturedPositions_.empty() || !player_.IsOpen())
    return {};
  boundaries.reserve(capturedPositions_.size() + 1);
  for (const std::int64_t p : capturedPositions_)
    boundaries.push_back(player_.FrameStartUs(p));
  // The last frame shows until the frame a further step would take, or the film's end.
  boundaries.push_back(
      player_.FrameStartUs(capturedPositions_.back() + std::max(settings_.FrameStep, 1)));
  return FrameDelaysFromTimesMs(boundaries);
}

std::uint16_t TCarriedDelays::Next(std::int64_t endUs) {
  const std::int64_t endCs = std::llround(static_cast<double>(endUs - startUs_) / 10000.0);
  const std::int64_t delayCs = std::clamp<std::int64_t>(endCs - shownCs_, 0, 6553);
  shownCs_ += delayCs;
  return static_cast<std::uint16_t>(delayCs * 10);
}

std::vector<std::uint16_t> FrameDelaysFromTimesMs(const std::vector<std::int64_t>& boundariesUs) {
  std::vector<std::uint16_t> delays;
  if (boundariesUs.size() < 2)
    return delays;
  delays.reserve(boundariesUs.size() - 1);
  TCarriedDelays carried(boundariesUs.front());
  for (std::size_t k = 1; k < boundariesUs.size(); ++k)
    delays.push_back(carried.Next(boundariesUs[k]));
  return delays;
}

std::vector<std::uint16_t> FilmFrameDelaysMs(int count, int step, double fps) {
  std::vector<std::uint16_t> delays;
  if (count <= 0)
    return delays;
  delays.reserve(static_cast<std::size_t>(count));
  if (!(fps > 0) || step <= 0) {
    delays.assign(static_cast<std::size_t>(count), 0);
    return delays;
  }
  std::int64_t shownCs = 0;
  for (int k = 1; k <= count; ++k) {
    const std::int64_t endCs = std::llround(static_cast<double>(k) * step * 100.0 / fps);
    const std::int64_t delayCs = std::clamp<std::int64_t>(endCs - shownCs, 0, 6553);
    shownCs += delayCs;
    delays.push_back(static_cast<std::uint16_t>(delayCs * 10));
  }
  return delays;
}

}  // namespace kelvane
