/*
 * Packs each pixel into a small fine key, tallies those keys over the picture, and later writes
 * palette indices through a table indexed by the same keys. The FineCount constructor makes the
 * counting pass: rows flagged flat go to the run kernel, others have their keys worked out into
 * scratch first, and the pass ends early once too many coarse colours turn up. Distinct and
 * FillEntries then need only the list of keys and their counts. MapToPalette reads the pixels once
 * more and relies on the entry numbers that FillEntries left in the buffers. Counts, Seen and
 * Numbers must be at their empty values when counting starts, and the keys met are used to put
 * them back.
 */
#include "color/FineCount.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/CpuFeatures.h"

namespace kelvane {

namespace {

template <int Step>
std::uint32_t Word(const std::uint8_t* p) {
  // A 32-bit pixel brings its fourth byte along in the top of the word, so words may only be
  // compared under ColorMask. The 24-bit form reads exactly three bytes, so the last pixel of a
  // row is not read past its end.
  if constexpr (Step == 4) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  } else {
    return Pack(p[2], p[1], p[0]);
  }
}

std::uint32_t Word(const std::uint8_t* p, int step) {
  return step == 4 ? Word<4>(p) : Word<3>(p);
}

// Whether the eight pixels from p all equal run, masked.
template <int Step>
bool IsRunGroup(const std::uint8_t* p, std::uint32_t run, std::uint32_t mask) {
#ifdef __SSE2__
  // Eight 32-bit pixels are two unaligned loads of 16 bytes. A lane that matches is all ones, so
  // the byte mask is 0xFFFF only when all eight lanes match. run must be masked already: only the
  // pixels are masked here, and a stray bit in run would make every comparison fail.
  if constexpr (Step == 4) {
    const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
    const __m128i r = _mm_set1_epi32(static_cast<int>(run));
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), m);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), m);
    return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(a, r), _mm_cmpeq_epi32(b, r))) == 0xFFFF;
  }
#endif
  // The loop has no early exit: the results are gathered with &=, so the only branch on the pixels
  // is the caller's.
  bool same = true;
  for (int i = 0; i < 8; ++i)
    same &= (Word<Step>(p + Step * i) & mask) == run;
  return same;
}

template <int Step>
void Keys(const FineKey& key, const RowView& row, std::uint32_t* out) {
  const std::uint8_t* pixels = row.Pixels;
  const int width = row.Width;
  for (int x = 0; x < width; ++x)
    out[x] = key(Word<Step>(pixels + Step * std::size_t(x)));
}

template <int Step>
int TallyRun(FineTally& tally, const RowView& row, std::uint32_t times) {
  const std::uint8_t* pixels = row.Pixels;
  const int width = row.Width;
  // A copy of its own, which the stores to the tables cannot touch, stays in registers.
  FineTally t = tally;
  // Between groups, RunWord is the masked word of the pixel just before the next one and RunKey is
  // its fine key, while Run holds pixels of that key not yet in Counts. A row counted for times
  // rows adds 8 * times for a run group and times for a single pixel: with times 3, a row of 20
  // equal pixels adds 24 + 24 to the run and then 3 for each of the last 4.
  const std::uint32_t mask = t.Key.ColorMask;
  const std::uint32_t group = 8 * times;
  // The very first pixel has none before it, so it is compared with itself. Run stays 0 here, and
  // the pixel is counted with its group or in the tail.
  if (!t.Started && width > 0) {
    t.RunWord = Word<Step>(pixels) & mask;
    t.RunKey = t.Key(t.RunWord);
    t.Started = true;
  }
  int x = 0;
  int runGroups = 0;
  for (; x + 8 <= width; x += 8) {
    const std::uint8_t* p = pixels + Step * std::size_t(x);
    if (IsRunGroup<Step>(p, t.RunWord, mask)) {
      t.Run += group;
      ++runGroups;
      continue;
    }
    // The pending run comes before this group in the picture and its key may not be in Order yet,
    // so it has to be added first to keep the keys in first-met order.
    t.AddRun();
    std::uint32_t key = 0;
    for (int i = 0; i < 8; ++i) {
      key = t.Key(Word<Step>(p + Step * i));
      t.Add(key, times);
    }
    // The group's last pixel becomes the one to compare with. Its count is in already, and Run is
    // 0 after AddRun, so nothing is counted twice.
    t.RunWord = Word<Step>(p + Step * 7) & mask;
    t.RunKey = key;
  }
  // Fewer than eight pixels at the end never make a run group, even when equal. When the width is
  // a multiple of eight this part is skipped, and a run may stay pending into the next row or
  // until EndTally.
  if (x < width) {
    t.AddRun();
    for (; x < width; ++x)
      t.Add(t.Key(Word<Step>(pixels + Step * std::size_t(x))), times);
    t.RunWord = Word<Step>(pixels + Step * std::size_t(width - 1)) & mask;
    t.RunKey = t.Key(t.RunWord);
  }
  // Counts and Order were written through the copied pointers, but Distinct, the pending run and
  // the last pixel live only in the copy until this line.
  tally = t;
  return runGroups;
}

