#include "color/ColorKeys.h"

#include <algorithm>
#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/CpuFeatures.h"

namespace kelvane {

Masks Coarsened(Masks m) {
  const auto shifted = [](std::uint8_t mask) { return static_cast<std::uint8_t>(mask << 1); };
  if (m.Red < m.Green)
    m.Green = shifted(m.Green);
  else if (m.Red > m.Blue)
    m.Red = shifted(m.Red);
  else
    m.Blue = shifted(m.Blue);
  return m;
}

bool KeepsTopBits(std::uint8_t mask) {
  return std::has_single_bit(static_cast<unsigned>(static_cast<std::uint8_t>(~mask)) + 1u);
}

int KeptBits(Masks m) {
  return std::popcount(m.Red) + std::popcount(m.Green) + std::popcount(m.Blue);
}

DirectKey::DirectKey(Masks m)
    : RedShift(8 - std::popcount(m.Red)),
      GreenShift(8 - std::popcount(m.Green)),
      BlueShift(8 - std::popcount(m.Blue)),
      RedPos(std::popcount(m.Green) + std::popcount(m.Blue)),
      GreenPos(std::popcount(m.Blue)),
      Bits(KeptBits(m)) {}

std::uint32_t DirectKey::ColorOf(std::uint32_t key) const {
  const std::uint32_t b = (key & ((1u << GreenPos) - 1)) << BlueShift;
  const std::uint32_t g = ((key >> GreenPos) & ((1u << (RedPos - GreenPos)) - 1)) << GreenShift;
  const std::uint32_t r = (key >> RedPos) << RedShift;
  return Pack(r & 0xFF, g & 0xFF, b & 0xFF);
}

std::uint32_t DirectKey::DroppedBits(Masks m) const {
  const int dropR = 8 - RedShift - std::popcount(m.Red);
  const int dropG = 8 - GreenShift - std::popcount(m.Green);
  const int dropB = 8 - BlueShift - std::popcount(m.Blue);
  return (((1u << dropR) - 1) << RedPos) | (((1u << dropG) - 1) << GreenPos) | ((1u << dropB) - 1);
}

WordKey DirectWordKey(const DirectKey& key) {
  return WordKey{unsigned(16 + key.RedShift - key.RedPos),
                 unsigned(8 + key.GreenShift - key.GreenPos),
                 unsigned(key.BlueShift),
                 ((1u << (8 - key.RedShift)) - 1) << key.RedPos,
                 ((1u << (8 - key.GreenShift)) - 1) << key.GreenPos,
                 (1u << (8 - key.BlueShift)) - 1};
}

// ---- Direct keys of a row

void RowKeysPlain(const WordKey& key, const std::uint8_t* pixels, int width, std::uint16_t* keys) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t w;
    std::memcpy(&w, pixels + 4 * std::size_t(x), 4);
    keys[x] = static_cast<std::uint16_t>(key(w));
  }
}

namespace {

// The keys from pixel x on, eight pixels at a time: the shifts are the same for every pixel. A
// loop of its own, free of the counting's stores, so that many pixels are worked on at once.
void RowKeysSse2From(const WordKey& key,
                     const std::uint8_t* pixels,
                     int x,
                     int width,
                     std::uint16_t* keys) {
#ifdef __SSE2__
  const __m128i rs = _mm_cvtsi32_si128(int(key.RedShift)),
                gs = _mm_cvtsi32_si128(int(key.GreenShift)),
                bs = _mm_cvtsi32_si128(int(key.BlueShift));
  const __m128i rm = _mm_set1_epi32(int(key.RedMask)), gm = _mm_set1_epi32(int(key.GreenMask)),
                bm = _mm_set1_epi32(int(key.BlueMask));
  const auto keys4 = [&](__m128i w) {
    const __m128i k = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srl_epi32(w, rs), rm),
                                                _mm_and_si128(_mm_srl_epi32(w, gs), gm)),
                                   _mm_and_si128(_mm_srl_epi32(w, bs), bm));
    // Keys take at most 16 bits; sign-extending them lets the signed pack keep them whole.
    return _mm_srai_epi32(_mm_slli_epi32(k, 16), 16);
  };
  for (; x + 8 <= width; x += 8) {
    const std::uint8_t* p = pixels + 4 * std::size_t(x);
    const __m128i lo = keys4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128i hi = keys4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + x), _mm_packs_epi32(lo, hi));
  }
