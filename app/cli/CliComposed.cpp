#include "app/cli/CliComposed.h"

namespace kelvane {

TBitmap& ComposedFrames::Next(const TGIFImage& image, TGIFFrame& frame) {
  if (!started_) {
    // White stands for "nothing drawn": the picture is the screen on a white window.
    composer_.Reset(image.ScreenWidth(), image.ScreenHeight(), clWhite);
    started_ = true;
  }
  composer_.Add(frame);
  return composer_.Picture();
}

}  // namespace kelvane
