// Packing of variable-width LZW codes into GIF data sub-blocks, least significant bit first.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/Streams.h"

namespace kelvane {

// Length byte, 255 data bytes, and room behind them: for the terminator after a last partial
// sub-block, and for the four-byte store of a code that begins in the last data byte.
inline constexpr int kCodeBlockSize = 260;

// The bit packer of one compression. It is a handful of scalars so that the encoder can keep
// it in registers inside its loop; the sub-block buffer (kCodeBlockSize bytes) lives outside.
// Whole bytes go straight into the pending sub-block; the bits of an unfinished byte stay in
// `Bits` (and are already stored at `Out`), so a code split by a sub-block boundary simply
// carries its remaining bits into the next sub-block.
struct CodeWriter {
  std::uint32_t Bits = 0;         // bits of the unfinished byte, the oldest in the lowest place
  std::uint32_t BitCount = 0;     // how many (below 8)
  std::uint8_t* Out = nullptr;    // the unfinished byte in the sub-block buffer
  std::uint8_t* Block = nullptr;  // the sub-block buffer: length byte, then data
};

// Writes the full sub-block in `block` (length byte 255 and 255 data bytes), moves the bytes
// behind it, up to `out`, to the start of the next one and returns where `out` is now. Takes
// the parts rather than the writer so that the writer never leaves the caller's registers.
std::uint8_t* WriteFullSubBlock(TStream& stream, std::uint8_t* block, std::uint8_t* out);

// Appends one code of `width` bits (at most 12). Without branches on the number of bytes the
// code completes: four bytes are always stored and the output moves on by the whole bytes.
// The store may reach past the unfinished byte; those bytes are rewritten by later codes.
// Only a completed sub-block takes a branch, once per 255 bytes.
inline void PutCode(TStream& stream, std::uint32_t code, std::uint32_t width, CodeWriter& w) {
  w.Bits |= code << w.BitCount;
  w.BitCount += width;
  // At most 7 + 12 bits: three bytes hold them. A little-endian store puts the oldest first.
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(w.Out, &w.Bits, 4);
  w.Out += w.BitCount >> 3;
  w.Bits >>= w.BitCount & ~7u;
  w.BitCount &= 7;
  if (w.Out >= w.Block + 256) [[unlikely]]
    w.Out = WriteFullSubBlock(stream, w.Block, w.Out);
}

// Writes the last, partial sub-block (its unused high bits are zero) and the terminator.
void FlushCodes(TStream& stream, CodeWriter& w);

}  // namespace kelvane
