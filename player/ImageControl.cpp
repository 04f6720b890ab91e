/*
 * Keeps a control's bounds, visibility and colour, and gets its picture to the parent. PaintImage
 * fills the off-screen surface with the control's colour and lets the subclass draw over it.
 * DoPaintControl picks the route to the screen: a host repaint on the UI thread, or painting here
 * and handing the surface over on any other. The host is asked to invalidate only from the UI
 * thread.
 */
#include "player/ImageControl.h"

namespace kelvane {

TImageControl::TImageControl(UiDispatcher& dispatcher) : dispatcher_(dispatcher) {
  surface_.Canvas();  // made here, so that no thread makes it while another draws
}

TImageControl::~TImageControl() = default;

void TImageControl::SetBounds(int left, int top, int width, int height) {
  const bool resized = width != width_.load() || height != height_.load();
  left_.store(left);
  top_.store(top);
  width_.store(width);
  height_.store(height);
  // All four values are stored first, so WMSize sees the new bounds; a pure move from 0,0 to 10,0
  // skips it.
  if (resized)
    WMSize();
}

void TImageControl::SetVisible(bool value) {
  if (visible_.exchange(value) == value)
    return;
  if (ControlHost* host = Parent(); host && dispatcher_.IsMainThread())
    host->Invalidate(*this);
}

ColorValue TImageControl::Color() const {
  const ColorValue own = color_.load();
  // clNone means unset, so SetColor(clNone) returns to the parent's colour.
  if (own != clNone)
    return own;
  const ControlHost* host = Parent();
  return host ? host->Color() : clBtnFace;
}

void TImageControl::PaintImage() {
  BitmapCanvas& canvas = Canvas();
  const CanvasLock lock(canvas);
  painting_.store(true);
  try {
    // Resized here, under the canvas lock, because SetBounds takes no lock.
    if (surface_.Width() != Width() || surface_.Height() != Height())
      surface_.SetSize(Width(), Height());
    canvas.Brush.Color = Color();
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(ClientRect());
    DoPaintImage();
  } catch (...) {
    // Left set, the flag would make PictureChanged skip its invalidation until a later paint
    // cleared it.
    painting_.store(false);
    throw;
  }
  painting_.store(false);
}

void TImageControl::PaintDesignRect() {
  if (!Designing())
    return;
  BitmapCanvas& canvas = Canvas();
  canvas.Pen.Style = psDot;
  canvas.Pen.Color = clBlack;
  canvas.Pen.Mode = pmCopy;
  canvas.Brush.Style = bsClear;
  canvas.Rectangle(ClientRect());
  canvas.Brush.Style = bsSolid;
  canvas.Pen.Style = psSolid;
}

void TImageControl::DoPaintControl() {
  ControlHost* host = Parent();
  if (!host)
    return;
  if (dispatcher_.IsMainThread()) {
    host->Repaint(*this);
    return;
  }
  // Held until PaintOnSurface returns, so no other holder of this lock can repaint surface_ in
  // between.
  const CanvasLock lock(Canvas());
  Paint();
  host->PaintOnSurface(*this, surface_);
}

void TImageControl::PictureChanged() {
  if (Destroying())
    return;
  AdjustSize();
  // The screen is true colour: there is no palette to realise.
  if (!Painting())
    if (ControlHost* host = Parent(); host && dispatcher_.IsMainThread())
      host->Invalidate(*this);
}

void CopyParentImage(const TImageControl& control, BitmapCanvas& canvas) {
  const ControlHost* host = control.Parent();
  if (!host)
    return;
  if (const TBitmap* surface = host->ParentSurface()) {
    // The bounds are in the parent's coordinates: Left 10 and Width 105 select columns 10 up to
    // 115.
    CopyParentImage(*surface, control.BoundsRect(), canvas);
    return;
  }
  const CanvasBrush saved = canvas.Brush;
  canvas.Brush.Color = host->Color();
  canvas.Brush.Style = bsSolid;
  canvas.FillRect(Rect(0, 0, control.Width(), control.Height()));
  canvas.Brush = saved;
}

}  // namespace kelvane
