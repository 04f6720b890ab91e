// kelvane-cli info --extract DIR --composed: every frame as the animation player shows it.
#pragma once

#include "gif/GIFImage.h"
#include "platform/Graphics.h"
#include "player/FrameComposer.h"

namespace kelvane {

// The frames of an image, handed over one at a time as they are read, each composed over the
// ones before as the player shows it on a white window: what no frame covers and what the
// frames leave transparent is white. It keeps no frame, so the caller may let each go once
// it is composed.
class ComposedFrames {
 public:
  // frame (the next one of image, whose screen it takes at the first frame) composed over
  // those handed before; valid until the next call. Raises on a screen too large to show and
  // on a frame that cannot be decoded.
  TBitmap& Next(const TGIFImage& image, TGIFFrame& frame);

 private:
  FrameComposer composer_;
  bool started_ = false;
};

}  // namespace kelvane
