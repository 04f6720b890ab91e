/*
 * Stands in for a single picture by its first icon alone: assigning to a bitmap and drawing use
 * that icon and ignore the rates, while resizing and streaming throw.
 */
#include "gif/AnimatedCursor.h"

#include "platform/Exceptions.h"

namespace kelvane {

void AnimatedCursor::AssignTo(TPersistent& dest) const {
  // Any other destination, or a cursor without steps, falls through to the base class; front()
  // needs a non-empty vector.
  if (auto* bitmap = dynamic_cast<TBitmap*>(&dest); bitmap && !Steps.empty()) {
    bitmap->Assign(Steps.front().Icon);
    return;
  }
  TGraphic::AssignTo(dest);
}

// Throws even when given the current width.
void AnimatedCursor::SetWidth(int) {
  throw EInvalidGraphicOperation("The size of an animated cursor cannot be set");
}

void AnimatedCursor::SetHeight(int) {
  throw EInvalidGraphicOperation("The size of an animated cursor cannot be set");
}

void AnimatedCursor::Draw(BitmapCanvas& canvas, const Rect& rect) {
  // Without steps the canvas stays untouched.
  if (!Steps.empty())
    canvas.StretchDraw(rect, Steps.front().Icon);
}

void AnimatedCursor::LoadFromStream(TStream&) {
  throw EInvalidGraphicOperation("Animated cursors cannot be read from a stream");
}

void AnimatedCursor::SaveToStream(TStream&) {
  throw EInvalidGraphicOperation("Animated cursors cannot be written to a stream");
}

}  // namespace kelvane
