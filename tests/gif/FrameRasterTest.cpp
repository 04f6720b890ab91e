// A frame's conversion between bitmap and compressed raster: tables, code sizes, the global
// table choice, screen widening, and decoding back into a BMP image.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "GifTestUtil.h"
#include "gif/GIFImage.h"
#include "lzw/FrameRaster.h"
#include "platform/Exceptions.h"

namespace kelvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes as a little-endian number, lowest byte first: 3A 04 00 00 gives 0x043A, or
// 1082. The top byte is widened to unsigned before its shift, because as a plain int a value of
// 128 or more shifted by 24 would run into the sign bit.
std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// A width of 13 fills no whole number of four-byte rows at 1, 4 or 8 bits, so row padding taken
// for pixels would show up as shifted indices.
TEST(FrameRaster, IndexedBitmapsKeepTheirColours) {
  struct Case {
    TPixelFormat format;
    int entries;
    int tableBits;
    int minCodeSize;
  };
  // The one-bit case expects a code size of 2, not 1, since GIF's LZW allows no smaller minimum
  // code size. At 4 and 8 bits it equals the table bits.
  for (const Case c : {Case{pf1bit, 2, 1, 2}, Case{pf4bit, 16, 4, 4}, Case{pf8bit, 256, 8, 8}}) {
    SCOPED_TRACE(c.entries);
    const TBitmap picture = test::IndexedPicture(13, 7, c.format, 3);
    TGIFImage image;
    image.AddFrame(picture);
    TGIFFrame& frame = image.GetFrame(0);
    frame.EncodeRasterData();

    const TGIFItem& item = frame.SharedRaster();
    EXPECT_EQ(item.ColorTable.EntryCount, c.entries);
    EXPECT_EQ(item.TableBits, c.tableBits);
    EXPECT_EQ(item.RasterSize, (Point{13, 7}));
    ASSERT_TRUE(item.HasRaster());
    // The raster stream opens with the minimum code size byte, ahead of the data blocks.
    EXPECT_EQ(item.RasterStream->Bytes()[0], c.minCodeSize);
    EXPECT_FALSE(frame.IsInterlaced);
    for (int i = 0; i < c.entries; ++i) {
      const RGBQuad& q = picture.Palette()[static_cast<std::size_t>(i)];
      EXPECT_EQ(item.ColorTable.Entries[static_cast<std::size_t>(i)],
                (TGIFColorItem{q.rgbRed, q.rgbGreen, q.rgbBlue}));
    }
    // Entries past the count must hold the default colour, so nothing left over can pass for part
    // of the table.
    for (int i = c.entries; i < 256; ++i) {
      EXPECT_EQ(item.ColorTable.Entries[static_cast<std::size_t>(i)], TGIFColorItem{});
    }

    // giflib decodes the saved file independently, so an encoder error that our own decoder
    // happened to mirror would still be caught.
    const giflib::Image gif = giflib::Decode(test::SaveBytes(image));
    ASSERT_EQ(gif.Frames.size(), 1u);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 13; ++x) {
        ASSERT_EQ(gif.Frames[0].Indices[static_cast<std::size_t>(y * 13 + x)],
                  test::IndexedPictureIndex(x, y, c.format, 3));
      }
    }
  }
}

TEST(FrameRaster, TrueColourIsReducedToEightBits) {
  struct Case {
    bool gray;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.gray ? "grey frame" : "colour frame");
    const TBitmap picture = test::FewColorPicture(20, 10, 40, 0);
    TGIFImage image;
    image.AddFrame(picture);
    TGIFFrame& frame = image.GetFrame(0);
    // The flag has to be set before encoding, which is when the colour table is built. Grey then
    // gives a fixed ramp, entry i being (i, i, i), whatever the picture holds.
    frame.IsGrayscale = c.gray;
    frame.EncodeRasterData();
    const TGIFItem& item = frame.SharedRaster();
    EXPECT_EQ(item.ColorTable.EntryCount, 256);
    EXPECT_EQ(item.TableBits, 8);
    EXPECT_EQ(item.RasterStream->Bytes()[0], 8);
    if (c.gray) {
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        EXPECT_EQ(item.ColorTable.Entries[static_cast<std::size_t>(i)], (TGIFColorItem{v, v, v}));
      }
    } else {
      // 40 colours fit: every pixel keeps its colour.
      test::ExpectGiflibPixels(giflib::Decode(test::SaveBytes(image)), 0, picture);
    }
  }
}

