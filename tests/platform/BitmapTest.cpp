// TBitmap: shared pixels, sizes, pixel formats, palette, monochrome and transparency.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Graphics.h"

using namespace kelvane;

namespace {

// Red grows with x, green with y and blue stays 77, so no pixel is pure black. With w = 4 the red
// steps are 0, 85, 170 and 255. The max keeps the divisor at 1 for a single column or row, where w
// - 1 would be 0.
TBitmap Gradient(int w, int h, TPixelFormat format = pfDevice) {
  TBitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 RGB(static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1)),
                     static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1)), 77));
  // Converting comes after drawing, so an indexed format gets its palette from the finished
  // gradient and not from a blank picture.
  b.SetPixelFormat(format);
  return b;
}

class ForeignGraphic : public TPersistent {
 public:
  // The text of the conversion error quotes this name, so the two must stay in step.
  std::string ClassName() const override { return "ForeignGraphic"; }
};

}  // namespace

TEST(Bitmap, NewBitmapIsEmptyAndInTheDeviceFormat) {
  TBitmap b;
  EXPECT_TRUE(b.Empty());
  EXPECT_FALSE(b.HandleAllocated());
  EXPECT_EQ(b.PixelFormat(), pfDevice);
  EXPECT_EQ(b.HandleType(), BitmapHandleType::Ddb);
  EXPECT_EQ(b.BitsPerPixel(), 32);
  EXPECT_EQ(PixelFormatBits(pfDevice), 32);
  EXPECT_EQ(Screen().Planes, 1);
  b.SetSize(3, 2);
  EXPECT_EQ(b.RowBytes(), 12);
  EXPECT_EQ(b.Pixel(2, 1), clBlack);
  // Reading a pixel one past the last column gives clNone instead of throwing, unlike ScanLine
  // with a row out of range.
  EXPECT_EQ(b.Pixel(3, 0), clNone) << "outside the picture";
}

TEST(Bitmap, CopiesShareThePixelsUntilOneIsChanged) {
  TBitmap original = Gradient(4, 4);
  TBitmap copy;
  copy.Assign(original);
  EXPECT_TRUE(copy.SharesImageWith(original));

  copy.Canvas().Brush.Color = clRed;
  copy.Canvas().FillRect(Rect(0, 0, 2, 2));
  EXPECT_FALSE(copy.SharesImageWith(original));
  EXPECT_EQ(copy.Pixel(0, 0), clRed);
  EXPECT_EQ(original.Pixel(0, 0), RGB(0, 0, 77));

  // Writing through ScanLine splits too; reading does not.
  TBitmap second(original);
  // The const reference selects the const ScanLine, the one that leaves the pixels shared.
  const TBitmap& constSecond = second;
  (void)constSecond.ScanLine(0);
  EXPECT_TRUE(second.SharesImageWith(original));
  second.ScanLine(1)[0] = 0x12;
  EXPECT_FALSE(second.SharesImageWith(original));
  EXPECT_NE(original.ScanLine(1)[0], 0x12);

  // A bitmap owns its pixels again once every copy, on whatever thread, has let them go.
  EXPECT_TRUE(original.OwnsImage());
  // Both earlier copies have split off by now, so this one is the only other holder. It lives on
  // the heap so that the thread can take it over and destroy it.
  auto elsewhere = std::make_unique<TBitmap>(original);
  EXPECT_FALSE(original.OwnsImage());
  // The lambda is mutable because reset changes the captured pointer. The join makes sure the copy
  // is gone before ownership is checked again.
  std::thread([held = std::move(elsewhere)]() mutable { held.reset(); }).join();
  EXPECT_TRUE(original.OwnsImage());
}

TEST(Bitmap, AssignFromAnUnknownClassRaisesTheConversionError) {
  TBitmap b(2, 2);
  ForeignGraphic other;
  try {
    b.Assign(other);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a ForeignGraphic to a TBitmap");
  }
  // The refused assignment leaves the target with its old size.
  EXPECT_EQ(b.Width(), 2);
}

// New pixels are black, or the palette's nearest colour to black.
TEST(Bitmap, ResizingKeepsTheOverlapAndAddsBlack) {
  for (const TPixelFormat format : {pfDevice, pf1bit, pf4bit, pf8bit, pf16bit, pf24bit}) {
    SCOPED_TRACE(PixelFormatBits(format));
    TBitmap b = Gradient(5, 3, format);
    // Read after the conversion, since the format may already have rounded or mapped the colour.
    // (4, 2) is the bottom right corner of the 5 by 3 picture, so it lies in the overlap.
    const ColorValue kept = b.Pixel(4, 2);
    b.SetSize(9, 4);
    EXPECT_EQ(b.Pixel(4, 2), kept);
    const ColorValue black = b.Canvas().NearestColor(clBlack);
    // The 4 and 8 bit palettes are made from the gradient, whose colours all have blue 77. The
    // nearest to black is therefore the top left colour, RGB(0, 0, 77).
    EXPECT_EQ(black, format == pf4bit || format == pf8bit ? RGB(0, 0, 77) : clBlack);
    EXPECT_EQ(b.Pixel(8, 3), black);
    // (5, 0) is the first added column of an old row. In 1 bit format it shares a byte with pixels
    // that were kept.
    EXPECT_EQ(b.Pixel(5, 0), black);
    b.SetWidth(2);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.PixelFormat(), format);
  }
}

