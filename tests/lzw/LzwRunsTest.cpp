// Long runs of one index, as colour-reduced film frames have them, compress to exactly the
// codes of the plain string table: each raster's block is compared byte for byte with the
// block of a reference encoder that looks every string up in a map, pixel by pixel. The
// cases put runs past the point where strings of one repeated pixel stop being indexed
// apart from the table, across rows, across table restarts, and at 1, 4 and 8 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lzw/Interlace.h"
#include "tests/lzw/LzwTestUtil.h"

namespace kelvane {
namespace {

using lzwtest::Code;

// The codes of `pixels`, taken in that order, by the rules of the string table: a code widens
// after the code 2^width is assigned, the table starts again when the assigned codes reach
// 4094 (the one-pixel string just begun, then the clear code; the next pixel begins a new
// string), and the end code goes out at the width a decoder has reached by then.
std::vector<Code> ReferenceCodes(const std::vector<std::uint8_t>& pixels, int bits) {
  const int initialWidth = bits == 1 ? 3 : bits + 1;
  const std::uint32_t clear = 1u << (initialWidth - 1);
  const std::uint32_t end = clear + 1;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> table;
  int width = initialWidth;
  std::uint32_t last = end;
  std::vector<Code> codes{{clear, width}};
  std::uint32_t prefix = 0;
  bool pending = false;
  for (const std::uint8_t p : pixels) {
    if (!pending) {
      prefix = p;
      pending = true;
      continue;
    }
    if (const auto it = table.find({prefix, p}); it != table.end()) {
      prefix = it->second;
      continue;
    }
    codes.push_back({prefix, width});
    table[{prefix, p}] = ++last;
    prefix = p;
    if (last >= (1u << width)) {
      ++width;
    } else if (last >= 4094) {
      codes.push_back({prefix, width});
      codes.push_back({clear, width});
      table.clear();
      last = end;
      width = initialWidth;
      pending = false;
    }
  }
  codes.push_back({prefix, width});
  if (last + 1 >= (1u << width) && width < 12)
    ++width;
  codes.push_back({end, width});
  return codes;
}

// Runs of random lengths from 1 to `longest` of random indices below `colours`.
std::vector<std::uint8_t> Runs(std::size_t count, int colours, int longest, std::uint32_t seed) {
  std::vector<std::uint8_t> out;
  std::uint32_t state = seed;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  while (out.size() < count) {
    const auto index = static_cast<std::uint8_t>(next() % static_cast<std::uint32_t>(colours));
    const std::uint32_t length = 1 + next() % static_cast<std::uint32_t>(longest);
    for (std::uint32_t k = 0; k < length && out.size() < count; ++k)
      out.push_back(index);
  }
  return out;
}

struct RunCase {
  std::string name;
  int width;
  int height;
  int bits;
  std::vector<std::uint8_t> pixels;  // picture order
};

std::vector<RunCase> RunCases() {
  std::vector<RunCase> cases;
  // Every row one colour, 1000 pixels long: the strings of one repeated index grow far past
  // 256 pixels within one table.
  {
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 300; ++y)
      rows.insert(rows.end(), 1000, static_cast<std::uint8_t>(y / 50));
    cases.push_back({"flat rows of 1000", 1000, 300, 8, rows});
  }
  // Runs of up to 3000 in a narrow raster: nearly every run goes on in the next rows.
  cases.push_back({"runs across rows", 7, 2000, 8, Runs(7 * 2000, 5, 3000, 1)});
  // Many colours and lengths: the table restarts again and again, mid-run as well.
  cases.push_back({"restarts among runs", 640, 480, 8, Runs(640 * 480, 200, 400, 2)});
  // Short runs mixed with single pixels, the string after a run rarely repeating.
  cases.push_back({"short runs", 333, 77, 8, Runs(333 * 77, 256, 6, 3)});
  cases.push_back({"runs at 4 bits", 250, 200, 4, Runs(250 * 200, 16, 700, 4)});
  cases.push_back({"runs at 1 bit", 1021, 90, 1, Runs(1021 * 90, 2, 2000, 5)});
  return cases;
}

TEST(LzwRuns, SameCodesAsThePlainStringTable) {
  for (const RunCase& c : RunCases()) {
    const lzwtest::Raster raster = lzwtest::MakeRaster(c.width, c.height, c.bits, c.pixels);
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(c.name + (interlaced ? " interlaced" : ""));
      std::vector<std::uint8_t> order;
      std::int32_t pass = 0;
      for (std::int32_t row = 0; row < c.height;
           row = interlaced ? NextInterlaceRow(row, c.height, pass) : row + 1) {
        const auto at = c.pixels.begin() + static_cast<std::ptrdiff_t>(row) * c.width;
        order.insert(order.end(), at, at + c.width);
      }
      const std::vector<std::uint8_t> block = lzwtest::Compress(raster, interlaced);
      EXPECT_TRUE(block ==
                  lzwtest::BlockFromCodes(c.bits == 1 ? 2 : c.bits, ReferenceCodes(order, c.bits)));
      EXPECT_TRUE(lzwtest::Decompress(block, raster.Desc, interlaced).Pixels == c.pixels);
    }
  }
}

TEST(LzwRuns, CompressedBytesIsTheSizeOfTheBlockWritten) {
  // Long runs, noise, and enough strings to fill the table and restart it.
  for (const int bits : {1, 4, 8}) {
    const int values = 1 << bits;
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{37, 5}, std::pair{300, 200}}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(w) + "x" + std::to_string(h));
      std::uint32_t seed = 7;
      const lzwtest::Raster r = lzwtest::MakeRaster(w, h, bits, [&](int x, int y) {
        seed = seed * 1103515245u + 12345u;
        return y % 3 == 0 ? x / 9 % values : static_cast<int>(seed >> 16) % values;
      });
      EXPECT_EQ(CompressedBytes(r.Pixels, bits), lzwtest::Compress(r).size());
    }
  }
}

}  // namespace
}  // namespace kelvane