// Both frames hold identical colours, yet the second still carries its own table: position decides
// this, not a comparison of colours. Sixteen entries give 4 table bits.
TEST(FrameRaster, FirstFrameGivesTheGlobalTableLaterOnesCarryTheirOwn) {
  TGIFImage image;
  const TBitmap picture = test::IndexedPicture(8, 8, pf4bit, 0);
  image.AddFrame(picture);
  image.AddFrame(picture);  // the very same colours
  image.EncodeFrames(false);
  EXPECT_FALSE(image.GetFrame(0).HasLocalColors);
  EXPECT_TRUE(image.GetFrame(1).HasLocalColors);
  EXPECT_EQ(image.SharedData().ColorTable, image.GetFrame(0).SharedRaster().ColorTable);
  EXPECT_EQ(image.SharedData().TableBits, 4);
  EXPECT_EQ(image.GlobalColorCount(), 16);
}

// The screen must cover each frame at its offset. Frame 1 reaches 10 + 100 = 110 across, which
// widens the screen, but only 20 + 50 = 70 down, so the height stays at the 80 that frame 0 needs.
TEST(FrameRaster, EncodingWidensTheScreen) {
  TGIFImage image;
  image.AddFrame(test::IndexedPicture(80, 80, pf1bit, 0));
  image.AddFrame(test::IndexedPicture(100, 50, pf1bit, 1));
  image.GetFrame(1).SetTopLeft({10, 20});
  image.GetFrame(1).EncodeRasterData();
  EXPECT_EQ(image.ScreenWidth(), 110);
  EXPECT_EQ(image.ScreenHeight(), 80);
  const giflib::Image gif = giflib::Decode(test::SaveBytes(image));
  EXPECT_EQ(gif.ScreenWidth, 110);
  EXPECT_EQ(gif.ScreenHeight, 80);
  EXPECT_EQ(gif.Frames[1].Left, 10);
  EXPECT_EQ(gif.Frames[1].Top, 20);
}

// A frame that holds only compressed data, made by giflib's encoder.
void GiveRaster(TGIFFrame& frame,
                int width,
                int height,
                int bits,
                const std::vector<std::uint8_t>& indices) {
  // Only the image block is kept from giflib's file; size, depth and colours are filled in by hand
  // below, so they must agree with what was encoded.
  const Bytes gif = giflib::Encode(width, height, bits, false, indices);
  const Bytes block = giflib::FirstImageBlock(gif);
  TGIFItem& item = frame.SharedRaster();
  item.RasterStream = std::make_unique<TMemoryStream>(block);
  item.RasterSize = {width, height};
  item.TableBits = static_cast<std::uint8_t>(bits);
  item.ColorTable.EntryCount = 1 << bits;
  for (int i = 0; i < item.ColorTable.EntryCount; ++i) {
    // Red rises as green falls, so swapped channels show. With 2 bits the reds are 0, 85, 170 and
    // 255. The division needs at least two entries, so bits must be 1 or more.
    const auto v = static_cast<std::uint8_t>(i * 255 / (item.ColorTable.EntryCount - 1));
    item.ColorTable.Entries[static_cast<std::size_t>(i)] = {v, static_cast<std::uint8_t>(255 - v),
                                                            7};
  }
}