// A bitmap sized for its caller to write every pixel keeps its format and palette, and the
// bytes no pixel covers (row padding, spare bits of a row's last byte) read zero as after
// SetSize, whatever the memory held before.
TEST(Bitmap, SizingForOverwriteZeroesOnlyWhatNoPixelCovers) {
  for (const TPixelFormat format : {pfDevice, pf1bit, pf4bit, pf8bit, pf16bit, pf24bit}) {
    SCOPED_TRACE(PixelFormatBits(format));
    const int bits = TBitmap(1, 1, format).BitsPerPixel();
    {
      // Leaves a block of the same size full of ones behind, which the next one may reuse.
      TBitmap dirty(5, 3, format);
      for (int y = 0; y < 3; ++y)
        std::fill(dirty.ScanLine(y).begin(), dirty.ScanLine(y).end(), std::uint8_t{0xFF});
    }
    TBitmap b(0, 0, format);
    const std::vector<RGBQuad> palette = b.Palette();
    int changes = 0;
    b.OnChange = [&](TPersistent&) { ++changes; };
    b.SetSizeForOverwrite(5, 3);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.PixelFormat(), format);
    EXPECT_EQ(b.Palette(), palette);
    // Counts the bytes filled completely by pixels; the check starts at the next one. Five pixels
    // of 4 bits take 20 bits, so bytes 0 and 1 are skipped and byte 2, half pixel and half spare,
    // must be zero. At 1 bit the count is 0 and the whole row is checked.
    const std::size_t whole = std::size_t{5} * static_cast<std::size_t>(bits) / 8;
    for (int y = 0; y < 3; ++y) {
      const std::span<const std::uint8_t> row = std::as_const(b).ScanLine(y);
      for (std::size_t i = whole; i < row.size(); ++i)
        EXPECT_EQ(row[i], 0) << "row " << y << " byte " << i;
    }
    b.SetSizeForOverwrite(5, 3);  // the same size: nothing changes
    EXPECT_EQ(changes, 1);
  }
}

TEST(Bitmap, ChangesFireOnChange) {
  TBitmap b;
  int changes = 0;
  b.OnChange = [&](TPersistent& sender) {
    EXPECT_EQ(&sender, &b);
    ++changes;
  };
  b.SetSize(2, 2);
  b.SetSize(2, 2);  // same size: no change
  b.SetPixelFormat(pf8bit);
  b.Canvas().FillRect(Rect(0, 0, 1, 1));
  // The three are the first SetSize, the format conversion and the fill.
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(b.Modified());
  b.SetModified(false);
  EXPECT_FALSE(b.Modified());
}

TEST(Bitmap, PixelFormatConversionMapsColours) {
  const TBitmap source = Gradient(16, 16);
  // To true colour the colours stay; to indexed they go to the nearest entry of a palette
  // made for the picture.
  for (const TPixelFormat format : {pf24bit, pf32bit, pf8bit, pf4bit, pf1bit}) {
    SCOPED_TRACE(PixelFormatBits(format));
    TBitmap b(source);
    b.SetPixelFormat(format);
    EXPECT_EQ(b.PixelFormat(), format);
    EXPECT_EQ(b.HandleType(), BitmapHandleType::Dib);
    const int bits = PixelFormatBits(format);
    EXPECT_EQ(b.BitsPerPixel(), bits);
    if (bits > 8) {
      EXPECT_TRUE(b.Palette().empty());
      EXPECT_EQ(b.Pixel(7, 9), source.Pixel(7, 9));
    } else {
      EXPECT_LE(b.Palette().size(), std::size_t{1} << bits);
      for (const auto& [x, y] : {std::pair{0, 0}, {15, 15}, {7, 9}}) {
        // A colour that is its own nearest entry must itself be in the palette.
        EXPECT_EQ(b.Pixel(x, y), GetNearestColor(b.Palette(), b.Pixel(x, y)));
      }
    }
  }
  // 256 colours or fewer stay exact in 8 bits.
  TBitmap b(source);
  b.SetPixelFormat(pf8bit);
  // Sixteen steps of 17 in red and in green give 256 different colours, which just fill the table.
  EXPECT_EQ(b.Palette().size(), 256u);
  EXPECT_EQ(b.Pixel(7, 9), source.Pixel(7, 9));
  // 15 and 16 bits keep 5 (or 6) bits of a channel.
  TBitmap fifteen(source);
  fifteen.SetPixelFormat(pf15bit);
  // Blue 77 keeps its top five bits, 77 / 8 = 9, and widens back to 9 * 255 / 31 = 74. Full red
  // and green survive unchanged.
  EXPECT_EQ(fifteen.Pixel(15, 15), RGB(255, 255, 74));
  EXPECT_EQ(fifteen.BitsPerPixel(), 16);
  EXPECT_EQ(PixelFormatBits(pf15bit), 15);
}

