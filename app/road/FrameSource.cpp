#include "app/road/FrameSource.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/Tunables.h"

namespace kelvane {

namespace {

// Frames a film palette is gathered from, spread evenly over the run.
constexpr std::int64_t kFilmPaletteSamples = 96;

}  // namespace

void DecodeAheadOfTheRun(const TBitmap& surface, RunRestore& restore) {
  const std::size_t pictureBytes = static_cast<std::size_t>(std::max(surface.Width(), 0)) *
                                   static_cast<std::size_t>(std::max(surface.Height(), 0)) * 4;
  restore.DecodeAhead(
      pictureBytes * kDecodeAheadFrames <= kDecodeAheadBudgetBytes ? kDecodeAheadFrames : 1);
}

FrameSource::FrameSource(TMediaPlayer& player,
                         TBitmap& surface,
                         TBitmap& frameBitmap,
                         const ConversionSettings& settings,
                         const RunPlan& plan,
                         RunRestore& restore,
                         std::size_t mostCaptures,
                         bool pictures)
    : player_(player),
      surface_(surface),
      frameBitmap_(frameBitmap),
      settings_(settings),
      plan_(plan),
      mostCaptures_(mostCaptures),
      pictures_(pictures),
      position_(plan.From) {
  player_.Rewind();
  player_.SetFrames(plan.Step);
  player_.SetTimeFormat(PlayerTimeFormat::Frames);
  player_.SetPosition(plan.From);

  if (pictures_) {
    // The frames' pixels are made on the encoders' threads, and the player draws nowhere: the
    // surface and the frame bitmap hold no picture until the run ends, when both share the
    // last one, as they do after a run that draws into its captures.
    restore.HideDisplay();
    frameBitmap_.FreeImage();
    surfaceWidth_ = surface_.Width();
    surfaceHeight_ = surface_.Height();
    surface_.FreeImage();
    reuseCaptures_ = false;
    drawIntoCaptures_ = false;
    return;
  }
  frameBitmap_.SetWidth(plan.GifWidth);
  frameBitmap_.SetHeight(plan.GifHeight);

  const Rect& capture = plan.Capture;
  // A capture bitmap whose pixels every encoder and every frame has let go of is drawn into
  // again: a fresh one for each frame would clear megabytes only to overwrite them, and fault
  // them in first. Only a capture rectangle inside the surface overwrites every pixel.
  reuseCaptures_ = capture.Left >= 0 && capture.Top >= 0 && capture.Right <= surface_.Width() &&
                   capture.Bottom <= surface_.Height();
  // When the capture is the whole picture at its own size and nobody watches the display
  // during the run, each frame is drawn straight into its capture bitmap, which the surface
  // then shares: drawing into the surface and copying it would pass over every pixel twice.
  // The player draws nowhere meanwhile, and into the surface again once the run is over.
  drawIntoCaptures_ = TakesWholePictures(player_, surface_, plan);
  if (drawIntoCaptures_)
    restore.HideDisplay();
}

bool TakesWholePictures(const TMediaPlayer& player, const TBitmap& surface, const RunPlan& plan) {
  const Rect& capture = plan.Capture;
  return capture.Left == 0 && capture.Top == 0 && capture.Right == surface.Width() &&
         capture.Bottom == surface.Height() && plan.GifWidth == surface.Width() &&
         plan.GifHeight == surface.Height() && surface.PixelFormat() == pfDevice &&
         player.Display() == &surface && !player.OnDisplayChanged;
}

bool FrameSource::Next() {
  // The frames taken are those at From, From + Step, ... below the range's end: the first
  // where the run set the film, each further one a step on.
  if (started_)
    position_ += plan_.Step;
  if (position_ >= RangeEnd(settings_))
    return false;
  if (started_)
    player_.Step();
  started_ = true;
  return player_.Position() >= position_;
}

TBitmap& FrameSource::Target() {
  // Every frame is captured into a bitmap of its own in the screen's format. Reusing the
  // last frame's reduced format would map this frame to the previous frame's 16 or 2
  // colours before its own colours are chosen, losing every colour that is new in this
  // frame; and the pixels the last frame still shares would be copied only to be
  // overwritten.
  if (reuseCaptures_) {
    // The capture bitmap still shares the last frame's pixels; letting go of them here
    // lets that frame's capture be drawn into again instead of making another.
    frameBitmap_.FreeImage();
    for (TBitmap& c : captures_) {
      if (c.OwnsImage())
        return c;
    }
    if (captures_.size() < mostCaptures_)
      return captures_.emplace_back(plan_.GifWidth, plan_.GifHeight, pfDevice);
  }
  frameBitmap_.FreeImage();
  frameBitmap_.SetPixelFormat(pfDevice);
  frameBitmap_.SetSize(plan_.GifWidth, plan_.GifHeight);
  return frameBitmap_;
}

TBitmap& FrameSource::Take() {
  TBitmap& target = Target();
  if (drawIntoCaptures_) {
    player_.DrawFrameInto(target);
    surface_ = target;
  } else {
    const CanvasLock lock(target.Canvas());
    StretchBlt(target, Rect(0, 0, plan_.GifWidth, plan_.GifHeight), surface_, plan_.Capture);
  }
  if (&target != &frameBitmap_)
    frameBitmap_ = target;
  return frameBitmap_;
}

TDecodedPicture FrameSource::TakePicture() {
  last_ = player_.TakeFramePicture();
  return last_;
}

FrameSource::~FrameSource() {
  // A run that raised: the surface gets its size back for the player to draw into again. There
  // may be no room for it; the run has failed anyway, and nothing may leave a destructor.
  if (pictures_ && surface_.Empty()) {
    try {
      surface_.SetPixelFormat(pfDevice);
      surface_.SetSize(surfaceWidth_, surfaceHeight_);
    } catch (...) {
    }
  }
}

void FrameSource::Finish() {
  captures_.clear();
  if (!pictures_)
    return;
  if (const TDecodedPicture last = std::exchange(last_, TDecodedPicture())) {
    frameBitmap_.SetPixelFormat(pfDevice);
    frameBitmap_.SetSizeForOverwrite(last.Width(), last.Height());
    last.ConvertInto(frameBitmap_);
    surface_ = frameBitmap_;
  } else {
    frameBitmap_.SetSize(plan_.GifWidth, plan_.GifHeight);
    surface_.SetPixelFormat(pfDevice);
    surface_.SetSize(surfaceWidth_, surfaceHeight_);
  }
}

void SampleFilmPalette(TMediaPlayer& player,
                       const TBitmap& surface,
                       const RunPlan& plan,
                       RunRestore& restore,
                       FrameQuantizer& quantizer) {
  const std::int64_t planned = plan.Planned;
  const std::int64_t samples = std::min(planned, kFilmPaletteSamples);
  restore.HideDisplay();
  // A film whose pictures each stand alone is sampled without decoding the pictures between
  // the samples: each one shown is then the frame asked for, as when every picture is
  // decoded. In other films sampling may show a picture near a left-out one instead, which
  // would change the palette.
  struct Sampling {
    TMediaPlayer& Player;
    bool Was;
    ~Sampling() { Player.SetSampling(Was); }
  } sampling{player, player.Sampling()};
  if (player.PicturesStandAlone())
    player.SetSampling(true);
  player.Rewind();
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  player.SetPosition(plan.From);
  TBitmap picture(surface.Width(), surface.Height(), pfDevice);
  TBitmap capture(plan.GifWidth, plan.GifHeight, pfDevice);
  const auto sample = [&] {
    player.DrawFrameInto(picture);
    StretchBlt(capture, Rect(0, 0, plan.GifWidth, plan.GifHeight), picture, plan.Capture);
    quantizer.AddSample(capture);
  };
  // A film that ends early has no more frames to sample.
  const auto shows = [&](std::int64_t capture) {
    return player.Position() >= plan.From + capture * plan.Step;
  };
  // The run takes the frames at From, From + Step, ...; the film shows the first of them now.
  // Every frame on the way is decoded anyway; while the film has few colours, each of them is
  // sampled too.
  std::int64_t at = 0;
  bool sampledAt = false;
  for (std::int64_t j = 0; j < samples; ++j) {
    const std::int64_t k = (2 * j + 1) * planned / (2 * samples);
    if (k > at && quantizer.FewColoursSoFar()) {
      if (!sampledAt && shows(at))
        sample();
      player.SetFrames(plan.Step);
      while (at < k) {
        player.Step();
        ++at;
        if (at < k && shows(at))
          sample();
      }
    } else if (k > at) {
      player.SetFrames(static_cast<int>(
          std::min<std::int64_t>((k - at) * plan.Step, std::numeric_limits<int>::max())));
      player.Step();
      at = k;
    }
    if (!shows(k))
      break;
    sample();
    sampledAt = true;
  }
  quantizer.FinishSamples();
  restore.ShowAgain();
}

}  // namespace kelvane
