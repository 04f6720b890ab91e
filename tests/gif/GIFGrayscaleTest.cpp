// Decoding on demand, grey scale and the pixel-format query.
#include <gtest/gtest.h>

#include "GifTestUtil.h"
#include "color/BitmapStream.h"
#include "gif/GIFImage.h"
#include "platform/Exceptions.h"

namespace kelvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Asks for exactly 256 entries with entry i equal to (i, i, i) and a zero fourth byte. A shorter
// palette fails, and so does one that holds the same greys in another order, so with a passing
// palette a pixel's index is its grey level.
bool IsGrayRamp(const std::vector<RGBQuad>& palette) {
  if (palette.size() != 256)
    return false;
  for (std::size_t i = 0; i < 256; ++i) {
    if (palette[i] != RGBQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                              static_cast<std::uint8_t>(i), 0}) {
      return false;
    }
  }
  return true;
}

// An image whose frames hold only compressed data, as a read stream leaves them: the rasters
// of an encoded image shared into frames without pictures.
void ShareCompressedFrames(const TGIFImage& encoded, TGIFImage& target) {
  for (int k = 0; k < encoded.Count(); ++k)
    target.AddFrame(TBitmap());
  for (int k = 0; k < encoded.Count(); ++k) {
    // The new reference points at the encoded image's own item and nothing is copied, so both
    // images use one raster and one colour table.
    target.GetFrame(k).ShareRaster(SharedRef<TGIFItem>(&encoded.GetFrame(k).SharedRaster()));
    // The colours have to come from the shared item, because nothing here fills the global table
    // of the target.
    target.GetFrame(k).HasLocalColors = true;
  }
  // AddFrame makes the newest frame current, so without this call the last frame would be the
  // current one.
  target.SetFrameIndex(0);
}

TEST(GIFGrayscale, BitmapOnlyFrameBecomesAnEightBitGreyBitmap) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced encoding" : "no encoding");
    TGIFImage image;
    image.AddFrame(test::FilmPicture(12, 9, 0));
    TGIFFrame& frame = image.GetFrame(0);
    // Set before the conversion, so that the colour has to be converted along with the pixels: red
    // becomes grey 76.
    frame.SetTransparentColor(clRed);
    frame.GrayscaleImage(force);
    EXPECT_TRUE(frame.IsGrayscale);
    EXPECT_EQ(frame.TransparentColor(), RGB(76, 76, 76));
    const TBitmap& bitmap = *frame.BitmapObject();
    EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
    EXPECT_TRUE(IsGrayRamp(bitmap.Palette()));
    // Without force the frame stays a plain bitmap; with force the call also leaves a compressed
    // raster behind.
    EXPECT_EQ(frame.SharedRaster().HasRaster(), force);
    if (force) {
      EXPECT_EQ(frame.SharedRaster().ColorTable.EntryCount, 256);
      // The reference still names the frame's own picture, so this compares what giflib decodes
      // from the saved stream with the grey bitmap held by the model.
      test::ExpectGiflibPixels(giflib::Decode(test::SaveBytes(image)), 0, bitmap);
    }
  }
}

TEST(GIFGrayscale, GreyFrameIsLeftAlone) {
  TGIFImage image;
  image.AddFrame(test::FilmPicture(8, 8, 0));
  TGIFFrame& frame = image.GetFrame(0);
  frame.GrayscaleImage(true);
  // Addresses are kept rather than contents, since a second conversion of a grey picture would
  // give equal pixels and go unnoticed.
  const TGIFItem* item = &frame.SharedRaster();
  const TBitmap* bitmap = frame.BitmapObject();
  frame.GrayscaleImage(true);
  EXPECT_EQ(&frame.SharedRaster(), item);
  EXPECT_EQ(frame.BitmapObject(), bitmap);
}

// A compressed frame can turn grey without new compression: the raster holds table indexes, which
// stay valid when only the colours behind them change.
TEST(GIFGrayscale, CompressedFrameKeepsItsRasterAndGreysItsTable) {
  TGIFImage image;
  const TBitmap picture = test::IndexedPicture(10, 6, pf4bit, 0);
  image.AddFrame(picture);
  TGIFFrame& frame = image.GetFrame(0);
  const RGBQuad q = picture.Palette()[6];
  frame.SetTransparentColor(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue));
  image.EncodeFrames(false);
  // A real copy of the bytes, so that the comparison below does not depend on the stream the
  // conversion works on.
  const Bytes raster(frame.SharedRaster().RasterStream->Bytes().begin(),
                     frame.SharedRaster().RasterStream->Bytes().end());

  frame.GrayscaleImage(false);
  const TGIFItem& item = frame.SharedRaster();
  EXPECT_EQ(Bytes(item.RasterStream->Bytes().begin(), item.RasterStream->Bytes().end()), raster);
  // A 4-bit picture has 16 table entries, and each must be grey, whether or not a pixel uses it.
  for (int i = 0; i < 16; ++i) {
    const auto& e = item.ColorTable.Entries[static_cast<std::size_t>(i)];
    EXPECT_TRUE(e.Red == e.Green && e.Green == e.Blue) << i;
  }
  EXPECT_EQ(frame.TransparentColor(), LumaGray(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue)));
  // The picture is decoded again from the grey table.
  EXPECT_EQ(frame.GetBitmap().Pixel(6, 0), EntryToColor(item.ColorTable, 6));
}

