// The GIF stream as written: the converted film byte for byte, the extensions and comment,
// the size-prefixed form, and giflib reading every stream back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GifTestUtil.h"
#include "color/BitmapStream.h"
#include "gif/GIFImage.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"

namespace kelvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::SaveBytes;

// Takes int so that tables of flags and computed values need no casts at the call; only the low 8
// bits of each value are kept.
void Append(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes)
    out.push_back(static_cast<std::uint8_t>(b));
}

// GIF stores 16-bit values low byte first, so 300 (0x012C) is written as 2C 01.
void AppendWord(Bytes& out, int value) {
  Append(out, {value & 0xFF, (value >> 8) & 0xFF});
}

// Writes red, green, blue for the entries in use only. The stream has no count of its own for
// them, since the size is coded in the flags byte before the table.
void AppendTable(Bytes& out, const TGIFColorTable& table) {
  for (int i = 0; i < table.EntryCount; ++i) {
    const auto& e = table.Entries[static_cast<std::size_t>(i)];
    Append(out, {e.Red, e.Green, e.Blue});
  }
}

// The frame must already be encoded, as there is no raster stream before that. The bytes are taken
// from the model, so the expected stream checks what is written around them, and the check of the
// compressed data is left to giflib.
void AppendRaster(Bytes& out, const TGIFFrame& frame) {
  const auto raster = frame.SharedRaster().RasterStream->Bytes();
  out.insert(out.end(), raster.begin(), raster.end());
}

// The capture of the conversion run: a device bitmap, reduced to 1 or 4 bits when fewer
// than 256 colours are wanted.
TBitmap Capture(int width, int height, int colors, int seed) {
  // Starts with 200 colours, which fits 256 without reduction but not 16 or 2.
  TBitmap capture = test::FewColorPicture(width, height, 200, seed);
  if (colors < 256) {
    std::unique_ptr<TMemoryStream> reduced = BitmapToMemory(capture, colors);
    capture.LoadFromStream(*reduced);
  }
  return capture;
}

// Gives the offset of the first match at or after from, or npos when the bytes do not occur.
std::size_t Find(const Bytes& bytes, const Bytes& what, std::size_t from = 0) {
  auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                        what.begin(), what.end());
  return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
}

TEST(GIFWriter, ConvertedFilmByteForByte) {
  struct Case {
    int frames;
    int colors;  // the colour setting of the run
    int screenFlags;
    int localFlags;
    int minCodeSize;
  };
  // The top bit of the flags marks a colour table and the low three bits give its size as 2^(n+1):
  // 0xF7 has n = 7 for 256 entries, 0xB3 has n = 3 for 16 and 0x80 has n = 0 for 2. In the screen
  // flags the colour resolution sits in bits 4 to 6. The minimum code size equals the bits per
  // pixel, except that GIF uses 2 for two colours.
  const Case cases[] = {
      {1, 256, 0xF7, 0x87, 8}, {1, 16, 0xB3, 0x83, 4}, {1, 2, 0x80, 0x80, 2},
      {3, 256, 0xF7, 0x87, 8}, {3, 16, 0xB3, 0x83, 4}, {3, 2, 0x80, 0x80, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.colors) + " colours");
    // Odd sizes, so that rows do not end on a byte or 4-byte boundary at the low bit depths and a
    // padding mistake would shift pixels.
    const int w = 23, h = 17;
    TGIFImage image;
    std::vector<TBitmap> captures;
    for (int k = 0; k < c.frames; ++k) {
      captures.push_back(Capture(w, h, c.colors, k));
      image.AddFrame(captures.back());
    }
    // Must come before the expected bytes are put together, since saving creates the rasters and
    // tables read below.
    const Bytes bytes = SaveBytes(image);

    const std::string header = c.frames == 1 ? "GIF87a" : "GIF89a";
    Bytes want(header.begin(), header.end());
    AppendWord(want, w);
    AppendWord(want, h);
    // After the flags come the background index and the aspect ratio, both zero here.
    Append(want, {c.screenFlags, 0, 0});
    AppendTable(want, image.GetFrame(0).SharedRaster().ColorTable);
    for (int k = 0; k < c.frames; ++k) {
      const TGIFFrame& frame = image.GetFrame(k);
      Append(want, {0x2C, 0, 0, 0, 0});
      AppendWord(want, w);
      AppendWord(want, h);
      // The first frame relies on the global table, which equals its own, so it has neither a flag
      // nor a local table. Later frames carry theirs.
      Append(want, {k == 0 ? 0x00 : c.localFlags});
      if (k > 0)
        AppendTable(want, frame.SharedRaster().ColorTable);
      AppendRaster(want, frame);
    }
    Append(want, {0x3B});
    EXPECT_EQ(bytes, want);
    EXPECT_EQ(image.SharedData().ColorTable, image.GetFrame(0).SharedRaster().ColorTable);

    const giflib::Image gif = giflib::Decode(bytes);
    test::ExpectGiflibAgreesWithModel(gif, image);
    EXPECT_EQ(gif.Frames[0].MinCodeSize, c.minCodeSize);
    for (int k = 0; k < c.frames; ++k) {
      EXPECT_EQ(image.GetFrame(k).SharedRaster().RasterStream->Bytes()[0], c.minCodeSize);
      // Compared with the capture as it was added, so encoding must not change a pixel of it.
      test::ExpectGiflibPixels(gif, k, captures[static_cast<std::size_t>(k)]);
    }
  }
}

