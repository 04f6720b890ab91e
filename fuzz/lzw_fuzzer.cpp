// Fuzz target of the LZW reading side: CopyImageBlock and DecompressRaster, with the options
// of a run taken from the first three input bytes.
//
//   byte 0  raster width (0 to 255)          byte 1  raster height (0 to 255)
//   byte 2  bits 0-1: raster bit count (1, 4, 8, 8); bits 2-4: pixel bits - 1;
//           bit 5: interlaced; bit 6: tolerate corrupt data;
//           bit 7: the rest is an image as a GIF stream has it (descriptor, local colour
//           table, data), taken apart with CopyImageBlock first; its descriptor's size,
//           capped at 512 x 512, and flags then replace bytes 0, 1 and bit 5.
//   rest    the image-data block (or the image, see bit 7)
//
// A block that decodes without error is compressed again and must decode to the same
// pixels: that puts fuzzed pixel content through the encoder too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lzw/ImageBlock.h"
#include "lzw/LzwDecoder.h"
#include "lzw/LzwEncoder.h"
#include "platform/Exceptions.h"

using namespace kelvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3)
    return 0;
  static constexpr std::uint16_t kBitCounts[] = {1, 4, 8, 8};
  RasterDescription raster{data[0], data[1], kBitCounts[data[2] & 3]};
  const int pixelBits = ((data[2] >> 2) & 7) + 1;
  bool interlaced = (data[2] & 0x20) != 0;
  const bool tolerate = (data[2] & 0x40) != 0;
  const bool wholeImage = (data[2] & 0x80) != 0;

  TMemoryStream block;
  try {
    if (wholeImage) {
      TMemoryStream source(std::vector<std::uint8_t>(data + 3, data + size));
      GIFImageDescriptor descriptor;
      TGIFColorTable table;
      std::uint8_t tableBits = 0;
      bool corrupt = false, local = false;
      CopyImageBlock(source, block, descriptor, table, tableBits, corrupt, local, interlaced);
      if (local && (tableBits < 1 || tableBits > 8 || table.EntryCount != (1 << tableBits)))
        std::abort();
      raster.Width = std::min<int>(descriptor.Width, 512);
      raster.Height = std::min<int>(descriptor.Height, 512);
      block.SetPosition(0);
    } else {
      block.WriteBuffer(data + 3, static_cast<std::int64_t>(size - 3));
      block.SetPosition(0);
    }

    std::vector<std::uint8_t> pixels(RasterBytes(raster), 0);
    bool corrupt = false;
    DecompressRaster(block, raster, interlaced, {}, corrupt, pixels, pixelBits, tolerate);

    // Round trip through the encoder: what was decoded must come back unchanged. Pixel
    // values above 2^pixelBits - 1 never occur, and bits of padding are not compared.
    TMemoryStream again;
    CompressRaster(again, raster, interlaced, {}, pixels);
    again.SetPosition(0);
    std::vector<std::uint8_t> back(pixels.size(), 0);
    bool corruptBack = false;
    DecompressRaster(again, raster, interlaced, {}, corruptBack, back, 8, false);
    const std::size_t stride = RowStride(raster);
    const std::size_t used = (static_cast<std::size_t>(raster.Width) * raster.BitCount + 7) / 8;
    for (int y = 0; y < raster.Height; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * stride;
      std::size_t full = used;
      // The last byte of a packed row may hold padding bits, which the encoder never reads.
      const int spare =
          static_cast<int>(used * 8 - static_cast<std::size_t>(raster.Width) * raster.BitCount);
      if (spare > 0)
        --full;
      if (!std::equal(pixels.begin() + at, pixels.begin() + at + full, back.begin() + at))
        std::abort();
      if (spare > 0 && (pixels[at + full] >> spare) != (back[at + full] >> spare))
        std::abort();
      if (corruptBack)
        std::abort();
    }
  } catch (const Exception&) {
    // Refusing damaged data is a correct answer; crashes, hangs and sanitizer reports are not.
  }
  return 0;
}