TEST(Bitmap, PaletteAndMonochrome) {
  TBitmap b = Gradient(8, 2);
  EXPECT_FALSE(b.Monochrome());
  b.SetMonochrome(true);
  EXPECT_TRUE(b.Monochrome());
  EXPECT_EQ(b.PixelFormat(), pf1bit);
  EXPECT_EQ(b.Pixel(0, 0), clBlack);
  EXPECT_EQ(b.Pixel(7, 1), clWhite);

  // A new palette recolours the indices.
  b.SetPalette({RGBQuad{0, 0, 255, 0}, RGBQuad{255, 0, 0, 0}});
  EXPECT_FALSE(b.Monochrome());
  EXPECT_TRUE(b.PaletteModified());
  // RGBQuad lists blue, green, red, so entry 0 is red and entry 1 blue. The pixels that were black
  // and white now show those two.
  EXPECT_EQ(b.Pixel(0, 0), clRed);
  EXPECT_EQ(b.Pixel(7, 1), clBlue);

  TBitmap mono(2, 2, pf1bit);
  EXPECT_TRUE(mono.Monochrome());
  mono.SetMonochrome(false);
  EXPECT_EQ(mono.PixelFormat(), pfDevice);
  EXPECT_EQ(PaletteEntries(TBitmap(2, 2, pf4bit).Palette()), 16);
}

TEST(Bitmap, TransparentColorIsTheBottomLeftPixelUntilFixed) {
  TBitmap b = Gradient(4, 4);
  // An empty bitmap has no bottom left pixel to take the colour from.
  EXPECT_EQ(TBitmap().TransparentColor(), clNone);
  EXPECT_EQ(b.TransparentMode(), TransparencyMode::Auto);
  EXPECT_EQ(b.TransparentColor(), RGB(0, 255, 77));
  b.SetTransparentColor(clFuchsia);
  EXPECT_EQ(b.TransparentMode(), TransparencyMode::Fixed);
  EXPECT_EQ(b.TransparentColor(), clFuchsia);
  b.SetTransparentColor(clNone);
  EXPECT_EQ(b.TransparentMode(), TransparencyMode::Auto);
  b.SetTransparentMode(TransparencyMode::Fixed);
  // Setting clNone dropped fuchsia, so fixing the mode without naming a colour gives the corner
  // pixel again.
  EXPECT_EQ(b.TransparentColor(), RGB(0, 255, 77));
  EXPECT_FALSE(b.Transparent());
  b.SetTransparent(true);
  EXPECT_TRUE(TBitmap(b).Transparent()) << "copies keep the flag";
}

TEST(Bitmap, HandleTypeAndDibHeader) {
  TBitmap b = Gradient(3, 3);
  EXPECT_FALSE(b.DibHeader().has_value());
  b.SetHandleType(BitmapHandleType::Dib);
  EXPECT_EQ(b.PixelFormat(), pf32bit);

  TMemoryStream s;
  b.SetPixelFormat(pf16bit);
  b.SaveToStream(s);
  // Saving leaves the position at the end, and loading from there would find nothing to read.
  s.SetPosition(0);
  TBitmap loaded;
  loaded.LoadFromStream(s);
  const auto header = loaded.DibHeader();
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->biSize, 40u);
  EXPECT_EQ(header->biWidth, 3);
  EXPECT_EQ(header->biHeight, 3);
  EXPECT_EQ(header->biBitCount, 16);
  EXPECT_EQ(header->biCompression, BI_BITFIELDS);
  // Three pixels of 2 bytes make 6, padded to 8 for each of 3 rows.
  EXPECT_EQ(header->biSizeImage, 24u);

  loaded.SetHandleType(BitmapHandleType::Ddb);
  EXPECT_EQ(loaded.PixelFormat(), pfDevice);
  EXPECT_FALSE(loaded.DibHeader().has_value());
  // Compared with b and not with the gradient, because 16 bits have already rounded the colours.
  EXPECT_EQ(loaded.Pixel(2, 2), b.Pixel(2, 2));
}

TEST(Bitmap, ScanLineIsTheRowTopFirst) {
  TBitmap b(3, 2, pf24bit);
  b.SetPixel(1, 0, RGB(1, 2, 3));
  const auto row = b.ScanLine(0);
  // Nine bytes of pixels are padded to a multiple of four. Pixel 1 starts at byte 3.
  EXPECT_EQ(row.size(), 12u);
  EXPECT_EQ(row[3], 3);  // blue, green, red
  EXPECT_EQ(row[5], 1);
  EXPECT_THROW(b.ScanLine(2), EInvalidGraphicOperation);
  EXPECT_THROW(b.ScanLine(-1), EInvalidGraphicOperation);
}

TEST(Bitmap, FreeImageEmptiesTheBitmap) {
  TBitmap b = Gradient(3, 3, pf8bit);
  b.FreeImage();
  EXPECT_TRUE(b.Empty());
  // Only the picture goes; the chosen format stays for the next one.
  EXPECT_EQ(b.PixelFormat(), pf8bit);
}
