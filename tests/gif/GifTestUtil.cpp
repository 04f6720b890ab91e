/*
 * Draws repeatable test bitmaps and checks saved GIFs against them. The picture functions compute
 * each pixel from position, size and seed, so equal arguments give equal pictures. SaveBytes turns
 * an image into GIF bytes; once giflib has decoded those, one checker compares a frame's pixels
 * with a source bitmap and the other compares the decoded structure with the model. A failed
 * ASSERT leaves only the checker it stands in, and the calling test goes on.
 */
#include "GifTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/Streams.h"

namespace kelvane::test {

// The noise generator steps once per pixel in row order, so changing the loop order or the width
// gives other noise at the same place. Its unsigned arithmetic wraps by definition.
TBitmap FilmPicture(int width, int height, int seed) {
  TBitmap bitmap(width, height);
  std::uint32_t noise = 12345u + static_cast<std::uint32_t>(seed) * 7919u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      // The remainder 0 to 8 becomes -4 to 4, and all three channels share it.
      const int n = static_cast<int>((noise >> 16) % 9) - 4;
      const double fx = static_cast<double>(x + seed * 3) / width;
      const double fy = static_cast<double>(y) / height;
      int r = static_cast<int>(255 * fx) + n;
      int g = static_cast<int>(200 * fy + 40 * std::sin(6.28 * fx)) + n;
      int b = static_cast<int>(128 + 100 * std::cos(3.14 * (fx + fy))) + n;
      // A dark "object" that moves with the seed.
      if (std::abs(x - (width / 3 + seed * 2) % width) < width / 8 &&
          std::abs(y - height / 2) < height / 6) {
        // The object's centre wraps at the width and so stays in the picture: at 48 x 36 with seed
        // 3 it is (22, 18), and columns 17 to 27 of rows 13 to 23 are darkened.
        r /= 4, g /= 4, b /= 3;
      }
      // Noise and a shifted fx can leave the byte range; without the clamp, -4 would wrap to 252.
      const auto c = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
      bitmap.SetPixel(x, y, RGB(c(r), c(g), c(b)));
    }
  }
  return bitmap;
}

TBitmap FewColorPicture(int width, int height, int colors, int seed) {
  TBitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int k = (x / 3 + y * 5 + seed) % colors;
      // Green alone keeps up to 256 colours apart, even where red wraps: k = 7 gives 270, stored
      // as 14.
      bitmap.SetPixel(x, y,
                      RGB(static_cast<std::uint8_t>(k * 37 + 11),
                          static_cast<std::uint8_t>(255 - k), static_cast<std::uint8_t>(k * 3)));
    }
  }
  return bitmap;
}

namespace {

int Bits(TPixelFormat format) {
  return format == pf1bit ? 1 : format == pf4bit ? 4 : 8;
}

}  // namespace

// Shared with IndexedPicture, so a test can work out the index expected at a pixel: pf4bit at (10,
// 3) with seed 1 gives 17 mod 16 = 1.
int IndexedPictureIndex(int x, int y, TPixelFormat format, int seed) {
  return (x + 2 * y + seed) % (1 << Bits(format));
}

TBitmap IndexedPicture(int width, int height, TPixelFormat format, int seed) {
  TBitmap bitmap(width, height, format);
  const int count = 1 << Bits(format);
  std::vector<RGBQuad> palette;
  for (int i = 0; i < count; ++i) {
    palette.push_back(RGBQuad{static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i),
                              static_cast<std::uint8_t>((i * 7) & 0xFF), 0});
  }
  bitmap.SetPalette(palette);
  const int bits = Bits(format);
  for (int y = 0; y < height; ++y) {
    auto row = bitmap.ScanLine(y);
    // The indices are ORed in below, so the row must start at zero.
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < width; ++x) {
      const int v = IndexedPictureIndex(x, y, format, seed);
      const int bit = x * bits;
      // The leftmost pixel takes the highest bits: for pf1bit, x = 10 lands in byte 1, shifted
      // left by 5.
      row[static_cast<std::size_t>(bit / 8)] |=
          static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
    }
  }
  return bitmap;
}

std::vector<std::uint8_t> SaveBytes(TGIFImage& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return stream.Take();
}

