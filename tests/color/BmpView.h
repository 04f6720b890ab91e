// A read-only view of a bitmap stream (BMP image) for the colour tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Types.h"

namespace kelvane::colortest {

inline std::uint32_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}
inline std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return Get16(b, at) | (Get16(b, at + 2) << 16);
}

// The fields of a bitmap stream that the tests look at.
struct Bmp {
  std::vector<std::uint8_t> bytes;
  std::uint32_t FileSize() const { return Get32(bytes, 2); }
  std::uint32_t RowsOffset() const { return Get32(bytes, 10); }
  std::int32_t Width() const { return static_cast<std::int32_t>(Get32(bytes, 18)); }
  std::int32_t Height() const { return static_cast<std::int32_t>(Get32(bytes, 22)); }
  int Bits() const { return int(Get16(bytes, 28)); }
  std::uint32_t Compression() const { return Get32(bytes, 30); }
  std::uint32_t ImageSize() const { return Get32(bytes, 34); }
  std::uint32_t Important() const { return Get32(bytes, 50); }
  RGBQuad Entry(int i) const {
    const std::size_t at = 54 + 4 * std::size_t(i);
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
  }
  std::size_t Stride() const { return (std::size_t(Width()) * Bits() + 31) / 32 * 4; }
  // The palette index (or packed B,G,R for 24 bits) of picture pixel (x, y), y = 0 at the top.
  std::uint32_t Raw(int x, int y) const {
    const std::uint8_t* row = &bytes[RowsOffset() + Stride() * std::size_t(Height() - 1 - y)];
    switch (Bits()) {
      case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1;
      case 4:
        return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15;
      case 8:
        return row[x];
      default:
        return Get32(bytes, std::size_t(row - bytes.data()) + 3 * std::size_t(x)) & 0xFFFFFF;
    }
  }
  // The colour of pixel (x, y) as 0xRRGGBB.
  std::uint32_t Rgb(int x, int y) const {
    const std::uint32_t raw = Raw(x, y);
    if (Bits() == 24)
      return raw;
    const RGBQuad q = Entry(int(raw));
    return (std::uint32_t{q.rgbRed} << 16) | (std::uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
  }
};

}  // namespace kelvane::colortest
