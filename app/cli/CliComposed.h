// kelvane-cli info --extract DIR --composed: every frame as the animation player shows it.
#pragma once

#include <string>

#include "gif/GIFImage.h"

namespace kelvane {

// Writes every frame of image to dir as frame-000.bmp, frame-001.bmp, ...: the whole screen
// composed over the frames before it, as the player shows it with Transparent off, on a white
// background. The directory is made when missing. Raises on any failure, a frame that cannot
// be decoded included.
void ExtractComposedFrames(const TGIFImage& image, const std::string& dir);

}  // namespace kelvane