TEST(FrameRaster, TwoBitTableDecodesToAFourBitBitmap) {
  const int w = 5, h = 3;
  std::vector<std::uint8_t> indices;
  for (int i = 0; i < w * h; ++i)
    indices.push_back(static_cast<std::uint8_t>(i % 4));
  TGIFFrame frame(nullptr);
  GiveRaster(frame, w, h, 2, indices);

  TMemoryStream stream;
  // The stream starts with old content, to prove that saving replaces it and rewinds to 0 instead
  // of appending.
  stream.WriteBuffer("junk", 4);
  frame.SaveToBitmapStream(stream);
  EXPECT_EQ(stream.Position(), 0);
  const std::uint8_t* p = stream.Memory();
  const int stride = 4;  // 5 pixels at 4 bits, padded
  EXPECT_EQ(p[0], 'B');
  EXPECT_EQ(p[1], 'M');
  // Pixels start after 54 bytes of headers (14 for the file, 40 for the bitmap) and 16 palette
  // entries of 4 bytes. With three rows of 4 bytes the whole stream is 130 bytes.
  EXPECT_EQ(Get32(p + 10), 54u + 64u);
  EXPECT_EQ(Get32(p + 2), 54u + 64u + stride * h);
  EXPECT_EQ(stream.Size(), 54 + 64 + stride * h);
  EXPECT_EQ(p[14 + 14], 4);  // bit count
  EXPECT_EQ(Get32(p + 14 + 20), static_cast<std::uint32_t>(stride * h));
  const TGIFColorTable& table = frame.SharedRaster().ColorTable;
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* q = p + 54 + 4 * i;
    if (i < 4) {
      const auto& e = table.Entries[static_cast<std::size_t>(i)];
      EXPECT_EQ(Bytes(q, q + 4), (Bytes{e.Blue, e.Green, e.Red, 0}));
    } else {
      // The four-bit bitmap has 16 palette slots but the frame only 4 colours; the other 12 are
      // filled with 128 in all four bytes.
      EXPECT_EQ(Bytes(q, q + 4), (Bytes{128, 128, 128, 128}));
    }
  }
  // Picture row 0 is the last row in the stream.
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = p + 54 + 64 + (h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      // Two pixels share a byte, the left one in the high half: x = 0 is shifted down by 4, x = 1
      // is just masked.
      const int v = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
      EXPECT_EQ(v, indices[static_cast<std::size_t>(y * w + x)]) << x << "," << y;
    }
  }

  TBitmap bitmap = frame.GetBitmap();
  EXPECT_EQ(bitmap.Width(), w);
  EXPECT_EQ(bitmap.Pixel(1, 0), EntryToColor(table, 1));
}

// The size is 54 header bytes, 256 palette entries of 4 bytes and one pixel padded to 4: 54 + 1024
// + 4 = 1082. The pixel therefore sits at 1078.
TEST(FrameRaster, OnePixelFrameMakesA1082ByteBitmapStream) {
  TGIFFrame frame(nullptr);
  GiveRaster(frame, 1, 1, 8, {200});
  TMemoryStream stream;
  frame.SaveToBitmapStream(stream);
  EXPECT_EQ(stream.Size(), 1082);
  EXPECT_EQ(Get32(stream.Memory() + 2), 1082u);
  EXPECT_EQ(Get32(stream.Memory() + 10), 1078u);
  EXPECT_EQ(stream.Memory()[1078], 200);
}

TEST(FrameRaster, RowsTheDataDoesNotReachStayZero) {
  // Clear, pixel 1, end: one pixel of a 4 x 2 frame, at 3 bits a code.
  TGIFFrame frame(nullptr);
  GiveRaster(frame, 4, 2, 1, std::vector<std::uint8_t>(8, 1));
  // The bytes are code size 2, a block of two bytes, and the end marker. Read from the low bit, 4C
  // 01 splits into the three-bit codes 4 (clear), 1 (the pixel) and 5 (end).
  frame.SharedRaster().RasterStream = std::make_unique<TMemoryStream>(Bytes{2, 2, 0x4C, 0x01, 0});
  TMemoryStream stream;
  frame.SaveToBitmapStream(stream);
  // Skips the headers and a two-entry palette. Each row of four one-bit pixels is padded to 4
  // bytes, so the top row starts at rows[4], and its leftmost pixel is the highest bit.
  const std::uint8_t* rows = stream.Memory() + 54 + 8;
  EXPECT_EQ(rows[4], 0x80);  // top row (stored last): first pixel 1
  EXPECT_EQ(rows[0], 0x00);  // bottom row never reached
}

TEST(FrameRaster, UnsupportedDepthsLeaveTheFrameAlone) {
  // These lie just outside the range of 1 to 8 table bits. Only the depth is wrong; the raster
  // itself is valid.
  for (int bits : {0, 9}) {
    TGIFFrame frame(nullptr);
    GiveRaster(frame, 2, 2, 1, {0, 1, 1, 0});
    frame.SharedRaster().TableBits = static_cast<std::uint8_t>(bits);
    TMemoryStream stream;
    EXPECT_THROW(frame.SaveToBitmapStream(stream), EInvalidGraphicOperation) << bits;
  }

  TGIFImage image;
  image.AddFrame(test::IndexedPicture(4, 4, pf4bit, 0));
  TGIFFrame& frame = image.GetFrame(0);
  TBitmap truecolour(4, 4, pf24bit);
  TMemoryStream stream;
  truecolour.SaveToStream(stream);
  // Set to true beforehand so that a reset would be noticed: a 24-bit bitmap must be refused
  // before the frame or the global table is touched.
  frame.IsInterlaced = true;
  EXPECT_THROW(frame.EncodeBitmapStream(stream), EInvalidGraphicOperation);
  EXPECT_TRUE(frame.IsInterlaced);
  EXPECT_FALSE(frame.SharedRaster().RasterStream);
  EXPECT_EQ(frame.SharedRaster().ColorTable.EntryCount, 0);
  EXPECT_EQ(image.GlobalColorCount(), 0);
}

