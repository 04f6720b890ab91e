// kelvane-cli info --extract DIR --composed: every frame as the animation player shows it.
#pragma once

#include <functional>

#include "gif/GIFImage.h"
#include "platform/Graphics.h"

namespace kelvane {

// Hands each frame of image, in order, to each: the whole screen composed over the frames
// before it, as the player shows it on a white window: what no frame covers and what the
// frames leave transparent is white. Raises on any failure, a frame that cannot be decoded
// included.
void ForEachComposedFrame(const TGIFImage& image,
                          const std::function<void(int index, TBitmap& picture)>& each);

}  // namespace kelvane
