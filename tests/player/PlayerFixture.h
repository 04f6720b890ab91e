// A host for the player that records what the player asks of it, and small GIF images built
// frame by frame.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Graphics.h"
#include "player/GIFAnimator.h"

namespace kelvane::test {

class TestHost : public ControlHost {
 public:
  bool HandleAllocated() const override { return allocated; }
  ColorValue Color() const override { return color; }
  const TBitmap* ParentSurface() const override { return parent.Empty() ? nullptr : &parent; }
  void Invalidate(TImageControl&) override { ++invalidates; }
  void Repaint(TImageControl& control) override {
    ++repaints;
    control.Paint();
  }
  void PaintOnSurface(TImageControl&, const TBitmap&) override { ++surfacePaints; }
  void BoundsChanged(TImageControl&) override { ++boundsChanges; }

  bool allocated = true;
  ColorValue color = clWhite;
  TBitmap parent;
  std::atomic<int> invalidates = 0;
  std::atomic<int> repaints = 0;
  std::atomic<int> surfacePaints = 0;
  std::atomic<int> boundsChanges = 0;
};

// A device-format bitmap of one colour.
inline TBitmap Solid(int width, int height, ColorValue color) {
  TBitmap b(width, height);
  b.Canvas().Brush.Color = color;
  b.Canvas().FillRect(Rect(0, 0, width, height));
  return b;
}

struct FrameSpec {
  TBitmap picture;
  Point topLeft{};
  ColorValue transparent = clNone;
  TDisposalMethod disposal = dmUndefined;
  std::uint16_t delay = 100;
};

// An image of the given frames; its current frame is 0, as after reading a file.
inline std::unique_ptr<TGIFImage> MakeImage(std::vector<FrameSpec> frames) {
  auto image = std::make_unique<TGIFImage>();
  for (FrameSpec& f : frames) {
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
  std::vector<FrameSpec> specs;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t v = static_cast<std::uint8_t>(40 * (i + 1));
    specs.push_back({Solid(w, h, RGB(v, v, v)), {}, clNone, dmUndefined, delay});
  }
  return MakeImage(std::move(specs));
}

// The colour of every pixel of a bitmap, row by row, top row first.
inline std::vector<ColorValue> Pixels(const TBitmap& b) {
  std::vector<ColorValue> out;
  out.reserve(static_cast<std::size_t>(b.Width()) * b.Height());
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      out.push_back(b.Pixel(x, y));
  return out;
}

}  // namespace kelvane::test

namespace kelvane::test {

// One image of TinyGif: its place, its pixels (indices into the 4-entry table, rows from the
// top), the transparent index (-1: none) and the disposal method.
struct TinyFrame {
  int left = 0;
  int top = 0;
  int width = 1;
  int height = 1;
  std::vector<int> pixels;
  int transparent = -1;
  TDisposalMethod disposal = dmUndefined;
};

// A GIF89a stream of a width x height screen with a global table of four colours and the
// given background index. Every image's data keeps three-bit codes: a clear code (4) before
// every two pixels, the end code (5) after the last.
inline std::vector<std::uint8_t> TinyGif(int width,
                                         int height,
                                         const std::array<ColorValue, 4>& table,
                                         int background,
                                         const std::vector<TinyFrame>& frames) {
  auto word = [](std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  word(gif, width);
  word(gif, height);
  gif.insert(gif.end(), {0x81, static_cast<std::uint8_t>(background), 0});
  for (const ColorValue c : table)
    gif.insert(gif.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
  for (const TinyFrame& f : frames) {
    const std::uint8_t flags =
        static_cast<std::uint8_t>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0));
    gif.insert(gif.end(), {0x21, 0xF9, 4, flags, 10, 0,
                           static_cast<std::uint8_t>(std::max(f.transparent, 0)), 0, 0x2C});
    word(gif, f.left);
    word(gif, f.top);
    word(gif, f.width);
    word(gif, f.height);
    gif.insert(gif.end(), {0, 2});
    std::vector<int> codes;
    for (std::size_t i = 0; i < f.pixels.size(); ++i) {
      if (i % 2 == 0)
        codes.push_back(4);
      codes.push_back(f.pixels[i]);
    }
    codes.push_back(5);
    std::vector<std::uint8_t> data;
    std::uint32_t bits = 0;
    int count = 0;
    for (const int code : codes) {
      bits |= static_cast<std::uint32_t>(code) << count;
      for (count += 3; count >= 8; count -= 8, bits >>= 8)
        data.push_back(static_cast<std::uint8_t>(bits));
    }
    if (count > 0)
      data.push_back(static_cast<std::uint8_t>(bits));
    for (std::size_t at = 0; at < data.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - at);
      gif.push_back(static_cast<std::uint8_t>(n));
      gif.insert(gif.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    gif.push_back(0);
  }
  gif.push_back(0x3B);
  return gif;
}

// The image a GIF stream holds, read as a file is.
inline std::unique_ptr<TGIFImage> ReadGif(const std::vector<std::uint8_t>& gif) {
  TMemoryStream stream;
  stream.WriteBuffer(gif.data(), static_cast<std::int64_t>(gif.size()));
  stream.SetPosition(0);
  auto image = std::make_unique<TGIFImage>();
  image->LoadFromStream(stream);
  return image;
}

}  // namespace kelvane::test
