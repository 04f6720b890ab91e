#include "media/DecodedPicture.h"

#include "media/FrameBuffer.h"
#include "media/PictureConverter.h"
#include "platform/ThreadScratch.h"

namespace kelvane {

namespace {
struct HeldPictures;  // the tag of the threads' own converters and buffers
}  // namespace

std::size_t TDecodedPicture::Bytes() const {
  return held_ ? held_->Bytes : 0;
}

int TDecodedPicture::Width() const {
  if (!held_) {
    return 0;
  }
  const PictureShape& s = *held_->Shape;
  return s.Rotation == 90 || s.Rotation == 270 ? s.Height : s.Width;
}

int TDecodedPicture::Height() const {
  if (!held_) {
    return 0;
  }
  const PictureShape& s = *held_->Shape;
  return s.Rotation == 90 || s.Rotation == 270 ? s.Width : s.Height;
}

void TDecodedPicture::ConvertInto(TBitmap& surface) const {
  if (!held_) {
    return;
  }
  // A converter (and the libswscale context in it) serves one thread at a time: each thread
  // keeps its own, set up again only when the pictures change.
  PictureConverter& converter = ThreadScratch<PictureConverter, HeldPictures>();
  converter.SetUp(held_->Shape);
  if (converter.ConvertInto(held_->Picture.get(), surface)) {
    return;
  }
  // The way the player draws a frame it cannot convert straight into the surface: converted
  // whole, then copied.
  FrameBuffer& frame = ThreadScratch<FrameBuffer, HeldPictures>();
  converter.Convert(held_->Picture.get(), frame);
  DrawFrame(frame, surface);
  if (!KeepScratch(static_cast<std::size_t>(frame.Stride()) *
                   static_cast<std::size_t>(frame.Height()))) {
    frame.Clear();
  }
}

}  // namespace kelvane
