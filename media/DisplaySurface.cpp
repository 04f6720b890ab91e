// The small step from a decoded picture to the display surface the caller gave the player.
#include <algorithm>
#include <bit>
#include <cstring>

#include "media/FrameBuffer.h"
#include "platform/Graphics.h"

namespace kelvane {

namespace {

static_assert(std::endian::native == std::endian::little);

// Copies B,G,R,A pixels as B,G,R,0, the screen format. Two pixels per 64-bit word: this is
// the one pass over the picture that drawing costs, as cheap as a plain copy.
void CopyRowClearingAlpha(const std::uint8_t* src, std::uint8_t* dst, int width) {
  constexpr std::uint64_t kTwoPixelsColour = 0x00FFFFFF00FFFFFFull;
  int x = 0;
  for (; x + 2 <= width; x += 2) {
    std::uint64_t two;
    std::memcpy(&two, src + std::ptrdiff_t{x} * 4, 8);
    two &= kTwoPixelsColour;
    std::memcpy(dst + std::ptrdiff_t{x} * 4, &two, 8);
  }
  if (x < width) {
    std::uint32_t one;
    std::memcpy(&one, src + std::ptrdiff_t{x} * 4, 4);
    one &= 0x00FFFFFFu;
    std::memcpy(dst + std::ptrdiff_t{x} * 4, &one, 4);
  }
}

}  // namespace

void DrawFrame(const TFrameBuffer& frame, TBitmap& surface) {
  const int width = std::min(frame.Width(), surface.Width());
  const int height = std::min(frame.Height(), surface.Height());
  if (width <= 0 || height <= 0) {
    return;
  }
  const int bits = surface.BitsPerPixel();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = frame.Row(y).data();
    if (bits == 32) {
      CopyRowClearingAlpha(src, surface.ScanLine(y).data(), width);
    } else if (bits == 24) {
      std::uint8_t* dst = surface.ScanLine(y).data();
      for (int x = 0; x < width; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
    } else {
      for (int x = 0; x < width; ++x, src += 4) {
        surface.SetPixel(x, y, RGB(src[2], src[1], src[0]));
      }
    }
  }
}

}  // namespace kelvane
