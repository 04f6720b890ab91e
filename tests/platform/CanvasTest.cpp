// Drawing: fills, the not-xor dotted outline, the stretching copy and nearest colours.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/Graphics.h"

using namespace kelvane;

namespace {

// Checks drawing by painting on small bitmaps through a canvas or a copy call and then reading the
// result back, as colours pixel by pixel or as raw rows. The source pictures vary with position,
// so a shifted or mirrored copy shows up as a wrong colour. Several tests repeat over a list of
// pixel formats, because indexed and true-colour surfaces must obey the same rules. Pen and brush
// settings stay on a canvas between calls, so they are set before the drawing they govern.
TBitmap Pattern(int w, int h, TPixelFormat format) {
  TBitmap b(w, h);
  // Red grows by 37 a column and green by 53 a row, wrapping at 256: pixel (3, 2) gets red 111,
  // green 106 and blue 66.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 RGB(static_cast<std::uint8_t>(x * 37), static_cast<std::uint8_t>(y * 53),
                     static_cast<std::uint8_t>((x * y * 11) & 0xFF)));
  // The conversion comes after the painting, so an indexed format is given the finished picture at
  // once.
  b.SetPixelFormat(format);
  return b;
}

// Joins the rows from y = 0 down. Equal results mean equal storage byte for byte, which is
// stricter than equal colours.
std::vector<std::uint8_t> Bytes(const TBitmap& b) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < b.Height(); ++y) {
    const auto row = b.ScanLine(y);
    bytes.insert(bytes.end(), row.begin(), row.end());
  }
  return bytes;
}

int Red(ColorValue c) {
  return GetRValue(c);
}

const TPixelFormat kFormats[] = {pfDevice, pf1bit,  pf4bit,  pf8bit,
                                 pf15bit,  pf16bit, pf24bit, pf32bit};

}  // namespace

// Not-xor turns a pixel d under a pen value p into ~(p ^ d), and doing it again gives d back. With
// p = 0 it inverts: 0x25 becomes 0xDA, then 0x25 again.
TEST(Canvas, NotXorDottedOutlineDrawnTwiceRestoresTheSurface) {
  for (const TPixelFormat format : kFormats) {
    SCOPED_TRACE(PixelFormatBits(format));
    TBitmap b = Pattern(13, 9, format);
    const std::vector<std::uint8_t> before = Bytes(b);
    BitmapCanvas& c = b.Canvas();
    c.Pen.Mode = pmNotXor;
    c.Pen.Style = psDot;
    c.Pen.Width = 1;
    c.Pen.Color = clBlack;
    // With a clear brush the rectangle is its outline alone, the part the second drawing has to
    // undo.
    c.Brush.Style = bsClear;
    // Corners in drag order (right to left, bottom to top) and partly outside the surface.
    c.Rectangle(Rect(11, 7, 2, -3));
    // Without this check the test would also pass if neither call drew anything.
    EXPECT_NE(Bytes(b), before);
    c.Rectangle(Rect(11, 7, 2, -3));
    EXPECT_EQ(Bytes(b), before);
  }
}

TEST(Canvas, RectangleDrawsTheOutlineAndFillsTheInside) {
  TBitmap b(6, 5);
  BitmapCanvas& c = b.Canvas();
  c.Brush.Color = clLime;
  c.Pen.Color = clRed;
  c.Rectangle(Rect(1, 1, 5, 4));  // right and bottom edges are exclusive
  // One string a row, one character a pixel: R is the pen, L the brush, and a dot keeps the black
  // of a new bitmap. The rectangle covers columns 1 to 4 and rows 1 to 3, so its inside is just
  // columns 2 and 3 of row 2.
  const char* expected[] = {"......", ".RRRR.", ".RLLR.", ".RRRR.", "......"};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const ColorValue want = expected[y][x] == 'R'   ? clRed
                              : expected[y][x] == 'L' ? clLime
                                                      : clBlack;
      EXPECT_EQ(b.Pixel(x, y), want) << x << "," << y;
    }
  // A dotted pen leaves every other pixel of the outline.
  TBitmap d(6, 1);
  d.Canvas().Pen.Style = psDot;
  d.Canvas().Pen.Color = clWhite;
  d.Canvas().Brush.Style = bsClear;
  // One pixel high, the rectangle is all outline: pixels 0, 2 and 4 turn white, the gaps at 1, 3
  // and 5 stay black.
  d.Canvas().Rectangle(Rect(0, 0, 6, 1));
  for (int x = 0; x < 6; ++x)
    EXPECT_EQ(d.Pixel(x, 0), x % 2 == 0 ? clWhite : clBlack) << x;
  // A clear brush fills nothing.
  d.Canvas().FillRect(Rect(0, 0, 6, 1));
  EXPECT_EQ(d.Pixel(1, 0), clBlack);
}

