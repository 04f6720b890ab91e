// Damaged and unusual image data: what CopyImageBlock and DecompressRaster make of it, with
// corrupt data tolerated and not. The sanitizer build runs these to show that no buffer is
// read or written outside its bounds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lzw/ImageBlock.h"
#include "platform/Exceptions.h"
#include "tests/lzw/LzwTestUtil.h"

namespace kelvane {
namespace {

using lzwtest::BlockFromCodes;
using lzwtest::Code;
using Bytes = std::vector<std::uint8_t>;

const Bytes kTenByTenZeros = {0x08, 0x12, 0x00, 0x01, 0x08, 0x1C, 0x48, 0xB0, 0xA0, 0xC1, 0x83,
                              0x08, 0x13, 0x2A, 0x5C, 0xC8, 0xB0, 0x61, 0xC2, 0x80, 0x00};

// A chain that would never end if codes beyond the table were taken: after clear and 1
// (pixel 1), code 7 is one beyond the next free code 6; read as "previous string + its first
// pixel", the second 7 would enter the table as entry 7 with prefix 7, and the third would
// follow that loop.
const Bytes kEndlessChain = BlockFromCodes(2, {{4, 3}, {1, 3}, {7, 3}, {7, 3}, {7, 4}, {5, 4}});

struct DecodeCase {
  std::string name;
  Bytes block;
  RasterDescription raster;
  int pixelBits;
  bool tolerate;
  // The outcome: the message of the EInvalidGraphicOperation raised, or the pixels and mark.
  std::optional<std::string> error;
  Bytes pixels;
  bool corrupt = false;
};

Bytes Cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

Bytes WithFirstByte(Bytes b, std::uint8_t v) {
  b[0] = v;
  return b;
}

std::vector<DecodeCase> DecodeCases() {
  const RasterDescription tenByTen{10, 10, 8};
  const RasterDescription hundred{100, 100, 8};
  Bytes beforeTheLoop(10000, 0);
  beforeTheLoop[0] = 1;
  // Codes of a valid 1x1 block (pixel 1) at minimum code sizes 2 and 9.
  const Bytes one2 = BlockFromCodes(2, {{4, 3}, {1, 3}, {5, 3}});
  const Bytes one9 = BlockFromCodes(9, {{512, 10}, {1, 10}, {513, 10}});
  const std::string readError = "Stream read error";
  std::vector<DecodeCase> cases;
  for (const bool tolerate : {true, false}) {
    const std::string mode = tolerate ? " (tolerated)" : " (strict)";
    // Truncated data: rows remain when the codes run out, whatever the mode.
    cases.push_back({"no terminator, last two data bytes gone" + mode,
                     Cut(kTenByTenZeros, 17),
                     tenByTen,
                     8,
                     tolerate,
                     readError,
                     {}});
    cases.push_back({"only half the data" + mode,
                     Cut(kTenByTenZeros, 10),
                     tenByTen,
                     8,
                     tolerate,
                     readError,
                     {}});
    cases.push_back({"only the minimum code size" + mode,
                     Cut(kTenByTenZeros, 1),
                     tenByTen,
                     8,
                     tolerate,
                     readError,
                     {}});
    cases.push_back({"sub-block longer than the input" + mode,
                     Cut(kTenByTenZeros, 12),
                     tenByTen,
                     8,
                     tolerate,
                     readError,
                     {}});
    // A missing terminator after complete data does no harm.
    cases.push_back({"missing terminator" + mode, Cut(kTenByTenZeros, 20), tenByTen, 8, tolerate,
                     std::nullopt, Bytes(100, 0)});
    // A code past the next free code is damage: decoding stops there, the pixels before it
    // stay and the frame is marked when tolerated.
    const std::optional<std::string> badCode =
        tolerate ? std::nullopt
                 : std::optional<std::string>(
                       "Corrupt image data: a code beyond the next free table entry");
    cases.push_back({"code beyond the next free code" + mode,
                     BlockFromCodes(2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}),
                     {3, 1, 8},
                     1,
                     tolerate,
                     badCode,
                     tolerate ? Bytes{1, 0, 0} : Bytes{},
                     tolerate});
    // So is an end code before the last pixel.
    cases.push_back({"end code before the last pixel" + mode,
                     BlockFromCodes(2, {{4, 3}, {1, 3}, {5, 3}}),
                     {3, 1, 8},
                     1,
                     tolerate,
                     tolerate ? std::nullopt
                              : std::optional<std::string>(
                                    "Corrupt image data: the end code comes before the last pixel"),
                     tolerate ? Bytes{1, 0, 0} : Bytes{},
                     tolerate});
    // Once the frame is full the end code must come; codes that go on mean damage earlier
    // on: the pixels stay and the frame is marked when tolerated.
    const std::optional<std::string> goesOn =
        tolerate ? std::nullopt
                 : std::optional<std::string>(
                       "Corrupt image data: the codes go on past the last pixel instead of ending");
    cases.push_back({"more pixels than the raster" + mode,
                     BlockFromCodes(2, {{4, 3}, {1, 3}, {0, 3}, {1, 3}, {0, 4}}),
                     {2, 1, 8},
                     1,
                     tolerate,
                     goesOn,
                     tolerate ? Bytes{1, 0} : Bytes{},
                     tolerate});
    cases.push_back({"a clear code and two pixels after the last pixel" + mode,
                     BlockFromCodes(2, {{4, 3}, {1, 3}, {0, 3}, {4, 3}, {0, 3}, {1, 3}, {5, 3}}),
                     {2, 1, 8},
                     1,
                     tolerate,
                     goesOn,
                     tolerate ? Bytes{1, 0} : Bytes{},
                     tolerate});
    // Minimum code sizes outside 2 to 9: clamped and marked when tolerated.
    for (const int size : {0, 1}) {
      cases.push_back({"minimum code size " + std::to_string(size) + mode,
                       WithFirstByte(one2, static_cast<std::uint8_t>(size)),
                       {1, 1, 8},
                       8,
                       tolerate,
                       tolerate ? std::nullopt
                                : std::optional<std::string>("Invalid LZW minimum code size " +
                                                             std::to_string(size)),
                       tolerate ? Bytes{1} : Bytes{},
                       tolerate});
    }
    for (const int size : {10, 12}) {
      cases.push_back({"minimum code size " + std::to_string(size) + mode,
                       WithFirstByte(one9, static_cast<std::uint8_t>(size)),
                       {1, 1, 8},
                       8,
                       tolerate,
                       tolerate ? std::nullopt
                                : std::optional<std::string>("Invalid LZW minimum code size " +
                                                             std::to_string(size)),
                       tolerate ? Bytes{1} : Bytes{},
                       tolerate});
    }
    // A chain that would never end needs a code from beyond the table, which stops decoding
    // before any chain is walked; the pixel before it stays.
    cases.push_back({"endless string chain" + mode, kEndlessChain, hundred, 8, tolerate, badCode,
                     tolerate ? beforeTheLoop : Bytes{}, tolerate});
  }
  return cases;
}

TEST(LzwBadInput, DecompressRaster) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      try {
        lzwtest::Decompress(c.block, c.raster, false, c.pixelBits, c.tolerate);
        ADD_FAILURE() << "no exception";
      } catch (const EInvalidGraphicOperation& e) {
        EXPECT_EQ(std::string(e.what()), *c.error);
      }
      continue;
    }
    const lzwtest::Decoded d =
        lzwtest::Decompress(c.block, c.raster, false, c.pixelBits, c.tolerate);
    EXPECT_EQ(d.Pixels, c.pixels);
    EXPECT_EQ(d.Corrupt, c.corrupt);
  }
}