TEST(FrameRaster, FrameWithoutPictureCannotBeEncoded) {
  TGIFFrame frame(nullptr);
  EXPECT_THROW(frame.EncodeRasterData(), EInvalidGraphicOperation);
  // An empty bitmap object counts as no picture, just like having none at all.
  frame.NewBitmap();
  EXPECT_THROW(frame.EncodeRasterData(), EInvalidGraphicOperation);
}

TEST(FrameRaster, AbortDuringCompressionResetsTheFrame) {
  TGIFImage image;
  image.AddFrame(test::IndexedPicture(16, 16, pf8bit, 0));
  TGIFFrame& frame = image.GetFrame(0);
  // A position other than the origin, so that the reset to (0, 0) can be seen.
  frame.SetTopLeft({3, 3});
  std::vector<ProgressStage> stages;
  image.OnProgress = [&stages](TPersistent&, ProgressStage stage, std::uint8_t,
                               const std::string&) {
    // The stage is recorded before the throw, so the interrupted Running counts too. Ending must
    // still arrive after the abort, giving at least three stages.
    stages.push_back(stage);
    if (stage == ProgressStage::Running)
      throw EAbort();
  };
  EXPECT_THROW(frame.EncodeRasterData(), EAbort);
  EXPECT_FALSE(frame.SharedRaster().RasterStream);
  EXPECT_EQ(frame.TopLeft(), (Point{0, 0}));
  EXPECT_NE(frame.BitmapObject(), nullptr);  // the picture stays
  EXPECT_EQ(image.GlobalColorCount(), 0);
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages.front(), ProgressStage::Starting);
  EXPECT_EQ(stages.back(), ProgressStage::Ending);
}

TEST(FrameRaster, PaletteHelpers) {
  const std::array<RGBQuad, 3> quads = {RGBQuad{1, 2, 3, 9}, RGBQuad{4, 5, 6, 9},
                                        RGBQuad{7, 8, 9, 9}};
  TGIFColorTable table;
  // A stale entry far beyond the new count, which the conversion must clear.
  table.Entries[200] = {1, 1, 1};
  // Quads hold blue, green, red and a reserved byte, so {1, 2, 3, 9} becomes red 3, green 2, blue
  // 1. The count of 2 leaves out the third quad.
  ColorTableFromQuads(table, quads, 2);
  EXPECT_EQ(table.EntryCount, 2);
  EXPECT_EQ(table.Entries[0], (TGIFColorItem{3, 2, 1}));
  EXPECT_EQ(table.Entries[1], (TGIFColorItem{6, 5, 4}));
  EXPECT_EQ(table.Entries[2], TGIFColorItem{});
  EXPECT_EQ(table.Entries[200], TGIFColorItem{});

  std::array<RGBQuad, 256> out;
  QuadsFromColorTable(table, out);
  // The reserved byte is not kept in the table: it went in as 9 and comes back as 0.
  EXPECT_EQ(out[1], (RGBQuad{4, 5, 6, 0}));
  EXPECT_EQ(out[2], (RGBQuad{128, 128, 128, 128}));
  table.EntryCount = 0;  // no count: all 256 entries are copied
  QuadsFromColorTable(table, out);
  EXPECT_EQ(out[2], (RGBQuad{0, 0, 0, 0}));

  struct Case {
    int tableBits;
    int bitCount;
  };
  // Depths are rounded up to the next of 1, 4 and 8 bits, so a three-bit table needs a four-bit
  // bitmap and a five-bit one needs eight.
  for (const Case c : {Case{1, 1}, Case{2, 4}, Case{3, 4}, Case{4, 4}, Case{5, 8}, Case{8, 8}}) {
    EXPECT_EQ(DibBitCount(c.tableBits), c.bitCount) << c.tableBits;
  }
  EXPECT_THROW(DibBitCount(0), EInvalidGraphicOperation);
  EXPECT_THROW(DibBitCount(9), EInvalidGraphicOperation);
}

}  // namespace
}  // namespace kelvane