#endif
  RowKeysPlain(key, pixels + 4 * std::size_t(x), width - x, keys + x);
}

}  // namespace

void RowKeysSse2(const WordKey& key, const std::uint8_t* pixels, int width, std::uint16_t* keys) {
  RowKeysSse2From(key, pixels, 0, width, keys);
}

#ifdef KELVANE_X86_KERNELS
// Sixteen pixels at a time.
[[gnu::target("avx2")]] void RowKeysAvx2(const WordKey& key,
                                         const std::uint8_t* pixels,
                                         int width,
                                         std::uint16_t* keys) {
  const __m128i rs = _mm_cvtsi32_si128(int(key.RedShift)),
                gs = _mm_cvtsi32_si128(int(key.GreenShift)),
                bs = _mm_cvtsi32_si128(int(key.BlueShift));
  const __m256i rm = _mm256_set1_epi32(int(key.RedMask)),
                gm = _mm256_set1_epi32(int(key.GreenMask)),
                bm = _mm256_set1_epi32(int(key.BlueMask));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* p = pixels + 4 * std::size_t(x);
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i k0 =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srl_epi32(w0, rs), rm),
                                        _mm256_and_si256(_mm256_srl_epi32(w0, gs), gm)),
                        _mm256_and_si256(_mm256_srl_epi32(w0, bs), bm));
    const __m256i k1 =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srl_epi32(w1, rs), rm),
                                        _mm256_and_si256(_mm256_srl_epi32(w1, gs), gm)),
                        _mm256_and_si256(_mm256_srl_epi32(w1, bs), bm));
    // The pack works within each half; the permute puts the four quarters back in order.
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi32(k0, k1), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(keys + x), packed);
  }
  RowKeysSse2From(key, pixels, x, width, keys);
}

const RowKeysFunction RowKeys =
    PickKernel<RowKeysFunction>(CpuFeature::Avx2, RowKeysAvx2, RowKeysSse2);
#else
void RowKeysAvx2(const WordKey& key, const std::uint8_t* pixels, int width, std::uint16_t* keys) {
  RowKeysSse2(key, pixels, width, keys);
}

const RowKeysFunction RowKeys = RowKeysSse2;
#endif

// ---- Counting keys

namespace {

// The start of the picture: its first key is the key "before" it.
template <class Key>
void Start(KeyTally& t, const Key* keys, int width) {
  if (!t.Started && width > 0) {
    t.RunKey = keys[0];
    t.Started = true;
  }
}

// Whether the eight keys from keys all equal key.
bool AllEqual(const std::uint16_t* keys, std::uint32_t key) {
#ifdef __SSE2__
  const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(k, _mm_set1_epi16(static_cast<short>(key)))) == 0xFFFF;
#else
  return std::all_of(keys, keys + 8, [&](std::uint16_t k) { return k == key; });
#endif
}

bool AllEqual(const std::uint32_t* keys, std::uint32_t key) {
#ifdef __SSE2__
  const __m128i r = _mm_set1_epi32(static_cast<int>(key));
  const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys)), r);
  const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 4)), r);
  return _mm_movemask_epi8(_mm_and_si128(a, b)) == 0xFFFF;
#else
  return std::all_of(keys, keys + 8, [&](std::uint32_t k) { return k == key; });
#endif
}