template <int Step>
void MapRun(const FineKey& key, const std::uint8_t* table, const RowView& row, std::uint8_t* out) {
  const std::uint8_t* pixels = row.Pixels;
  const int width = row.Width;
  const std::uint32_t mask = key.ColorMask;
  int x = 0;
  if (width >= 8) {
    // Starting from the row's own first pixel makes the mapping of a row independent of the rows
    // before it.
    std::uint32_t last = Word<Step>(pixels) & mask;
    // The multiplication repeats the index in all eight bytes: index 0x2A gives
    // 0x2A2A2A2A2A2A2A2A.
    std::uint64_t lastIndexes = table[key(last)] * 0x0101010101010101u;
    for (; x + 8 <= width; x += 8) {
      const std::uint8_t* p = pixels + Step * std::size_t(x);
      if (IsRunGroup<Step>(p, last, mask)) {
        std::memcpy(out + x, &lastIndexes, 8);
        continue;
      }
      for (int i = 0; i < 8; ++i)
        out[x + i] = table[key(Word<Step>(p + Step * i))];
      // This reads the source after eight indices were stored. When out is the row's own memory
      // the pixel is still intact, as it starts at byte Step * (x + 7) and the stores ended at
      // byte x + 7: for x = 0 and Step 3, byte 21 against byte 7.
      last = Word<Step>(p + Step * 7) & mask;
      lastIndexes = out[x + 7] * 0x0101010101010101u;
    }
  }
  for (; x < width; ++x)
    out[x] = table[key(Word<Step>(pixels + Step * std::size_t(x)))];
}

}  // namespace

// ---- Fine keys of a row

void FineKeysPlain(const FineKey& key, const RowView& row, std::uint32_t* out) {
  if (row.Step == 4)
    Keys<4>(key, row, out);
  else
    Keys<3>(key, row, out);
}

