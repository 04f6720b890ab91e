/*
 * Turns requests to open, seek, step and play into frame requests on one VideoDecoder, which
 * exists only while a film is open. Changes of position go through ShowFrame, which moves the
 * decoder with GoTo and then lets Draw fill the display surface and call OnDisplayChanged. Play
 * and Pause note a starting frame and zero a clock; Advance adds elapsed time to that clock and
 * works out which frame is due. Length, Position and the transport calls throw without a film,
 * while the plain queries answer with empty values.
 */
#include "media/MediaPlayer.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "media/VideoDecoder.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"

namespace kelvane {

namespace {
// Frame() returns a reference, so it needs an object that outlives the call when no decoder
// exists.
const FrameBuffer kNoFrame;
}

namespace {

// FFmpeg writes its warnings about odd files straight to stderr; the player reports what
// matters through its exceptions, so the library is kept quiet unless someone debugging a
// film asks for its voice with KELVANE_FFMPEG_LOG.
void quietFfmpegLog() {
  // The log level belongs to the whole process, so it is set once, by the first player made;
  // changing the variable after that has no effect.
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("KELVANE_FFMPEG_LOG") == nullptr)
      av_log_set_level(AV_LOG_QUIET);
  });
}

}  // namespace

TMediaPlayer::TMediaPlayer() {
  quietFfmpegLog();
}
TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::Open() {
  Close();
  if (FileName.empty()) {
    throw EMediaError("Cannot open film: no file name was given");
  }
  // Close has already run, so if this constructor throws, the player stays closed in mode
  // NotReady. The two settings follow before the first Draw, because a new decoder knows nothing
  // of what was set on the player earlier.
  decoder_ = std::make_unique<VideoDecoder>(FileName, DecoderThreads, OnOpenProgress);
  decoder_->SetDecodeAhead(decodeAhead_);
  decoder_->SetSampling(sampling_);
  mode_ = PlayerMode::Stopped;
  Draw();
}

void TMediaPlayer::Close() {
  // Display, time format, step size and decoder settings survive for the next Open; a reference
  // obtained from Frame() does not.
  decoder_.reset();
  mode_ = PlayerMode::NotReady;
  playClock_ = {};
}

bool TMediaPlayer::IsOpen() const {
  return decoder_ != nullptr;
}

bool TMediaPlayer::HasVideo() const {
  return decoder_ != nullptr && decoder_->HasVideo();
}

Rect TMediaPlayer::DisplayRect() const {
  if (!HasVideo()) {
    return Rect{};
  }
  return Rect{0, 0, decoder_->DisplayWidth(), decoder_->DisplayHeight()};
}

void TMediaPlayer::SetDisplay(TBitmap* surface) {
  display_ = surface;
  if (display_ != nullptr) {
    Draw();
  }
}

void TMediaPlayer::SetDecodeAhead(int frames) {
  decodeAhead_ = std::max(frames, 0);
  if (decoder_) {
    decoder_->SetDecodeAhead(decodeAhead_);
  }
}

void TMediaPlayer::SetSampling(bool sampling) {
  sampling_ = sampling;
  if (decoder_) {
    decoder_->SetSampling(sampling_);
  }
}

bool TMediaPlayer::PicturesStandAlone() const {
  return decoder_ != nullptr && decoder_->PicturesStandAlone();
}

void TMediaPlayer::SetTimeFormat(PlayerTimeFormat value) {
  if (value != PlayerTimeFormat::Milliseconds && value != PlayerTimeFormat::Frames) {
    throw EMediaError("The time format " + std::to_string(static_cast<int>(value)) +
                      " is not supported");
  }
  timeFormat_ = value;
}

void TMediaPlayer::RequireOpen(const char* operation) const {
  if (!decoder_) {
    throw EMediaError(std::string("Cannot ") + operation + ": no film is open");
  }
}

std::int64_t TMediaPlayer::Length() const {
  RequireOpen("read the length");
  return timeFormat_ == PlayerTimeFormat::Frames ? decoder_->LengthFrames() : decoder_->LengthMs();
}

std::int64_t TMediaPlayer::Position() const {
  RequireOpen("read the position");
  // The decoder's current frame can be negative, which is reported as frame 0 in either time
  // format.
  const std::int64_t frame = std::max<std::int64_t>(decoder_->Current(), 0);
  return timeFormat_ == PlayerTimeFormat::Frames ? frame : decoder_->FrameToMs(frame);
}

void TMediaPlayer::SetPosition(std::int64_t value) {
  RequireOpen("set the position");
  mode_ = PlayerMode::Stopped;
  ShowFrame(timeFormat_ == PlayerTimeFormat::Frames ? value : decoder_->MsToFrame(value));
}

