// Fixed bytes of the image-data block for the cases whose codes can be worked out by hand,
// and the row order and progress that go with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzw/Interlace.h"
#include "support/GiflibOracle.h"
#include "tests/lzw/LzwTestUtil.h"

namespace kelvane {
namespace {

using lzwtest::BlockFromCodes;
using lzwtest::Code;
using lzwtest::Raster;

// 8-bit rasters of DistinctPairs(n): every pixel is written as its own code. The table
// assigns code 257 + i after pixel i (i >= 1) ends the string of pixel i - 1, so the codes
// widen to 10 bits after pixel 255 (code 512), to 11 after pixel 767 (1024) and to 12 after
// pixel 1791 (2048); pixel 3837 makes the assigned codes reach 4094. Then the one-pixel string
// just begun is written at 12 bits, then the clear code, and everything starts again at
// 9 bits.
std::vector<Code> DistinctPairCodes(std::size_t n) {
  const std::vector<std::uint8_t> p = lzwtest::DistinctPairs(n);
  std::vector<Code> codes{{256, 9}};
  int width = 9;
  std::uint32_t last = 257;
  std::size_t start = 0;  // first pixel of the current table
  for (std::size_t i = 1; i < n; ++i) {
    if (i == start)
      continue;
    codes.push_back({p[i - 1], width});
    ++last;
    if (last >= (1u << width)) {
      ++width;
    } else if (last >= 4094) {
      codes.push_back({p[i], width});
      codes.push_back({256, width});
      width = 9;
      last = 257;
      start = i + 1;
    }
  }
  // The pending string; when the restart took the last pixel, that pixel once more.
  codes.push_back({p[n - 1], width});
  codes.push_back({257, width});
  return codes;
}

struct GoldenCase {
  std::string name;
  Raster raster;
  std::vector<std::uint8_t> block;
};

std::vector<GoldenCase> GoldenCases() {
  std::vector<GoldenCase> cases;
  // Minimum code size 2 (not 1); clear 4, pixel 0, end 5 in 3 bits each.
  cases.push_back({"1x1 at 1 bit",
                   lzwtest::MakeRaster(1, 1, 1, std::vector<std::uint8_t>{0}),
                   {0x02, 0x02, 0x44, 0x01, 0x00}});
  cases.push_back({"10x10 zeros at 8 bits",
                   lzwtest::MakeRaster(10, 10, 8, std::vector<std::uint8_t>(100, 0)),
                   {0x08, 0x12, 0x00, 0x01, 0x08, 0x1C, 0x48, 0xB0, 0xA0, 0xC1, 0x83,
                    0x08, 0x13, 0x2A, 0x5C, 0xC8, 0xB0, 0x61, 0xC2, 0x80, 0x00}});
  // No pixel at all: clear, code 0, end.
  cases.push_back({"height 0 at 8 bits",
                   lzwtest::MakeRaster(10, 0, 8, std::vector<std::uint8_t>{}),
                   {0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00}});
  // 300 pixels as 300 nine- and ten-bit codes: code 226 (counting the clear code as 0) takes
  // bits 2034 to 2042, so the first sub-block closes after 2040 bits with six of its bits and
  // the other three open the second sub-block.
  cases.push_back({"code split by a sub-block",
                   lzwtest::MakeRaster(30, 10, 8, lzwtest::DistinctPairs(300)),
                   BlockFromCodes(8, DistinctPairCodes(300))});
  // 3840 pixels: the table restarts at pixel 3837 and two more pixels follow at 9 bits.
  cases.push_back({"table restart at 4094",
                   lzwtest::MakeRaster(64, 60, 8, lzwtest::DistinctPairs(3840)),
                   BlockFromCodes(8, DistinctPairCodes(3840))});
  // 3838 = 38 x 101 pixels: the restart falls on the last pixel, which is written again after
  // the clear code.
  cases.push_back({"table restart on the last pixel",
                   lzwtest::MakeRaster(101, 38, 8, lzwtest::DistinctPairs(3838)),
                   BlockFromCodes(8, DistinctPairCodes(3838))});
  return cases;
}

TEST(LzwGolden, BlocksAndTheirDecoding) {
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> have = lzwtest::Compress(c.raster);
    EXPECT_EQ(have, c.block);

    const lzwtest::Decoded back = lzwtest::Decompress(c.block, c.raster.Desc);
    EXPECT_EQ(back.Pixels, c.raster.Pixels);
    EXPECT_FALSE(back.Corrupt);

    // The same raster in interlaced order comes back whole as well.
    const lzwtest::Decoded interlaced =
        lzwtest::Decompress(lzwtest::Compress(c.raster, true), c.raster.Desc, true);
    EXPECT_EQ(interlaced.Pixels, c.raster.Pixels);

    if (c.raster.Desc.Height > 0) {
      const auto image = giflib::Decode(giflib::WrapImageBlock(
          c.raster.Desc.Width, c.raster.Desc.Height, c.raster.Desc.BitCount, false, c.block));
      ASSERT_EQ(image.Frames.size(), 1u);
      EXPECT_EQ(image.Frames[0].Indices, c.raster.Pixels);
    }
  }
}

TEST(LzwGolden, SplitCodeCarriesIntoTheNextSubBlock) {
  const std::vector<std::uint8_t> block =
      lzwtest::Compress(lzwtest::MakeRaster(30, 10, 8, lzwtest::DistinctPairs(300)));
  // Code 226 is pixel 225 at 9 bits: its low 6 bits end the first sub-block (bits 2-7 of
  // its last byte), its high 3 bits are the low bits of the second sub-block's first byte.
  const std::uint32_t code = lzwtest::DistinctPairs(300)[225];
  // block[0] is the minimum code size, block[1] the first length byte, block[2 + k] data
  // byte k; code 226 starts at bit 2034, bit 2 of data byte 254.
  ASSERT_EQ(block.size(), 1 + 256 + 1 + 91 + 1u);  // 256 x 9 + 46 x 10 bits = 346 bytes
  EXPECT_EQ(block[1], 255);
  EXPECT_EQ(block[2 + 254] >> 2, code & 0x3F);
  EXPECT_EQ(block[257], 91);
  EXPECT_EQ(block[258] & 0x07, code >> 6);
}

TEST(LzwGolden, InterlacedRowOrder) {
  struct Case {
    int height;
    std::vector<int> want;
  };
  const Case cases[] = {
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
      {1, {0}},
      {3, {0, 2, 1}},
      {2, {0, 1}},
      {5, {0, 4, 2, 1, 3}},
      {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    std::vector<int> have;
    std::int32_t pass = 0;
    for (std::int32_t row = 0; row < c.height; row = NextInterlaceRow(row, c.height, pass)) {
      have.push_back(row);
      ASSERT_LE(have.size(), 100u);
    }
    EXPECT_EQ(have, c.want);

    // The decoder fills rows in that order: give every row its own value, one pixel wide.
    std::vector<std::uint8_t> stored;
    for (const int row : c.want)
      stored.push_back(static_cast<std::uint8_t>(row));
    const Raster storedOrder = lzwtest::MakeRaster(1, c.height, 8, stored);
    const lzwtest::Decoded d =
        lzwtest::Decompress(lzwtest::Compress(storedOrder), storedOrder.Desc, true);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(c.height));
    for (int r = 0; r < c.height; ++r)
      rows[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(r);
    EXPECT_EQ(d.Pixels, rows);
  }
}

struct Report {
  ProgressStage stage;
  int percent;
  std::string message;
  friend bool operator==(const Report&, const Report&) = default;
};

TEST(LzwGolden, EncoderProgressForThreeRows) {
  std::vector<Report> reports;
  const TProgressProc progress = [&reports](ProgressStage s, std::uint8_t p, const std::string& m) {
    reports.push_back({s, p, m});
  };
  lzwtest::Compress(lzwtest::MakeRaster(4, 3, 8, [](int x, int y) { return x + y; }), false,
                    progress);
  const std::vector<Report> want = {{ProgressStage::Starting, 0, ""},
                                    {ProgressStage::Running, 33, ""},
                                    {ProgressStage::Running, 66, ""},
                                    {ProgressStage::Running, 100, ""},
                                    {ProgressStage::Ending, 100, ""}};
  EXPECT_EQ(reports, want);

  // Interlaced, the percentage still counts rows done: it rises and ends at 100.
  reports.clear();
  lzwtest::Compress(lzwtest::MakeRaster(2, 10, 8, [](int x, int y) { return x * y; }), true,
                    progress);
  ASSERT_EQ(reports.size(), 12u);
  for (int i = 1; i <= 10; ++i)
    EXPECT_EQ(reports[static_cast<std::size_t>(i)].percent, 10 * i);
}

}  // namespace
}  // namespace kelvane
