// The bridge between a frame's two forms: the BMP image in memory that a bitmap saves and
// loads, and the indexed raster with its colour table that the LZW codec works on.
//
// Nothing here knows the GIF model; the frame's own EncodeRasterData, EncodeBitmapStream and
// SaveToBitmapStream drive these helpers with the frame's fields.
#pragma once

#include <cstdint>
#include <span>

#include "lzw/GIFColorTable.h"
#include "lzw/Raster.h"
#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"

namespace kelvane {

// Fills table from BMP palette entries (blue, green, red, reserved): the table is zeroed,
// EntryCount becomes min(256, count) and each entry takes red, green and blue.
void ColorTableFromQuads(TGIFColorTable& table, std::span<const RGBQuad> entries, int count);

// Fills all 256 entries: the table's first EntryCount entries (all 256 for a count of 0 or
// 256), the rest 128 in every byte.
void QuadsFromColorTable(const TGIFColorTable& table, std::span<RGBQuad, 256> entries);

// The bit count of the bitmap made from a frame with tableBits bits of colour: 1 -> 1,
// 2..4 -> 4, 5..8 -> 8; anything else raises EInvalidGraphicOperation.
int DibBitCount(int tableBits);

// An indexed BMP image in a memory stream, read in place. The stream must hold the info
// header followed by the full colour table of 2^bit count entries.
struct BitmapStreamView {
  RasterDescription Raster;
  int ColorCount = 0;                  // 2, 16 or 256
  std::span<const RGBQuad> Table;      // ColorCount entries
  std::span<const std::uint8_t> Rows;  // RasterBytes(Raster) bytes, bottom-up
};

// Reads the headers, table and rows of an indexed BMP image held in stream (from its start).
// A bit count other than 1, 4 or 8 raises EInvalidGraphicOperation naming the depth; a
// stream too short for what its headers claim raises EInvalidGraphicOperation too.
BitmapStreamView ViewBitmapStream(const TMemoryStream& stream);

// The smallest n >= 1 with 2^n >= count (at most 8).
int TableBitsForCount(int count);

// Decodes the GIF image-data block in rasterStream (read from its start) into a complete BMP
// image in target: file header, info header, 2^DibBitCount(tableBits) palette entries made by
// QuadsFromColorTable, and the rows. Rows the data does not reach stay 0. target is truncated
// first and left at position 0. Returns whether the data was corrupt (and tolerated).
bool DecodeToBitmapStream(TMemoryStream& rasterStream,
                          Point size,
                          int tableBits,
                          const TGIFColorTable& table,
                          bool interlaced,
                          const TProgressProc& progress,
                          bool tolerateCorrupt,
                          TMemoryStream& target);

}  // namespace kelvane
