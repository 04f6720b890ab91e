// GetFrameBitmap: the brush that stands for "nothing drawn", the disposal methods, and the
// composition cache. Small screens whose every pixel is checked, composed both from scratch
// and frame after frame.
#include <gtest/gtest.h>

#include "PlayerFixture.h"
#include "platform/Exceptions.h"
#include "player/GIFAnimator.h"

namespace kelvane::test {
namespace {

struct CompositionTest : ::testing::Test {
  QueueDispatcher queue;
  TGIFAnimator player{queue};
  const ColorValue window = ColorToRGB(clWindow) & 0xFFFFFF;

  // Frame index composed from scratch, and then again after composing every frame before it.
  std::vector<ColorValue> Composed(int index) {
    ColorValue colour = clNone;
    player.Image().NotifyChanged();  // drops the cache
    const std::vector<ColorValue> scratch = Pixels(player.GetFrameBitmap(index, colour));
    for (int i = 0; i <= index; ++i)
      player.GetFrameBitmap(i, colour);
    EXPECT_EQ(Pixels(player.GetFrameBitmap(index, colour)), scratch) << "frame " << index;
    return scratch;
  }
};

// The screen is 3 x 1; frame 0 covers only its left pixel, so the others show the brush.
TEST_F(CompositionTest, BrushIsTheCurrentFramesTransparentColourElseBackgroundElseWindow) {
  const ColorValue magenta = RGB(255, 0, 255);
  struct {
    const char* name;
    ColorValue frame0Transparent;
    ColorValue frame1Transparent;
    ColorValue background;
    ColorValue brush;
    ColorValue reported;  // the transparent colour GetFrameBitmap hands back
  } cases[] = {
      {"current frame transparent", clLime, clNone, clBlue, clLime, clLime},
      {"background of a transparent image", clNone, magenta, clBlue, clBlue, clNone},
      {"background of an opaque image", clNone, clNone, clBlue, window, clNone},
      {"no background", clNone, magenta, clNone, window, clNone},
  };
  for (const auto& c : cases) {
    auto image = MakeImage({{Solid(1, 1, clRed), {}, c.frame0Transparent},
                            {Solid(3, 1, clGray), {0, 0}, c.frame1Transparent}});
    image->SetBackgroundColor(c.background);
    image->SetFrameIndex(0);
    player.SetImage(*image);
    ColorValue colour = clNone;
    const TBitmap& b = player.GetFrameBitmap(0, colour);
    ASSERT_EQ(b.Width(), 3) << c.name;
    EXPECT_EQ(b.Pixel(0, 0), clRed) << c.name;
    EXPECT_EQ(b.Pixel(2, 0), c.brush) << c.name;
    EXPECT_EQ(colour, c.reported) << c.name;
    // What stands for "nothing drawn" is the mask, whatever the brush.
    const auto undrawn = player.Composition().Undrawn();
    ASSERT_EQ(undrawn.size(), 3u) << c.name;
    EXPECT_FALSE(undrawn[0]) << c.name;
    EXPECT_TRUE(undrawn[2]) << c.name;
  }
}

TEST_F(CompositionTest, RestoreBackgroundFillsTheFramesRectangleWithTheBrush) {
  player.SetImage(*MakeImage({{Solid(3, 1, clRed), {}, clNone, dmRestoreBackground},
                              {Solid(1, 1, clBlue), {1, 0}},
                              {Solid(1, 1, clLime), {2, 0}, clNone, dmRestoreBackground},
                              {Solid(1, 1, clGray), {0, 0}}}));
  EXPECT_EQ(Composed(0), (std::vector<ColorValue>{clRed, clRed, clRed}));
  EXPECT_EQ(Composed(1), (std::vector<ColorValue>{window, clBlue, window}));
  EXPECT_EQ(Composed(2), (std::vector<ColorValue>{window, clBlue, clLime}));
  EXPECT_EQ(Composed(3), (std::vector<ColorValue>{clGray, clBlue, window}));
}

TEST_F(CompositionTest, AFrameAfterRestorePreviousComposesWithoutIt) {
  player.SetImage(*MakeImage({{Solid(3, 1, clRed)},
                              {Solid(1, 1, clBlue), {0, 0}, clNone, dmRestorePrevious},
                              {Solid(1, 1, clLime), {2, 0}},
                              {Solid(3, 1, clGray), {0, 0}, clNone, dmRestorePrevious},
                              {Solid(1, 1, clBlue), {1, 0}}}));
  EXPECT_EQ(Composed(1), (std::vector<ColorValue>{clBlue, clRed, clRed}));
  EXPECT_EQ(Composed(2), (std::vector<ColorValue>{clRed, clRed, clLime}));
  // An opaque full-screen frame that restores the previous picture hides nothing after it.
  EXPECT_EQ(Composed(3), (std::vector<ColorValue>{clGray, clGray, clGray}));
  EXPECT_EQ(Composed(4), (std::vector<ColorValue>{clRed, clBlue, clLime}));
}

TEST_F(CompositionTest, ReservedDisposalLeavesTheFrameAsLeaveDoes) {
  player.SetImage(
      *MakeImage({{Solid(2, 1, clRed), {}, clNone, dmReserved5}, {Solid(1, 1, clBlue), {1, 0}}}));
  EXPECT_EQ(Composed(1), (std::vector<ColorValue>{clRed, clBlue}));
}

TEST_F(CompositionTest, TransparentPixelsOfAFrameKeepWhatIsBelow) {
  TBitmap holes = Solid(3, 1, clBlue);
  holes.SetPixel(1, 0, clLime);
  player.SetImage(*MakeImage({{Solid(3, 1, clRed)}, {holes, {}, clLime}}));
  EXPECT_EQ(Composed(1), (std::vector<ColorValue>{clBlue, clRed, clBlue}));
}

// Codes of three bits, least significant bit first, as GIF image data packs them.
std::vector<std::uint8_t> PackThreeBitCodes(const std::vector<int>& codes) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const int code : codes) {
    bits |= static_cast<std::uint32_t>(code) << count;
    for (count += 3; count >= 8; count -= 8, bits >>= 8)
      out.push_back(static_cast<std::uint8_t>(bits));
  }
  if (count > 0)
    out.push_back(static_cast<std::uint8_t>(bits));
  return out;
}

