// Reading variable-width LZW codes out of GIF data sub-blocks, and storing decoded pixels
// into an indexed raster.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lzw/Raster.h"
#include "platform/Streams.h"

namespace kelvane {

// GetCode's answer when the data holds no further whole code.
inline constexpr std::uint32_t kNoCode = 0xFFFF;

// The state of GetCode. Bits are taken from the data sub-blocks least significant first;
// a code is only ever made of bits that were really read from the data.
struct CodeReader {
  std::uint64_t Bits = 0;      // bits read but not yet used, the oldest lowest
  std::uint32_t BitCount = 0;  // how many bits of Bits are valid
  std::uint32_t CodeWidth = 0;
  std::uint32_t CodeMask = 0;   // 2^CodeWidth - 1
  std::uint32_t BlockPos = 0;   // next unread byte of Block
  std::uint32_t BlockLen = 0;   // bytes of the current sub-block that were read
  std::uint32_t SubBlocks = 0;  // sub-blocks read so far: the source position moved
  std::array<std::uint8_t, 255> Block{};
};

// Takes more bits from the current sub-block, reading the next ones from the stream as
// needed; false when the data ends before a whole code is there.
bool FillCodeBits(TStream& stream, CodeReader& r);

// The next code, or kNoCode when the data holds no further whole code.
inline std::uint32_t GetCode(TStream& stream, CodeReader& r) {
  if (r.BitCount < r.CodeWidth && !FillCodeBits(stream, r))
    return kNoCode;
  const auto code = static_cast<std::uint32_t>(r.Bits) & r.CodeMask;
  r.Bits >>= r.CodeWidth;
  r.BitCount -= r.CodeWidth;
  return code;
}

// The state of PutPixel: where the next pixel of an indexed raster goes.
struct PixelWriter {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t Column = 0;
  std::int32_t Row = 0;  // picture row, 0 at the top; Height or more when the raster is full
  std::int32_t Pass = 0;
  std::uint16_t BitCount = 0;
  bool Interlaced = false;
  std::size_t Stride = 0;
  std::uint8_t* Start = nullptr;    // the raster's first byte (the bottom row)
  std::uint8_t* Current = nullptr;  // the current picture row, or null past the last one
};

// A writer at picture row 0, column 0 of `raster`, whose bytes begin at `start`. A raster
// without pixels starts full, so nothing is ever stored into it.
PixelWriter StartPixelWriter(const RasterDescription& raster, bool interlaced, std::uint8_t* start);

// Moves to the first column of the next picture row (in interlaced order when asked).
void NextPixelRow(PixelWriter& w);

// Stores one pixel and advances; pixels beyond the last row are dropped. Bit counts other
// than 1, 4 and 8 store nothing.
inline void PutPixel(std::uint32_t value, PixelWriter& w) {
  if (w.Row >= w.Height)
    return;
  const std::int32_t x = w.Column;
  switch (w.BitCount) {
    case 8:
      w.Current[x] = static_cast<std::uint8_t>(value);
      break;
    case 4:
      if ((x & 1) == 0) {
        w.Current[x >> 1] = static_cast<std::uint8_t>(value << 4);
      } else {
        w.Current[x >> 1] |= static_cast<std::uint8_t>(value);
      }
      break;
    case 1:
      if ((x & 7) == 0) {
        w.Current[x >> 3] = static_cast<std::uint8_t>(value << 7);
      } else {
        w.Current[x >> 3] |= static_cast<std::uint8_t>(value << (7 - (x & 7)));
      }
      break;
    default:
      break;
  }
  if (++w.Column >= w.Width)
    NextPixelRow(w);
}

}  // namespace kelvane
