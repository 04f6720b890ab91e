// DecompressIndices: the indices come in the order the data holds them, no more than asked
// for, and a fault in the data still hands over what came before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lzw/LzwDecoder.h"
#include "platform/Exceptions.h"
#include "tests/lzw/LzwTestUtil.h"

namespace kelvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Heard {
  Bytes indices;
  int calls = 0;
  bool corrupt = false;
  std::string error;
};

Heard Indices(const Bytes& block, std::uint64_t count, bool tolerate = true) {
  TMemoryStream source(block);
  Heard h;
  try {
    DecompressIndices(source, count, {}, h.corrupt, 8, tolerate,
                      [&h](std::span<const std::uint8_t> indices) {
                        h.indices.assign(indices.begin(), indices.end());
                        ++h.calls;
                      });
  } catch (const EInvalidGraphicOperation& e) {
    h.error = e.what();
  }
  return h;
}

// A picture whose strings vary in length, from single pixels to long runs, over most byte
// values.
const lzwtest::Raster kPicture = lzwtest::MakeRaster(23, 9, 8, [](int x, int y) {
  return y < 4 ? (x * 37 + y * 11) % 251 : (x < 15 ? 200 : x % 3);
});

TEST(LzwIndices, InterlacedRowsComeInPassOrder) {
  // One pixel a row, each row its own number.
  const lzwtest::Raster r = lzwtest::MakeRaster(1, 10, 8, [](int, int y) { return y; });
  const Heard h = Indices(lzwtest::Compress(r, true), 10);
  EXPECT_EQ(h.indices, (Bytes{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
  EXPECT_EQ(h.calls, 1);
  EXPECT_EQ(h.error, "");
}

TEST(LzwIndices, HowManyArrive) {
  const Bytes block = lzwtest::Compress(kPicture);
  const std::size_t all = kPicture.Pixels.size();
  struct Case {
    std::string name;
    Bytes block;
    std::uint64_t count;
    std::size_t want;  // the first `want` pixels of the picture
    std::string error;
  };
  Bytes cut = block;
  cut.resize(block.size() / 2);  // sub-block and data cut off in the middle
  const Case cases[] = {
      {"the whole picture", block, all, all, ""},
      {"fewer asked for than the data holds", block, 50, 50, ""},
      {"none asked for", block, 0, 0, ""},
      // The end code comes before the count is reached: no error, the rest is the caller's.
      {"more asked for than the data holds", block, all + 100, all, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Heard h = Indices(c.block, c.count);
    EXPECT_EQ(h.error, c.error);
    EXPECT_EQ(h.calls, 1);
    EXPECT_EQ(h.indices, Bytes(kPicture.Pixels.begin(),
                               kPicture.Pixels.begin() + static_cast<std::ptrdiff_t>(c.want)));
  }

  // Data that ends early is an error, but what came before it is heard first.
  const Heard h = Indices(cut, all);
  EXPECT_EQ(h.error, "Stream read error");
  EXPECT_EQ(h.calls, 1);
  ASSERT_GT(h.indices.size(), 0u);
  ASSERT_LT(h.indices.size(), all);
  EXPECT_EQ(h.indices,
            Bytes(kPicture.Pixels.begin(),
                  kPicture.Pixels.begin() + static_cast<std::ptrdiff_t>(h.indices.size())));
}

TEST(LzwIndices, FramesOneAfterAnotherDoNotShareState) {
  // The decoder keeps its memory from one frame to the next; a frame of another code size in
  // between (2 bits for a 1-bit raster, 8 for the picture) must change nothing.
  const Bytes big = lzwtest::Compress(kPicture);
  const lzwtest::Raster small =
      lzwtest::MakeRaster(5, 3, 1, [](int x, int y) { return (x + y) % 2; });
  const Bytes smallBlock = lzwtest::Compress(small);
  ASSERT_EQ(smallBlock.at(0), 2);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Indices(big, kPicture.Pixels.size()).indices, kPicture.Pixels);
    EXPECT_EQ(Indices(smallBlock, small.Pixels.size()).indices, small.Pixels);
  }
}

}  // namespace
}  // namespace kelvane
