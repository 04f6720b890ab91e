// Packing of variable-width LZW codes into GIF data sub-blocks, least significant bit first.
#pragma once

#include <cstdint>

#include "platform/Streams.h"

namespace kelvane {

// The bit packer of one compression. Whole bytes go straight into the pending sub-block;
// only the bits of an unfinished byte wait in `Bits`, so a code split by a sub-block boundary
// simply carries its remaining bits into the next sub-block. The sub-block buffer lives
// outside the packer so that the packer itself is a handful of scalars the compiler keeps in
// registers inside the encoder's loop.
struct CodeWriter {
  std::uint64_t Bits = 0;         // pending bits, the oldest in the lowest place
  std::uint32_t BitCount = 0;     // how many bits of Bits are pending (below 8 between codes)
  std::uint32_t CodeWidth = 0;    // width of the next code in bits
  std::uint32_t BlockBytes = 0;   // data bytes in Block after its length byte
  std::uint8_t* Block = nullptr;  // kCodeBlockSize bytes: length byte, data, terminator
};

// Length byte, 255 data bytes, and room for the terminator behind a last partial sub-block.
inline constexpr int kCodeBlockSize = 257;

// Writes a full sub-block: its length byte 255 and the 255 bytes after it in `block`. Takes
// the buffer rather than the writer so that the writer never leaves the caller's registers.
void WriteFullSubBlock(TStream& stream, std::uint8_t* block);

// Appends one code; writes a full sub-block of 255 bytes as soon as it is complete.
inline void PutCode(TStream& stream, std::uint32_t code, CodeWriter& w) {
  w.Bits |= std::uint64_t{code} << w.BitCount;
  w.BitCount += w.CodeWidth;
  while (w.BitCount >= 8) {
    w.Block[1 + w.BlockBytes] = static_cast<std::uint8_t>(w.Bits);
    w.Bits >>= 8;
    w.BitCount -= 8;
    if (++w.BlockBytes == 255) {
      WriteFullSubBlock(stream, w.Block);
      w.BlockBytes = 0;
    }
  }
}

// Writes the last, partial sub-block (its unused high bits are zero) and the terminator.
void FlushCodes(TStream& stream, CodeWriter& w);

}  // namespace kelvane
