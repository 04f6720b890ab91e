// GetDIBits: the rows of a bitmap bottom row first in 1, 4, 8 or 24 bits with a colour table.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/Graphics.h"

using namespace kelvane;

namespace {

// Reads bitmaps out through GetDIBits and checks the rows and the colour table that come back. A
// helper sizes the header, table and buffer for a bit depth, makes the call and keeps the outcome
// together, so that single pixels can be unpacked as indices or colours. The tests compare these
// with the bitmap's own pixels or with a nearest-entry search, and check which requests are
// refused.
struct Readout {
  std::vector<RGBQuad> table;
  std::vector<std::uint8_t> rows;
  std::size_t stride = 0;
  int bits = 0;
  bool ok = false;

  // Picture row y (0 = top) of a read-out of the given height, pixel x as an index or BGR.
  std::uint32_t Value(int x, int y, int height) const {
    // Rows are stored bottom first: with height 3, picture row 0 is the last stored row, number 2.
    const std::uint8_t* row = rows.data() + stride * static_cast<std::size_t>(height - 1 - y);
    switch (bits) {
      case 1:
        // The leftmost pixel sits in the highest bit: x = 0 shifts by 7, x = 7 by 0.
        return (row[x / 8] >> (7 - x % 8)) & 1;
      case 4:
        // Even pixels are in the high half of the byte, odd ones in the low half.
        return x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
      case 8:
        return row[x];
      default:
        // The bytes are blue, green, red, so red ends up in bits 16 to 23, where Color picks it
        // up.
        return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    }
  }
  ColorValue Color(int x, int y, int height) const {
    const std::uint32_t v = Value(x, y, height);
    if (bits > 8)
      return RGB(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v));
    return PaletteColor(table, static_cast<int>(v));
  }
};

Readout Read(const TBitmap& b, int bits, const std::vector<RGBQuad>* palette = nullptr) {
  Readout r;
  r.bits = bits;
  BitmapInfoHeader h;
  h.biWidth = b.Width();
  h.biHeight = b.Height();
  h.biBitCount = static_cast<std::uint16_t>(bits);
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, rounded up to 4 words
  // or 16 bytes.
  r.stride = ((static_cast<std::size_t>(b.Width()) * bits + 31) / 32) * 4;
  r.table.resize(bits <= 8 ? std::size_t{1} << bits : 0);
  // Filled with a nonzero value, so that a byte the read-out fails to write cannot pass for a
  // cleared one.
  r.rows.assign(r.stride * b.Height(), 0xEE);
  r.ok = GetDIBits(b, palette, h, r.table, r.rows);
  return r;
}

// Both sides must be at least 2, because the ramps divide by w - 1 and h - 1.
TBitmap Colourful(int w, int h) {
  TBitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 RGB(static_cast<std::uint8_t>(x * 255 / (w - 1)),
                     static_cast<std::uint8_t>(y * 255 / (h - 1)),
                     static_cast<std::uint8_t>((x + y) * 4)));
  return b;
}

}  // namespace

TEST(DibReadout, TwentyFourBitsAreExactAndBottomUp) {
  const TBitmap b = Colourful(5, 3);
  const Readout r = Read(b, 24);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.stride, 16u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(r.Color(x, y, 3), b.Pixel(x, y));
  // Five pixels take bytes 0 to 14, so byte 15 is the padding of the first stored row.
  EXPECT_EQ(r.rows[15], 0) << "padding is cleared";
}

// Greys 127 and 128 pin the threshold. Green shows that the channels are weighted: a plain mean of
// 85 would make it black.
TEST(DibReadout, OneBitIsBlackAndWhiteByLuma) {
  TBitmap b(4, 1);
  b.SetPixel(0, 0, RGB(128, 128, 128));  // mid grey: white
  b.SetPixel(1, 0, RGB(127, 127, 127));
  b.SetPixel(2, 0, RGB(0, 255, 0));  // luma 149
  b.SetPixel(3, 0, RGB(0, 0, 255));  // luma 28
  const Readout r = Read(b, 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.table[0], (RGBQuad{0, 0, 0, 0}));
  EXPECT_EQ(r.table[1], (RGBQuad{255, 255, 255, 0}));
  const std::uint32_t expected[] = {1, 0, 1, 0};
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(r.Value(x, 0, 1), expected[x]) << x;
}