#ifdef KELVANE_X86_KERNELS
[[gnu::target("avx2")]] void FineKeysAvx2(const FineKey& key,
                                          const RowView& row,
                                          std::uint32_t* out) {
  const std::uint8_t* pixels = row.Pixels;
  const int width = row.Width;
  int x = 0;
  if (row.Step == 4) {
    // The shift counts are the same for all lanes but known only at run time, so they go into
    // registers for the shift by a variable count.
    const __m128i rs = _mm_cvtsi32_si128(int(key.Low.RedShift)),
                  gs = _mm_cvtsi32_si128(int(key.Low.GreenShift)),
                  bs = _mm_cvtsi32_si128(int(key.Low.BlueShift));
    const __m256i rm = _mm256_set1_epi32(int(key.Low.RedMask)),
                  gm = _mm256_set1_epi32(int(key.Low.GreenMask)),
                  bm = _mm256_set1_epi32(int(key.Low.BlueMask));
    const __m128i drs = _mm_cvtsi32_si128(int(key.Direct.RedShift)),
                  dgs = _mm_cvtsi32_si128(int(key.Direct.GreenShift)),
                  dbs = _mm_cvtsi32_si128(int(key.Direct.BlueShift));
    const __m256i drm = _mm256_set1_epi32(int(key.Direct.RedMask)),
                  dgm = _mm256_set1_epi32(int(key.Direct.GreenMask)),
                  dbm = _mm256_set1_epi32(int(key.Direct.BlueMask));
    const int* buckets = reinterpret_cast<const int*>(key.Bucket);
    for (; x + 8 <= width; x += 8) {
      const __m256i w =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 4 * std::size_t(x)));
      const __m256i low =
          _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srl_epi32(w, rs), rm),
                                          _mm256_and_si256(_mm256_srl_epi32(w, gs), gm)),
                          _mm256_and_si256(_mm256_srl_epi32(w, bs), bm));
      const __m256i direct =
          _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srl_epi32(w, drs), drm),
                                          _mm256_and_si256(_mm256_srl_epi32(w, dgs), dgm)),
                          _mm256_and_si256(_mm256_srl_epi32(w, dbs), dbm));
      // Looks up eight bucket numbers at once, with the direct keys as indices of 4-byte elements.
      // The numbers are already shifted above the low part, so an or completes the fine key.
      const __m256i bucket = _mm256_i32gather_epi32(buckets, direct, 4);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(bucket, low));
    }
  }
  // Finishes the row: the last width % 8 pixels of a 32-bit row, or all of a 24-bit row, for which
  // x is still 0.
  FineKeysPlain(key, row.From(x), out + x);
}

const FineKeysFunction FineKeys =
    PickKernel<FineKeysFunction>(CpuFeature::Avx2, FineKeysAvx2, FineKeysPlain);
#else
// Without the x86 kernels the name still exists and gives the same keys, so callers need no
// condition of their own.
void FineKeysAvx2(const FineKey& key, const RowView& row, std::uint32_t* out) {
  FineKeysPlain(key, row, out);
}

const FineKeysFunction FineKeys = FineKeysPlain;
#endif

// ---- Counting rows

int TallyFineRowPlain(FineTally& tally, const RowView& row) {
  const std::uint8_t* pixels = row.Pixels;
  const int width = row.Width;
  const int step = row.Step;
  const std::uint32_t mask = tally.Key.ColorMask;
  const auto word = [&](int x) { return Word(pixels + step * std::size_t(x), step) & mask; };
  if (!tally.Started && width > 0) {
    tally.RunWord = word(0);
    tally.RunKey = tally.Key(tally.RunWord);
    tally.Started = true;
  }
  // A fast form may have left a run pending from an earlier row. It is counted before this row's
  // pixels, and this form leaves none pending itself.
  tally.AddRun();
  int runGroups = 0;
  for (int x = 0; x + 8 <= width; x += 8) {
    // The first group is compared with the last pixel of the row before, which only RunWord still
    // knows; later groups look back within the row.
    const std::uint32_t before = x == 0 ? tally.RunWord : word(x - 1);
    bool same = true;
    for (int i = x; i < x + 8; ++i)
      same = same && word(i) == before;
    runGroups += same;
  }
  for (int x = 0; x < width; ++x)
    tally.Add(tally.Key(word(x)), 1);
  if (width > 0) {
    tally.RunWord = word(width - 1);
    tally.RunKey = tally.Key(tally.RunWord);
  }
  return runGroups;
}

int TallyFineRow(FineTally& tally,
                 const RowView& row,
                 std::uint32_t* scratch,
                 std::uint32_t times) {
  const int width = row.Width;
  // An empty row leaves the tally as it was, and the address of the last pixel below needs a width
  // of at least 1.
  if (width <= 0)
    return 0;
  FineKeys(tally.Key, row, scratch);
  const int runGroups = TallyRow(tally, scratch, width, times);
  // TallyRow works on keys and knows nothing of RunWord. Left stale, it would make a following
  // TallyRunRow compare pixels with the wrong word and add them to the run of another key.
  tally.RunWord = Word(row.Pixels + std::size_t(row.Step) * std::size_t(width - 1), row.Step) &
                  tally.Key.ColorMask;
  return runGroups;
}

