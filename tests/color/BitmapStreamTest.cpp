/*
 * Converts small bitmaps to BMP images in memory or on disk and checks the result down to single
 * header fields, palette entries and pixels. Picture and Colourful build the input, the conversion
 * returns a stream, and Take hands its bytes to a Bmp, which decodes them independently of the
 * code under test. OwnImage supplies the bytes a bitmap writes by itself, as the reference where
 * no conversion may happen. The service log and the Screen() settings are shared by the whole
 * process, so tests that touch them must reset or restore them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "BmpView.h"
#include "color/BitmapStream.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"

using namespace kelvane;
using namespace kelvane::colortest;

namespace {

// Consumes the stream. It must arrive rewound, so that a caller can read it from the start. Both
// checks are non-fatal, so the view comes back even after a failure.
Bmp Take(std::unique_ptr<TMemoryStream> s) {
  EXPECT_EQ(s->Position(), 0);
  Bmp b{s->Take()};
  EXPECT_EQ(b.FileSize(), b.bytes.size()) << "the file size field must equal the length";
  return b;
}

// Repeats the list over the picture row by row from the top: at width 2, pixel (1, 1) takes entry
// 3. One colour is enough to fill a picture, but the list must not be empty, since its size is the
// divisor.
TBitmap Picture(int w, int h, TPixelFormat format, const std::vector<ColorValue>& pixels) {
  TBitmap b(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, pixels[std::size_t(y * w + x) % pixels.size()]);
  return b;
}

// Gradients and noise: far more than 256 colours.
TBitmap Colourful(int w, int h, TPixelFormat format = pfDevice) {
  // The fixed seed gives equal pixels for equal sizes on every call, so pictures built separately
  // in different formats can be compared byte by byte.
  std::mt19937 rng(42);
  TBitmap b(w, h, format);
  // The ramps run from 0 to 255 across the width and the height; at width 13, x = 6 gives red 6 *
  // 255 / 12 = 127. The lower limit of 1 on the divisor is for pictures one pixel wide or high.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 RGB(std::uint8_t(x * 255 / std::max(w - 1, 1)),
                     std::uint8_t(y * 255 / std::max(h - 1, 1)), std::uint8_t(rng() % 256)));
  return b;
}

std::vector<std::uint8_t> OwnImage(TBitmap& bitmap) {
  TMemoryStream s;
  bitmap.SaveToStream(s);
  return s.Take();
}

}  // namespace

TEST(BitmapConversion, TwoByTwoTo8BitsHasTheseSizes) {
  TBitmap bitmap = Picture(2, 2, pfDevice, {clRed, clWhite, clBlack, clBlue});
  // The layout must not depend on the mapping method; what differs is the palette and the indices.
  for (const TMappingMethod method :
       {mmHistogram, mmQuantize, mmTrunc784, mmTrunc666, mmTripel, mmGrayscale}) {
    SCOPED_TRACE(int(method));
    const Bmp b = Take(BitmapToMemoryStream(bitmap, pf8bit, method));
    EXPECT_EQ(b.bytes[0], 'B');
    EXPECT_EQ(b.bytes[1], 'M');
    // Two 8-bit pixels are 16 bits, padded to a 32-bit boundary.
    EXPECT_EQ(b.Stride(), 4u);
    EXPECT_EQ(b.ImageSize(), 8u);
    EXPECT_EQ(b.RowsOffset(), 1078u);  // 14 + info size 1064
    EXPECT_EQ(b.FileSize(), 1086u);
    EXPECT_EQ(Get32(b.bytes, 14), 40u);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(Get16(b.bytes, 26), 1u);
    EXPECT_EQ(b.Bits(), 8);
    EXPECT_EQ(b.Compression(), 0u);
    // Zero colours used stands for the full table of 256 entries, which agrees with the info size:
    // 40 + 256 * 4 = 1064.
    EXPECT_EQ(Get32(b.bytes, 46), 0u);
  }
  // The last argument is the row alignment in bits: 5 pixels of 4 bits are 20 bits, which is 3
  // bytes at alignment 8 but would be 4 at alignment 32.
  EXPECT_EQ(ScanLineBytes(2, 8, 32), 4);
  EXPECT_EQ(ScanLineBytes(3, 24, 32), 12);
  EXPECT_EQ(ScanLineBytes(9, 1, 32), 4);
  EXPECT_EQ(ScanLineBytes(33, 1, 32), 8);
  EXPECT_EQ(ScanLineBytes(5, 4, 8), 3);
}

TEST(BitmapConversion, MappingMethodsGiveTheseIndices) {
  struct Probe {
    int x, y;  // y = 0 at the top of the picture
    std::uint32_t index;
  };
  struct Case {
    const char* name;
    TMappingMethod method;
    int w, h;
    std::vector<ColorValue> pixels;
    std::vector<Probe> probes;
    std::uint32_t important;
  };
  // The truncating palettes count 7 * 8 * 4 = 224 and 6 * 6 * 6 = 216 colours, so white gets the
  // last index, 223 or 215, and one step of red in the first is worth 8 * 4 = 32. The greys of
  // red, green and blue add up to 253 while white must give 255, so adding up separately rounded
  // parts would fail here.
  const Case cases[] = {
      {"784",
       mmTrunc784,
       3,
       1,
       {clBlack, clWhite, RGB(64, 0, 0)},
       {{0, 0, 0}, {1, 0, 223}, {2, 0, 32}},
       224},
      {"666", mmTrunc666, 2, 1, {clBlack, clWhite}, {{0, 0, 0}, {1, 0, 215}}, 216},
      {"grey",
       mmGrayscale,
       4,
       1,
       {clWhite, clRed, clLime, clBlue},
       {{0, 0, 255}, {1, 0, 76}, {2, 0, 149}, {3, 0, 28}},
       0},
      // Bottom-left 63, then 127 and 191 to its right, 127 above it.
      {"tripel", mmTripel, 3, 2, {clWhite}, {{0, 1, 63}, {1, 1, 127}, {2, 1, 191}, {0, 0, 127}}, 0},
      // The bottom row is counted first: blue, then red.
      {"histogram", mmHistogram, 1, 2, {clRed, clBlue}, {{0, 1, 0}, {0, 0, 1}}, 0},
      {"median cut", mmQuantize, 2, 1, {clBlack, clBlue}, {{0, 0, 1}, {1, 0, 0}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap = Picture(c.w, c.h, pfDevice, c.pixels);
    const Bmp b = Take(BitmapToMemoryStream(bitmap, pf8bit, c.method));
    for (const Probe& p : c.probes)
      EXPECT_EQ(b.Raw(p.x, p.y), p.index) << p.x << "," << p.y;
    EXPECT_EQ(b.Important(), c.important);
  }
  // One white pixel leaves nearly the whole histogram palette unused, which shows what the spare
  // entries are filled with.
  TBitmap bitmap = Picture(1, 1, pfDevice, {clWhite});
  const Bmp b784 = Take(BitmapToMemoryStream(bitmap, pf8bit, mmTrunc784));
  // The filler here has 128 in the fourth byte too, whereas the histogram palette below keeps that
  // byte 0.
  for (int i = 224; i < 256; ++i)
    ASSERT_EQ(b784.Entry(i), (RGBQuad{128, 128, 128, 128})) << i;
  const Bmp hist = Take(BitmapToMemoryStream(bitmap, pf8bit, mmHistogram));
  EXPECT_EQ(hist.Entry(0), (RGBQuad{255, 255, 255, 0}));
  for (int i = 1; i < 256; ++i)
    ASSERT_EQ(hist.Entry(i), (RGBQuad{128, 128, 128, 0})) << i;
}

// 32-bit pictures are reduced from their own rows, 24-bit ones from the read-out: the
// streams must not tell the two apart, row padding included.
TEST(BitmapConversion, HistogramStreamIsTheSameFromEveryTrueColourFormat) {
  const std::vector<ColorValue> few = {clRed, clBlue, clWhite, RGB(1, 2, 3), clRed};
  // These widths cover every possible 24-bit row padding: 1, 2, 3, 1, 0 and 3 bytes in this order.
  for (const int w : {1, 2, 3, 5, 64, 131}) {
    for (const bool colourful : {false, true}) {
      SCOPED_TRACE(std::to_string(w) + (colourful ? " colourful" : " few colours"));
      const int h = 37;
      TBitmap base = colourful ? Colourful(w, h, pf24bit) : Picture(w, h, pf24bit, few);
      const std::vector<std::uint8_t> want =
          BitmapToMemoryStream(base, pf8bit, mmHistogram)->Take();
      for (const TPixelFormat format : {pfDevice, pf32bit}) {
        TBitmap other = colourful ? Colourful(w, h, format) : Picture(w, h, format, few);
        ASSERT_EQ(BitmapToMemoryStream(other, pf8bit, mmHistogram)->Take(), want);
      }
    }
  }
}

TEST(BitmapConversion, BitmapToMemoryPicksTheFormatFromTheCount) {
  struct Case {
    int colors;
    int bits;
  };
  TBitmap bitmap = Colourful(13, 7);
  // Counts of 2 or less, negative ones included, give 1 bit, and one colour more than 256 drops
  // the palette altogether.
  for (const Case c : {Case{-1, 1}, Case{0, 1}, Case{2, 1}, Case{4, 4}, Case{16, 4}, Case{256, 8},
                       Case{257, 24}}) {
    SCOPED_TRACE(c.colors);
    const Bmp b = Take(BitmapToMemory(bitmap, c.colors));
    EXPECT_EQ(b.Bits(), c.bits);
    // Four bytes for each of the 2^bits entries: 8, 64 or 1024 bytes, and no table for 24 bits.
    const std::uint32_t table = c.bits <= 8 ? 4u << c.bits : 0;
    EXPECT_EQ(b.RowsOffset(), 54 + table);
    EXPECT_EQ(b.ImageSize(), b.Stride() * 7);
  }
  // An 8-bit bitmap asked for 256 colours is written as it is.
  TBitmap indexed = Picture(5, 3, pf8bit, {clRed, clBlue, clWhite, clGray});
  EXPECT_EQ(Take(BitmapToMemory(indexed, 256)).bytes, OwnImage(indexed));
}

TEST(BitmapConversion, OwnFormatIsTheBitmapsOwnImageExceptForGrey) {
  for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf24bit}) {
    SCOPED_TRACE(int(format));
    TBitmap bitmap = Picture(6, 4, format, {clRed, clBlue, clWhite, clBlack, clLime});
    for (const TMappingMethod method : {mmHistogram, mmQuantize, mmTrunc784, mmTripel}) {
      EXPECT_EQ(Take(BitmapToMemoryStream(bitmap, format, method)).bytes, OwnImage(bitmap));
    }
  }
  // Grey is applied to an 8-bit bitmap all the same ...
  TBitmap indexed = Picture(4, 1, pf8bit, {clRed, clLime, clBlue, clWhite});
  // The grey level itself is the index, so red reads 76 just as in the table of mapping methods.
  const Bmp grey = Take(BitmapToMemoryStream(indexed, pf8bit, mmGrayscale));
  EXPECT_EQ(grey.Raw(0, 0), 76u);
  EXPECT_EQ(grey.Raw(3, 0), 255u);
  // ... while GrayscaleBitmap leaves it alone.
  const std::vector<std::uint8_t> before = OwnImage(indexed);
  GrayscaleBitmap(indexed);
  EXPECT_EQ(OwnImage(indexed), before);

  TBitmap colour = Picture(4, 1, pfDevice, {clRed, clLime, clBlue, clWhite});
  // Works in place: the bitmap itself turns into an 8-bit one, and its palette maps index 76 to
  // the grey of level 76.
  GrayscaleBitmap(colour);
  EXPECT_EQ(colour.PixelFormat(), pf8bit);
  EXPECT_EQ(colour.Pixel(0, 0), RGB(76, 76, 76));
  EXPECT_EQ(colour.Pixel(1, 0), RGB(149, 149, 149));
}

TEST(BitmapConversion, OtherFormatsAreNotImplementedAndAbortSilently) {
  TBitmap bitmap = Colourful(4, 4, pf24bit);
  for (const TPixelFormat format : {pfDevice, pf15bit, pf16bit, pf32bit, pfCustom}) {
    SCOPED_TRACE(int(format));
    // Clears the log for every format, so that the count of one message below belongs to this call
    // alone.
    ResetServicesToMemory();
    try {
      (void)BitmapToMemoryStream(bitmap, format, mmHistogram);
      FAIL() << "no stream may come back";
    } catch (const EAbort& e) {
      // The exception carries no text; the explanation goes to the message service instead.
      EXPECT_EQ(ExceptionMessage(e), "");
    }
    // Fatal on purpose, since the next check reads the first message.
    ASSERT_EQ(MemoryServiceLog().messages.size(), 1u);
    EXPECT_NE(MemoryServiceLog().messages[0].find("not implemented"), std::string::npos);
  }
  ResetServicesToMemory();
  // The method is no excuse: an unknown one is refused the same way.
  EXPECT_THROW((void)BitmapToMemoryStream(bitmap, pf8bit, static_cast<TMappingMethod>(9)), EAbort);
  EXPECT_EQ(MemoryServiceLog().messages.size(), 1u);
}

TEST(BitmapConversion, BitmapWithoutImageIsNotValid) {
  TBitmap empty;
  // FAIL returns from this lambda alone, so the remaining calls are still tried after one that
  // does not raise.
  auto expectInvalid = [](auto&& call) {
    try {
      call();
      FAIL() << "must raise";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Bitmap image is not valid");
    }
  };
  expectInvalid([&] { (void)BitmapToMemoryStream(empty, pf8bit, mmHistogram); });
  expectInvalid([&] { (void)BitmapToMemory(empty, 16); });
  expectInvalid([&] { (void)DibImage(empty, nullptr, pf24bit); });
  expectInvalid([&] {
    BitmapInfoHeader h;
    FillDibHeader(empty, h, pf8bit);
  });
  // The directory does not exist either, yet the error must be the one about the bitmap: it has to
  // be refused before the path matters.
  expectInvalid([&] { SaveBitmapToFile("/nonexistent-dir/never.bmp", empty, 256); });
  // The exception among these calls: it accepts an empty bitmap, and must not allocate an image
  // for it.
  SetBitmapPixelFormat(empty, pf8bit, mmHistogram);  // nothing to do
  EXPECT_FALSE(empty.HandleAllocated());
}

TEST(BitmapConversion, TwentyFourBitsFromAnotherFormatDescribesItsOwnRows) {
  TBitmap bitmap = Colourful(7, 5, pfDevice);
  const Bmp b = Take(BitmapToMemoryStream(bitmap, pf24bit, mmHistogram));
  EXPECT_EQ(b.Bits(), 24);
  EXPECT_EQ(b.RowsOffset(), 54u);
  // Seven pixels take 21 bytes, padded to 24. The three spare bytes also keep the four-byte read
  // in Bmp::Raw inside the stream at the last pixel of the last stored row.
  EXPECT_EQ(b.ImageSize(), 24u * 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      // ColorValue holds red in its lowest byte while Bmp::Rgb returns it in the highest, hence
      // the repacking.
      const ColorValue c = bitmap.Pixel(x, y);
      ASSERT_EQ(b.Rgb(x, y), (std::uint32_t{GetRValue(c)} << 16) |
                                 (std::uint32_t{GetGValue(c)} << 8) | GetBValue(c));
    }
}

TEST(BitmapConversion, DeviceIndependentHeaderLendsOnlyWhatSuitsTheRows) {
  // A 16-bit image with bit fields and a resolution, loaded from a stream.
  TBitmap source = Colourful(5, 3, pf16bit);
  TMemoryStream s;
  source.SaveToStream(s);
  // Saving leaves the position behind the image, so loading needs the rewind.
  s.SetPosition(0);
  TBitmap loaded;
  loaded.LoadFromStream(s);
  BitmapInfoHeader h;
  FillDibHeader(loaded, h, pf8bit);
  // Depth, compression and image size must describe the requested 8-bit rows, not the 16-bit
  // source: 5 pixels are padded to 8 bytes, times 3 rows.
  EXPECT_EQ(h.biBitCount, 8);
  EXPECT_EQ(h.biCompression, BI_RGB);
  EXPECT_EQ(h.biSizeImage, 8u * 3);
  EXPECT_EQ(h.biHeight, 3);
  EXPECT_EQ(DibSizes(loaded, pf8bit).InfoSize, 1064);
  // No palette and no bit field masks follow the 40-byte header, although the source has masks.
  EXPECT_EQ(DibSizes(loaded, pf24bit).InfoSize, 40);
  const Bmp b = Take(BitmapToMemoryStream(loaded, pf8bit, mmTrunc666));
  EXPECT_EQ(b.Compression(), 0u);
}

TEST(BitmapConversion, SaveBitmapToFileWritesTheStream) {
  // The process id keeps test processes that run at the same time from sharing a file.
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("kelvane-color-" + std::to_string(::getpid()) + ".bmp"))
                               .string();
  TBitmap bitmap = Colourful(9, 4);
  SaveBitmapToFile(file, bitmap, 16);
  TMemoryStream written;
  written.LoadFromFile(file);
  EXPECT_EQ(written.Data(), Take(BitmapToMemory(bitmap, 16)).bytes);

  bitmap.SetMonochrome(true);
  SaveBitmapToFile(file, bitmap, 256);
  written.LoadFromFile(file);
  // A monochrome bitmap stays at 1 bit although 256 colours were asked for.
  EXPECT_EQ(Bmp{written.Take()}.Bits(), 1);
  std::filesystem::remove(file);
}

TEST(BitmapConversion, FormatQueries) {
  struct PaletteCase {
    TPixelFormat format;
    TPixelFormat want;
  };
  // A 24-bit bitmap has no palette format, so the answer for it is pfDevice.
  for (const PaletteCase c :
       {PaletteCase{pfDevice, pfDevice}, PaletteCase{pf24bit, pfDevice},
        PaletteCase{pf1bit, pf1bit}, PaletteCase{pf4bit, pf4bit}, PaletteCase{pf8bit, pf8bit}}) {
    TBitmap b(2, 2, c.format);
    EXPECT_EQ(GetPaletteBitmapFormat(b), c.want) << int(c.format);
    EXPECT_EQ(GetBitmapPixelFormat(b), c.format);
  }
  TBitmap small(2, 2, pf8bit);
  // The number of palette entries decides, not the 8-bit pixel format: 3 entries are too many for
  // 1 bit but fit into 4 bits, and 17 exceed the 16 of that format.
  small.SetPalette(std::vector<RGBQuad>(3));
  EXPECT_EQ(GetPaletteBitmapFormat(small), pf4bit);
  small.SetPalette(std::vector<RGBQuad>(17));
  EXPECT_EQ(GetPaletteBitmapFormat(small), pf8bit);

  struct ScreenCase {
    int planes, bits;
    TPixelFormat format;
    int colors;
  };
  // Screen() returns a reference to shared settings. The checks in the loop are non-fatal, so a
  // failed one does not skip the restoring at the end.
  const ScreenInfo saved = Screen();
  // Planes times bits gives the depth, so 1 x 4 and 4 x 1 both mean 16 colours. Above 8 bits the
  // colour count is 0.
  for (const ScreenCase c : {ScreenCase{1, 1, pf1bit, 2}, ScreenCase{1, 4, pf4bit, 16},
                             ScreenCase{4, 1, pf4bit, 16}, ScreenCase{1, 8, pf8bit, 256},
                             ScreenCase{1, 15, pfDevice, 0}, ScreenCase{1, 16, pfDevice, 0},
                             ScreenCase{1, 24, pf24bit, 0}, ScreenCase{1, 32, pfDevice, 0}}) {
    Screen() = ScreenInfo{c.planes, c.bits};
    EXPECT_EQ(ScreenPixelFormat(), c.format) << c.bits;
    EXPECT_EQ(ScreenColorCount(), c.colors) << c.bits;
  }
  Screen() = saved;
}

TEST(BitmapConversion, ZoomImage) {
  struct Case {
    int iw, ih, bw, bh;
    bool stretch;
    Point want;
  };
  // With the flag set, the larger of the two side ratios scales both sides to 98% of the space:
  // 200x100 in 100x100 has ratios 2 and 1, so the result is 98 / 2 = 49 high and 98 wide. Smaller
  // pictures grow as well, as 50x50 does. A zero side on either size gives {0, 0}, with or without
  // the flag.
  const Case cases[] = {
      {200, 100, 100, 100, true, {98, 49}}, {200, 100, 100, 100, false, {100, 100}},
      {0, 100, 100, 100, true, {0, 0}},     {100, 100, 0, 100, false, {0, 0}},
      {100, 200, 100, 100, true, {49, 98}}, {50, 50, 100, 100, true, {98, 98}},
      {125, 100, 100, 100, true, {98, 78}},  // 100 * 0.98 / 1.25 = 78.4
      {100, 25, 50, 50, true, {49, 12}},     // 12.25 rounds down
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZoomImage(c.iw, c.ih, c.bw, c.bh, c.stretch), c.want)
        << c.iw << "x" << c.ih << " in " << c.bw << "x" << c.bh;
  }
}
