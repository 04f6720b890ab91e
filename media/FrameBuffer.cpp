#include "media/FrameBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Exceptions.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace kelvane {

void FrameBuffer::Allocate(int width, int height) {
  if (width <= 0 || height <= 0) {
    Clear();
    return;
  }
  const std::ptrdiff_t stride = (std::ptrdiff_t{width} * 4 + 63) / 64 * 64;
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  if (bytes > capacity_) {
    auto* p = static_cast<std::uint8_t*>(av_malloc(bytes));
    if (p == nullptr) {
      throw EOutOfMemory();
    }
    pixels_.reset(p);
    capacity_ = bytes;
  }
  width_ = width;
  height_ = height;
  stride_ = stride;
}

void FrameBuffer::Clear() {
  pixels_.reset();
  width_ = height_ = 0;
  stride_ = 0;
  capacity_ = 0;
}

std::span<std::uint8_t> FrameBuffer::Row(int y) {
  return {pixels_.get() + y * stride_, static_cast<std::size_t>(width_) * 4};
}

std::span<const std::uint8_t> FrameBuffer::Row(int y) const {
  return {pixels_.get() + y * stride_, static_cast<std::size_t>(width_) * 4};
}

ColorValue FrameBuffer::Pixel(int x, int y) const {
  const std::uint8_t* p = Row(y).data() + std::ptrdiff_t{x} * 4;
  return RGB(p[2], p[1], p[0]);
}

}  // namespace kelvane