int TallyRunRow(FineTally& tally, const RowView& row, std::uint32_t times) {
  return row.Step == 4 ? TallyRun<4>(tally, row, times) : TallyRun<3>(tally, row, times);
}

// ---- Palette indices of fine keys

void MapFineKeysPlain(const std::uint8_t* table,
                      const std::uint32_t* keys,
                      int width,
                      std::uint8_t* out) {
  for (int x = 0; x < width; ++x)
    out[x] = table[keys[x]];
}

#ifdef KELVANE_X86_KERNELS
[[gnu::target("avx2")]] void MapFineKeysAvx2(const std::uint8_t* table,
                                             const std::uint32_t* keys,
                                             int width,
                                             std::uint8_t* out) {
  const int* bytes = reinterpret_cast<const int*>(table);
  // The lowest byte of each of the eight lanes, in order, to the lowest eight bytes.
  const __m256i firstBytes =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  // The byte shuffle works within each 128-bit half, so it leaves indices 0 to 3 in 32-bit lane 0
  // and indices 4 to 7 in lane 4. This order brings the two side by side; the lanes after them are
  // not stored.
  const __m256i together = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + x));
    // Each lane reads its index and the three bytes after it, which are dropped.
    const __m256i indexes = _mm256_i32gather_epi32(bytes, k, 1);
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(indexes, firstBytes), together);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
  }
  // The last width % 8 keys go one at a time, which also keeps the load of eight keys and the
  // store of eight bytes within the row.
  MapFineKeysPlain(table, keys + x, width - x, out + x);
}

const MapFineKeysFunction MapFineKeys =
    PickKernel<MapFineKeysFunction>(CpuFeature::Avx2, MapFineKeysAvx2, MapFineKeysPlain);
#else
void MapFineKeysAvx2(const std::uint8_t* table,
                     const std::uint32_t* keys,
                     int width,
                     std::uint8_t* out) {
  MapFineKeysPlain(table, keys, width, out);
}

const MapFineKeysFunction MapFineKeys = MapFineKeysPlain;
#endif

// ---- Palette indices of rows

void MapFineRowPlain(const FineKey& key,
                     const std::uint8_t* table,
                     const RowView& row,
                     std::uint8_t* out) {
  for (int x = 0; x < row.Width; ++x)
    out[x] = table[key(Word(row.Pixels + row.Step * std::size_t(x), row.Step))];
}

void MapFineRow(const FineKey& key,
                const std::uint8_t* table,
                const RowView& row,
                std::uint8_t* out,
                std::uint32_t* scratch) {
  // All the row's keys are worked out before its first index is written.
  FineKeys(key, row, scratch);
  MapFineKeys(table, scratch, row.Width, out);
}

void MapRunRow(const FineKey& key,
               const std::uint8_t* table,
               const RowView& row,
               std::uint8_t* out) {
  if (row.Step == 4)
    MapRun<4>(key, table, row, out);
  else
    MapRun<3>(key, table, row, out);
}

FineKey MakeFineKey(const DirectKey& direct, Masks finest, const std::uint32_t* bucket) {
  const int fineR = std::popcount(finest.Red), fineG = std::popcount(finest.Green),
            fineB = std::popcount(finest.Blue);
  // 8 - RedShift is the number of red bits the direct key keeps, so the difference is what the
  // finest masks keep beyond it. It must not be negative, which is why finest has to be at least
  // as fine as the direct masks.
  const int bitsR = fineR - (8 - direct.RedShift), bitsG = fineG - (8 - direct.GreenShift),
            bitsB = fineB - (8 - direct.BlueShift);
  // Each component's low bits shifted straight from the word to their place below the bucket:
  // red above green above blue.
  FineKey key;
  key.Direct = DirectWordKey(direct);
  key.Bucket = bucket;
  key.LowBits = bitsR + bitsG + bitsB;
  // With 7 bits a component in finest and 5 in the direct key, each low part has 2 bits and
  // LowBits is 6. Red's two bits are bits 18 and 17 of the word; the shift 24 - 7 - 2 - 2 = 13
  // puts them at 5 and 4, under mask 0x30. Green shifts by 7 under 0x0C and blue by 1 under 0x03.
  key.Low = WordKey{unsigned(16 + 8 - fineR - bitsG - bitsB),
                    unsigned(8 + 8 - fineG - bitsB),
                    unsigned(8 - fineB),
                    ((1u << bitsR) - 1) << (bitsG + bitsB),
                    ((1u << bitsG) - 1) << bitsB,
                    (1u << bitsB) - 1};
  // The packed masks have a zero fourth byte, so comparing under them also ignores the fourth byte
  // of 32-bit pixels.
  key.ColorMask = Pack(finest);
  return key;
}