// A 3 x 1 file whose table holds black twice (entries 0 and 2); frame 1 makes entry 2
// transparent over a red frame 0. Only entry 2's pixel shows what is below: entry 0 is black.
// Both ways of drawing a frame agree: from its compressed data, and from its decoded picture.
TEST_F(CompositionTest, ATransparentEntryHidesOnlyItsPixelsWhereAnotherEntryHasItsColour) {
  // The screen, and the table: black, red, black, blue.
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 1, 0, 0x81, 0, 0};
  gif.insert(gif.end(), {0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255});
  // Clear (4) every two pixels keeps the codes at three bits; 5 ends the data.
  for (const auto& [transparent, codes] : {std::pair{false, std::vector<int>{4, 1, 1, 4, 1, 5}},
                                           std::pair{true, std::vector<int>{4, 0, 2, 4, 3, 5}}}) {
    gif.insert(gif.end(), {0x21, 0xF9, 4, static_cast<std::uint8_t>(transparent ? 1 : 0), 10, 0, 2,
                           0, 0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0, 2});
    const std::vector<std::uint8_t> data = PackThreeBitCodes(codes);
    gif.push_back(static_cast<std::uint8_t>(data.size()));
    gif.insert(gif.end(), data.begin(), data.end());
    gif.push_back(0);
  }
  gif.push_back(0x3B);
  for (const bool decodedFirst : {false, true}) {
    TMemoryStream stream;
    stream.WriteBuffer(gif.data(), static_cast<std::int64_t>(gif.size()));
    stream.SetPosition(0);
    TGIFImage image;
    image.LoadFromStream(stream);
    player.SetImage(image);
    if (decodedFirst)
      for (int i = 0; i < player.Image().Count(); ++i)
        player.Image().GetFrame(i).GetBitmap();
    EXPECT_EQ(Composed(1), (std::vector<ColorValue>{clBlack, clRed, clBlue})) << decodedFirst;
  }
}