TEST(Canvas, StretchingCopyOfTheSameSizeIsExact) {
  for (const TPixelFormat from : kFormats) {
    for (const TPixelFormat to : {pfDevice, pf24bit, pf8bit}) {
      SCOPED_TRACE(std::to_string(PixelFormatBits(from)) + " -> " +
                   std::to_string(PixelFormatBits(to)));
      const TBitmap source = Pattern(7, 5, from);
      TBitmap target(9, 8, to);
      // Both rectangles are 7 x 5, so pixel (x, y) lands on (x + 2, y + 3) with no scaling.
      StretchBlt(target, Rect(2, 3, 9, 8), source, Rect(0, 0, 7, 5));
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
          // The target may hold only the colours of a palette, so the expected colour is the
          // source's after the target's own rounding.
          const ColorValue want = target.Canvas().NearestColor(source.Pixel(x, y));
          ASSERT_EQ(target.Pixel(x + 2, y + 3), want) << x << "," << y;
        }
      EXPECT_EQ(target.Pixel(1, 2), target.Canvas().NearestColor(clBlack)) << "outside the copy";
    }
  }
}

TEST(Canvas, ShrinkingAveragesAndGrowingInterpolates) {
  TBitmap square(2, 2);
  square.SetPixel(0, 0, RGB(0, 0, 0));
  square.SetPixel(1, 0, RGB(100, 200, 40));
  square.SetPixel(0, 1, RGB(200, 0, 80));
  square.SetPixel(1, 1, RGB(100, 200, 0));
  TBitmap one(1, 1);
  StretchBlt(one, Rect(0, 0, 1, 1), square, Rect(0, 0, 2, 2));
  // Each channel is the mean of four pixels: red (0 + 100 + 200 + 100) / 4 = 100, green 400 / 4 =
  // 100, blue 120 / 4 = 30.
  EXPECT_EQ(one.Pixel(0, 0), RGB(100, 100, 30));

  // A ramp scaled down and up stays a ramp: never decreasing, ends near the ends.
  TBitmap ramp(64, 1);
  for (int x = 0; x < 64; ++x)
    ramp.SetPixel(x, 0, RGB(static_cast<std::uint8_t>(x * 4), 0, 0));
  for (const int width : {5, 17, 63, 65, 200}) {
    SCOPED_TRACE(width);
    TBitmap scaled(width, 3);
    StretchBlt(scaled, Rect(0, 0, width, 3), ramp, Rect(0, 0, 64, 1));
    for (int x = 1; x < width; ++x)
      ASSERT_LE(Red(scaled.Pixel(x - 1, 1)), Red(scaled.Pixel(x, 1)));
    // The tolerance is about one target pixel's share of the ramp plus one source step of 4: up to
    // 54 at width 5, up to 5 at width 200.
    EXPECT_LE(Red(scaled.Pixel(0, 1)), 252 / width + 4);
    EXPECT_GE(Red(scaled.Pixel(width - 1, 2)), 252 - 252 / width - 4);
  }
}

TEST(Canvas, StretchingCopyMirrorsWhenTheRectanglesPointOppositeWays) {
  const TBitmap source = Pattern(4, 3, pfDevice);
  TBitmap target(4, 3);
  // Left and right are swapped in the target only, so column 0 receives source column 3.
  StretchBlt(target, Rect(4, 0, 0, 3), source, Rect(0, 0, 4, 3));
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(target.Pixel(x, 1), source.Pixel(3 - x, 1));
}

