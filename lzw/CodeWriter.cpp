#include "lzw/CodeWriter.h"

namespace kelvane {

void WriteFullSubBlock(TStream& stream, std::uint8_t* block) {
  block[0] = 255;
  stream.WriteBuffer(block, 256);
}

void FlushCodes(TStream& stream, CodeWriter& w) {
  if (w.BitCount > 0) {
    w.Block[1 + w.BlockBytes++] = static_cast<std::uint8_t>(w.Bits);
    w.Bits = 0;
    w.BitCount = 0;
  }
  // One write for the partial sub-block and the terminator behind it (at most 255 + 2 bytes).
  w.Block[0] = static_cast<std::uint8_t>(w.BlockBytes);
  w.Block[1 + w.BlockBytes] = 0;
  stream.WriteBuffer(w.Block, w.BlockBytes == 0 ? 1 : w.BlockBytes + 2);
  w.BlockBytes = 0;
}

}  // namespace kelvane
