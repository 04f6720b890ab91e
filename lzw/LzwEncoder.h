// The LZW encoder of GIF image data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lzw/Raster.h"
#include "platform/Classes.h"
#include "platform/Streams.h"

namespace kelvane {

// Compresses the indexed raster `pixels` (1, 4 or 8 bits per pixel, bottom-up rows padded
// to 32 bits) into one complete GIF image-data block written to `stream` from its current
// position: the minimum code size byte, the codes in sub-blocks of at most 255 bytes, and
// the zero terminator. Rows are taken in interlaced order when `interlaced` is set.
// `progress`, when given, hears the starting stage, one running report per row and always
// the ending stage; it may cancel by raising EAbort, which leaves an incomplete block.
// A bit count other than 1, 4 or 8, a negative size or a raster smaller than the
// description raise EInvalidGraphicOperation before anything is written.
void CompressRaster(TStream& stream,
                    const RasterDescription& raster,
                    bool interlaced,
                    const TProgressProc& progress,
                    std::span<const std::uint8_t> pixels);

// The bytes of image data (as CompressRaster writes them) that `pixels`, one index of `bits`
// bits (1, 4 or 8) per byte, come to when compressed one after another: for choosing between
// ways of writing the same picture.
std::size_t CompressedBytes(std::span<const std::uint8_t> pixels, int bits);

// Lossy compression as a change of the pixels: `pixels` (one index of `bits` bits a byte,
// in the order they are compressed) walked through the string table as the encoder builds
// it; wherever a pixel may be shown as another, the one taken is the one that lets the
// strings ahead run longest (a bounded search), so the picture compresses to fewer codes.
// Returns the pixels to compress: each is the one given or one that may stand for it, so a
// picture stays within whatever bound is drawn. The encoder needs no change, and what the
// pixels show is known to whoever keeps track of the screen.
//
// `close` is 256 x 256 flags: close[a * 256 + b] when index b may stand for index a.
std::vector<std::uint8_t> LossyPixels(std::span<const std::uint8_t> pixels,
                                      int bits,
                                      std::span<const std::uint8_t> close);

// The bound as distances from what each pixel should show: points of a colour space of three
// coordinates, each pixel's own (Targets, three a pixel) and each entry's (Entries, three an
// entry); an entry may be shown at pixel i when its squared distance from the pixel's point
// is at most Allowed2[i], so the error is measured against the picture itself each time and
// never adds up. Fixed (or -1) is an entry that stands for nothing but itself and that
// nothing stands for, such as the transparent one.
struct LossyBound {
  std::span<const float> Targets;
  std::span<const float> Allowed2;
  std::span<const float> Entries;
  int Fixed = -1;
};
std::vector<std::uint8_t> LossyPixels(std::span<const std::uint8_t> pixels,
                                      int bits,
                                      const LossyBound& bound);

}  // namespace kelvane