// ---- The fine count of a picture

FineCount::FineCount(int width,
                     int height,
                     const PixelRows& source,
                     const DirectCount& direct,
                     Masks finest,
                     Masks coarsest,
                     FineCountBuffers& buffers)
    : width_(width),
      height_(height),
      source_(source),
      direct_(direct),
      buffers_(buffers),
      fineR_(std::popcount(finest.Red)),
      fineG_(std::popcount(finest.Green)),
      fineB_(std::popcount(finest.Blue)),
      bitsR_(fineR_ - (8 - direct.Key.RedShift)),
      bitsG_(fineG_ - (8 - direct.Key.GreenShift)),
      bitsB_(fineB_ - (8 - direct.Key.BlueShift)) {
  const int lowBits = bitsR_ + bitsG_ + bitsB_;
  // Fine keys run below this number: 300 direct keys with 6 low bits give 19200.
  const std::size_t range = direct.Keys.size() << lowBits;
  // Only the list of fine keys grows once the count has begun, and a failure to grow it clears
  // what was counted, so Counts is all zero again whenever the destructor runs or the
  // constructor throws. The gathers of the fast kernels read a little past the last index.
  if (buffers.Bucket.size() < std::size_t{1} << direct.Key.Bits)
    buffers.Bucket.resize(std::size_t{1} << direct.Key.Bits);
  // Growing fills only the new part with zeros. The part already there is relied on to be zero
  // from the last use.
  if (buffers.Counts.size() < range)
    buffers.Counts.resize(range, 0);
  if (buffers.Seen.size() < range / 64 + 1)
    buffers.Seen.resize(range / 64 + 1, 0);
  if (buffers.Numbers.size() < range)
    buffers.Numbers.resize(range, kEmptySlot);
  if (buffers.Table.size() < range + 3)
    buffers.Table.resize(range + 3);
  buffers.RowKeys.resize(std::size_t(width));
  // A bucket's number is its place in direct.Keys, which lets ColorOf find the direct key again.
  // With 6 low bits, the third key gets 2 << 6 = 128 and its colours the fine keys 128 to 191.
  // Entries for direct keys this picture lacks keep old values, which none of its pixels look up.
  for (std::size_t b = 0; b < direct.Keys.size(); ++b)
    buffers.Bucket[direct.Keys[b]] = static_cast<std::uint32_t>(b) << lowBits;

  // key_ points into Bucket, so that vector must not be reallocated while this object is in use.
  key_ = MakeFineKey(direct.Key, finest, buffers.Bucket.data());

  // The colours under coarsest are told apart as new fine colours come in, row by row; most
  // pictures that fit at the direct key's masks do not at one bit more, and stop early.
  FineTally tally;
  tally.Counts = buffers.Counts.data();
  tally.Order = buffers.Order.data();
  tally.Key = key_;
  // Applied to all ones, Coarse gives the key bits that survive under coarsest, so a single & then
  // coarsens any key.
  const std::uint32_t coarseKept = Coarse(~0u, coarsest);
  std::uint64_t* seen = buffers.Seen.data();
  std::size_t coarseColors = 0;
  std::size_t looked = 0;
  const auto tellNewColours = [&] {
    // looked carries over between calls, so each fine key in the list is examined once however
    // many rows are read.
    for (; looked < tally.Distinct; ++looked) {
      const std::uint32_t c = tally.Order[looked] & coarseKept;
      const std::uint64_t bit = std::uint64_t{1} << (c % 64);
      coarseColors += (seen[c / 64] & bit) == 0;
      seen[c / 64] |= bit;
    }
    return coarseColors <= kMaxHistogramColors;
  };
  // Rows of long runs count their pixels by runs of equal words; others work out the fine key
  // of every pixel first, several at a time. Rows that repeat the one above are counted with it,
  // and bring no new colour.
  const auto tallyRow = [&](int y, int row, std::uint32_t times) {
    // The list of fine keys grows with them, not to every fine key the direct keys allow: a
    // row adds at most one key a pixel and the run pending from the row before, and the end of
    // the list is written once more than it has keys.
    if (const std::size_t need = tally.Distinct + std::size_t(width) + 2;
        buffers.Order.size() < need) {
      try {
        // Doubling keeps reallocations few as colours come in. The cap of range + 1 is room for
        // every possible fine key and the one extra write at the end of the list.
        buffers.Order.resize(std::min(std::max(need, 2 * buffers.Order.size()), range + 1));
      } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the tables shared
        // with the next call are put back here. The failed resize left the old list intact, and it
        // names every count to clear.
        for (std::size_t i = 0; i < tally.Distinct; ++i)
          buffers.Counts[tally.Order[i]] = 0;
        for (std::size_t i = 0; i < looked; ++i)
          seen[(tally.Order[i] & coarseKept) / 64] = 0;
        throw;
      }
      // The resize may have moved the list, so the tally needs the new address before the next
      // Add.
      tally.Order = buffers.Order.data();
    }
    const RowView view{source.Row(row), source.Step, width};
    if (direct.FlatRows[y] != 0)
      TallyRunRow(tally, view, times);
    else
      TallyFineRow(tally, view, buffers.RowKeys.data(), times);
  };
  bool fits = true;
  for (int y = 0; y < height && fits;) {
    const int repeats = RepeatsAfter(direct.SameRows, y, height);
    // Repeated rows are not read, so the next row worth asking for is the first one after them.
    if (y + 1 + repeats < height)
      PrefetchRow(source.Row(y + 1 + repeats), std::size_t(width) * std::size_t(source.Step));
    tallyRow(y, y, 1);
    // Row y is counted by itself because the pixel before it belongs to a different row. Its
    // repeats follow its own last pixel, as counting several at once requires. If rows 5 to 7
    // repeat row 4, row 4 is counted once, then three times more under row 5's flat flag, and y
    // moves to 8.
    if (repeats > 0)
      tallyRow(y + 1, y, static_cast<std::uint32_t>(repeats));
    fits = tellNewColours();
    y += 1 + repeats;
  }
  if (fits) {
    // The pending run may hold a colour that is not in the list yet, so the colours are checked
    // once more after it is counted. After an early stop it can be dropped, as it has not touched
    // Counts.
    EndTally(tally);
    fits = tellNewColours();
  }
  // Distinct expects Seen to be all zero. Clearing whole words is enough, since every bit set
  // belongs to one of the keys looked at.
  for (std::size_t i = 0; i < looked; ++i)
    seen[(tally.Order[i] & coarseKept) / 64] = 0;
  // Set even after an early stop, because the destructor clears the counts of exactly these keys.
  distinct_ = tally.Distinct;
  complete_ = fits;
}