void TMediaPlayer::SetFrames(int value) {
  if (value < 1) {
    throw EMediaError("Frames per step must be at least 1, not " +
                      std::to_string(static_cast<int>(value)));
  }
  frames_ = value;
}

void TMediaPlayer::Step() {
  RequireOpen("step");
  mode_ = PlayerMode::Stopped;
  if (HasVideo()) {
    ShowFrame(decoder_->Current() + frames_);
  }
}

void TMediaPlayer::Rewind() {
  RequireOpen("rewind");
  mode_ = PlayerMode::Stopped;
  ShowFrame(0);
}

void TMediaPlayer::Stop() {
  RequireOpen("stop");
  mode_ = PlayerMode::Stopped;
}

// The last frame's number, or -1 when it is not known. A last frame the decoder already knows wins
// over the stated length; otherwise a length of 250 gives 249. Callers must have made sure that a
// decoder exists.
std::int64_t TMediaPlayer::LastFrame() const {
  if (decoder_->LastKnownFrame() >= 0) {
    return decoder_->LastKnownFrame();
  }
  return decoder_->LengthFrames() > 0 ? decoder_->LengthFrames() - 1 : -1;
}

void TMediaPlayer::Play() {
  RequireOpen("play");
  if (!HasVideo()) {
    return;
  }
  // The second test matters when the last frame is unknown: any position is at or past -1, so
  // without it Play would jump back to the start each time.
  if (decoder_->Current() >= LastFrame() && LastFrame() >= 0) {
    ShowFrame(0);
  }
  // Read after the possible jump to frame 0, so that the clock counts from the frame really shown.
  playFrom_ = decoder_->Current();
  playClock_ = {};
  mode_ = PlayerMode::Playing;
}

void TMediaPlayer::Pause() {
  RequireOpen("pause");
  if (mode_ == PlayerMode::Playing) {
    mode_ = PlayerMode::Paused;
  } else if (mode_ == PlayerMode::Paused) {
    // Resuming goes on from the frame shown, with the clock started afresh.
    playFrom_ = decoder_->Current();
    playClock_ = {};
    mode_ = PlayerMode::Playing;
  }
}

PlayerMode TMediaPlayer::Mode() const {
  return decoder_ ? mode_ : PlayerMode::NotReady;
}

void TMediaPlayer::Advance(std::chrono::microseconds elapsed) {
  if (Mode() != PlayerMode::Playing || elapsed.count() <= 0) {
    return;
  }
  // The total time since playFrom_ is kept, not a frame count per call, so fractions of a frame
  // are not lost. At 25 frames per second, ticks of 10 ms are a quarter frame each, and the fourth
  // makes one frame due; 90 ms gives 2.25, so the target is playFrom_ + 2.
  playClock_ += elapsed;
  const double due = static_cast<double>(playClock_.count()) * decoder_->FrameRate() / 1e6;
  const std::int64_t target = playFrom_ + static_cast<std::int64_t>(due);
  if (target > decoder_->Current()) {
    ShowFrame(target);
  }
  const std::int64_t last = LastFrame();
  // Checked even when no new frame was due, and after ShowFrame, since decoding may have settled
  // where the film ends.
  if (last >= 0 && decoder_->Current() >= last) {
    mode_ = PlayerMode::Stopped;
  }
}

std::int64_t TMediaPlayer::FrameStartUs(std::int64_t frame) const {
  return decoder_ ? decoder_->FrameStartUs(frame) : 0;
}

double TMediaPlayer::FrameRate() const {
  return decoder_ ? decoder_->FrameRate() : 0.0;
}

const FrameBuffer& TMediaPlayer::Frame() const {
  return decoder_ ? decoder_->Frame() : kNoFrame;
}

void TMediaPlayer::DrawFrameInto(TBitmap& surface) {
  if (!decoder_ || !decoder_->ConvertInto(surface))
    DrawFrame(Frame(), surface);
}

TDecodedPicture TMediaPlayer::TakeFramePicture() const {
  return HasVideo() ? decoder_->TakePicture() : TDecodedPicture();
}

TMediaPlayer::DecodeCounts TMediaPlayer::Statistics() const {
  if (!decoder_) {
    return {};
  }
  return {decoder_->Seeks(), decoder_->DecodedFrames(), decoder_->ConvertedFrames()};
}

void TMediaPlayer::ShowFrame(std::int64_t frame) {
  if (!HasVideo()) {
    return;
  }
  decoder_->GoTo(frame);
  Draw();
}

void TMediaPlayer::Draw() {
  if (!HasVideo()) {
    return;
  }
  if (display_ != nullptr) {
    DrawFrame(decoder_->Frame(), *display_);
  }
  // Called without a display surface too, so an owner that fetches the picture itself still learns
  // of the change.
  if (OnDisplayChanged) {
    OnDisplayChanged();
  }
}

}  // namespace kelvane
