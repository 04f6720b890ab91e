// Colour values: system colours, palette look-ups and the screen description.
#include <array>
#include <atomic>

#include "platform/BitmapImage.h"
#include "platform/Graphics.h"

namespace kelvane {

namespace {

constexpr int kSystemColorCount = 31;

constexpr ColorValue kInitialSystemColors[kSystemColorCount] = {
    RGB(192, 192, 192),  // scroll bar
    RGB(0, 128, 128),    // desktop
    RGB(0, 0, 128),      // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(192, 192, 192),  // menu
    RGB(255, 255, 255),  // window
    RGB(0, 0, 0),        // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(192, 192, 192),  // active border
    RGB(192, 192, 192),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(0, 0, 128),      // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(192, 192, 192),  // button face
    RGB(128, 128, 128),  // button shadow
    RGB(128, 128, 128),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(192, 192, 192),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(0, 0, 0),        // 3-D dark shadow
    RGB(223, 223, 223),  // 3-D light
    RGB(0, 0, 0),        // tooltip text
    RGB(255, 255, 225),  // tooltip background
    RGB(192, 192, 192),  // (unused)
    RGB(0, 0, 255),      // hot-track
    RGB(16, 132, 208),   // active caption gradient
    RGB(181, 181, 181),  // inactive caption gradient
    RGB(0, 0, 128),      // menu highlight
    RGB(192, 192, 192),  // menu bar
};

// The classic desktop scheme until the GUI puts its theme's colours in.
std::array<std::atomic<ColorValue>, kSystemColorCount>& SystemColors() {
  static std::array<std::atomic<ColorValue>, kSystemColorCount> colors;
  static const bool filled = [] {
    for (int i = 0; i < kSystemColorCount; ++i)
      colors[i].store(kInitialSystemColors[i]);
    return true;
  }();
  (void)filled;
  return colors;
}

}  // namespace

ColorValue ColorToRGB(ColorValue color) {
  if ((color & clSystemColor) != 0) {
    const int index = static_cast<int>(color & 0xFF);
    return index < kSystemColorCount ? SystemColors()[index].load() : clBlack;
  }
  if ((color & 0xFF000000) == clPaletteRelative)
    return color & 0xFFFFFF;
  return color;
}

void SetSystemColor(int index, ColorValue rgb) {
  if (index >= 0 && index < kSystemColorCount)
    SystemColors()[index].store(rgb & 0xFFFFFF);
}

ScreenInfo& Screen() {
  static ScreenInfo screen;
  return screen;
}

int PixelFormatBits(TPixelFormat format) {
  switch (format) {
    case pfDevice:
      return Screen().Planes * Screen().BitsPerPixel;
    case pf1bit:
      return 1;
    case pf4bit:
      return 4;
    case pf8bit:
      return 8;
    case pf15bit:
      return 15;
    case pf16bit:
      return 16;
    case pf24bit:
      return 24;
    case pf32bit:
      return 32;
    case pfCustom:
      return 0;
  }
  return 0;
}

int NearestPaletteIndex(std::span<const RGBQuad> palette, ColorValue color) {
  if (palette.empty())
    return -1;
  const PackedQuad q = QuadOf(color);
  return NearestEntry(palette, static_cast<int>((q >> 16) & 0xFF),
                      static_cast<int>((q >> 8) & 0xFF), static_cast<int>(q & 0xFF));
}

ColorValue GetNearestColor(std::span<const RGBQuad> palette, ColorValue color) {
  if (palette.empty())
    return color;
  return PaletteColor(palette, NearestPaletteIndex(palette, color));
}

ColorValue PaletteColor(std::span<const RGBQuad> palette, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= palette.size())
    return clBlack;
  const RGBQuad& e = palette[static_cast<std::size_t>(index)];
  return RGB(e.rgbRed, e.rgbGreen, e.rgbBlue);
}

int PaletteEntries(std::span<const RGBQuad> palette) {
  return static_cast<int>(palette.size());
}

}  // namespace kelvane
