#include "lzw/CodeWriter.h"

namespace kelvane {

std::uint8_t* WriteFullSubBlock(TStream& stream, std::uint8_t* block, std::uint8_t* out) {
  block[0] = 255;
  stream.WriteBuffer(block, 256);
  // One code completes at most two bytes, so at most two whole bytes lie behind the 255;
  // the unfinished byte is in the writer's Bits and is stored again by the next code.
  block[1] = block[256];
  block[2] = block[257];
  return out - 255;
}

void FlushCodes(TStream& stream, CodeWriter& w) {
  if (w.BitCount > 0) {
    *w.Out++ = static_cast<std::uint8_t>(w.Bits);
    w.Bits = 0;
    w.BitCount = 0;
  }
  // One write for the partial sub-block and the terminator behind it (at most 255 + 2 bytes).
  const auto bytes = static_cast<std::uint32_t>(w.Out - (w.Block + 1));
  w.Block[0] = static_cast<std::uint8_t>(bytes);
  w.Block[1 + bytes] = 0;
  stream.WriteBuffer(w.Block, bytes == 0 ? 1 : bytes + 2);
  w.Out = w.Block + 1;
}

}  // namespace kelvane
