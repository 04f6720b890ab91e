#include "lzw/ImageBlock.h"

#include <array>

namespace kelvane {

namespace {

// What the byte-by-byte copy below does, for a source in memory: the block's extent is found
// first and copied at once.
void CopySubBlocksInMemory(TMemoryStream& source, TMemoryStream& target, bool& corrupt) {
  const std::int64_t start = source.Position();
  source.ReadByte();  // the minimum code size, or EReadError
  const std::uint8_t* data = source.Memory();
  const std::int64_t size = source.Size();
  std::int64_t at = start + 1;
  bool first = true;
  for (;;) {
    if (at >= size) {
      // The data ends where a length byte is due. Right after the minimum code size the
      // block holds no data at all, which is as truncated as a block can be.
      corrupt = first;
      break;
    }
    first = false;
    const std::int64_t n = data[at];
    if (at + 1 + n > size) {
      corrupt = true;
      break;  // that sub-block is not copied
    }
    at += 1 + n;
    if (n == 0)
      break;  // the terminator, copied with the rest
  }
  target.WriteBuffer(data + start, at - start);
  source.SetPosition(corrupt && at < size ? size : at);
}

}  // namespace

void CopyImageBlock(TStream& source,
                    TMemoryStream& target,
                    GIFImageDescriptor& descriptor,
                    TGIFColorTable& colorTable,
                    std::uint8_t& bitsPerPixel,
                    bool& corrupt,
                    bool& localTable,
                    bool& interlaced) {
  corrupt = false;
  std::array<std::uint8_t, 9> d{};
  source.ReadBuffer(d.data(), d.size());
  descriptor.Left = static_cast<std::uint16_t>(d[0] | d[1] << 8);
  descriptor.Top = static_cast<std::uint16_t>(d[2] | d[3] << 8);
  descriptor.Width = static_cast<std::uint16_t>(d[4] | d[5] << 8);
  descriptor.Height = static_cast<std::uint16_t>(d[6] | d[7] << 8);
  descriptor.Flags = d[8];
  interlaced = (descriptor.Flags & kDescriptorInterlaced) != 0;

  if ((descriptor.Flags & kDescriptorLocalTable) != 0) {
    bitsPerPixel = static_cast<std::uint8_t>((descriptor.Flags & 7) + 1);
    localTable = true;
    colorTable = TGIFColorTable{};
    colorTable.EntryCount = 1 << bitsPerPixel;
    std::array<std::uint8_t, 3 * 256> rgb{};
    source.ReadBuffer(rgb.data(), 3 * colorTable.EntryCount);
    for (int i = 0; i < colorTable.EntryCount; ++i) {
      colorTable.Entries[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    }
  } else {
    localTable = false;
    colorTable = TGIFColorTable{};
  }

  if (auto* memory = dynamic_cast<TMemoryStream*>(&source)) {
    CopySubBlocksInMemory(*memory, target, corrupt);
    return;
  }
  target.WriteByte(source.ReadByte());  // minimum code size

  // The source's size is not asked for: a pipe does not know it before its end.
  std::array<std::uint8_t, 256> block{};
  bool first = true;
  for (;;) {
    if (source.Read(block.data(), 1) != 1) {
      // The data ends where a length byte is due. Right after the minimum code size the
      // block holds no data at all, which is as truncated as a block can be.
      corrupt = first;
      break;
    }
    first = false;
    const std::uint8_t n = block[0];
    if (n > 0 && source.Read(block.data() + 1, n) != n) {
      corrupt = true;  // the source is at its end now
      break;
    }
    target.WriteBuffer(block.data(), n + 1);
    if (n == 0)
      break;  // the terminator, copied with the rest
  }
}

}  // namespace kelvane
