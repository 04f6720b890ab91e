// Median-cut colour reduction (mmQuantize): the colours of a 24-bit image are counted at four
// bits a component, and the occurring colours are split into boxes (platform/MedianCut.h),
// always cutting the box with the widest span at the pixel median along that span, until
// there are as many boxes as colours wanted. Each box becomes the plain mean of its cells.
//
// Images are in the 24-bit device-independent layout: rows bottom row first, each padded to a
// multiple of 4 bytes, pixels as blue, green, red.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Graphics.h"

namespace kelvane {

inline constexpr int kColorCells = 4096;
inline constexpr int kMaxColorBoxes = 256;

// Plain numbers, not an enum class: an axis is the position of its component in the red,
// green, blue arrays below, and the box cut (platform/MedianCut.h) passes it as an int.
enum ColorAxis : std::uint8_t { caRed, caGreen, caBlue };

// One colour at four bits a component: cell n has red n / 256, green (n / 16) % 16, blue n % 16.
struct ColorCell {
  std::array<std::uint8_t, 3> Index{};  // red, green, blue, 0 to 15
  std::uint8_t PaletteIndex = 0;        // the box that holds the cell
  std::int32_t Count = 0;               // pixels in the cell
};

// Cells [Begin, End) of the occupied cells in the order of the cuts, with Count pixels, in the
// part of the cube from Lower to Lower + Span.
struct ColorBox {
  std::array<std::uint8_t, 3> Lower{0, 0, 0};       // red, green, blue, 8-bit units
  std::array<std::uint8_t, 3> Span{255, 255, 255};  // the box reaches Lower + Span
  std::size_t Begin = 0;
  std::size_t End = 0;
  std::uint64_t Count = 0;
};

// The cell a pixel falls into: the upper four bits of each component.
constexpr int CellNumber(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return (red & 0xF0) * 16 + (green & 0xF0) + blue / 16;
}

// Sorts cell references ascending by their index on axis. Which of several equal cells ends
// where decides the cuts, so the order is fixed: insertion sort below 8 cells (a cell goes in
// front of equal ones before it), above that a partition around the middle cell's key.
void SortCells(std::span<ColorCell*> list, ColorAxis axis);

// Reduces the image to at most colorCount colours (1 to 256 on the way in) and returns the
// number of colours made through it. header gives biWidth, biHeight and biBitCount (the source
// stride); source holds biHeight rows; dest receives biHeight rows of 8-bit indices, padded to
// 4 bytes with zeros, and may be the same memory as source. palette receives colorCount entries.
void MedianCutReduce(const BitmapInfoHeader& header,
                     const std::uint8_t* source,
                     std::uint8_t* dest,
                     std::span<RGBQuad> palette,
                     int& colorCount);

}  // namespace kelvane
