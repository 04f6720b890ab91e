// Colour values: system colours, palette-relative colours and clNone.
#include <gtest/gtest.h>

#include "platform/Graphics.h"

using namespace kelvane;

TEST(Colors, ColorToRGBResolvesSystemAndPaletteColours) {
  struct Case {
    ColorValue color;
    ColorValue rgb;
  };
  const Case cases[] = {
      {clWindow, clWhite},    {clWindowText, clBlack},
      {clBtnFace, clSilver},  {clSystemColor | 200, clBlack},  // no such system colour
      {clFuchsia, clFuchsia}, {PaletteColor(clFuchsia), clFuchsia},
      {clNone, clNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ColorToRGB(c.color), c.rgb) << std::hex << c.color;
  EXPECT_EQ(clNone, 0x1FFFFFFFu);
  EXPECT_EQ(clFuchsia, RGB(255, 0, 255));

  SetSystemColor(5, RGB(1, 2, 3));
  EXPECT_EQ(ColorToRGB(clWindow), RGB(1, 2, 3));
  SetSystemColor(5, clWhite);

  // Drawing takes the RGB value of every kind of colour.
  TBitmap b(1, 1);
  b.Canvas().Brush.Color = clWindow;
  b.Canvas().FillRect(Rect(0, 0, 1, 1));
  EXPECT_EQ(b.Pixel(0, 0), clWhite);
}