// Looping has no meaning for one picture, so the setting alone writes nothing. The extension
// appears once a second frame exists, right after the global table and before the first image.
TEST(GIFWriter, LoopExtensionOnlyWithSeveralFrames) {
  TGIFImage image;
  image.AddFrame(test::IndexedPicture(4, 4, pf1bit, 0));
  image.SetLooping(true);
  const Bytes loop = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',  'C',
                      'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};
  Bytes one = SaveBytes(image);
  EXPECT_EQ(Find(one, loop), std::string::npos);

  image.AddFrame(test::IndexedPicture(4, 4, pf1bit, 1));
  Bytes two = SaveBytes(image);
  const std::size_t at = 13 + 2 * 3;  // header, screen, two global entries
  ASSERT_EQ(Find(two, loop), at);
  // The 16 bytes matched above are followed by the repeat count, low byte first, and a zero that
  // ends the block.
  EXPECT_EQ(Bytes(two.begin() + at + 16, two.begin() + at + 19), (Bytes{0x01, 0x00, 0x00}));
  EXPECT_EQ(giflib::Decode(two).LoopCount, 1);

  image.SetRepeatCount(65535);
  two = SaveBytes(image);
  // The setter limits 65535 to 30000, which is 0x7530 and so appears as 30 75.
  EXPECT_EQ(Bytes(two.begin() + at + 16, two.begin() + at + 19), (Bytes{0x30, 0x75, 0x00}));
  test::ExpectGiflibAgreesWithModel(giflib::Decode(two), image);
}

TEST(GIFWriter, GraphicControlExtensions) {
  const TBitmap picture = test::IndexedPicture(8, 4, pf4bit, 0);
  const ColorValue inTable = picture.Palette().empty()
                                 ? clNone
                                 : RGB(picture.Palette()[5].rgbRed, picture.Palette()[5].rgbGreen,
                                       picture.Palette()[5].rgbBlue);
  struct Case {
    const char* what;
    std::uint16_t interval;
    TDisposalMethod disposal;
    ColorValue transparent;
    Bytes want;  // the 8 bytes of the extension
  };
  // Delays are stored in hundredths of a second with the rest cut off: 125 ms gives 12, 9 ms gives
  // 0 and 3000 ms gives 300, written as 2C 01. The disposal method starts at bit 2, so leave is 4
  // and restore background is 8; bit 0 marks transparency, which makes 9 with index 5. A colour
  // that is not in the table leaves both the bit and the index at zero.
  const Case cases[] = {
      {"delay 125 ms", 125, dmUndefined, clNone, {0x21, 0xF9, 4, 0x00, 12, 0, 0, 0}},
      {"delay 9 ms", 9, dmUndefined, clNone, {0x21, 0xF9, 4, 0x00, 0, 0, 0, 0}},
      {"delay 3 s", 3000, dmLeave, clNone, {0x21, 0xF9, 4, 0x04, 0x2C, 0x01, 0, 0}},
      {"colour not in table", 0, dmUndefined, RGB(1, 2, 3), {0x21, 0xF9, 4, 0x00, 0, 0, 0, 0}},
      {"restore background", 0, dmRestoreBackground, clNone, {0x21, 0xF9, 4, 0x08, 0, 0, 0, 0}},
      {"restore background, transparent",
       0,
       dmRestoreBackground,
       inTable,
       {0x21, 0xF9, 4, 0x09, 0, 0, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TGIFImage image;
    image.AddFrame(picture);
    TGIFFrame& frame = image.GetFrame(0);
    frame.SetAnimateInterval(c.interval);
    frame.SetDisposalMethod(c.disposal);
    frame.SetTransparentColor(c.transparent);
    const Bytes bytes = SaveBytes(image);
    // The version rises even where the extension ends up holding zeros only, as with the 9 ms
    // delay.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    const std::size_t at = 13 + 16 * 3;  // the extension comes right before the image
    // Keeps the reads up to at + 8 inside the stream.
    ASSERT_GT(bytes.size(), at + 9);
    EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + 8), c.want);
    EXPECT_EQ(bytes[at + 8], 0x2C);
    test::ExpectGiflibAgreesWithModel(giflib::Decode(bytes), image);
  }
}

