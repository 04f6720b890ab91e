/*
 * Lets the first step's icon stand for the whole cursor when drawing or assigning to a bitmap;
 * resizing and streaming are refused with an exception.
 */
#include "gif/AnimatedCursor.h"

#include "platform/Exceptions.h"

namespace kelvane {

void TAnimatedCursor::AssignTo(TPersistent& dest) const {
  // An empty cursor takes the base class path too, since front() on an empty vector is undefined.
  if (auto* bitmap = dynamic_cast<TBitmap*>(&dest); bitmap && !Steps.empty()) {
    bitmap->Assign(Steps.front().Icon);
    return;
  }
  TGraphic::AssignTo(dest);
}

void TAnimatedCursor::SetWidth(int) {
  throw EInvalidGraphicOperation("The size of an animated cursor cannot be set");
}

void TAnimatedCursor::SetHeight(int) {
  throw EInvalidGraphicOperation("The size of an animated cursor cannot be set");
}

void TAnimatedCursor::Draw(TCanvas& canvas, const TRect& rect) {
  // Without steps the canvas is left untouched.
  if (!Steps.empty())
    canvas.StretchDraw(rect, Steps.front().Icon);
}

// Throws before touching the stream or Steps, so both stay unchanged.
void TAnimatedCursor::LoadFromStream(TStream&) {
  throw EInvalidGraphicOperation("Animated cursors cannot be read from a stream");
}

void TAnimatedCursor::SaveToStream(TStream&) {
  throw EInvalidGraphicOperation("Animated cursors cannot be written to a stream");
}

}  // namespace kelvane
