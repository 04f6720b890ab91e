// A host for the player that records what the player asks of it, and small GIF images built
// frame by frame.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Graphics.h"
#include "player/GIFAnimator.h"

namespace kelvane::test {

class TTestHost : public TControlHost {
 public:
  bool HandleAllocated() const override { return allocated; }
  TColor Color() const override { return color; }
  const TBitmap* ParentSurface() const override { return parent.Empty() ? nullptr : &parent; }
  void Invalidate(TImageControl&) override { ++invalidates; }
  void Repaint(TImageControl& control) override {
    ++repaints;
    control.Paint();
  }
  void PaintOnSurface(TImageControl&, const TBitmap&) override { ++surfacePaints; }
  void BoundsChanged(TImageControl&) override { ++boundsChanges; }

  bool allocated = true;
  TColor color = clWhite;
  TBitmap parent;
  std::atomic<int> invalidates = 0;
  std::atomic<int> repaints = 0;
  std::atomic<int> surfacePaints = 0;
  std::atomic<int> boundsChanges = 0;
};

// A device-format bitmap of one colour.
inline TBitmap Solid(int width, int height, TColor color) {
  TBitmap b(width, height);
  b.Canvas().Brush.Color = color;
  b.Canvas().FillRect(Rect(0, 0, width, height));
  return b;
}

struct TFrameSpec {
  TBitmap picture;
  TPoint topLeft{};
  TColor transparent = clNone;
  TDisposalMethod disposal = dmUndefined;
  std::uint16_t delay = 100;
};

// An image of the given frames; its current frame is 0, as after reading a file.
inline std::unique_ptr<TGIFImage> MakeImage(std::vector<TFrameSpec> frames) {
  auto image = std::make_unique<TGIFImage>();
  for (TFrameSpec& f : frames) {
    const int i = image->AddFrame(f.picture);
    TGIFFrame& frame = image->GetFrame(i);
    frame.SetTopLeft(f.topLeft);
    frame.SetTransparentColor(f.transparent);
    frame.SetDisposalMethod(f.disposal);
    frame.SetAnimateInterval(f.delay);
  }
  image->SetFrameIndex(0);
  return image;
}

// n opaque frames of w x h, frame i filled with colour i+1 (as a grey level times 40).
inline std::unique_ptr<TGIFImage> Frames(int n, int w = 4, int h = 3, std::uint16_t delay = 100) {
  std::vector<TFrameSpec> specs;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t v = static_cast<std::uint8_t>(40 * (i + 1));
    specs.push_back({Solid(w, h, RGB(v, v, v)), {}, clNone, dmUndefined, delay});
  }
  return MakeImage(std::move(specs));
}

// The colour of every pixel of a bitmap, row by row, top row first.
inline std::vector<TColor> Pixels(const TBitmap& b) {
  std::vector<TColor> out;
  out.reserve(static_cast<std::size_t>(b.Width()) * b.Height());
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      out.push_back(b.Pixel(x, y));
  return out;
}

}  // namespace kelvane::test
