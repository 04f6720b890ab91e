// The indexed raster the codec reads and writes: the rows of a bottom-up device-independent
// bitmap of 1, 4 or 8 bits per pixel, each row padded to 32 bits, pixels packed from the most
// significant bits of a byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// Width, height and bit count, as the info header of a BMP image carries them.
struct RasterDescription {
  std::int32_t Width = 0;
  std::int32_t Height = 0;  // positive: rows bottom-up
  std::uint16_t BitCount = 0;
  // Bits of the codes the compressor starts from when the pixels use fewer than BitCount
  // allow (a 4-bit raster of four colours: 2); 0: BitCount's.
  std::uint16_t CodeBits = 0;
};

// Bytes per row, padded to a multiple of 4.
inline std::size_t RowStride(const RasterDescription& r) {
  if (r.Width <= 0)
    return 0;
  return (static_cast<std::size_t>(r.Width) * r.BitCount + 31) / 32 * 4;
}

// Bytes of the whole raster.
inline std::size_t RasterBytes(const RasterDescription& r) {
  return r.Height <= 0 ? 0 : RowStride(r) * static_cast<std::size_t>(r.Height);
}

}  // namespace kelvane
