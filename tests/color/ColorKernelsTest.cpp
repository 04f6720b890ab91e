// Every fast kernel of the popularity reduction against its plain form on the same rows: the
// fast forms are a choice of speed only, so their results must be the plain ones exactly. The
// rows mix long runs of one colour (across groups of eight and across rows), short runs and
// noise, colours that differ only in the bits a coarse key drops, and row lengths around the
// kernels' group sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "color/ColorKeys.h"
#include "color/FineCount.h"
#include "color/PopularityNearest.h"
#include "platform/CpuFeatures.h"

using namespace kelvane;

namespace {

template <class Function>
struct Form {
  const char* Name;
  Function Run;
  bool NeedsAvx2 = false;
};

// The forms this processor can run.
template <class Function>
std::vector<Form<Function>> Runnable(std::initializer_list<Form<Function>> forms) {
  std::vector<Form<Function>> out;
  for (const Form<Function>& f : forms)
    if (!f.NeedsAvx2 || CpuHas(CpuFeature::Avx2))
      out.push_back(f);
  return out;
}

const int kWidths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 64, 100};

// A picture of rows of pixels step bytes apart (3 or 4; the fourth byte is noise that must not
// count), in runs of a mean length drawn from a few colours and their neighbours in the low
// bits.
struct Picture {
  int Width = 0, Height = 0, Step = 4;
  std::size_t Stride = 0;
  std::vector<std::uint8_t> Bytes;
  const std::uint8_t* Row(int y) const { return Bytes.data() + Stride * std::size_t(y); }
};

Picture MakePicture(std::mt19937& rng, int width, int height, int step, int meanRun) {
  Picture p{width, height, step, std::size_t(width) * std::size_t(step) + 5, {}};
  p.Bytes.resize(p.Stride * std::size_t(height) + 1);
  for (auto& b : p.Bytes)
    b = static_cast<std::uint8_t>(rng());
  std::array<std::uint32_t, 6> base;
  for (auto& c : base)
    c = rng() & 0xFFFFFF;
  std::geometric_distribution<int> runLength(1.0 / meanRun);
  std::uint32_t colour = base[0];
  int left = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (left-- <= 0) {
        colour = base[rng() % base.size()] ^ (rng() % 4 == 0 ? rng() & 0x070307 : 0);
        left = runLength(rng);
      }
      std::uint8_t* q = p.Bytes.data() + p.Stride * std::size_t(y) + std::size_t(step * x);
      q[0] = static_cast<std::uint8_t>(colour);
      q[1] = static_cast<std::uint8_t>(colour >> 8);
      q[2] = static_cast<std::uint8_t>(colour >> 16);
    }
  return p;
}

// Masks of direct keys (16 kept bits or fewer) and finer masks above them.
struct MaskPair {
  Masks Direct, Finest;
};
const MaskPair kMasks[] = {{{248, 252, 248}, {255, 255, 255}},
                           {{240, 248, 240}, {254, 255, 252}},
                           {{255, 255, 0}, {255, 255, 255}},
                           {{128, 128, 128}, {192, 224, 128}}};

std::string Describe(int width, int height, int step, int meanRun) {
  return std::to_string(width) + "x" + std::to_string(height) + " step " + std::to_string(step) +
         " runs " + std::to_string(meanRun);
}

// The direct keys of a picture, and bucket numbers of its distinct keys in first-met order,
// shifted for a fine key.
struct DirectKeys {
  std::vector<std::uint16_t> Keys;
  std::vector<std::uint32_t> Bucket;
  std::size_t Buckets = 0;
};

DirectKeys KeysOf(const Picture& p, const DirectKey& key, int lowBits) {
  DirectKeys d;
  d.Bucket.assign(std::size_t{1} << key.Bits, 0);
  std::map<std::uint32_t, std::uint32_t> number;
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) {
      const std::uint32_t k = key(p.Row(y) + p.Step * x);
      d.Keys.push_back(static_cast<std::uint16_t>(k));
      const auto [it, added] = number.try_emplace(k, std::uint32_t(number.size()));
      d.Bucket[k] = it->second << lowBits;
    }
  d.Buckets = number.size();
  return d;
}

// What a row-by-row count (and map) leaves.
struct Result {
  std::vector<std::uint32_t> Counts, Order;
  std::vector<int> RunGroups;
  std::vector<std::uint8_t> Indexes;
  friend bool operator==(const Result&, const Result&) = default;
};

}  // namespace

