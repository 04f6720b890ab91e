/*
 * Converts between an indexed BMP held in memory and the raster and colour table the codec uses.
 * Going in, ViewBitmapStream checks the headers and returns spans over the stream's own bytes.
 * Going out, DecodeToBitmapStream picks a bitmap depth, writes headers and palette, then decodes
 * the rows and appends them. Both directions share the header sizes and the little-endian byte
 * helpers.
 */
#include "lzw/FrameRaster.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "lzw/LzwDecoder.h"
#include "platform/Exceptions.h"

namespace kelvane {

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;

[[noreturn]] void RaiseBitDepth(int bits) {
  throw EInvalidGraphicOperation("Unsupported bit depth for a GIF frame: " + std::to_string(bits) +
                                 " bits per pixel");
}

std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

void ColorTableFromQuads(TGIFColorTable& table, std::span<const RGBQuad> entries, int count) {
  table = TGIFColorTable{};
  table.EntryCount = std::clamp(count, 0, 256);
  // A count larger than the span stays in EntryCount, but the copy stops at the span's end: 16
  // with 10 entries leaves the last six black.
  for (int i = 0; i < table.EntryCount && i < static_cast<int>(entries.size()); ++i) {
    const RGBQuad& q = entries[static_cast<std::size_t>(i)];
    table.Entries[static_cast<std::size_t>(i)] = TGIFColorItem{q.rgbRed, q.rgbGreen, q.rgbBlue};
  }
}

void QuadsFromColorTable(const TGIFColorTable& table, std::span<RGBQuad, 256> entries) {
  std::fill(entries.begin(), entries.end(), RGBQuad{128, 128, 128, 128});
  const int count = (table.EntryCount <= 0 || table.EntryCount > 256) ? 256 : table.EntryCount;
  for (int i = 0; i < count; ++i) {
    const TGIFColorItem& e = table.Entries[static_cast<std::size_t>(i)];
    entries[static_cast<std::size_t>(i)] = RGBQuad{e.Blue, e.Green, e.Red, 0};
  }
}

int DibBitCount(int tableBits) {
  if (tableBits == 1)
    return 1;
  if (tableBits >= 2 && tableBits <= 4)
    return 4;
  if (tableBits >= 5 && tableBits <= 8)
    return 8;
  RaiseBitDepth(tableBits);
}

int TableBitsForCount(int count) {
  // Five colours give 3 bits, since 4 is too few and 8 is enough; a count of 0 or 1 still gives 1.
  int bits = 1;
  while (bits < 8 && (1 << bits) < count)
    ++bits;
  return bits;
}

BitmapStreamView ViewBitmapStream(const TMemoryStream& stream) {
  // Table and Rows of the view point into these bytes, so the stream must outlive the view and
  // stay unchanged while it is in use.
  const std::span<const std::uint8_t> bytes = stream.Bytes();
  if (bytes.size() < kFileHeaderSize + kInfoHeaderSize) {
    throw EInvalidGraphicOperation("The bitmap stream is too short");
  }
  const std::uint8_t* info = bytes.data() + kFileHeaderSize;
  const auto width = static_cast<std::int32_t>(Get32(info + 4));
  // A BMP stored top-down has a negative height, which the range check below refuses, so the rows
  // that get through are bottom-up.
  const auto height = static_cast<std::int32_t>(Get32(info + 8));
  const std::uint16_t bitCount = Get16(info + 14);
  if (bitCount != 1 && bitCount != 4 && bitCount != 8)
    RaiseBitDepth(bitCount);
  // A GIF stores sizes in 16 bits; anything bigger would be written wrong.
  if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) {
    throw EInvalidGraphicOperation("The bitmap is too large for a GIF frame: " +
                                   std::to_string(width) + " x " + std::to_string(height));
  }