template <class Key>
int TallyPlain(KeyTally& t, const Key* keys, int width) {
  Start(t, keys, width);
  t.AddRun();
  int runGroups = 0;
  for (int x = 0; x + 8 <= width; x += 8) {
    const std::uint32_t before = x == 0 ? t.RunKey : keys[x - 1];
    runGroups += std::all_of(keys + x, keys + x + 8, [&](Key k) { return k == before; });
  }
  for (int x = 0; x < width; ++x)
    t.Add(keys[x], 1);
  if (width > 0)
    t.RunKey = keys[width - 1];
  return runGroups;
}

template <class Key>
int Tally(KeyTally& tally, const Key* keys, int width, std::uint32_t times) {
  // A copy of its own, which the stores to the tables cannot touch, stays in registers.
  KeyTally t = tally;
  Start(t, keys, width);
  // Adding to one counter pixel after pixel would wait on the counter's own store at every
  // pixel of a flat area. So eight pixels whose keys all equal the key before them only add to
  // the pending run; others are counted one by one after the run. The key of a run was counted
  // at the run's start, except for a run that begins the picture, which is counted before any
  // other key: either way the order of first meeting stays.
  const std::uint32_t group = 8 * times;
  int x = 0;
  int runGroups = 0;
  for (; x + 8 <= width; x += 8) {
    if (AllEqual(keys + x, t.RunKey)) {
      t.Run += group;
      ++runGroups;
      continue;
    }
    t.AddRun();
    for (int i = x; i < x + 8; ++i)
      t.Add(keys[i], times);
    t.RunKey = keys[x + 7];
  }
  if (x < width) {
    t.AddRun();
    for (; x < width; ++x)
      t.Add(keys[x], times);
    t.RunKey = keys[width - 1];
  }
  tally = t;
  return runGroups;
}

}  // namespace

int TallyRowPlain(KeyTally& tally, const std::uint16_t* keys, int width) {
  return TallyPlain(tally, keys, width);
}
int TallyRow(KeyTally& tally, const std::uint16_t* keys, int width) {
  return Tally(tally, keys, width, 1);
}
int TallyRowPlain(KeyTally& tally, const std::uint32_t* keys, int width) {
  return TallyPlain(tally, keys, width);
}
int TallyRow(KeyTally& tally, const std::uint32_t* keys, int width) {
  return Tally(tally, keys, width, 1);
}
int TallyRow(KeyTally& tally, const std::uint16_t* keys, int width, std::uint32_t times) {
  return Tally(tally, keys, width, times);
}
int TallyRow(KeyTally& tally, const std::uint32_t* keys, int width, std::uint32_t times) {
  return Tally(tally, keys, width, times);
}

void EndTally(KeyTally& t) {
  t.AddRun();
}

// ---- Palette indices of keys

void MapKeys(const std::uint8_t* table, const std::uint16_t* keys, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x)
    out[x] = table[keys[x]];
}

void MapRunKeys(const std::uint8_t* table,
                const std::uint16_t* keys,
                int width,
                std::uint8_t* out) {
  int x = 0;
#ifdef __SSE2__
  if (width >= 8) {
    std::uint32_t last = keys[0];
    std::uint64_t lastIndexes = table[last] * 0x0101010101010101u;
    for (; x + 8 <= width; x += 8) {
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + x));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(k, _mm_set1_epi16(static_cast<short>(last)))) ==
          0xFFFF) {
        std::memcpy(out + x, &lastIndexes, 8);
        continue;
      }
      for (int i = x; i < x + 8; ++i)
        out[i] = table[keys[i]];
      last = keys[x + 7];
      lastIndexes = out[x + 7] * 0x0101010101010101u;
    }
  }
#endif
  MapKeys(table, keys + x, width - x, out + x);
}

// ---- The direct count of a picture