TEST(GIFGrayscale, ImageGreysFramesBackgroundAndGlobalTable) {
  TGIFImage empty;
  // An image without frames has nothing to convert and raises instead of returning quietly.
  EXPECT_THROW(empty.Grayscale(false), EInvalidGraphicOperation);

  struct Case {
    const char* what;
    ColorValue background;
  };
  for (const Case c : {Case{"no background", clNone}, Case{"red background", clRed}}) {
    SCOPED_TRACE(c.what);
    TGIFImage image;
    // The two frames take different routes: one starts with an 8-bit palette, the other as a film
    // picture. After encoding, the first uses the global table and the second its own.
    image.AddFrame(test::IndexedPicture(8, 8, pf8bit, 0));
    image.AddFrame(test::FilmPicture(8, 8, 1));
    image.SetBackgroundColor(c.background);
    image.EncodeFrames(false);
    image.Grayscale(false);
    if (c.background != clNone) {
      EXPECT_EQ(image.BackgroundColor(), RGB(76, 76, 76));
    }

    // Every colour giflib sees is grey, including frame 0's, which uses the global table.
    const giflib::Image gif = giflib::Decode(test::SaveBytes(image));
    // Stops the test here on a wrong count, so the loop below cannot pass by running over too few
    // frames.
    ASSERT_EQ(gif.Frames.size(), 2u);
    for (const auto& f : gif.Frames) {
      for (std::uint8_t index : f.Indices) {
        const giflib::Rgb rgb = f.Palette[index];
        ASSERT_TRUE(rgb[0] == rgb[1] && rgb[1] == rgb[2]);
      }
    }
  }
}

// An abort is treated as the end of the usable frames. With four frames and an abort on the third
// decode, frames 0 and 1 remain, frame 3 goes as well although it was not reached, and the
// exception does not leave DecodeAllFrames.
TEST(GIFGrayscale, DecodeAllFramesDropsTheFrameThatAborts) {
  TGIFImage encoded;
  for (int k = 0; k < 4; ++k)
    encoded.AddFrame(test::IndexedPicture(6, 6, pf4bit, k));
  encoded.EncodeFrames(false);

  TGIFImage image;
  ShareCompressedFrames(encoded, image);
  int decodes = 0;
  image.OnProgress = [&decodes](TPersistent&, ProgressStage stage, std::uint8_t,
                                const std::string&) {
    // The counter moves only on Starting, because && skips the increment for the other stages. The
    // third start therefore belongs to frame 2.
    if (stage == ProgressStage::Starting && ++decodes == 3)
      throw EAbort();
  };
  image.DecodeAllFrames();
  EXPECT_EQ(image.Count(), 2);
  EXPECT_TRUE(image.Corrupted());
  EXPECT_EQ(image.GetFrame(1).BitmapObject()->Width(), 6);
}

// Unlike an abort, a real decoding error reaches the caller and the frame list is left as it was.
TEST(GIFGrayscale, DecodingErrorsOtherThanAbortPass) {
  TGIFImage image;
  image.AddFrame(TBitmap());
  TGIFItem& item = image.GetFrame(0).SharedRaster();
  item.RasterStream = std::make_unique<TMemoryStream>(Bytes{8});  // a block cut after its code size
  // The size and table bits are set by hand, because no reader has filled in this item.
  item.RasterSize = {4, 4};
  item.TableBits = 8;
  EXPECT_ANY_THROW(image.DecodeAllFrames());
  EXPECT_EQ(image.Count(), 1);
  // The frame keeps its raster and a new empty bitmap, so a later call tries again.
  EXPECT_TRUE(image.GetFrame(0).SharedRaster().HasRaster());
}

TEST(GIFGrayscale, PixelFormatBeforeAndAfterWriting) {
  struct Case {
    int colors;
    TPixelFormat want;
  };
  for (const Case c : {Case{2, pf1bit}, Case{16, pf4bit}, Case{256, pf8bit}}) {
    SCOPED_TRACE(c.colors);
    TBitmap capture = test::FilmPicture(16, 16, 0);
    if (c.colors < 256) {
      // The temporary stream lives until the end of the full expression, so it outlasts the load.
      capture.LoadFromStream(*BitmapToMemory(capture, c.colors));
    } else {
      capture.LoadFromStream(*BitmapToMemoryStream(capture, pf8bit, mmHistogram));
    }
    TGIFImage image;
    image.AddFrame(capture);
    EXPECT_EQ(image.GetPixelFormat(), c.want);
    // Called for its side effect: saving encodes the frame and fills the global table, so the
    // format is asked once for a plain bitmap and once for an encoded image.
    test::SaveBytes(image);
    EXPECT_EQ(image.GlobalColorCount(), c.colors);
    EXPECT_EQ(image.GetPixelFormat(), c.want);
  }
}

}  // namespace
}  // namespace kelvane
