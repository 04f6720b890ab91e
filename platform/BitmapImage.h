// The pixel store behind TBitmap and the row codecs that the drawing, file and read-out code
// share. Internal to the platform layer: other layers go through Graphics.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Graphics.h"
#include "platform/NearestColor.h"

namespace kelvane {

// Inside this layer a colour travels as a "quad value": blue in the low byte, then green, then
// red, the top byte zero. That is a BMP colour-table entry or a 32-bit pixel read as a
// little-endian word, so the common formats need no byte shuffling.
using PackedQuad = std::uint32_t;

inline constexpr PackedQuad QuadFromColor(ColorValue rgb) {
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}
inline constexpr ColorValue ColorFromQuad(PackedQuad q) {
  return ((q & 0xFF) << 16) | (q & 0xFF00) | ((q >> 16) & 0xFF);
}
inline constexpr PackedQuad QuadValue(const RGBQuad& e) {
  return PackedQuad{e.rgbBlue} | (PackedQuad{e.rgbGreen} << 8) | (PackedQuad{e.rgbRed} << 16);
}
inline constexpr RGBQuad QuadEntry(PackedQuad q) {
  return RGBQuad{static_cast<std::uint8_t>(q), static_cast<std::uint8_t>(q >> 8),
                 static_cast<std::uint8_t>(q >> 16), 0};
}
// The RGB part of any colour value (system and palette-relative colours resolved).
PackedQuad QuadOf(ColorValue color);

// One channel of a 16- or 32-bit pixel: where its bits sit and how many there are.
struct ChannelMask {
  std::uint32_t mask = 0;
  int shift = 0;
  int width = 0;
  static ChannelMask From(std::uint32_t mask);
  std::uint8_t Expand(std::uint32_t raw) const;  // to 0..255
  std::uint32_t Pack(std::uint8_t value) const;  // from 0..255
};

// Makes new elements without a value: a store that its writer fills whole (a decoded frame's
// rows) is not zeroed first. Elements made with a value get it as usual.
template <class T>
struct ForOverwriteAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = ForOverwriteAllocator<U>;
  };
  ForOverwriteAllocator() = default;
  template <class U>
  ForOverwriteAllocator(const ForOverwriteAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct BitmapImage {
  int width = 0;
  int height = 0;
  TPixelFormat format = pfDevice;
  int bits = 32;   // bits a pixel takes in the rows
  int stride = 0;  // bytes a row, padded to 4
  std::vector<RGBQuad> palette;
  std::vector<std::uint8_t, ForOverwriteAllocator<std::uint8_t>> pixels;  // rows top row first
  std::array<ChannelMask, 3> masks{};  // red, green, blue for 16- and 32-bit pixels
  BitmapHandleType handleType = BitmapHandleType::Ddb;
  // Values of the header a DIB was loaded from that the pixels do not imply.
  bool hasDibHeader = false;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t clrImportant = 0;

  bool Empty() const { return width <= 0 || height <= 0; }
  bool Indexed() const { return bits <= 8; }
  std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride; }
  const std::uint8_t* Row(int y) const {
    return pixels.data() + static_cast<std::size_t>(y) * stride;
  }

  // Sets the format and its storage (bits, masks); pixels are not touched.
  void SetFormat(TPixelFormat f);
  // Makes the pixel store for width x height, every byte zero.
  void Allocate(int w, int h);
  // The same, but only the bytes that pad the rows are zero: the caller writes every pixel.
  void AllocateForOverwrite(int w, int h);

  // A pixel's stored value (palette index or packed colour) and back.
  std::uint32_t Raw(int x, int y) const;
  void SetRaw(int x, int y, std::uint32_t raw);
  // The colour a stored value shows, and the value that stores a colour exactly (true colour
  // only; indexed formats map through TNearestColor).
  PackedQuad Decode(std::uint32_t raw) const;
  std::uint32_t EncodeTrue(PackedQuad q) const;

  // count pixels of row y from column x0 as quad values / from quad values. The indexed
  // write maps each colour to the nearest palette entry (through map when given, which must
  // be made from this image's palette).
  void DecodeRow(int y, int x0, int count, PackedQuad* out) const;
  void EncodeRow(int y, int x0, int count, const PackedQuad* in, TNearestColor* map = nullptr);
};

// Row size in bytes of a BMP row: bits a pixel, padded to whole 32-bit words.
inline std::size_t RowStride(int width, int bits) {
  return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
}

inline std::uint32_t RawAt(const std::uint8_t* row, int x, int bits) {
  switch (bits) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 8:
      return row[x];
    case 16:
      return row[2 * x] | (std::uint32_t{row[2 * x + 1]} << 8);
    case 24:
      return row[3 * x] | (std::uint32_t{row[3 * x + 1]} << 8) |
             (std::uint32_t{row[3 * x + 2]} << 16);
    default: {
      const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
      return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
             (std::uint32_t{p[3]} << 24);
    }
  }
}

inline void SetRawAt(std::uint8_t* row, int x, int bits, std::uint32_t v) {
  switch (bits) {
    case 1: {
      const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<std::uint8_t>((v & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
      break;
    }
    case 4:
      row[x >> 1] = static_cast<std::uint8_t>((x & 1) ? ((row[x >> 1] & 0xF0) | (v & 0x0F))
                                                      : ((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4)));
      break;
    case 8:
      row[x] = static_cast<std::uint8_t>(v);
      break;
    case 16:
      row[2 * x] = static_cast<std::uint8_t>(v);
      row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      break;
    case 24:
      row[3 * x] = static_cast<std::uint8_t>(v);
      row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
      break;
    default: {
      std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
      p[3] = static_cast<std::uint8_t>(v >> 24);
    }
  }
}

// The palette a picture gets when it is made indexed (a conversion, a 4- or 8-bit read-out)
// without one given: at most maxColors entries, its own colours when it has no more than
// that, otherwise a median cut of its colours.
std::vector<RGBQuad> PaletteForIndexing(const BitmapImage& image, int maxColors);

// The palette a new indexed bitmap starts with.
std::vector<RGBQuad> NewBitmapPalette(int bits);

// Converts the pixels of image to format. Indexed targets keep a fitting palette, or take
// newPalette when given, or get one made for the picture.
void ConvertImage(BitmapImage& image,
                  TPixelFormat format,
                  const std::vector<RGBQuad>* newPalette = nullptr);

struct BitmapAccess {
  static const BitmapImage& Image(const TBitmap& b) { return *b.image_; }
  static BitmapImage& MutableImage(TBitmap& b) {
    b.Unshare();
    return *b.image_;
  }
  static void Changed(TBitmap& b) { b.Changed(); }
};

}  // namespace kelvane