// The player painted on a white window: what no frame drew lets the window show, whatever the
// colour the screen holds there, and whatever a frame draws opaquely shows, whatever its
// colour. With Transparent off the brush shows where nothing is drawn.
TEST_F(CompositionTest, WhatNoFrameDrewShowsTheWindowAndEveryDrawnPixelItsColour) {
  const ColorValue magenta = RGB(255, 0, 255);
  const ColorValue white = clWhite;
  struct {
    const char* name;
    std::array<ColorValue, 4> table;
    int background;
    std::vector<TinyFrame> frames;
    int shown;
    std::vector<ColorValue> painted;  // Transparent on
    std::vector<ColorValue> opaque;   // Transparent off
  } cases[] = {
      {"a later frame draws the colour of frame 0's transparent entry",
       {clRed, magenta, clBlue, clLime},
       0,
       {{0, 0, 2, 1, {0, 1}, 1}, {0, 0, 2, 1, {1, 1}}},
       1,
       {magenta, magenta},
       {magenta, magenta}},
      {"opaque black on the first frame, whose transparent entry is black too",
       {clBlack, clRed, clBlack, clBlue},
       1,
       {{0, 0, 3, 1, {0, 2, 1}, 2}},
       0,
       {clBlack, white, clRed},
       {clBlack, clBlack, clRed}},
      {"an area restored to a black background",
       {clBlack, clRed, clBlue, clLime},
       0,
       {{0, 0, 3, 1, {1, 1, 1}, -1, dmRestoreBackground}, {0, 0, 1, 1, {2}, 3}},
       1,
       {clBlue, white, white},
       {clBlue, clBlack, clBlack}},
      {"a screen the frames do not cover",
       {clBlack, clRed, clBlue, clLime},
       0,
       {{1, 0, 1, 1, {1}}, {2, 0, 1, 1, {2}, -1, dmRestorePrevious}, {0, 0, 1, 1, {0}, 0}},
       2,
       {white, clRed, white},
       {clBlack, clRed, clBlack}},
  };
  TestHost host;
  player.SetParent(&host);
  for (const auto& c : cases) {
    const auto gif =
        TinyGif(static_cast<int>(c.painted.size()), 1, c.table, c.background, c.frames);
    for (const bool decodedFirst : {false, true}) {
      player.SetImage(*ReadGif(gif));
      if (decodedFirst)
        for (int i = 0; i < player.Image().Count(); ++i)
          player.Image().GetFrame(i).GetBitmap();
      for (const bool transparent : {true, false}) {
        player.SetTransparent(transparent);
        // Frame after frame, and from scratch.
        for (int i = 0; i <= c.shown; ++i)
          player.SetFrameIndex(i);
        for (const bool scratch : {false, true}) {
          if (scratch)
            player.Image().NotifyChanged();
          player.SetFrameIndex(c.shown);
          player.Paint();
          const auto& want = transparent ? c.painted : c.opaque;
          EXPECT_EQ(Pixels(player.Surface()), want)
              << c.name << (decodedFirst ? ", decoded first" : "")
              << (transparent ? "" : ", Transparent off") << (scratch ? ", from scratch" : "");
        }
      }
    }
  }
  player.SetParent(nullptr);
}

// A frame whose picture is its own (as the conversion makes them: 1, 4 or 8 bits with a
// palette, or true colour) leaves out the pixels of its transparent colour, and only those
// show as undrawn.
TEST_F(CompositionTest, APictureOfEveryFormatLeavesOutItsTransparentColour) {
  const ColorValue orange = RGB(255, 128, 0);  // not the same with red and blue swapped
  for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit, pfDevice}) {
    TBitmap holes(3, 1, format);
    if (format != pfDevice)
      holes.SetPalette({RGBQuad{255, 0, 0, 0}, RGBQuad{0, 128, 255, 0}});  // blue, orange
    holes.SetPixel(0, 0, clBlue);
    holes.SetPixel(1, 0, orange);
    holes.SetPixel(2, 0, clBlue);
    player.SetImage(*MakeImage({{Solid(1, 1, clRed), {1, 0}}, {holes, {}, orange}}));
    EXPECT_EQ(Composed(1), (std::vector<ColorValue>{clBlue, clRed, clBlue})) << format;
    const auto undrawn = player.Composition().Undrawn();
    EXPECT_EQ(std::vector<std::uint8_t>(undrawn.begin(), undrawn.end()),
              (std::vector<std::uint8_t>{0, 0, 0}))
        << format;
    // Frame 0 alone leaves the screen's other pixels undrawn.
    Composed(0);
    const auto first = player.Composition().Undrawn();
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.end()),
              (std::vector<std::uint8_t>{1, 0, 1}))
        << format;
    // Over nothing, the transparent pixel stays undrawn.
    player.SetImage(*MakeImage({{holes, {}, orange}}));
    Composed(0);
    const auto alone = player.Composition().Undrawn();
    EXPECT_EQ(std::vector<std::uint8_t>(alone.begin(), alone.end()),
              (std::vector<std::uint8_t>{0, 1, 0}))
        << format;
  }
}

TEST_F(CompositionTest, IndexBeyondTheLastFrameComposesTheLast) {
  player.SetImage(*Frames(3, 1, 1));
  ColorValue colour = clNone;
  EXPECT_EQ(player.GetFrameBitmap(7, colour).Pixel(0, 0), RGB(120, 120, 120));
}

TEST_F(CompositionTest, AFailedCompositionLeavesNoCacheAndNoLockHeld) {
  // A frame far out on the screen makes a screen too large to show.
  auto image = Frames(2, 1, 1);
  image->GetFrame(1).SetTopLeft({40000, 40000});
  player.SetImage(*image);
  ColorValue colour = clNone;
  EXPECT_THROW(player.GetFrameBitmap(1, colour), EInvalidGraphicOperation);
  player.SetAutoSize(false);
  player.SetBounds(0, 0, 4, 4);
  EXPECT_THROW(player.Paint(), EInvalidGraphicOperation);
  EXPECT_EQ(player.Canvas().LockCount(), 0);
}

}  // namespace
}  // namespace kelvane::test