// Clears only the counters of the keys met, so the cost follows the number of colours rather than
// the size of the table, and Counts is all zero for the next picture.
FineCount::~FineCount() {
  for (const std::uint32_t k : Keys())
    buffers_.Counts[k] = 0;
}

// Clears the lowest bits of each component's low part, as many as m drops from the finest masks.
// With 7 bits a component in finest, 5 in the direct key and 6 in m, it clears 0x10, 0x04 and
// 0x01. m must keep at least the direct key's bits and no more than finest's, or the shifts would
// go negative or reach into other fields.
std::uint32_t FineCount::Coarse(std::uint32_t key, Masks m) const {
  const int dropR = fineR_ - std::popcount(m.Red);
  const int dropG = fineG_ - std::popcount(m.Green);
  const int dropB = fineB_ - std::popcount(m.Blue);
  const std::uint32_t clear = (((1u << dropR) - 1) << (bitsG_ + bitsB_)) |
                              (((1u << dropG) - 1) << bitsB_) | ((1u << dropB) - 1);
  return key & ~clear;
}

// Undoes the packing: the bucket gives the top bits of the colour through the direct key, and the
// low part fills in the bits below. With 7 fine bits and 2 low bits a component, low part 0b110110
// adds red 6, green 2 and blue 4. A key already coarsened works too, as its dropped bits are
// simply zero.
std::uint32_t FineCount::ColorOf(std::uint32_t key) const {
  const std::uint32_t low = key & ((1u << key_.LowBits) - 1);
  const std::uint32_t r = (low >> (bitsG_ + bitsB_)) << (8 - fineR_);
  const std::uint32_t g = ((low >> bitsB_) & ((1u << bitsG_) - 1)) << (8 - fineG_);
  const std::uint32_t b = (low & ((1u << bitsB_) - 1)) << (8 - fineB_);
  return direct_.Key.ColorOf(direct_.Keys[key >> key_.LowBits]) | Pack(r, g, b);
}