TEST(ColorKernels, RowKeysFormsAgree) {
  const auto forms = Runnable<RowKeysFunction>(
      {{"sse2", RowKeysSse2}, {"avx2", RowKeysAvx2, true}, {"picked", RowKeys}});
  std::mt19937 rng(1);
  for (const MaskPair& m : kMasks)
    for (const int width : kWidths) {
      const Picture p = MakePicture(rng, width, 1, 4, 3);
      const WordKey key = DirectWordKey(DirectKey(m.Direct));
      const std::size_t n = static_cast<std::size_t>(width);
      std::vector<std::uint16_t> want(n), have(n);
      RowKeysPlain(key, p.Row(0), width, want.data());
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(want[std::size_t(x)], DirectKey(m.Direct)(p.Row(0) + 4 * x));
      for (const auto& f : forms) {
        f.Run(key, p.Row(0), width, have.data());
        EXPECT_EQ(have, want) << f.Name << " width " << width;
      }
    }
}

// Counting a picture's keys row by row: the same keys in the same first-met order, the same
// counts and the same run groups in every row, whichever form counts.
TEST(ColorKernels, TallyFormsAgree) {
  std::mt19937 rng(2);
  for (const int step : {3, 4})
    for (const int meanRun : {1, 6, 40})
      for (const int width : kWidths) {
        const int height = 1 + int(rng() % 5);
        SCOPED_TRACE(Describe(width, height, step, meanRun));
        const Picture p = MakePicture(rng, width, height, step, meanRun);
        const DirectKey key(kMasks[0].Direct);
        const DirectKeys d = KeysOf(p, key, 0);
        const std::vector<std::uint32_t> wide(d.Keys.begin(), d.Keys.end());

        const auto count = [&](auto tally, const auto* keys) {
          Result r{std::vector<std::uint32_t>(std::size_t{1} << 16),
                   std::vector<std::uint32_t>((std::size_t{1} << 16) + 1),
                   {},
                   {}};
          KeyTally t{r.Counts.data(), r.Order.data()};
          for (int y = 0; y < height; ++y)
            r.RunGroups.push_back(tally(t, keys + std::size_t(y) * std::size_t(width), width));
          EndTally(t);
          r.Order.resize(t.Distinct);
          return r;
        };
        using Narrow = int (*)(KeyTally&, const std::uint16_t*, int);
        using Wide = int (*)(KeyTally&, const std::uint32_t*, int);
        const Result want = count(Narrow(TallyRowPlain), d.Keys.data());
        EXPECT_EQ(want.Order.size(), d.Buckets);
        EXPECT_EQ(count(Narrow(TallyRow), d.Keys.data()), want);
        EXPECT_EQ(count(Wide(TallyRowPlain), wide.data()), want);
        EXPECT_EQ(count(Wide(TallyRow), wide.data()), want);
      }
}

TEST(ColorKernels, MapRunKeysAgreesWithMapKeys) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> table(std::size_t{1} << 16);
  for (auto& t : table)
    t = static_cast<std::uint8_t>(rng());
  for (const int meanRun : {1, 6, 40})
    for (const int width : kWidths) {
      const Picture p = MakePicture(rng, width, 1, 4, meanRun);
      const DirectKeys d = KeysOf(p, DirectKey(kMasks[0].Direct), 0);
      const std::size_t n = static_cast<std::size_t>(width);
      std::vector<std::uint8_t> want(n), have(n);
      MapKeys(table.data(), d.Keys.data(), width, want.data());
      MapRunKeys(table.data(), d.Keys.data(), width, have.data());
      EXPECT_EQ(have, want) << "width " << width << " runs " << meanRun;
    }
}

