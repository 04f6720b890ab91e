#include "lzw/CodeReader.h"

#include <bit>
#include <cstring>

#include "lzw/Interlace.h"

namespace kelvane {

bool FillCodeBits(TStream& stream, CodeReader& r) {
  for (;;) {
    // Top up to at least 56 bits so that the next few codes need no call at all: whole
    // bytes from one 8-byte load where the sub-block has them, then byte by byte.
    if constexpr (std::endian::native == std::endian::little) {
      if (r.BlockLen - r.BlockPos >= 8 && r.BitCount <= 56) {
        std::uint64_t v;
        std::memcpy(&v, r.Block.data() + r.BlockPos, 8);
        const std::uint32_t n = (63 - r.BitCount) >> 3;  // 1..7 bytes fit
        r.Bits |= (v & ((std::uint64_t{1} << (8 * n)) - 1)) << r.BitCount;
        r.BlockPos += n;
        r.BitCount += 8 * n;
      }
    }
    while (r.BlockPos < r.BlockLen && r.BitCount <= 56) {
      r.Bits |= std::uint64_t{r.Block[r.BlockPos++]} << r.BitCount;
      r.BitCount += 8;
    }
    if (r.BitCount >= r.CodeWidth)
      return true;
    std::uint8_t length = 0;
    if (stream.Read(&length, 1) != 1)
      return false;
    // A sub-block that claims more than the source holds gives only what was there.
    const std::int64_t got = length == 0 ? 0 : stream.Read(r.Block.data(), length);
    r.BlockLen = got > 0 ? static_cast<std::uint32_t>(got) : 0;
    r.BlockPos = 0;
    ++r.SubBlocks;
  }
}

PixelWriter StartPixelWriter(const RasterDescription& raster,
                             bool interlaced,
                             std::uint8_t* start) {
  PixelWriter w;
  w.Width = raster.Width;
  w.Height = raster.Height;
  w.BitCount = raster.BitCount;
  w.Interlaced = interlaced;
  w.Stride = RowStride(raster);
  w.Start = start;
  if (w.Width <= 0 || w.Height <= 0) {
    w.Row = w.Height;  // no pixel has a place to go
    return w;
  }
  w.Current = start + static_cast<std::size_t>(w.Height - 1) * w.Stride;
  return w;
}

void NextPixelRow(PixelWriter& w) {
  w.Column = 0;
  w.Row = w.Interlaced ? NextInterlaceRow(w.Row, w.Height, w.Pass) : w.Row + 1;
  // Picture row r lies at start + (height - 1 - r) * stride: rows fill from the top of the
  // picture, which is the end of the raster in memory.
  w.Current = w.Row < w.Height ? w.Start + static_cast<std::size_t>(w.Height - 1 - w.Row) * w.Stride
                               : nullptr;
}

}  // namespace kelvane