TEST(Canvas, CopyIntoAnIndexedBitmapTakesTheNearestEntry) {
  TBitmap target(3, 1, pf4bit);
  // The quads are in blue, green, red order, so the second entry is a red of 200.
  target.SetPalette({RGBQuad{0, 0, 0, 0}, RGBQuad{0, 0, 200, 0}, RGBQuad{255, 255, 255, 0}});
  TBitmap source(3, 1);
  source.SetPixel(0, 0, RGB(250, 10, 0));
  source.SetPixel(1, 0, RGB(90, 90, 90));
  source.SetPixel(2, 0, RGB(160, 160, 160));
  target.Canvas().CopyRect(Rect(0, 0, 3, 1), source.Canvas(), Rect(0, 0, 3, 1));
  EXPECT_EQ(target.Pixel(0, 0), RGB(200, 0, 0));
  // Grey 90 is 90 from black in every channel, but 110, 90 and 90 from the red entry, so black
  // wins.
  EXPECT_EQ(target.Pixel(1, 0), clBlack);
  EXPECT_EQ(target.Pixel(2, 0), clWhite);
}

TEST(Canvas, NearestPaletteEntryTiesGoToTheLowerIndex) {
  const std::vector<RGBQuad> palette = {RGBQuad{0, 0, 10, 0}, RGBQuad{0, 0, 30, 0},
                                        RGBQuad{0, 0, 10, 0}};
  struct Case {
    ColorValue color;
    int index;
  };
  // The entries have reds of 10, 30 and 10. Red 20 is 10 away from all of them and takes index 0;
  // red 21 is 11 from the first and 9 from the second.
  const Case cases[] = {{RGB(20, 0, 0), 0},  // halfway between 0 and 1
                        {RGB(10, 0, 0), 0},  // equal to 0 and 2
                        {RGB(21, 0, 0), 1},
                        {RGB(255, 0, 0), 1},
                        {PaletteColor(RGB(30, 0, 0)), 1}};
  for (const Case& c : cases)
    EXPECT_EQ(NearestPaletteIndex(palette, c.color), c.index) << c.color;
  // An empty palette has no index to give, hence -1, while GetNearestColor hands the colour back
  // unchanged.
  EXPECT_EQ(NearestPaletteIndex({}, clRed), -1);
  EXPECT_EQ(GetNearestColor(palette, RGB(25, 3, 3)), RGB(30, 0, 0));
  EXPECT_EQ(GetNearestColor({}, clRed), clRed);
  EXPECT_EQ(PaletteColor(palette, 1), RGB(30, 0, 0));
}

