// A film picture as the decoder made it, held by reference (its own planes, YUV for most
// films, nothing copied), to be converted later and on another thread. A run hands each frame
// to the thread that encodes it this way: the capturing thread only decodes, and a frame that
// waits to be encoded costs the decoder's bytes rather than four a pixel.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace kelvane {

class TBitmap;
class PictureConverter;

class TDecodedPicture {
 public:
  // No picture.
  TDecodedPicture() = default;

  explicit operator bool() const { return held_ != nullptr; }
  // The bytes the picture keeps alive: the decoder's buffers it holds.
  std::size_t Bytes() const;
  // The size it is shown at: its film's display size.
  int Width() const;
  int Height() const;

  // Draws the picture into surface as TMediaPlayer::DrawFrameInto draws the frame it was taken
  // from: the same pixels. Callable on any thread, on several at once: each thread converts
  // with a converter of its own, which it keeps for the pictures after. Raises EMediaError
  // when the pixel format cannot be converted, EOutOfMemory when there is no room for it.
  void ConvertInto(TBitmap& surface) const;

  struct Held;

 private:
  friend class PictureConverter;
  explicit TDecodedPicture(std::shared_ptr<const Held> held) : held_(std::move(held)) {}

  std::shared_ptr<const Held> held_;
};

}  // namespace kelvane
