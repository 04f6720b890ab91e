// Small value types shared by every layer: points, rectangles and colours.
#pragma once

#include <cstdint>

namespace kelvane {

struct Point {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Right and Bottom are exclusive edges, as a window's client rectangle has them.
struct Rect {
  constexpr Rect() = default;
  constexpr Rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
      : Left(left), Top(top), Right(right), Bottom(bottom) {}

  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  std::int32_t Width() const { return Right - Left; }
  std::int32_t Height() const { return Bottom - Top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A colour value: red in the low byte, then green, then blue. Values with the top bit set
// name a system colour (its low byte is the index), turned into RGB by ColorToRGB.
using ColorValue = std::uint32_t;

inline constexpr ColorValue clNone = 0x1FFFFFFF;
inline constexpr ColorValue clBlack = 0x000000;
inline constexpr ColorValue clWhite = 0xFFFFFF;
inline constexpr ColorValue clRed = 0x0000FF;
inline constexpr ColorValue clLime = 0x00FF00;
inline constexpr ColorValue clBlue = 0xFF0000;
inline constexpr ColorValue clFuchsia = 0xFF00FF;
inline constexpr ColorValue clGray = 0x808080;
inline constexpr ColorValue clSilver = 0xC0C0C0;

inline constexpr ColorValue clSystemColor = 0x80000000;
inline constexpr ColorValue clWindow = clSystemColor | 5;
inline constexpr ColorValue clWindowText = clSystemColor | 8;
inline constexpr ColorValue clBtnFace = clSystemColor | 15;
inline constexpr ColorValue clHighlight = clSystemColor | 13;

// The RGB value of a colour; system colours come from the current system colour table
// (SetSystemColor lets the GUI put the desktop theme's colours there).
// Palette-relative colours (PaletteColor) come back as their plain RGB value; clNone and
// other values are returned unchanged.
ColorValue ColorToRGB(ColorValue color);
void SetSystemColor(int index, ColorValue rgb);

// Marks a colour as palette-relative: drawing on an indexed surface takes the nearest entry
// of the surface's palette. ColorToRGB removes the mark.
inline constexpr ColorValue clPaletteRelative = 0x02000000;
inline constexpr ColorValue PaletteColor(ColorValue color) {
  return color | clPaletteRelative;
}

inline constexpr std::uint8_t GetRValue(ColorValue c) {
  return static_cast<std::uint8_t>(c);
}
inline constexpr std::uint8_t GetGValue(ColorValue c) {
  return static_cast<std::uint8_t>(c >> 8);
}
inline constexpr std::uint8_t GetBValue(ColorValue c) {
  return static_cast<std::uint8_t>(c >> 16);
}
inline constexpr ColorValue RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return ColorValue{r} | (ColorValue{g} << 8) | (ColorValue{b} << 16);
}

// One entry of a BMP colour table, in file order.
struct RGBQuad {
  std::uint8_t rgbBlue = 0;
  std::uint8_t rgbGreen = 0;
  std::uint8_t rgbRed = 0;
  std::uint8_t rgbReserved = 0;
  friend bool operator==(const RGBQuad&, const RGBQuad&) = default;
};

}  // namespace kelvane
