// The LZW decoder of GIF image data.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "lzw/Raster.h"
#include "platform/Classes.h"
#include "platform/Streams.h"

namespace kelvane {

// Decodes the image-data block that `source` is positioned at (minimum code size byte,
// sub-blocks, terminator) into `pixels`, an indexed raster laid out as `raster` describes
// (bottom-up rows padded to 32 bits), filling picture rows from the top in plain or
// interlaced order. `pixelBits` is the size of the frame's colour table (1 to 8): decoded
// values are masked to it, whatever the minimum code size. Rows the data never reaches keep
// what the caller put there.
//
// Corrupt data: with `tolerate`, a minimum code size outside 2 to 9 is clamped into that range
// and decoding goes on with it; a string chain longer than 4096, an end code before the last
// pixel and a code beyond the next free table entry end decoding (what came before stays);
// all of them set `corrupt`. Without it they raise EInvalidGraphicOperation. Data that ends while
// rows remain raises EInvalidGraphicOperation "Stream read error" either way; a missing minimum
// code size byte raises EReadError. A raster smaller than its description, a negative size or pixel
// bits outside 1 to 8 raise EInvalidGraphicOperation before anything is read. `progress`, when
// given, hears the starting stage, the running stage whenever the whole percentage of the source
// read changes, and always the ending stage.
void DecompressRaster(TStream& source,
                      const RasterDescription& raster,
                      bool interlaced,
                      const TProgressProc& progress,
                      bool& corrupt,
                      std::span<std::uint8_t> pixels,
                      int pixelBits,
                      bool tolerate);

// Hears the indices DecompressIndices decoded, one byte a pixel in the order the data holds
// them (an interlaced frame's rows come pass by pass). The view is only valid during the call.
using IndexConsumer = std::function<void(std::span<const std::uint8_t> indices)>;

// Decodes the image-data block that `source` is positioned at into at most `count` indices,
// which `consume` hears once: after decoding, and also before an error from the data itself
// goes on to the caller (with what was decoded up to it). Fewer than `count` arrive when
// tolerated corrupt data (an early end code among it) ends decoding. Values are masked to
// `pixelBits` (1 to 8, else EInvalidGraphicOperation); corrupt data, errors and progress are
// as DecompressRaster has them.
void DecompressIndices(TStream& source,
                       std::uint64_t count,
                       const TProgressProc& progress,
                       bool& corrupt,
                       int pixelBits,
                       bool tolerate,
                       const IndexConsumer& consume);

}  // namespace kelvane