TEST(Canvas, TransparentStretchLeavesTheTransparentColourOut) {
  TBitmap sprite(2, 2);
  sprite.SetPixel(0, 0, clFuchsia);
  sprite.SetPixel(1, 0, clRed);
  sprite.SetPixel(0, 1, clLime);
  sprite.SetPixel(1, 1, clFuchsia);
  TBitmap target(4, 4);
  target.Canvas().Brush.Color = clBlue;
  target.Canvas().FillRect(Rect(0, 0, 4, 4));
  // Each sprite pixel becomes a 2 x 2 block of its pure colour. Blending neighbours, as a growing
  // StretchBlt does, would leave fuchsia tints along the edges.
  StretchBitmapRectTransparent(target.Canvas(), 0, 0, 4, 4, Rect(0, 0, 2, 2), sprite, clFuchsia);
  const ColorValue expected[4][4] = {{clBlue, clBlue, clRed, clRed},
                                     {clBlue, clBlue, clRed, clRed},
                                     {clLime, clLime, clBlue, clBlue},
                                     {clLime, clLime, clBlue, clBlue}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(target.Pixel(x, y), expected[y][x]) << x << "," << y;

  // A transparent bitmap draws itself that way.
  TBitmap again(2, 2);
  sprite.SetTransparent(true);
  sprite.SetTransparentColor(clFuchsia);
  again.Canvas().Draw(0, 0, sprite);
  EXPECT_EQ(again.Pixel(0, 0), clBlack);
  EXPECT_EQ(again.Pixel(1, 0), clRed);
}

// A bitmap that another thread paints under its canvas lock is drawn elsewhere only whole:
// the draw waits for the painter's lock instead of copying a half-painted picture.
TEST(Canvas, ABitmapDrawnOnAnotherThreadIsDrawnOnlyWhole) {
  TBitmap painted(4, 4);
  painted.Canvas().Brush.Color = clWhite;
  painted.Canvas().FillRect(Rect(0, 0, 4, 4));
  // Set before the viewer starts, since starting a thread makes earlier writes visible to it.
  painted.SetDrawnOnAnotherThread();
  TBitmap shown(4, 4);
  std::atomic<bool> drawing = false;
  std::atomic<bool> drawn = false;

  // Taken before the viewer exists, so it cannot draw before the picture is half painted.
  painted.Canvas().Lock();
  painted.Canvas().Brush.Color = clRed;
  painted.Canvas().FillRect(Rect(0, 0, 4, 2));  // half of the new picture
  std::thread viewer([&] {
    drawing = true;
    shown.Canvas().Draw(0, 0, painted);
    drawn = true;
  });
  while (!drawing.load())
    std::this_thread::yield();
  // Room for a draw that does not wait to happen now.
  for (int spin = 0; spin < 200'000 && !drawn.load(); ++spin)
    std::this_thread::yield();
  // An EXPECT, because an ASSERT would return here and destroy a thread not yet joined, which ends
  // the process.
  EXPECT_FALSE(drawn.load()) << "the draw did not wait for the painter's lock";
  painted.Canvas().FillRect(Rect(0, 2, 4, 4));
  // The unlock has to precede the join: the viewer waits for this lock, and joining first would
  // never return.
  painted.Canvas().Unlock();
  viewer.join();
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(shown.Pixel(0, y), clRed) << "row " << y;
}

// A 3 x 2 picture of indices at (2, 1) of a 4 x 3 surface: its right column lies outside, the
// hidden index keeps what is there, the others show their colours, in every true-colour format.
TEST(Canvas, IndexedPictureShowsItsColoursExceptTheHiddenIndex) {
  std::array<RGBQuad, 256> colors{};
  colors[0] = {0, 0, 255, 0};  // red
  colors[1] = {0, 255, 0, 0};  // lime
  colors[2] = {255, 0, 255, 0};
  std::array<std::uint8_t, 256> hidden{};
  hidden[2] = 1;
  // Rows of three: 0 2 1, then 1 0 2. Surface row 1 thus gets red, a hidden pixel and a lime that
  // falls outside; row 2 gets lime, red and a hidden pixel outside.
  const std::vector<std::uint8_t> indices = {0, 2, 1, 1, 0, 2};
  for (const TPixelFormat format : {pfDevice, pf32bit, pf24bit, pf16bit}) {
    TBitmap target(4, 3);
    target.SetPixelFormat(format);
    target.Canvas().Brush.Color = clBlue;
    target.Canvas().FillRect(Rect(0, 0, 4, 3));
    DrawIndexedTransparent(target.Canvas(), 2, 1, 3, 2, indices, colors, hidden);
    const ColorValue expected[3][4] = {{clBlue, clBlue, clBlue, clBlue},
                                       {clBlue, clBlue, clRed, clBlue},
                                       {clBlue, clBlue, clLime, clRed}};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(target.Pixel(x, y), expected[y][x]) << format << ": " << x << "," << y;
    // A picture shorter than its size draws nothing.
    DrawIndexedTransparent(target.Canvas(), 0, 0, 3, 3, indices, colors, hidden);
    // Six indices are given where 3 x 3 needs nine. Index 0 would have painted this pixel red, so
    // blue shows that nothing was drawn.
    EXPECT_EQ(target.Pixel(0, 0), clBlue) << format;
  }
}

TEST(Canvas, LockIsRecursive) {
  TBitmap b(1, 1);
  b.Canvas().Lock();
  // The same thread locks again without blocking, and each Lock needs an Unlock of its own before
  // the count is back to 0.
  b.Canvas().Lock();
  EXPECT_EQ(b.Canvas().LockCount(), 2);
  b.Canvas().Unlock();
  b.Canvas().Unlock();
  EXPECT_EQ(b.Canvas().LockCount(), 0);
}

TEST(Canvas, CopyWithinOneBitmapReadsThePixelsAsTheyWere) {
  TBitmap b = Pattern(6, 1, pfDevice);
  const TBitmap before(b);
  // The copy moves the row right by one over itself. Copying in place from the left would read
  // pixels already overwritten and smear pixel 0 along the row.
  StretchBlt(b, Rect(1, 0, 6, 1), b, Rect(0, 0, 5, 1));
  for (int x = 1; x < 6; ++x)
    EXPECT_EQ(b.Pixel(x, 0), before.Pixel(x - 1, 0));
}