TEST(DibReadout, FourBitsChooseSixteenColoursForThePicture) {
  // Few colours are kept exactly.
  TBitmap few(6, 2);
  const ColorValue colours[] = {clRed, clLime, clBlue, clWhite, clBlack, RGB(10, 20, 30)};
  for (int x = 0; x < 6; ++x) {
    few.SetPixel(x, 0, colours[x]);
    few.SetPixel(x, 1, colours[5 - x]);
  }
  Readout r = Read(few, 4);
  ASSERT_TRUE(r.ok);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(r.Color(x, y, 2), few.Pixel(x, y));

  // Many colours: every pixel takes its nearest of the 16 made.
  const TBitmap many = Colourful(40, 30);
  r = Read(many, 4);
  ASSERT_TRUE(r.ok);
  std::set<std::uint32_t> used;
  long error = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const std::uint32_t index = r.Value(x, y, 30);
      used.insert(index);
      ASSERT_EQ(static_cast<int>(index), NearestPaletteIndex(r.table, many.Pixel(x, y)));
      // Only red is summed, and the total is later divided by the 1200 pixels to give a mean
      // error.
      error += std::abs(GetRValue(r.Color(x, y, 30)) - GetRValue(many.Pixel(x, y)));
    }
  EXPECT_EQ(used.size(), 16u);
  EXPECT_LT(error / (40 * 30), 40) << "the colours suit the picture";
}

TEST(DibReadout, EightBitsUseTheBitmapsPaletteOrMakeOne) {
  // An 8-bit bitmap keeps its palette and indices.
  TBitmap indexed = Colourful(20, 10);
  indexed.SetPixelFormat(pf8bit);
  Readout r = Read(indexed, 8, &indexed.Palette());
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(std::equal(indexed.Palette().begin(), indexed.Palette().end(), r.table.begin()));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(r.Color(x, y, 10), indexed.Pixel(x, y));

  // True colour with more than 256 colours: 256 made for it.
  const TBitmap many = Colourful(40, 40);
  // No palette is passed, so the table has to be made from the picture, whose 1600 pixels all
  // differ in colour.
  r = Read(many, 8);
  ASSERT_TRUE(r.ok);
  std::set<std::uint32_t> used;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      used.insert(r.Value(x, y, 40));
  EXPECT_GT(used.size(), 200u);
}

TEST(DibReadout, RefusesWhatItCannotDeliver) {
  const TBitmap b = Colourful(4, 4);
  BitmapInfoHeader h;
  h.biWidth = 4;
  h.biHeight = 4;
  std::vector<RGBQuad> table(256);
  std::vector<std::uint8_t> rows(64);
  h.biBitCount = 16;
  EXPECT_FALSE(GetDIBits(b, nullptr, h, table, rows));
  h.biBitCount = 24;
  // Four pixels of 3 bytes make a 12-byte row, so four rows need 48 bytes and 47 is one short.
  EXPECT_FALSE(GetDIBits(b, nullptr, h, table, std::span(rows).first(47))) << "too few bytes";
  h.biBitCount = 8;
  EXPECT_FALSE(GetDIBits(b, nullptr, h, std::span(table).first(255), rows)) << "short table";
  EXPECT_FALSE(GetDIBits(TBitmap(), nullptr, h, table, rows)) << "no image";
  h.biHeight = -4;  // top-down on request
  ASSERT_TRUE(GetDIBits(b, nullptr, h, table, rows));
  // Top-down puts the top row first, and 16 colours at most fit the table exactly.
  EXPECT_EQ(PaletteColor(table, rows[0]), b.Pixel(0, 0));
}

TEST(DibReadout, EveryPixelTakesTheNearestEntryOfAGivenPalette) {
  // A scattered palette with repeated entries, and a picture of scattered colours: each index
  // must be the one a plain search over the whole palette finds (ties to the lower index).
  std::uint32_t seed = 12345;
  const auto next = [&] {
    // A linear congruential step from a fixed seed makes each run alike. Bits 16 to 23 are used
    // because the lowest bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  std::vector<RGBQuad> palette;
  for (int i = 0; i < 200; ++i)
    palette.push_back(RGBQuad{next(), next(), next(), 0});
  // Entries 200 to 239 repeat entries 0, 3, up to 117, so exact ties occur and the lower index
  // must win.
  for (int i = 0; i < 40; ++i)
    palette.push_back(palette[static_cast<std::size_t>(i * 3)]);
  TBitmap b(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      b.SetPixel(x, y, RGB(next(), next(), next()));
  const Readout r = Read(b, 8, &palette);
  ASSERT_TRUE(r.ok);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(static_cast<int>(r.Value(x, y, 64)), NearestPaletteIndex(palette, b.Pixel(x, y)))
          << x << "," << y;
}
