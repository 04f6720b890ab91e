// giflib as the independent judge, both ways: what CompressRaster writes, giflib decodes to
// the same indices; what giflib's encoder writes, DecompressRaster decodes to the same
// indices. Plain and interlaced, 1, 4 and 8 bits per pixel, odd shapes, noise and
// picture-like content, and the real-world files of the GIF corpus when it is at hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/GiflibOracle.h"
#include "tests/lzw/LzwTestUtil.h"
#include "tests/lzw/PictureContent.h"

namespace kelvane {
namespace {

struct Shape {
  int width;
  int height;
};

struct OracleCase {
  std::string name;
  lzwtest::Raster raster;
};

std::vector<OracleCase> OracleCases() {
  const Shape shapes[] = {{1, 1},   {640, 1},  {1, 480},   {13, 7},
                          {251, 3}, {333, 77}, {160, 120}, {1021, 9}};
  std::vector<OracleCase> cases;
  for (const int bits : {1, 4, 8}) {
    for (const Shape s : shapes) {
      const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height) + " at " +
                               std::to_string(bits) + " bits";
      cases.push_back({"noise " + size,
                       lzwtest::MakeRaster(s.width, s.height, bits,
                                           lzwtest::NoiseIndices(s.width, s.height, bits, 7))});
      cases.push_back({"picture " + size,
                       lzwtest::MakeRaster(s.width, s.height, bits,
                                           lzwtest::PictureIndices(s.width, s.height, bits))});
    }
  }
  // Large enough for many table restarts at every width.
  cases.push_back({"picture 640x480 at 8 bits",
                   lzwtest::MakeRaster(640, 480, 8, lzwtest::PictureIndices(640, 480, 8, 3))});
  cases.push_back({"noise 300x200 at 8 bits",
                   lzwtest::MakeRaster(300, 200, 8, lzwtest::NoiseIndices(300, 200, 8, 9))});
  return cases;
}

TEST(LzwOracle, GiflibDecodesWhatWeCompress) {
  for (const OracleCase& c : OracleCases()) {
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(c.name + (interlaced ? " interlaced" : ""));
      const auto& d = c.raster.Desc;
      const std::vector<std::uint8_t> block = lzwtest::Compress(c.raster, interlaced);
      const auto image =
          giflib::Decode(giflib::WrapImageBlock(d.Width, d.Height, d.BitCount, interlaced, block));
      ASSERT_EQ(image.Frames.size(), 1u);
      EXPECT_EQ(image.Frames[0].MinCodeSize, d.BitCount == 1 ? 2 : d.BitCount);
      EXPECT_TRUE(image.Frames[0].Indices == c.raster.Pixels);
    }
  }
}

TEST(LzwOracle, WeDecodeWhatGiflibCompresses) {
  for (const OracleCase& c : OracleCases()) {
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(c.name + (interlaced ? " interlaced" : ""));
      const auto& d = c.raster.Desc;
      const std::vector<std::uint8_t> gif =
          giflib::Encode(d.Width, d.Height, d.BitCount, interlaced, c.raster.Pixels);
      const lzwtest::Decoded back =
          lzwtest::Decompress(giflib::FirstImageBlock(gif), d, interlaced, d.BitCount, false);
      EXPECT_TRUE(back.Pixels == c.raster.Pixels);
      EXPECT_FALSE(back.Corrupt);
    }
  }
}

