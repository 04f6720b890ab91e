// Popularity colour reduction (mmHistogram): count the distinct colours of a 24-bit image in a
// small hashed histogram, coarsening the masks while the image has too many colours, then take
// the most frequent colours as the palette and map every pixel to its colour's palette entry.
//
// Images are in the 24-bit device-independent layout: rows bottom row first, each padded to a
// multiple of 4 bytes, pixels as blue, green, red. The output rows hold one palette index a
// pixel, each row padded to 4 bytes (the padding is not written).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Graphics.h"

namespace kelvane {

// The histogram holds at most this many colours; one more makes a counting pass fail.
inline constexpr int kMaxHistogramColors = 2049;
inline constexpr int kHistogramSlots = 5191;
inline constexpr std::uint16_t kEmptySlot = 0xFFFF;

struct ColorCount {
  std::uint8_t Blue = 0;
  std::uint8_t Green = 0;
  std::uint8_t Red = 0;
  std::uint8_t PaletteIndex = 0;
  std::int32_t Count = 0;  // pixels of this colour; 0 once the colour is in the palette
};

// The histogram of one reduction: entries in the order their colours were first met, and an
// open-addressing hash of entry numbers probed upwards from ColorHash.
struct ColorCounts {
  std::int32_t EntryCount = 0;
  std::uint8_t RedMask = 255;
  std::uint8_t GreenMask = 255;
  std::uint8_t BlueMask = 255;
  std::array<ColorCount, kMaxHistogramColors> Entries;
  std::array<std::uint16_t, kHistogramSlots> Slots;

  // No entries, every slot empty; the masks stay.
  void Clear();
  // Drops the lowest remaining bit of one mask: green when red is below green, else red when
  // red is above blue, else blue. From 255, 255, 255 the order is blue, red, green, blue, ...
  void CoarsenMasks();
};

// The hash of a masked colour. The product is symmetric in the three components and at most
// 510^3, which fits a signed 32-bit integer.
constexpr int ColorHash(int red, int green, int blue) {
  return ((red + green) * (green + blue) * (blue + red)) % kHistogramSlots;
}

// Pixels of blue, green, red bytes, Step bytes apart: 3 in the 24-bit layout, 4 in 32-bit
// device rows (the fourth byte is not read). Row y of the scan starts at First + y * Stride;
// a negative stride scans rows stored top row first from the bottom up.
struct PixelRows {
  const std::uint8_t* First = nullptr;
  std::ptrdiff_t Stride = 0;
  int Step = 3;
  const std::uint8_t* Row(int y) const { return First + Stride * y; }
};

// Row strides of the two layouts.
constexpr std::size_t Stride24(int width) {
  return (std::size_t(width) * 3 + 3) & ~std::size_t{3};
}
constexpr std::size_t Stride8(int width) {
  return (std::size_t(width) + 3) & ~std::size_t{3};
}

// One counting pass over the whole image with the masks of counts (which must be cleared).
// Returns false as soon as a colour would be the 2050th.
bool CountColors(ColorCounts& counts, const BitmapInfoHeader& header, const std::uint8_t* source);

// Gives the wanted most frequent colours (equal counts: the one met first) palette indices in
// order of frequency and writes them to the palette, fills the rest of the 256 entries with
// grey 128, and gives every other colour the index of its nearest palette colour among the
// first wanted entries (squared distance; the lower index wins a tie).
void PickPopularColors(ColorCounts& counts, std::span<RGBQuad, 256> palette, int wanted);

// Writes each pixel's palette index. Every masked colour of the image must be in counts.
void MapToPalette(const ColorCounts& counts,
                  const BitmapInfoHeader& header,
                  const std::uint8_t* source,
                  std::uint8_t* dest);

// Reduces the image described by header (biWidth, biHeight) to at most wanted colours.
// source holds biHeight rows of Stride24(biWidth) bytes; dest receives biHeight rows of
// Stride8(biWidth) bytes and may be the same memory as source. The result is exactly that of
// counting with the given masks and coarsening them after every failed pass, but a film frame
// is read twice however many passes that would take (a picture that fits the histogram at
// masks finer than 16 bits three times). Buffers of about 2 bytes a pixel are kept by the
// calling thread for the next call.
void PopularityReduce(const BitmapInfoHeader& header,
                      std::span<RGBQuad, 256> palette,
                      const std::uint8_t* source,
                      std::uint8_t* dest,
                      int wanted,
                      std::uint8_t redMask,
                      std::uint8_t greenMask,
                      std::uint8_t blueMask);

// The same reduction of width x height pixels read through source (Step 3 or 4), so that a
// 32-bit picture need not be copied into the 24-bit layout first. dest receives height rows
// of Stride8(width) bytes in scan order and must not overlap source.
void PopularityReduce(int width,
                      int height,
                      std::span<RGBQuad, 256> palette,
                      const PixelRows& source,
                      std::uint8_t* dest,
                      int wanted,
                      std::uint8_t redMask,
                      std::uint8_t greenMask,
                      std::uint8_t blueMask);

}  // namespace kelvane
