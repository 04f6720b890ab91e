// The decoding core behind the media player: demuxes one film, decodes its video stream and
// converts the frame asked for into a 32-bit B,G,R,0 picture at the display size.
//
// Frame n is the n-th frame of the video stream in presentation order, counted from 0. It is
// found by its timestamp: frame n starts n frame durations after frame 0, which is exact for
// constant-frame-rate films. Going forward a short way decodes on from the current frame;
// anything else seeks to the key frame before the target and decodes up to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/FrameBuffer.h"

namespace kelvane {

class TBitmap;

class TVideoDecoder {
 public:
  // Opens the film and decodes frame 0. threads: 0 lets the decoder choose, 1 keeps it on
  // the calling thread. Raises EMediaError when the file cannot be opened or decoded.
  TVideoDecoder(const std::string& fileName, int threads = 0);
  ~TVideoDecoder();
  TVideoDecoder(const TVideoDecoder&) = delete;
  TVideoDecoder& operator=(const TVideoDecoder&) = delete;

  // Whether the file holds a video stream; without one only the duration is known.
  bool HasVideo() const;
  // The size the picture is shown at: the coded size with the sample aspect ratio applied.
  int DisplayWidth() const;
  int DisplayHeight() const;
  double FrameRate() const;

  // Length as the container states it: frames (counted or derived from the duration at
  // the frame rate) and milliseconds (the video stream's duration, else the file's).
  std::int64_t LengthFrames() const;
  std::int64_t LengthMs() const;
  std::int64_t FrameToMs(std::int64_t frame) const;
  std::int64_t MsToFrame(std::int64_t ms) const;

  // Makes frame n current; it is converted when first asked for. When n lies past the last
  // frame that can be decoded, that last frame becomes current. Returns the current frame's
  // number.
  std::int64_t GoTo(std::int64_t frame);
  std::int64_t Current() const;
  // The last decodable frame, once decoding has run into the end; -1 until then.
  std::int64_t LastKnownFrame() const;

  // The current frame, converted.
  const TFrameBuffer& Frame() const;
  // Converts the current frame straight into a 32-bit surface of the display size, the same
  // pixels as DrawFrame(Frame(), surface) gives, with one pass over the picture less.
  // Returns false, having done nothing, where that does not apply (another surface, a
  // picture that is scaled, rows too narrow for the converter's wide stores).
  bool ConvertInto(TBitmap& surface);

  std::int64_t Seeks() const;
  std::int64_t DecodedFrames() const;
  std::int64_t ConvertedFrames() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane
