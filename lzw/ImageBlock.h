// Taking one image out of a GIF stream: its descriptor, its local colour table and its
// compressed data, copied as they stand.
#pragma once

#include <cstdint>

#include "lzw/GIFColorTable.h"
#include "platform/Streams.h"

namespace kelvane {

// The 9 bytes after an image separator, as the file stores them (little-endian sizes).
struct GIFImageDescriptor {
  std::uint16_t Left = 0;
  std::uint16_t Top = 0;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint8_t Flags = 0;  // bit 7 local table, bit 6 interlaced, bits 0-2 table bits - 1
  friend bool operator==(const GIFImageDescriptor&, const GIFImageDescriptor&) = default;
};

inline constexpr std::uint8_t kDescriptorLocalTable = 0x80;
inline constexpr std::uint8_t kDescriptorInterlaced = 0x40;

// Reads the descriptor and the local colour table from `source` and copies the image-data
// block (minimum code size byte, sub-blocks, terminator) byte for byte into `target`.
// Without a local table the whole colour table is zeroed and `bitsPerPixel` left alone.
// A sub-block that claims more bytes than the source holds is not copied: `corrupt` is
// set and the source is left at its end; so is data that ends where the first sub-block is
// due. Data that ends at a sub-block boundary without a terminator is copied as it is and
// is not marked. A descriptor, colour table or minimum code size byte cut off by the end of
// the source raises EReadError ("Stream read error").
void CopyImageBlock(TStream& source,
                    TMemoryStream& target,
                    GIFImageDescriptor& descriptor,
                    TGIFColorTable& colorTable,
                    std::uint8_t& bitsPerPixel,
                    bool& corrupt,
                    bool& localTable,
                    bool& interlaced);

}  // namespace kelvane
