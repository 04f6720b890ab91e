// A decoded picture as 32-bit blue, green, red, alpha pixels (alpha 255: opaque), rows top
// first. Rows are padded to a multiple of 64 bytes so that the converter can use its wide
// stores; always walk them through Row() or Stride().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/Types.h"

namespace kelvane {

class TBitmap;

class FrameBuffer {
 public:
  FrameBuffer() = default;

  // Makes room for a picture of the given size; the pixels are undefined until written.
  void Allocate(int width, int height);
  void Clear();

  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::ptrdiff_t Stride() const { return stride_; }
  std::uint8_t* Data() { return pixels_.get(); }
  const std::uint8_t* Data() const { return pixels_.get(); }

  // Row y (0 = top), exactly Width() * 4 bytes.
  std::span<std::uint8_t> Row(int y);
  std::span<const std::uint8_t> Row(int y) const;
  ColorValue Pixel(int x, int y) const;

 private:
  struct AvFreeBytes {
    void operator()(std::uint8_t* p) const noexcept;
  };
  std::unique_ptr<std::uint8_t[], AvFreeBytes> pixels_;
  int width_ = 0;
  int height_ = 0;
  std::ptrdiff_t stride_ = 0;
  std::size_t capacity_ = 0;
};

// Draws the picture into surface with its top-left corner at the surface's; what does not
// fit is cut off and the rest of the surface keeps its pixels. A 32-bit surface gets the
// screen format (blue, green, red, 0); other formats go through the bitmap's own colour
// mapping.
void DrawFrame(const FrameBuffer& frame, TBitmap& surface);

// Sets the fourth byte of every 32-bit pixel in [pixels, pixels + bytes) to 0.
void ClearFourthBytes(std::uint8_t* pixels, std::size_t bytes);

}  // namespace kelvane