// Works from the keys of the counting pass, so the answer covers the whole picture only when
// Complete() is true.
std::size_t FineCount::Distinct(Masks m) {
  return DistinctKeys(Keys(), Coarse(~0u, m), buffers_.Seen);
}

// Expects masks that leave at most kMaxHistogramColors colours, since the arrays in
// FillEntriesFromKeys have room for just one more; check Distinct first. EntryOf runs parallel to
// Keys() and stays in the buffers for MapToPalette, so a later call with other masks replaces it.
void FineCount::FillEntries(ColorCounts& counts, Masks m) {
  const std::uint32_t kept = Coarse(~0u, m);
  const std::span<const std::uint32_t> keys = Keys();
  std::vector<std::uint16_t>& numbers = buffers_.Numbers;
  buffers_.EntryOf.resize(keys.size());
  std::uint16_t* entryOf = buffers_.EntryOf.data();
  counts.RedMask = m.Red;
  counts.GreenMask = m.Green;
  counts.BlueMask = m.Blue;
  FillEntriesFromKeys(counts, keys, buffers_.Counts.data(), kept, numbers.data(), entryOf,
                      [this](std::uint32_t key) { return ColorOf(key); });
}

void FineCount::MapToPalette(const ColorCounts& counts, std::uint8_t* dest) {
  const std::span<const std::uint32_t> keys = Keys();
  std::uint8_t* table = buffers_.Table.data();
  // Entries are found by the numbers FillEntries gave them, so counts must still have them in the
  // same places. Only fine keys met in the picture get a table value, and no other key is looked
  // up.
  for (std::size_t i = 0; i < keys.size(); ++i)
    table[keys[i]] = counts.Entries[buffers_.EntryOf[i]].PaletteIndex;
  const std::size_t stride = Stride8(width_);
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* out = dest + stride * std::size_t(y);
    if (direct_.SameRows[y] != 0) {
      // The row above has its indices already, so the source row is not read. The first row must
      // not be marked as a repeat, as there is no output before it. Only width_ bytes are written
      // in a row; padding up to the stride is left as it is.
      std::memcpy(out, out - stride, std::size_t(width_));
      continue;
    }
    if (y + 1 < height_)
      PrefetchRow(source_.Row(y + 1), std::size_t(width_) * std::size_t(source_.Step));
    const RowView row{source_.Row(y), source_.Step, width_};
    if (direct_.FlatRows[y] != 0)
      MapRunRow(key_, table, row, out);
    else
      MapFineRow(key_, table, row, out, buffers_.RowKeys.data());
  }
}

}  // namespace kelvane