// The fine keys and the fine count's row kernels, over rows of both layouts. A picture is
// counted and mapped row by row with the fast forms mixed in patterns (as rows of long runs and
// rows of texture alternate in a film frame), which must hand the pending run on correctly.
TEST(ColorKernels, FineFormsAgree) {
  const auto keyForms =
      Runnable<FineKeysFunction>({{"avx2", FineKeysAvx2, true}, {"picked", FineKeys}});
  const auto mapForms =
      Runnable<MapFineKeysFunction>({{"avx2", MapFineKeysAvx2, true}, {"picked", MapFineKeys}});
  std::mt19937 rng(4);
  for (const MaskPair& m : kMasks)
    for (const int step : {3, 4})
      for (const int meanRun : {1, 6, 40})
        for (const int width : kWidths) {
          const int height = 1 + int(rng() % 4);
          SCOPED_TRACE(Describe(width, height, step, meanRun) + " masks " +
                       std::to_string(m.Finest.Red) + "," + std::to_string(m.Finest.Green) + "," +
                       std::to_string(m.Finest.Blue));
          const Picture p = MakePicture(rng, width, height, step, meanRun);
          const DirectKey direct(m.Direct);
          const int lowBits = KeptBits(m.Finest) - KeptBits(m.Direct);
          const DirectKeys d = KeysOf(p, direct, lowBits);
          const FineKey key = MakeFineKey(direct, m.Finest, d.Bucket.data());
          const std::size_t range = d.Buckets << lowBits;
          std::vector<std::uint8_t> table(range + 3);
          for (auto& t : table)
            t = static_cast<std::uint8_t>(rng());

          // Fine keys: one a colour of the finest masks, and equal only for equal colours.
          std::vector<std::uint32_t> want(d.Keys.size()), have(d.Keys.size());
          std::map<std::uint32_t, std::uint32_t> colourOf;
          for (int y = 0; y < height; ++y) {
            const std::size_t at = std::size_t(y) * std::size_t(width);
            const RowView row{p.Row(y), step, width};
            FineKeysPlain(key, row, want.data() + at);
            for (int x = 0; x < width; ++x) {
              const std::uint8_t* q = p.Row(y) + step * x;
              const std::uint32_t colour = Pack(q[2], q[1], q[0]) & Pack(m.Finest);
              ASSERT_LT(want[at + std::size_t(x)], range);
              ASSERT_EQ(colourOf.try_emplace(want[at + std::size_t(x)], colour).first->second,
                        colour);
            }
            for (const auto& f : keyForms) {
              f.Run(key, row, have.data() + at);
              ASSERT_TRUE(std::equal(want.begin() + std::ptrdiff_t(at),
                                     want.begin() + std::ptrdiff_t(at) + width,
                                     have.begin() + std::ptrdiff_t(at)))
                  << f.Name;
            }
            std::vector<std::uint8_t> indexes(static_cast<std::size_t>(width));
            std::vector<std::uint8_t> fast(indexes.size());
            MapFineKeysPlain(table.data(), want.data() + at, width, indexes.data());
            for (const auto& f : mapForms) {
              f.Run(table.data(), want.data() + at, width, fast.data());
              ASSERT_EQ(fast, indexes) << f.Name;
            }
          }

          // Counting and mapping whole rows.
          std::vector<std::uint32_t> scratch(static_cast<std::size_t>(width));
          const auto run = [&](int pattern) {
            Result r{std::vector<std::uint32_t>(range),
                     std::vector<std::uint32_t>(range + 1),
                     {},
                     std::vector<std::uint8_t>(d.Keys.size())};
            FineTally t;
            t.Counts = r.Counts.data();
            t.Order = r.Order.data();
            t.Key = key;
            for (int y = 0; y < height; ++y) {
              const RowView row{p.Row(y), step, width};
              std::uint8_t* out = r.Indexes.data() + std::size_t(y) * std::size_t(width);
              // Pattern 0: plain; 1: every row by fine keys; 2: every row by runs; 3, 4: mixed.
              const int way = pattern < 3 ? pattern : 1 + (y + pattern) % 2;
              if (way == 0) {
                r.RunGroups.push_back(TallyFineRowPlain(t, row));
                MapFineRowPlain(key, table.data(), row, out);
              } else if (way == 1) {
                r.RunGroups.push_back(TallyFineRow(t, row, scratch.data()));
                MapFineRow(key, table.data(), row, out, scratch.data());
              } else {
                r.RunGroups.push_back(TallyRunRow(t, row));
                MapRunRow(key, table.data(), row, out);
              }
            }
            EndTally(t);
            r.Order.resize(t.Distinct);
            return r;
          };
          const Result plain = run(0);
          for (int pattern = 1; pattern <= 4; ++pattern)
            EXPECT_EQ(run(pattern), plain) << "pattern " << pattern;
        }
}

