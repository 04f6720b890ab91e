// The media player: opens a film, positions and steps it frame by frame, and draws the
// current frame into a display surface. Real-time playback is driven by a clock the caller
// owns (the GUI's timer calls Advance), so this class never needs a thread or an event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/DecodedPicture.h"
#include "media/FrameBuffer.h"
#include "media/VideoDecoder.h"
#include "platform/Types.h"

namespace kelvane {

class TBitmap;

// The unit of Length and Position. The values are those of the media-control layer.
enum class PlayerTimeFormat : std::uint8_t { Milliseconds = 0, Frames = 3 };

enum class PlayerMode : std::uint8_t { NotReady, Stopped, Playing, Paused };

class TMediaPlayer {
 public:
  TMediaPlayer();
  ~TMediaPlayer();
  TMediaPlayer(const TMediaPlayer&) = delete;
  TMediaPlayer& operator=(const TMediaPlayer&) = delete;

  // The film to open next.
  std::string FileName;

  // Opens FileName, closing the film that was open first. The film is then at frame 0.
  // Raises EMediaError with a message that names the file and the reason; only a regular
  // local file is read, and nothing it refers to.
  void Open();
  void Close();
  bool IsOpen() const;
  // Whether the open film has a picture; a file without video opens but never draws.
  bool HasVideo() const;

  // The picture's display size: Left and Top 0, width in Right, height in Bottom (a
  // non-square sample aspect ratio is honoured). All zero when no picture is open.
  Rect DisplayRect() const;

  // The surface the current frame is drawn into, at its top-left, after every seek and step
  // (and at once when it is set). Not owned; nullptr for none.
  TBitmap* Display() const { return display_; }
  void SetDisplay(TBitmap* surface);
  // Called after a new frame has been drawn into Display, so the owner can repaint.
  std::function<void()> OnDisplayChanged;

  PlayerTimeFormat TimeFormat() const { return timeFormat_; }
  void SetTimeFormat(PlayerTimeFormat value);

  // The film's length in the current time format: the frames it holds, or the time from the
  // first frame's start to the last one's end in ms.
  std::int64_t Length() const;
  // The shown frame in the current time format; setting it shows that frame (clamped to
  // the film) and the next step starts from it.
  std::int64_t Position() const;
  void SetPosition(std::int64_t value);

  // Frames per step, at least 1.
  int Frames() const { return frames_; }
  void SetFrames(int value);

  // Advances by Frames frames; the new frame is in Display when this returns. Stepping past
  // the end shows the last frame. Does nothing for a file without video.
  void Step();
  // Shows frame 0.
  void Rewind();
  // Stops playback; the current frame stays.
  void Stop();

  // Playback for the button bar. Play starts from the current frame (from the start when
  // the last frame is shown); Pause halts playback and resumes it when called again.
  void Play();
  void Pause();
  PlayerMode Mode() const;
  // Moves playback on by elapsed wall-clock time; frames that are due but not shown are
  // decoded and skipped. Playback stops by itself at the last frame.
  void Advance(std::chrono::microseconds elapsed);
  // Frames per second of the picture (0 without video); the GUI sizes its timer by it.
  double FrameRate() const;

  // Decoder threads: 0 lets the decoder choose from the cores the process may use (slice
  // threads on two or fewer, else frame threads, at most 4), 1 decodes on one thread only,
  // kDecoderSliceThreads one per core that share each frame's slices. Takes effect at the next
  // Open.
  int DecoderThreads = 0;
  // Frames decoded ahead on a thread of their own while the caller works on the frame shown
  // (VideoDecoder::SetDecodeAhead); 0 decodes on the caller's thread. Kept for the next Open.
  int DecodeAhead() const { return decodeAhead_; }
  void SetDecodeAhead(int frames);

  // Sampling (VideoDecoder::SetSampling): for a pass that only gathers what the film looks
  // like, the frame shown for a position may be an earlier one near it, and far fewer
  // pictures are decoded. Position() still says the position asked for. The next position
  // after switching it off is sought afresh, so the frames shown then are exact again. Kept
  // for the next Open.
  bool Sampling() const { return sampling_; }
  void SetSampling(bool sampling);
  // Whether the open film's pictures each stand alone (VideoDecoder::PicturesStandAlone):
  // then sampling shows exactly the frames asked for.
  bool PicturesStandAlone() const;

  // Told how much of the film has been read (0..100) while Open counts its frames; a long
  // film takes a moment.
  std::function<void(int percent)> OnOpenProgress;

  // When frame starts, in microseconds after frame 0, from the film's own timestamps;
  // Length() in frames and past: when the film ends. 0 without a film.
  std::int64_t FrameStartUs(std::int64_t frame) const;

  // The current frame as 32-bit B,G,R,A pixels at the display size; empty without video.
  // Valid until the next step, seek, Open or Close.
  const FrameBuffer& Frame() const;
  // Draws the current frame into surface as the display would be drawn
  // (DrawFrame(Frame(), surface)), converting it straight into a surface of the display size.
  void DrawFrameInto(TBitmap& surface);
  // The current frame as the decoder made it, for drawing later and on any thread
  // (TDecodedPicture::ConvertInto draws what DrawFrameInto would); none without video. It
  // stays valid after the player moves on.
  TDecodedPicture TakeFramePicture() const;

  // How the decoder got to the frames shown so far; tests use it to prove that sequential
  // steps never seek.
  struct DecodeCounts {
    std::int64_t Seeks = 0;
    std::int64_t DecodedFrames = 0;
    std::int64_t ConvertedFrames = 0;
  };
  DecodeCounts Statistics() const;

 private:
  void RequireOpen(const char* operation) const;
  void ShowFrame(std::int64_t frame);
  void Draw();
  std::int64_t LastFrame() const;

  std::unique_ptr<VideoDecoder> decoder_;
  TBitmap* display_ = nullptr;
  PlayerTimeFormat timeFormat_ = PlayerTimeFormat::Milliseconds;
  int frames_ = 1;
  PlayerMode mode_ = PlayerMode::NotReady;
  std::chrono::microseconds playClock_{0};
  std::int64_t playFrom_ = 0;
  int decodeAhead_ = 0;
  bool sampling_ = false;
};

}  // namespace kelvane