namespace {

// The direct keys of one row of pixels of the 24-bit layout.
void RowKeys24(const DirectKey& key, const std::uint8_t* pixels, int width, std::uint16_t* keys) {
  for (int x = 0; x < width; ++x)
    keys[x] = static_cast<std::uint16_t>(key(pixels + 3 * std::size_t(x)));
}

template <int Step>
void CountRows(int width,
               int height,
               const PixelRows& source,
               const DirectKey& key,
               DirectCountBuffers& buffers,
               KeyTally& tally) {
  const WordKey wordKey = DirectWordKey(key);
  const std::size_t rowBytes = std::size_t(width) * Step;
  std::uint8_t* flat = buffers.FlatRows.data();
  std::uint8_t* same = buffers.SameRows.data();
  for (int y = 0; y < height;) {
    const std::uint8_t* row = source.Row(y);
    if (y + 1 < height)
      PrefetchRow(source.Row(y + 1), rowBytes);
    std::uint16_t* keys = buffers.RowKeys.data();
    if constexpr (Step == 4)
      RowKeys(wordKey, row, width, keys);
    else
      RowKeys24(key, row, width, keys);
    same[y] = 0;
    flat[y] = IsFlatRow(TallyRow(tally, keys, width), width);
    // The rows that repeat this one. A row of a natural picture differs from the one before it
    // within its first bytes, where the comparison stops.
    int repeats = 0;
    while (rowBytes > 0 && y + 1 + repeats < height &&
           std::memcmp(source.Row(y + 1 + repeats), row, rowBytes) == 0)
      ++repeats;
    if (repeats > 0) {
      const bool repeatFlat =
          IsFlatRow(TallyRow(tally, keys, width, static_cast<std::uint32_t>(repeats)), width);
      std::fill_n(same + y + 1, repeats, std::uint8_t{1});
      std::fill_n(flat + y + 1, repeats, static_cast<std::uint8_t>(repeatFlat));
    }
    y += 1 + repeats;
  }
  EndTally(tally);
}

}  // namespace

DirectCount CountDirect(int width,
                        int height,
                        const PixelRows& source,
                        Masks m,
                        DirectCountBuffers& buffers) {
  const DirectKey key(m);
  const std::size_t range = std::size_t{1} << key.Bits;
  buffers.Counts.assign(range, 0);
  if (buffers.Order.size() < range + 1)
    buffers.Order.resize(range + 1);
  buffers.RowKeys.resize(std::size_t(width));
  buffers.FlatRows.resize(std::size_t(height));
  buffers.SameRows.resize(std::size_t(height));
  KeyTally tally{buffers.Counts.data(), buffers.Order.data()};
  if (source.Step == 4)
    CountRows<4>(width, height, source, key, buffers, tally);
  else
    CountRows<3>(width, height, source, key, buffers, tally);
  return DirectCount{key,
                     std::span<const std::uint32_t>(buffers.Order.data(), tally.Distinct),
                     buffers.Counts.data(),
                     buffers.FlatRows.data(),
                     buffers.SameRows.data(),
                     source,
                     width,
                     buffers.RowKeys.data()};
}

const std::uint16_t* DirectCount::KeysOfRow(int y) const {
  const std::uint8_t* row = Source.Row(y);
  if (Source.Step == 4)
    RowKeys(DirectWordKey(Key), row, Width, RowScratch);
  else
    RowKeys24(Key, row, Width, RowScratch);
  return RowScratch;
}

std::size_t DistinctKeys(std::span<const std::uint32_t> keys,
                         std::uint32_t kept,
                         std::span<std::uint64_t> seen) {
  std::size_t n = 0;
  std::size_t looked = 0;
  // Without branches on whether a key is new: about every other one is, at random.
  for (const std::uint32_t k : keys) {
    const std::uint32_t c = k & kept;
    const std::uint64_t word = seen[c / 64];
    const std::uint64_t bit = std::uint64_t{1} << (c % 64);
    n += (word & bit) == 0;
    seen[c / 64] = word | bit;
    ++looked;
    if (n > kMaxHistogramColors)
      break;
  }
  for (const std::uint32_t k : keys.first(looked))
    seen[(k & kept) / 64] = 0;
  return n;
}

}  // namespace kelvane
