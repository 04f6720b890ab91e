// The small step from a decoded picture to the display surface the caller gave the player.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "media/FrameBuffer.h"
#include "platform/Graphics.h"

namespace kelvane {

namespace {

// Copies the top-left area that frame and surface share, row by row and unscaled, choosing the
// conversion by the surface's depth: masked words for 32 bits, three bytes for 24, a call per
// pixel otherwise. ClearFourthBytes applies the same masking in place to a whole buffer. The masks
// need little-endian order, where 0x00FFFFFF clears the byte at offset 3; in big-endian order blue
// would be lost instead.
static_assert(std::endian::native == std::endian::little);

void CopyPixelClearingAlpha(const std::uint8_t* src, std::uint8_t* dst) {
  std::uint32_t one;
  std::memcpy(&one, src, 4);
  one &= 0x00FFFFFFu;
  std::memcpy(dst, &one, 4);
}

// Copies B,G,R,A pixels as B,G,R,0, the screen format: the one pass over the picture that
// drawing costs, four pixels a step.
void CopyRowClearingAlpha(const std::uint8_t* src, std::uint8_t* dst, int width) {
  int x = 0;
#ifdef __SSE2__
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  // Stops before a partial group, so nothing beyond the row's width is touched: width 10 handles
  // pixels 0 to 7 here and leaves 8 and 9 to the loop below.
  for (; x + 4 <= width; x += 4) {
    const __m128i four =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + std::ptrdiff_t{x} * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + std::ptrdiff_t{x} * 4),
                     _mm_and_si128(four, colour));
  }
#endif
  for (; x < width; ++x)
    CopyPixelClearingAlpha(src + std::ptrdiff_t{x} * 4, dst + std::ptrdiff_t{x} * 4);
}

}  // namespace

void ClearFourthBytes(std::uint8_t* pixels, std::size_t bytes) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 16 <= bytes; i += 16) {
    auto* p = reinterpret_cast<__m128i*>(pixels + i);
    _mm_storeu_si128(p, _mm_and_si128(_mm_loadu_si128(p), colour));
  }
#endif
  // Continues from where i stopped: of 24 bytes, the last two pixels are done here. One to three
  // leftover bytes stay unchanged.
  for (; i + 4 <= bytes; i += 4)
    pixels[i + 3] = 0;
}

void DrawFrame(const FrameBuffer& frame, TBitmap& surface) {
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