void ExpectGiflibPixels(const giflib::Image& gif, int frame, const TBitmap& source) {
  // A negative frame number becomes a huge unsigned value and fails here too.
  ASSERT_LT(static_cast<std::size_t>(frame), gif.Frames.size());
  const giflib::Frame& f = gif.Frames[static_cast<std::size_t>(frame)];
  ASSERT_EQ(f.Width, source.Width());
  ASSERT_EQ(f.Height, source.Height());
  int wrong = 0;
  for (int y = 0; y < f.Height; ++y) {
    for (int x = 0; x < f.Width; ++x) {
      const std::uint8_t index = f.Indices[static_cast<std::size_t>(y * f.Width + x)];
      ASSERT_LT(index, f.Palette.size());
      const giflib::Rgb c = f.Palette[index];
      const ColorValue seen = RGB(c[0], c[1], c[2]);
      // Only mismatches raise the count; the first three are described and the total is checked at
      // the end.
      if (seen != source.Pixel(x, y) && ++wrong <= 3) {
        ADD_FAILURE() << "frame " << frame << " pixel " << x << "," << y << ": giflib has "
                      << std::hex << seen << ", source has " << source.Pixel(x, y);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

namespace {

giflib::Rgb RgbOf(const TGIFColorItem& e) {
  return giflib::Rgb{e.Red, e.Green, e.Blue};
}

}  // namespace

void ExpectGiflibAgreesWithModel(const giflib::Image& gif, TGIFImage& image) {
  ASSERT_EQ(static_cast<int>(gif.Frames.size()), image.Count());
  EXPECT_EQ(gif.ScreenWidth, image.ScreenWidth());
  EXPECT_EQ(gif.ScreenHeight, image.ScreenHeight());
  const TGIFColorTable& global = image.SharedData().ColorTable;
  ASSERT_EQ(static_cast<int>(gif.GlobalPalette.size()), global.EntryCount);
  for (int i = 0; i < global.EntryCount; ++i) {
    EXPECT_EQ(gif.GlobalPalette[static_cast<std::size_t>(i)],
              RgbOf(global.Entries[static_cast<std::size_t>(i)]));
  }
  // The loop count is expected only with more than one frame; otherwise giflib must give -1.
  EXPECT_EQ(gif.LoopCount, image.Looping() && image.Count() > 1 ? image.RepeatCount() : -1);
  for (int k = 0; k < image.Count(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    TGIFFrame& frame = image.GetFrame(k);
    const giflib::Frame& f = gif.Frames[static_cast<std::size_t>(k)];
    const TGIFItem& item = frame.SharedRaster();
    EXPECT_EQ(f.Left, frame.TopLeft().X);
    EXPECT_EQ(f.Top, frame.TopLeft().Y);
    EXPECT_EQ(f.Width, item.RasterSize.X);
    EXPECT_EQ(f.Height, item.RasterSize.Y);
    EXPECT_EQ(f.Interlaced, frame.IsInterlaced);
    EXPECT_EQ(f.HasLocalPalette, frame.HasLocalColors);
    // The decoded palette may be longer than the model's table; only the model's entries are
    // compared.
    ASSERT_GE(static_cast<int>(f.Palette.size()), item.ColorTable.EntryCount);
    for (int i = 0; i < item.ColorTable.EntryCount; ++i) {
      EXPECT_EQ(f.Palette[static_cast<std::size_t>(i)],
                RgbOf(item.ColorTable.Entries[static_cast<std::size_t>(i)]));
    }
    for (std::uint8_t index : f.Indices)
      ASSERT_LT(index, f.Palette.size());
    // One setting away from its default is enough to require a control extension.
    const bool wantControl = frame.AnimateInterval() != 0 ||
                             frame.DisposalMethod() != dmUndefined ||
                             frame.TransparentColor() != clNone;
    EXPECT_EQ(f.HasGraphicControl, wantControl);
    if (f.HasGraphicControl) {
      // Milliseconds become hundredths, rounded down: 255 gives 25, and 5 gives 0 though the
      // extension is still expected.
      EXPECT_EQ(f.DelayCs, frame.AnimateInterval() / 10);
      EXPECT_EQ(f.Disposal, static_cast<int>(frame.DisposalMethod()));
      EXPECT_EQ(f.TransparentIndex, IndexOfColor(item.ColorTable, frame.TransparentColor()));
    }
  }
}

}  // namespace kelvane::test