// A picture whose rows come in blocks of equal rows, the first and the last block as well, and
// the length of each block.
struct BlockPicture {
  Picture Rows;
  std::vector<int> Blocks;
};

BlockPicture MakeBlockPicture(std::mt19937& rng, int width, int step, int meanRun) {
  const int distinct = 1 + int(rng() % 4);
  const Picture p = MakePicture(rng, width, distinct, step, meanRun);
  BlockPicture b;
  b.Rows = p;
  b.Rows.Bytes.clear();
  b.Rows.Height = 0;
  for (int y = 0; y < distinct; ++y) {
    b.Blocks.push_back(1 + int(rng() % 4));
    for (int i = 0; i < b.Blocks.back(); ++i, ++b.Rows.Height)
      b.Rows.Bytes.insert(b.Rows.Bytes.end(), p.Row(y), p.Row(y) + p.Stride);
  }
  b.Rows.Bytes.push_back(0);
  return b;
}

// Rows that repeat the row above, counted once with their number by the fast forms: the same
// counts, order of first meeting and run groups of every row as counting each row plainly. Runs
// go on across the row ends (rows of one colour, at mean run 1000), and the fast forms are
// mixed row by row as in a film frame.
TEST(ColorKernels, RepeatedRowsCountOnceWithTheirNumber) {
  std::mt19937 rng(7);
  for (const int step : {3, 4})
    for (const int meanRun : {1, 6, 40, 1000})
      for (const int width : kWidths) {
        const BlockPicture b = MakeBlockPicture(rng, width, step, meanRun);
        const Picture& p = b.Rows;
        std::string blocks;
        for (const int n : b.Blocks)
          blocks += " " + std::to_string(n);
        SCOPED_TRACE(Describe(width, p.Height, step, meanRun) + " blocks" + blocks);
        const std::size_t w = static_cast<std::size_t>(width);

        // The direct keys' tallies, of 16-bit and of 32-bit keys.
        {
          const DirectKeys d = KeysOf(p, DirectKey(kMasks[0].Direct), 0);
          const std::vector<std::uint32_t> wide(d.Keys.begin(), d.Keys.end());
          const auto count = [&](auto tally, const auto* keys) {
            Result r{std::vector<std::uint32_t>(std::size_t{1} << 16),
                     std::vector<std::uint32_t>((std::size_t{1} << 16) + 1),
                     {},
                     {}};
            KeyTally t{r.Counts.data(), r.Order.data()};
            int y = 0;
            for (const int n : b.Blocks) {
              tally(t, keys + std::size_t(y) * w, 1, r.RunGroups);
              if (n > 1)
                tally(t, keys + std::size_t(y) * w, n - 1, r.RunGroups);
              y += n;
            }
            EndTally(t);
            r.Order.resize(t.Distinct);
            return r;
          };
          const auto plain = [&](KeyTally& t, const std::uint16_t* keys, int times,
                                 std::vector<int>& groups) {
            for (int i = 0; i < times; ++i)
              groups.push_back(TallyRowPlain(t, keys, width));
          };
          const auto fast = [&](KeyTally& t, const auto* keys, int times,
                                std::vector<int>& groups) {
            const int g = times == 1 ? TallyRow(t, keys, width)
                                     : TallyRow(t, keys, width, std::uint32_t(times));
            groups.insert(groups.end(), std::size_t(times), g);
          };
          const Result want = count(plain, d.Keys.data());
          EXPECT_EQ(count(fast, d.Keys.data()), want) << "16-bit keys";
          EXPECT_EQ(count(fast, wide.data()), want) << "32-bit keys";
        }

        // The fine tallies.
        for (const MaskPair& m : kMasks) {
          const DirectKey direct(m.Direct);
          const int lowBits = KeptBits(m.Finest) - KeptBits(m.Direct);
          const DirectKeys d = KeysOf(p, direct, lowBits);
          const FineKey key = MakeFineKey(direct, m.Finest, d.Bucket.data());
          const std::size_t range = d.Buckets << lowBits;
          std::vector<std::uint32_t> scratch(w);
          const auto run = [&](int pattern) {
            Result r{
                std::vector<std::uint32_t>(range), std::vector<std::uint32_t>(range + 1), {}, {}};
            FineTally t;
            t.Counts = r.Counts.data();
            t.Order = r.Order.data();
            t.Key = key;
            int y = 0;
            for (const int n : b.Blocks) {
              const RowView row{p.Row(y), step, width};
              // Pattern 0: plain; 1: by fine keys; 2: by runs; 3, 4: mixed.
              const int way = pattern < 3 ? pattern : 1 + (y + pattern) % 2;
              if (way == 0) {
                for (int i = 0; i < n; ++i)
                  r.RunGroups.push_back(TallyFineRowPlain(t, row));
              } else {
                const auto tally = [&](std::uint32_t times) {
                  return way == 1 ? TallyFineRow(t, row, scratch.data(), times)
                                  : TallyRunRow(t, row, times);
                };
                r.RunGroups.push_back(tally(1));
                if (n > 1)
                  r.RunGroups.insert(r.RunGroups.end(), std::size_t(n - 1),
                                     tally(std::uint32_t(n - 1)));
              }
              y += n;
            }
            EndTally(t);
            r.Order.resize(t.Distinct);
            return r;
          };
          const Result plain = run(0);
          for (int pattern = 1; pattern <= 4; ++pattern)
            EXPECT_EQ(run(pattern), plain)
                << "pattern " << pattern << " masks " << int(m.Finest.Red) << ","
                << int(m.Finest.Green) << "," << int(m.Finest.Blue);
        }
      }
}

