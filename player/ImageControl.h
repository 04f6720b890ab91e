// The base of controls that paint a picture on their parent's surface: bounds, visibility,
// a per-control lock and painting through an off-screen surface of the client size.
//
// The parent is a ControlHost: whatever shows the control (a Qt widget in the program, a
// plain surface in tests). The control asks its host to repaint, to show a picture painted on
// another thread, and for what the parent shows behind the control.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "player/Dispatcher.h"

namespace kelvane {

class TImageControl;

class ControlHost {
 public:
  virtual ~ControlHost() = default;
  // Whether the parent has a window to paint on yet.
  virtual bool HandleAllocated() const = 0;
  // The parent's colour, which the control takes as its own (ParentColor).
  virtual ColorValue Color() const = 0;
  // The parent's client area as it shows without the control (a device-format bitmap), or
  // nullptr when the parent shows only its colour.
  virtual const TBitmap* ParentSurface() const = 0;
  // Paint the control later (UI thread).
  virtual void Invalidate(TImageControl& control) = 0;
  // Paint the control now (UI thread): the host calls control.Paint().
  virtual void Repaint(TImageControl& control) = 0;
  // From a thread other than the UI thread: show picture (the control's client area, just
  // painted) at the control's place. Must not wait for the UI thread.
  virtual void PaintOnSurface(TImageControl& control, const TBitmap& picture) = 0;
  // The control changed its bounds itself (AdjustSize); the host follows.
  virtual void BoundsChanged(TImageControl& control) = 0;
};

class TImageControl : public TPersistent {
 public:
  explicit TImageControl(UiDispatcher& dispatcher);
  ~TImageControl() override;
  TImageControl(const TImageControl&) = delete;
  TImageControl& operator=(const TImageControl&) = delete;
  std::string ClassName() const override { return "TImageControl"; }

  ControlHost* Parent() const { return parent_.load(); }
  void SetParent(ControlHost* host) { parent_.store(host); }

  int Left() const { return left_.load(); }
  int Top() const { return top_.load(); }
  int Width() const { return width_.load(); }
  int Height() const { return height_.load(); }
  Rect BoundsRect() const { return Rect(Left(), Top(), Left() + Width(), Top() + Height()); }
  Rect ClientRect() const { return Rect(0, 0, Width(), Height()); }
  // Sets the bounds as the parent lays the control out; a change of size runs WMSize.
  void SetBounds(int left, int top, int width, int height);

  bool Visible() const { return visible_.load(); }
  void SetVisible(bool value);
  // The control's colour: the parent's (ParentColor) unless set.
  ColorValue Color() const;
  void SetColor(ColorValue value) { color_.store(value); }

  // The control's lock (recursive: one thread holds it, as often as it likes).
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  // The off-screen surface the control paints on; its canvas lock is the control's canvas lock.
  BitmapCanvas& Canvas() { return surface_.Canvas(); }
  const TBitmap& Surface() const { return surface_; }

  // Paints the control into its off-screen surface (the host then copies it to the screen).
  virtual void Paint() = 0;
  // Paints the control at once: on the UI thread by an immediate repaint, on any other thread
  // straight onto the parent's surface.
  void DoPaintControl();
  // The picture changed: AdjustSize, then a repaint unless one is under way.
  void PictureChanged();

  bool Destroying() const { return destroying_.load(); }
  bool Painting() const { return painting_.load(); }
  // Painted as a copy for another control; ticks are ignored meanwhile.
  bool PaintingCopy() const { return paintingCopy_.load(); }
  void SetPaintingCopy(bool value) { paintingCopy_.store(value); }
  // Read from a form resource; sizes are not adjusted meanwhile.
  bool Loading() const { return loading_.load(); }
  void SetLoading(bool value) { loading_.store(value); }
  // Shown by a form designer (never in this program; kept for the dashed design outline).
  bool Designing() const { return designing_.load(); }

  UiDispatcher& Dispatcher() const { return dispatcher_; }

 protected:
  // Fills the client area with the control's colour, then DoPaintImage, all under the canvas
  // lock.
  void PaintImage();
  virtual void DoPaintImage() = 0;
  // The dashed outline shown while a form designer shows the control.
  void PaintDesignRect();
  virtual void AdjustSize() {}
  // The size-change message: after SetBounds changed the size.
  virtual void WMSize() { AdjustSize(); }
  virtual std::vector<RGBQuad> GetPalette() { return {}; }
  void SetDestroying() { destroying_.store(true); }

 private:
  UiDispatcher& dispatcher_;
  std::atomic<ControlHost*> parent_ = nullptr;
  std::atomic<int> left_ = 0;
  std::atomic<int> top_ = 0;
  std::atomic<int> width_ = 105;
  std::atomic<int> height_ = 105;
  std::atomic<bool> visible_ = true;
  std::atomic<ColorValue> color_ = clNone;
  std::atomic<bool> destroying_ = false;
  std::atomic<bool> painting_ = false;
  std::atomic<bool> paintingCopy_ = false;
  std::atomic<bool> loading_ = false;
  std::atomic<bool> designing_ = false;
  std::recursive_mutex lock_;
  TBitmap surface_;
};

// Copies what the parent shows behind the control onto canvas (the control's client area):
// the parent's surface where it has one, else its colour.
void CopyParentImage(const TImageControl& control, BitmapCanvas& canvas);

}  // namespace kelvane
