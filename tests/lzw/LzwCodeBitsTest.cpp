// A 4-bit raster of four colours, which a BMP can only hold in 4 bits a pixel, is compressed
// with 2-bit codes, and a picture that says it uses four colours is read as such.
#include <gtest/gtest.h>

#include <vector>

#include "lzw/FrameRaster.h"
#include "platform/Exceptions.h"
#include "tests/lzw/LzwTestUtil.h"

namespace kelvane {
namespace {

TEST(LzwCodeBits, FourColoursOfAFourBitRasterTakeTwoBitCodes) {
  lzwtest::Raster r = lzwtest::MakeRaster(13, 5, 4, [](int x, int y) { return (x + 2 * y) % 4; });
  r.Desc.CodeBits = 2;
  const std::vector<std::uint8_t> block = lzwtest::Compress(r);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(block[0], 2) << "minimum code size";
  EXPECT_EQ(lzwtest::Decompress(block, r.Desc, false, 2).Pixels, r.Pixels);

  // A pixel beyond the four colours cannot be written with such codes.
  lzwtest::Raster wrong = lzwtest::MakeRaster(13, 5, 4, [](int x, int) { return x == 7 ? 9 : 1; });
  wrong.Desc.CodeBits = 2;
  EXPECT_THROW(lzwtest::Compress(wrong), EInvalidGraphicOperation);
  r.Desc.CodeBits = 5;
  EXPECT_THROW(lzwtest::Compress(r), EInvalidGraphicOperation);
}

// The bitmap stream's "colours used": four or fewer in a 4-bit picture make a table of four;
// any other count leaves the full table of the depth.
TEST(LzwCodeBits, ABitmapStreamOfFourColoursHasATableOfFour) {
  const auto stream = [](std::uint16_t bits, std::uint32_t used) {
    const std::uint32_t entries = 1u << bits;
    const std::uint32_t rowsAt = 14 + 40 + 4 * entries;
    std::vector<std::uint8_t> b(rowsAt + 4 * 2, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, rowsAt);
    put32(14, 40);
    put32(18, 3);  // width
    put32(22, 2);  // height
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(bits);
    put32(46, used);
    return TMemoryStream(b);
  };
  struct Case {
    std::uint16_t bits;
    std::uint32_t used;
    int colors;
    int codeBits;
  };
  for (const Case c : {Case{4, 4, 4, 2}, Case{4, 3, 4, 2}, Case{4, 0, 16, 0}, Case{4, 5, 16, 0},
                       Case{8, 4, 256, 0}, Case{1, 2, 2, 0}}) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.used) + " used");
    const TMemoryStream s = stream(c.bits, c.used);
    const BitmapStreamView view = ViewBitmapStream(s);
    EXPECT_EQ(view.ColorCount, c.colors);
    EXPECT_EQ(view.Table.size(), static_cast<std::size_t>(c.colors));
    EXPECT_EQ(view.Raster.CodeBits, c.codeBits);
    EXPECT_EQ(view.Raster.BitCount, c.bits);
  }
}

}  // namespace
}  // namespace kelvane