// 24-bit rows reduced in place: the indices overwrite the row they come from.
TEST(ColorKernels, FineRowMapsWorkInPlace) {
  std::mt19937 rng(5);
  const MaskPair& m = kMasks[0];
  for (const int meanRun : {1, 40})
    for (const int width : kWidths) {
      const Picture p = MakePicture(rng, width, 1, 3, meanRun);
      const DirectKey direct(m.Direct);
      const DirectKeys d = KeysOf(p, direct, 8);
      const FineKey key = MakeFineKey(direct, m.Finest, d.Bucket.data());
      std::vector<std::uint8_t> table((d.Buckets << 8) + 3);
      for (auto& t : table)
        t = static_cast<std::uint8_t>(rng());
      std::vector<std::uint8_t> want(static_cast<std::size_t>(width));
      MapFineRowPlain(key, table.data(), {p.Row(0), 3, width}, want.data());
      std::vector<std::uint32_t> scratch(static_cast<std::size_t>(width));
      for (const bool runs : {false, true}) {
        std::vector<std::uint8_t> row(p.Bytes.begin(), p.Bytes.begin() + 3 * width);
        const RowView view{row.data(), 3, width};
        if (runs)
          MapRunRow(key, table.data(), view, row.data());
        else
          MapFineRow(key, table.data(), view, row.data(), scratch.data());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), row.begin()))
            << "width " << width << (runs ? " by runs" : " by fine keys");
      }
    }
}

// The nearest palette entry of every colour left over: the plain scan decides, ties included.
TEST(ColorKernels, NearestColourFormsAgree) {
  const auto forms = Runnable<FindNearestFunction>(
      {{"boxed", FindNearestBoxed}, {"avx2", FindNearestAvx2, true}, {"picked", FindNearest}});
  std::mt19937 rng(6);
  for (const int wanted : {0, 1, 2, 7, 8, 9, 100, 255, 256})
    for (const int spread : {4, 64, 256}) {
      SCOPED_TRACE("wanted " + std::to_string(wanted) + " spread " + std::to_string(spread));
      // Palette colours from a small cube repeat, so that many colours have several nearest
      // entries at the same distance.
      std::array<RGBQuad, 256> palette{};
      const auto component = [&] { return static_cast<std::uint8_t>(rng() % spread * 255 / 256); };
      for (auto& q : palette)
        q = RGBQuad{component(), component(), component(), 0};
      ColorCounts counts;
      counts.EntryCount = kMaxHistogramColors;
      for (ColorCount& e : counts.Entries)
        e = ColorCount{component(), component(), component(), 77,
                       rng() % 5 == 0 ? 0 : 1 + int(rng() % 9)};
      ColorCounts want = counts;
      FindNearestPlain(want, palette, wanted);
      for (const auto& f : forms) {
        ColorCounts have = counts;
        f.Run(have, palette, wanted);
        for (int i = 0; i < kMaxHistogramColors; ++i)
          ASSERT_EQ(have.Entries[std::size_t(i)].PaletteIndex,
                    want.Entries[std::size_t(i)].PaletteIndex)
              << f.Name << " entry " << i;
      }
    }
}