// Once a frame has a control extension it is kept, so returning the delay to zero writes an
// extension full of zeros instead of removing it. The offset 19 is the 13 bytes of header and
// screen plus two table entries of 3 bytes.
TEST(GIFWriter, ExtensionStaysWhenValuesReturnToDefaults) {
  TGIFImage image;
  image.AddFrame(test::IndexedPicture(4, 4, pf1bit, 0));
  image.GetFrame(0).SetAnimateInterval(500);
  SaveBytes(image);
  image.GetFrame(0).SetAnimateInterval(0);
  const Bytes bytes = SaveBytes(image);
  EXPECT_EQ(Bytes(bytes.begin() + 19, bytes.begin() + 27),
            (Bytes{0x21, 0xF9, 4, 0x00, 0, 0, 0, 0}));
}

TEST(GIFWriter, FirstFrameWithoutSettingsHasNoExtensions) {
  TGIFImage image;
  image.AddFrame(test::IndexedPicture(5, 3, pf4bit, 0));
  const Bytes bytes = SaveBytes(image);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
  // With 16 entries the table takes 48 bytes, so the image separator follows directly at offset
  // 61.
  EXPECT_EQ(bytes[13 + 48], 0x2C);  // no 0x21 at block level between table and image
  EXPECT_EQ(bytes.back(), 0x3B);
}

TEST(GIFWriter, ImageCommentAfterTheLastFrame) {
  TGIFImage image;
  image.AddFrame(test::IndexedPicture(4, 4, pf1bit, 0));
  // The three lines cover the limits of a sub-block. Its length is a single byte, so 300
  // characters are cut to 255, and an empty line is left out, because a zero length would end the
  // comment early.
  image.SetComment({"short", std::string(300, 'x'), ""});
  const Bytes bytes = SaveBytes(image);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(image.Version(), gv89a);

  // 0x21 0xFE, "short" as a 5-byte sub-block, 255 of the 300 x's, terminator, trailer.
  const std::string text = "\x21\xFE\x05short\xFF" + std::string(255, 'x') + '\0' + "\x3B";
  // The zero was appended as a char, since it would have ended a string literal. The expected tail
  // is 2 + 6 + 256 + 1 + 1 = 266 bytes long.
  const Bytes tail(text.begin(), text.end());
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(Bytes(bytes.end() - static_cast<std::ptrdiff_t>(tail.size()), bytes.end()), tail);
  EXPECT_EQ(giflib::Decode(bytes).Frames.size(), 1u);
}

TEST(GIFWriter, BackgroundIndexFromTheGlobalTable) {
  const TBitmap picture = test::IndexedPicture(4, 4, pf4bit, 0);
  const auto& p = picture.Palette();
  struct Case {
    ColorValue background;
    int want;
  };
  // A background colour missing from the table falls back to index 0, the same byte as no
  // background at all.
  for (const Case c : {Case{clNone, 0}, Case{RGB(p[3].rgbRed, p[3].rgbGreen, p[3].rgbBlue), 3},
                       Case{RGB(1, 2, 3), 0}}) {
    TGIFImage image;
    image.AddFrame(picture);
    image.SetBackgroundColor(c.background);
    const Bytes bytes = SaveBytes(image);
    // Offset 11 follows 6 bytes of header, 4 bytes of screen size and 1 byte of flags.
    EXPECT_EQ(bytes[11], c.want) << std::hex << c.background;
    EXPECT_EQ(giflib::Decode(bytes).BackgroundIndex, c.want);
  }
}