TEST(LzwBadInput, MissingMinimumCodeSizeIsAReadError) {
  EXPECT_THROW(lzwtest::Decompress({}, {1, 1, 8}), EReadError);
}

// Cases that are odd but not damaged.
TEST(LzwBadInput, UnusualButValidStreams) {
  struct Case {
    std::string name;
    Bytes block;
    RasterDescription raster;
    int pixelBits;
    Bytes want;
  };
  const Case cases[] = {
      // Without a leading clear code the block starts as if it had one: the first code is a
      // pixel that adds no entry, so code 6 is the next free code and reads as "1 1".
      {"no leading clear code",
       BlockFromCodes(2, {{1, 3}, {6, 3}, {5, 3}}),
       {3, 1, 8},
       1,
       {1, 1, 1}},
      // Clear codes may come twice in a row; the second is not a pixel.
      {"two clear codes",
       BlockFromCodes(2, {{4, 3}, {4, 3}, {1, 3}, {0, 3}, {5, 3}}),
       {2, 1, 8},
       1,
       {1, 0}},
      // What follows the end code, in its sub-block and in a further one, is never looked
      // at.
      {"junk after the end code",
       [] {
         Bytes b = BlockFromCodes(2, {{4, 3}, {1, 3}, {5, 3}, {7, 3}, {7, 3}});
         b.pop_back();
         b.insert(b.end(), {3, 0xFF, 0xFF, 0xFF});
         return b;
       }(),
       {1, 1, 8},
       1,
       {1}},
      // After the last pixel an encoder may restart its table and write that pixel again
      // before the end code; or the data may end without one.
      {"a clear code and a pixel code before the end code",
       BlockFromCodes(2, {{4, 3}, {1, 3}, {0, 3}, {4, 3}, {0, 3}, {5, 3}}),
       {2, 1, 8},
       1,
       {1, 0}},
      {"no end code", {2, 1, 0x0C, 0}, {1, 1, 8}, 1, {1}},
      // A 4-entry colour table with minimum code size 8: values are masked to 0..3, and each
      // literal code stays one pixel even when its value is beyond the table.
      {"values beyond a 4-entry table",
       BlockFromCodes(8, {{256, 9}, {2, 9}, {7, 9}, {3, 9}, {257, 9}}),
       {3, 1, 4},
       2,
       {2, 3, 3}},
      // A width of 0 leaves nothing to fill: decoding ends at once.
      {"width 0", BlockFromCodes(2, {{4, 3}, {1, 3}, {5, 3}}), {0, 5, 8}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const lzwtest::Decoded d = lzwtest::Decompress(c.block, c.raster, false, c.pixelBits, false);
    EXPECT_EQ(d.Pixels, c.want);
    EXPECT_FALSE(d.Corrupt);
  }
}

TEST(LzwBadInput, RasterSmallerThanItsDescription) {
  TMemoryStream in(kTenByTenZeros);
  std::vector<std::uint8_t> raster(10 * 12 - 1);
  bool corrupt = false;
  EXPECT_THROW(DecompressRaster(in, {10, 10, 8}, false, {}, corrupt, raster, 8, true),
               EInvalidGraphicOperation);
  TMemoryStream out;
  EXPECT_THROW(CompressRaster(out, {10, 10, 8}, false, {}, raster), EInvalidGraphicOperation);
  EXPECT_THROW(CompressRaster(out, {10, 1, 24}, false, {}, std::vector<std::uint8_t>(40)),
               EInvalidGraphicOperation);
  EXPECT_EQ(out.Size(), 0);
}

// ---- CopyImageBlock ----

struct CopyResult {
  GIFImageDescriptor descriptor;
  TGIFColorTable table;
  std::uint8_t bits = 0;
  bool corrupt = false;
  bool local = false;
  bool interlaced = false;
  Bytes target;
  std::int64_t position = 0;
  friend bool operator==(const CopyResult&, const CopyResult&) = default;
};

// A stream that is not a TMemoryStream: CopyImageBlock reads those its general way.
class PlainStream : public TStream {
 public:
  explicit PlainStream(const Bytes& bytes) : bytes_(bytes) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    return bytes_.Read(buffer, count);
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    return bytes_.Write(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    return bytes_.Seek(offset, origin);
  }

 private:
  TMemoryStream bytes_;
};

CopyResult CopyFrom(TStream& source, std::uint8_t bitsBefore) {
  TMemoryStream target;
  CopyResult r;
  r.table.EntryCount = 77;  // anything that must be overwritten
  r.table.Entries[200] = {1, 2, 3};
  r.bits = bitsBefore;
  CopyImageBlock(source, target, r.descriptor, r.table, r.bits, r.corrupt, r.local, r.interlaced);
  r.target = target.Take();
  r.position = source.Position();
  return r;
}

// Copies from memory, and checks that a source of another kind gives the same.
CopyResult Copy(const Bytes& input, std::uint8_t bitsBefore = 99) {
  TMemoryStream source(input);
  PlainStream plain(input);
  CopyResult r;
  try {
    r = CopyFrom(source, bitsBefore);
  } catch (const EReadError&) {
    EXPECT_THROW(CopyFrom(plain, bitsBefore), EReadError);
    throw;
  }
  EXPECT_TRUE(CopyFrom(plain, bitsBefore) == r) << "a source not in memory copies otherwise";
  return r;
}

Bytes Descriptor(std::uint8_t flags) {
  return {1, 0, 2, 0, 10, 0, 10, 0, flags};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LzwCopyImageBlock, CopiesTheBlockAndReadsTheDescriptor) {
  // A local table of 4 entries, interlaced; bytes after the terminator stay in the source.
  const Bytes table = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
  const Bytes input = Concat({Descriptor(0x80 | 0x40 | 0x01), table, kTenByTenZeros, {0x3B}});
  const CopyResult r = Copy(input);
  EXPECT_EQ(r.descriptor, (GIFImageDescriptor{1, 2, 10, 10, 0xC1}));
  EXPECT_TRUE(r.local);
  EXPECT_TRUE(r.interlaced);
  EXPECT_FALSE(r.corrupt);
  EXPECT_EQ(r.bits, 2);
  TGIFColorTable want;
  want.EntryCount = 4;
  want.Entries[0] = {10, 11, 12};
  want.Entries[1] = {20, 21, 22};
  want.Entries[2] = {30, 31, 32};
  want.Entries[3] = {40, 41, 42};
  EXPECT_EQ(r.table, want);
  EXPECT_EQ(r.target, kTenByTenZeros);
  EXPECT_EQ(r.position, static_cast<std::int64_t>(input.size()) - 1);

  // Without a local table the whole table is cleared and the bit count left alone.
  const CopyResult g = Copy(Concat({Descriptor(0x07), kTenByTenZeros}), 5);
  EXPECT_FALSE(g.local);
  EXPECT_FALSE(g.interlaced);
  EXPECT_EQ(g.bits, 5);
  EXPECT_EQ(g.table, TGIFColorTable{});
  EXPECT_EQ(g.target, kTenByTenZeros);
}

TEST(LzwCopyImageBlock, TruncatedInput) {
  struct Case {
    std::string name;
    Bytes input;
    bool readError;
    Bytes target;
    bool corrupt;
  };
  const Bytes header = Descriptor(0x00);
  const Case cases[] = {
      {"descriptor cut short", Cut(header, 5), true, {}, false},
      {"local table cut short", Concat({Descriptor(0x81), {1, 2, 3, 4, 5}}), true, {}, false},
      {"no minimum code size", header, true, {}, false},
      // No data at all where the first length byte is due: marked.
      {"ends after the minimum code size", Concat({header, {8}}), false, {8}, true},
      // The sub-block of 18 claims more than the 10 bytes left: neither it nor its length
      // byte is copied.
      {"sub-block longer than the input",
       Concat({header, Cut(kTenByTenZeros, 12)}),
       false,
       {8},
       true},
      {"second sub-block longer than the input",
       Concat({header, {8, 2, 0xAA, 0xBB, 40, 1, 2, 3}}),
       false,
       {8, 2, 0xAA, 0xBB},
       true},
      // Complete sub-blocks without the terminator: copied as they are, not marked.
      {"missing terminator", Concat({header, Cut(kTenByTenZeros, 20)}), false,
       Cut(kTenByTenZeros, 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readError) {
      EXPECT_THROW(Copy(c.input), EReadError);
      continue;
    }
    const CopyResult r = Copy(c.input);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.corrupt, c.corrupt);
    EXPECT_EQ(r.position, static_cast<std::int64_t>(c.input.size()));
  }
}

}  // namespace
}  // namespace kelvane