  BitmapStreamView view;
  view.Raster = RasterDescription{width, height, bitCount};
  view.ColorCount = 1 << bitCount;
  // BMP has no depth of 2 bits a pixel: a 4-bit picture whose header says it uses at most
  // four colours stands for one, and is written with a table of four and 2-bit codes.
  const std::uint32_t used = Get32(info + 32);
  // Zero is left out because in a BMP it means the full table, not an empty one. A used count of 3
  // still takes four entries.
  if (bitCount == 4 && used > 0 && used <= 4) {
    view.ColorCount = 4;
    view.Raster.CodeBits = 2;
  }
  // The table follows the info header; a longer header than the usual 40 bytes (a bitmap
  // loaded from a newer BMP keeps its own) moves it along.
  const std::size_t infoSize = std::max<std::uint32_t>(Get32(info), kInfoHeaderSize);
  // A 124-byte header puts the table at 14 + 124 = 138; a claimed size below 40 counts as 40.
  const std::size_t tableAt = kFileHeaderSize + infoSize;
  const std::size_t tableBytes = sizeof(RGBQuad) * static_cast<std::size_t>(view.ColorCount);
  const std::size_t rowsAt = Get32(bytes.data() + 10);
  const std::size_t rowBytes = RasterBytes(view.Raster);
  // rowsAt is compared with the size first, so the subtraction after it cannot wrap around.
  if (tableAt + tableBytes > bytes.size() || rowsAt > bytes.size() ||
      rowBytes > bytes.size() - rowsAt) {
    throw EInvalidGraphicOperation("The bitmap stream is too short");
  }
  static_assert(sizeof(RGBQuad) == 4);
  view.Table = {reinterpret_cast<const RGBQuad*>(bytes.data() + tableAt),
                static_cast<std::size_t>(view.ColorCount)};
  view.Rows = bytes.subspan(rowsAt, rowBytes);
  return view;
}

bool DecodeToBitmapStream(TMemoryStream& rasterStream,
                          Point size,
                          int tableBits,
                          const TGIFColorTable& table,
                          bool interlaced,
                          const TProgressProc& progress,
                          bool tolerateCorrupt,
                          TMemoryStream& target) {
  const int bitCount = DibBitCount(tableBits);
  const RasterDescription raster{size.X, size.Y, static_cast<std::uint16_t>(bitCount)};
  const std::uint64_t imageSize = RasterBytes(raster);
  const int colors = 1 << bitCount;
  // A 3-bit frame becomes a 4-bit bitmap with 16 palette entries, so its rows start at 54 + 64 =
  // 118.
  const std::uint64_t rowsOffset = kFileHeaderSize + kInfoHeaderSize + 4ull * colors;
  // The sum is made in 64 bits, and the limit lets it fit the 32-bit header fields below. Raising
  // here leaves target as it was.
  if (size.X < 0 || size.Y < 0 || rowsOffset + imageSize > 0x7FFFFFFF) {
    throw EInvalidGraphicOperation("The GIF frame is too large to decode: " +
                                   std::to_string(size.X) + " x " + std::to_string(size.Y));
  }

  // Fields not set below stay zero, among them the used-colour count that ViewBitmapStream reads
  // at offset 32, so a 2-bit frame comes back from it with 16 colours.
  std::array<std::uint8_t, kFileHeaderSize + kInfoHeaderSize> header{};
  std::uint8_t* h = header.data();
  Put16(h + 0, 0x4D42);
  Put32(h + 2, static_cast<std::uint32_t>(rowsOffset + imageSize));
  Put32(h + 10, static_cast<std::uint32_t>(rowsOffset));
  std::uint8_t* info = h + kFileHeaderSize;
  Put32(info + 0, kInfoHeaderSize);
  Put32(info + 4, static_cast<std::uint32_t>(size.X));
  Put32(info + 8, static_cast<std::uint32_t>(size.Y));
  Put16(info + 12, 1);
  Put16(info + 14, static_cast<std::uint16_t>(bitCount));
  Put32(info + 20, static_cast<std::uint32_t>(imageSize));

  std::array<RGBQuad, 256> quads;
  QuadsFromColorTable(table, quads);

  target.SetSize(0);
  target.SetPosition(0);
  target.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
  // Only the palette the depth calls for is written: a table of 4 in a 4-bit bitmap is followed by
  // 12 grey filler entries.
  target.WriteBuffer(quads.data(), 4 * colors);

  // The rows are decoded apart from target and appended afterwards, so if decoding throws, target
  // holds just the headers and palette.
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(imageSize), 0);
  rasterStream.SetPosition(0);
  bool corrupt = false;
  DecompressRaster(rasterStream, raster, interlaced, progress, corrupt, rows, tableBits,
                   tolerateCorrupt);
  target.WriteBuffer(rows);
  target.SetPosition(0);
  return corrupt;
}

}  // namespace kelvane