TEST(GIFWriter, SizePrefixedForm) {
  TGIFImage image;
  image.AddFrame(test::IndexedPicture(9, 9, pf8bit, 0));
  image.AddFrame(test::IndexedPicture(9, 9, pf8bit, 1));
  TMemoryStream data;
  data.WriteBuffer("xy", 2);  // the form is appended at the stream's position
  image.WriteData(data);
  const Bytes plain = SaveBytes(image);
  const Bytes& all = data.Data();
  ASSERT_EQ(all.size(), 2 + 4 + plain.size());
  // The length is stored low byte first. The top byte is widened to unsigned before the shift,
  // because a value of 0x80 or more shifted by 24 does not fit a signed int.
  const std::uint32_t n = all[2] | (all[3] << 8) | (all[4] << 16) | (std::uint32_t{all[5]} << 24);
  EXPECT_EQ(n, plain.size());
  EXPECT_EQ(Bytes(all.begin() + 6, all.end()), plain);
}

TEST(GIFWriter, SameImageTwiceGivesTheSameBytes) {
  TGIFImage image;
  for (int k = 0; k < 3; ++k)
    image.AddFrame(test::FilmPicture(40, 30, k));
  // A delay and a comment are included so that the extensions, too, must come out the same when
  // written again.
  image.GetFrame(1).SetAnimateInterval(250);
  image.SetComment({"twice"});
  const Bytes first = SaveBytes(image);
  const Bytes second = SaveBytes(image);
  EXPECT_EQ(first, second);
  // A copy shares the compressed frames and writes them unchanged.
  TGIFImage copy;
  copy.Assign(image);
  EXPECT_EQ(SaveBytes(copy), first);
  test::ExpectGiflibAgreesWithModel(giflib::Decode(first), image);
}

TEST(GIFWriter, EmptyImagesRaiseAndWriteNothing) {
  struct Case {
    const char* what;
    void (*build)(TGIFImage&);
  };
  // The last case matters most: the first frame is fine, so a writer that noticed the empty one
  // only on reaching it would already have put a header and an image into the stream.
  const Case cases[] = {
      {"no frames", [](TGIFImage&) {}},
      {"an empty frame", [](TGIFImage& i) { i.AddFrame(TBitmap()); }},
      {"an empty second frame",
       [](TGIFImage& i) {
         i.AddFrame(test::IndexedPicture(4, 4, pf1bit, 0));
         i.AddFrame(TBitmap());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TGIFImage image;
    c.build(image);
    TMemoryStream out;
    // Earlier content shows that a failed save neither adds to the stream nor clears it.
    out.WriteBuffer("old", 3);
    EXPECT_THROW(image.SaveToStream(out), EInvalidGraphicOperation);
    EXPECT_EQ(out.Data(), (Bytes{'o', 'l', 'd'}));
  }
}

TEST(GIFWriter, ClipboardCarriesTheGifOnlyOnceEncoded) {
  // Starts from an empty in-memory clipboard. The reset at the end keeps this test's data away
  // from the tests that run later.
  ResetServicesToMemory();
  IClipboard& clipboard = *Services().Clipboard;
  unsigned format = 0;
  Bytes data;
  std::vector<RGBQuad> palette;

  TGIFImage empty;
  empty.SaveToClipboardFormat(format, data, palette);
  // A format of 0 with no data tells the caller that there is nothing to put on the clipboard.
  EXPECT_EQ(format, 0u);
  EXPECT_TRUE(data.empty());

  TGIFImage image;
  image.AddFrame(test::IndexedPicture(6, 5, pf4bit, 0));
  image.SaveToClipboardFormat(format, data, palette);
  // Copying does not force an encoding: until the image has been saved or encoded, only the bitmap
  // form is offered.
  EXPECT_EQ(format, CF_BITMAP());
  EXPECT_EQ(palette.size(), 16u);
  TBitmap fromClipboard;
  TMemoryStream bitmapStream(data);
  fromClipboard.LoadFromStream(bitmapStream);
  EXPECT_EQ(fromClipboard.Width(), 6);
  EXPECT_FALSE(clipboard.HasFormat(CF_GIF()));

  const Bytes plain = SaveBytes(image);
  // The image places the GIF form on the clipboard itself during this call, which is why it is
  // read back from there and not from data.
  image.SaveToClipboardFormat(format, data, palette);
  ASSERT_TRUE(clipboard.HasFormat(CF_GIF()));
  const Bytes gif = clipboard.GetData(CF_GIF());
  ASSERT_EQ(gif.size(), plain.size() + 4);
  // Compares just the low two bytes of the length prefix, which is enough for a stream under 65536
  // bytes such as this 6 by 5 picture.
  EXPECT_EQ(gif[0] | (gif[1] << 8), static_cast<int>(plain.size()));
  EXPECT_EQ(Bytes(gif.begin() + 4, gif.end()), plain);
  ResetServicesToMemory();
}

}  // namespace
}  // namespace kelvane