// Real-world files: the first frame of every corpus GIF that giflib decodes cleanly, with all
// indices inside the frame's palette, decodes to giflib's indices, and our compression of
// those indices decodes in giflib to the same again.
TEST(LzwOracle, CorpusFirstFrames) {
  const char* env = std::getenv("KELVANE_GIF_CORPUS");
  const std::filesystem::path root = env ? env : "/work/shared/corpus/gif";
  if (!std::filesystem::is_directory(root))
    GTEST_SKIP() << "no GIF corpus at " << root;
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".gif")
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    giflib::Image image;
    std::vector<std::uint8_t> block;
    try {
      image = giflib::Decode(bytes);
      if (image.Frames.empty())
        continue;
      block = giflib::FirstImageBlock(bytes);
    } catch (const std::exception&) {
      continue;  // giflib refuses it: nothing to compare with
    }
    const giflib::Frame& f = image.Frames[0];
    if (f.Width == 0 || f.Height == 0 || f.Palette.empty() || f.MinCodeSize < 2 ||
        f.MinCodeSize > 8)
      continue;
    int paletteBits = 1;
    while ((1u << paletteBits) < f.Palette.size())
      ++paletteBits;
    bool inPalette = true;
    for (const std::uint8_t v : f.Indices)
      inPalette = inPalette && v < (1u << paletteBits);
    if (!inPalette)
      continue;
    SCOPED_TRACE(entry.path().string());
    const RasterDescription d{f.Width, f.Height, 8};
    try {
      const lzwtest::Decoded ours = lzwtest::Decompress(block, d, f.Interlaced, paletteBits, true);
      EXPECT_TRUE(ours.Pixels == f.Indices);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "DecompressRaster refused what giflib read: " << e.what();
    }
    const lzwtest::Raster raster = lzwtest::MakeRaster(f.Width, f.Height, 8, f.Indices);
    const auto again = giflib::Decode(giflib::WrapImageBlock(
        f.Width, f.Height, 8, f.Interlaced, lzwtest::Compress(raster, f.Interlaced)));
    EXPECT_TRUE(again.Frames.at(0).Indices == f.Indices);
    ++compared;
  }
  EXPECT_GT(compared, 100);
  std::printf("compared %d corpus frames\n", compared);
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// Reads a block's codes as a strict GIF decoder does: the width grows when the next free
// code reaches 2^width, and the end code must be there whole at the width in force. Returns
// how many bits the data holds past the end code, or -1 when the end code is missing or cut.
int BitsAfterEndCode(const std::vector<std::uint8_t>& block, bool& widenedBeforeEnd) {
  std::vector<std::uint8_t> data;
  for (std::size_t at = 1; at < block.size() && block[at] != 0; at += block[at] + 1u) {
    data.insert(data.end(), block.begin() + static_cast<std::ptrdiff_t>(at + 1),
                block.begin() + static_cast<std::ptrdiff_t>(at + 1 + block[at]));
  }
  const int minCodeSize = block[0];
  const std::uint32_t clear = 1u << minCodeSize;
  int width = minCodeSize + 1;
  std::uint32_t nextFree = clear + 2;
  bool first = true;
  std::size_t bit = 0;
  widenedBeforeEnd = false;
  for (;;) {
    if (bit + static_cast<std::size_t>(width) > data.size() * 8)
      return -1;
    std::uint32_t code = 0;
    for (int i = 0; i < width; ++i, ++bit)
      code |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
    if (code == clear + 1)
      return static_cast<int>(data.size() * 8 - bit);
    if (code == clear) {
      width = minCodeSize + 1;
      nextFree = clear + 2;
      first = true;
      continue;
    }
    widenedBeforeEnd = false;
    if (!first && nextFree < 4096) {
      ++nextFree;
      if (nextFree == (1u << width) && width < 12) {
        ++width;
        widenedBeforeEnd = true;
      }
    }
    first = false;
  }
}

// Whatever the raster, the end code can be read whole at the width a decoder has reached, and
// nothing but padding follows it. The rasters include lengths where the last code leaves the
// decoder's next free code at a power of two, so that its codes widen right before the end
// code; written at the old width, that end code would lack its top bit whenever it ended on a
// byte boundary.
TEST(LzwOracle, EndCodeIsWholeAtTheDecodersWidth) {
  int widened = 0;
  int cutAtOldWidth = 0;
  for (const int bits : {1, 4, 8}) {
    for (int n = 1; n <= 1500; ++n) {
      const lzwtest::Raster r = lzwtest::MakeRaster(
          n, 1, bits, lzwtest::NoiseIndices(n, 1, bits, static_cast<std::uint32_t>(n)));
      const std::vector<std::uint8_t> block = lzwtest::Compress(r);
      bool widenedBeforeEnd = false;
      const int after = BitsAfterEndCode(block, widenedBeforeEnd);
      ASSERT_GE(after, 0) << bits << " bits, " << n << " pixels";
      ASSERT_LT(after, 8) << bits << " bits, " << n << " pixels";
      widened += widenedBeforeEnd;
      // Seven bits of padding after a widened end code: at the old width it would have
      // ended exactly on a byte boundary, its top bit missing from the data.
      cutAtOldWidth += widenedBeforeEnd && after == 7;
    }
  }
  EXPECT_GT(cutAtOldWidth, 0);
  std::printf(
      "%d rasters widened their codes right before the end code, %d of them on a byte boundary\n",
      widened, cutAtOldWidth);
}

}  // namespace
}  // namespace kelvane
