#include "color/PopularityReduce.h"

#include <algorithm>
#include <bit>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/CpuFeatures.h"
#include "platform/Exceptions.h"

namespace kelvane {

namespace {

struct Masks {
  std::uint8_t Red, Green, Blue;
  friend bool operator==(const Masks&, const Masks&) = default;
};

std::uint8_t Shifted(std::uint8_t mask) {
  return static_cast<std::uint8_t>(mask << 1);
}

Masks Coarsened(Masks m) {
  if (m.Red < m.Green)
    m.Green = Shifted(m.Green);
  else if (m.Red > m.Blue)
    m.Red = Shifted(m.Red);
  else
    m.Blue = Shifted(m.Blue);
  return m;
}

// A masked colour packed as 0x00RRGGBB.
std::uint32_t Pack(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (r << 16) | (g << 8) | b;
}
std::uint32_t Masked(std::uint32_t c, Masks m) {
  return c & Pack(m.Red, m.Green, m.Blue);
}

std::uint16_t FindSlot(const ColorCounts& counts, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  int slot = ColorHash(r, g, b);
  for (;;) {
    const std::uint16_t e = counts.Slots[static_cast<std::size_t>(slot)];
    if (e == kEmptySlot)
      return static_cast<std::uint16_t>(slot);
    const ColorCount& entry = counts.Entries[e];
    if (entry.Red == r && entry.Green == g && entry.Blue == b)
      return static_cast<std::uint16_t>(slot);
    if (++slot == kHistogramSlots)
      slot = 0;
  }
}

// The distinct masked colours of an image in the order in which a scan from the first stored
// row meets them, with their pixel counts. The scan order decides the histogram's entry order,
// and coarser masks keep it: a coarse colour is first met where the first of its fine colours
// is.
struct ColorList {
  std::vector<std::uint32_t> Colors;
  std::vector<std::uint32_t> Counts;
  std::size_t size() const { return Colors.size(); }
};

struct IndexSlot {
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;
  std::uint32_t Color = kFree;
  std::uint32_t Number = 0;
};

// Buffers of the passes over the pixels, kept by each thread from one call to the next:
// fresh megabytes cost a page fault every 4 KB, which on a busy machine took longer than the
// reduction itself.
struct PassBuffers {
  std::vector<std::uint32_t> Table;
  std::vector<std::uint16_t> PixelKeys;
  std::vector<std::uint8_t> Lut;
  std::vector<IndexSlot> Slots;
  std::vector<std::uint16_t> Numbers;   // entry number by direct key; kEmptySlot between calls
  std::vector<std::uint16_t> EntryOf;   // entry number of each distinct direct key
  std::vector<std::uint32_t> KeyOrder;  // distinct direct keys, first met first
  std::vector<std::uint8_t> FlatRows;
};

PassBuffers& ThreadPassBuffers() {
  thread_local PassBuffers buffers;
  return buffers;
}

// Keeps what a film frame needs and lets a huge picture's buffers go after its call.
struct TrimPassBuffers {
  ~TrimPassBuffers() {
    PassBuffers& b = ThreadPassBuffers();
    if (b.PixelKeys.capacity() > (std::size_t{1} << 23)) {
      b.PixelKeys = {};
      b.Slots = {};
    }
  }
};

// Open-addressing set of packed colours that hands out first-seen numbers.
class ColorIndex {
 public:
  ColorIndex(std::vector<IndexSlot>& slots, std::size_t expected) : slots_(slots) {
    Resize(std::bit_ceil(std::max<std::size_t>(expected * 2, 1024)));
  }

  // The number of c, or size() as a new number when c is new.
  std::uint32_t Find(std::uint32_t c, bool& added) {
    std::size_t i = Hash(c);
    for (;;) {
      IndexSlot& s = slots_[i];
      if (s.Color == IndexSlot::kFree) {
        s.Color = c;
        s.Number = count_++;
        added = true;
        if (count_ * 2 > slots_.size())
          Grow();
        return count_ - 1;
      }
      if (s.Color == c) {
        added = false;
        return s.Number;
      }
      i = (i + 1) & mask_;
    }
  }

 private:
  std::size_t Hash(std::uint32_t c) const { return (c * 0x9E3779B1u) >> shift_; }
  void Resize(std::size_t n) {
    slots_.assign(n, IndexSlot{});
    mask_ = n - 1;
    shift_ = 32 - std::countr_zero(n);
  }
  void Grow() {
    const std::vector<IndexSlot> old = slots_;
    Resize(old.size() * 2);
    for (const IndexSlot& s : old) {
      if (s.Color == IndexSlot::kFree)
        continue;
      std::size_t i = Hash(s.Color);
      while (slots_[i].Color != IndexSlot::kFree)
        i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  std::vector<IndexSlot>& slots_;
  std::size_t mask_ = 0;
  int shift_ = 0;
  std::uint32_t count_ = 0;
};

// The same colours under coarser masks, still in first-met order.
ColorList Merge(const ColorList& fine, Masks m) {
  ColorList coarse;
  ColorIndex index(ThreadPassBuffers().Slots, fine.size());
  for (std::size_t i = 0; i < fine.size(); ++i) {
    const std::uint32_t c = Masked(fine.Colors[i], m);
    bool added = false;
    const std::uint32_t n = index.Find(c, added);
    if (added) {
      coarse.Colors.push_back(c);
      coarse.Counts.push_back(fine.Counts[i]);
    } else {
      coarse.Counts[n] += fine.Counts[i];
    }
  }
  return coarse;
}

// Exact count of every masked colour, for any masks.
template <int Step>
ColorList CountExact(int width, int height, const PixelRows& source, Masks m) {
  ColorList list;
  ColorIndex index(ThreadPassBuffers().Slots, 4096);
  const std::uint32_t all = Pack(m.Red, m.Green, m.Blue);
  std::uint32_t last = 0xFFFFFFFF;
  std::uint32_t lastNumber = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = source.Row(y);
    for (int x = 0; x < width; ++x, p += Step) {
      const std::uint32_t c = Pack(p[2], p[1], p[0]) & all;
      if (c != last) {
        bool added = false;
        lastNumber = index.Find(c, added);
        last = c;
        if (added) {
          list.Colors.push_back(c);
          list.Counts.push_back(0);
        }
      }
      ++list.Counts[lastNumber];
    }
  }
  return list;
}

// Masks that keep only the top bits of each component can number the masked colours
// directly: the kept bits side by side make a key below 2^(kept bits).
bool KeepsTopBits(std::uint8_t mask) {
  return std::has_single_bit(static_cast<unsigned>(static_cast<std::uint8_t>(~mask)) + 1u);
}
int KeptBits(Masks m) {
  return std::popcount(m.Red) + std::popcount(m.Green) + std::popcount(m.Blue);
}

struct DirectKey {
  int RedShift, GreenShift, BlueShift;  // dropped bits of each component
  int RedPos, GreenPos;                 // position of the kept bits in the key
  int Bits;                             // kept bits in all
  explicit DirectKey(Masks m)
      : RedShift(8 - std::popcount(m.Red)),
        GreenShift(8 - std::popcount(m.Green)),
        BlueShift(8 - std::popcount(m.Blue)),
        RedPos(std::popcount(m.Green) + std::popcount(m.Blue)),
        GreenPos(std::popcount(m.Blue)),
        Bits(KeptBits(m)) {}
  std::uint32_t operator()(const std::uint8_t* p) const {
    return ((std::uint32_t{p[2]} >> RedShift) << RedPos) |
           ((std::uint32_t{p[1]} >> GreenShift) << GreenPos) | (std::uint32_t{p[0]} >> BlueShift);
  }
  std::uint32_t ColorOf(std::uint32_t key) const {
    const std::uint32_t b = (key & ((1u << GreenPos) - 1)) << BlueShift;
    const std::uint32_t g = ((key >> GreenPos) & ((1u << (RedPos - GreenPos)) - 1)) << GreenShift;
    const std::uint32_t r = (key >> RedPos) << RedShift;
    return Pack(r & 0xFF, g & 0xFF, b & 0xFF);
  }
};

// The count at masks of 16 kept bits or fewer, in a table indexed by key. The key of every
// pixel is kept (two bytes a pixel) so that the output pass need not compute it again.
struct DirectCount {
  DirectKey Key;
  std::span<const std::uint32_t> Keys;  // distinct keys, first met first
  const std::uint16_t* PixelKeys;       // one a pixel, scan order
  const std::uint8_t* FlatRows;         // one a row: 1 where most of it is runs of one key
  ColorList List;
};

// The direct key of a 32-bit pixel word 0xXXRRGGBB: each component's kept bits shifted
// straight to their place in the key and masked there, three shifts and masks in all.
struct WordKey {
  unsigned RedShift, GreenShift, BlueShift;    // right shifts of the word
  std::uint32_t RedMask, GreenMask, BlueMask;  // each component's kept bits in the key
  explicit WordKey(const DirectKey& key)
      : RedShift(unsigned(16 + key.RedShift - key.RedPos)),
        GreenShift(unsigned(8 + key.GreenShift - key.GreenPos)),
        BlueShift(unsigned(key.BlueShift)),
        RedMask(((1u << (8 - key.RedShift)) - 1) << key.RedPos),
        GreenMask(((1u << (8 - key.GreenShift)) - 1) << key.GreenPos),
        BlueMask((1u << (8 - key.BlueShift)) - 1) {}
  std::uint32_t operator()(std::uint32_t w) const {
    return ((w >> RedShift) & RedMask) | ((w >> GreenShift) & GreenMask) |
           ((w >> BlueShift) & BlueMask);
  }
};

// The direct keys of one row of 32-bit pixels, from pixel x on. A loop of its own, free of the
// counting's stores, so that many pixels are worked on at once.
void RowKeysFrom(const WordKey& key, const std::uint8_t* p, int x, int width, std::uint16_t* out) {
#ifdef __SSE2__
  // Eight pixels at a time; the shifts are the same for every pixel.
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
    const __m128i lo =
        keys4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * std::size_t(x))));
    const __m128i hi =
        keys4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * std::size_t(x) + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; x < width; ++x) {
    std::uint32_t w;
    std::memcpy(&w, p + 4 * std::size_t(x), 4);
    out[x] = static_cast<std::uint16_t>(key(w));
  }
}

void RowKeysPlain(const WordKey& key, const std::uint8_t* p, int width, std::uint16_t* out) {
  RowKeysFrom(key, p, 0, width, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Sixteen pixels at a time where the processor has AVX2.
[[gnu::target("avx2")]] void RowKeysAvx2(const WordKey& key,
                                         const std::uint8_t* p,
                                         int width,
                                         std::uint16_t* out) {
  const __m128i rs = _mm_cvtsi32_si128(int(key.RedShift)),
                gs = _mm_cvtsi32_si128(int(key.GreenShift)),
                bs = _mm_cvtsi32_si128(int(key.BlueShift));
  const __m256i rm = _mm256_set1_epi32(int(key.RedMask)),
                gm = _mm256_set1_epi32(int(key.GreenMask)),
                bm = _mm256_set1_epi32(int(key.BlueMask));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * std::size_t(x)));
    const __m256i w1 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * std::size_t(x) + 32));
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
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packed);
  }
  RowKeysFrom(key, p, x, width, out);
}

using RowKeysFunction = void (*)(const WordKey&, const std::uint8_t*, int, std::uint16_t*);

const RowKeysFunction RowKeys4 =
    PickKernel<RowKeysFunction>(TCpuFeature::Avx2, RowKeysAvx2, RowKeysPlain);
#else
constexpr auto RowKeys4 = RowKeysPlain;
#endif

// The direct keys of one row of pixels of the 24-bit layout.
void RowKeys3(const DirectKey& key, const std::uint8_t* p, int width, std::uint16_t* out) {
  for (int x = 0; x < width; ++x)
    out[x] = static_cast<std::uint16_t>(key(p + 3 * std::size_t(x)));
}

// The palette index of every key of a row, through the table of indices by key.
void MapKeys(const std::uint8_t* table, const std::uint16_t* keys, int width, std::uint8_t* q) {
  for (int x = 0; x < width; ++x)
    q[x] = table[keys[x]];
}

// The same for a row that is mostly runs of one key: eight keys equal to the last key before
// them take one store. Where runs are rarer, telling them apart mispredicts more than it saves.
void MapRunKeys(const std::uint8_t* table, const std::uint16_t* keys, int width, std::uint8_t* q) {
  int x = 0;
#ifdef __SSE2__
  if (width >= 8) {
    std::uint32_t last = keys[0];
    std::uint64_t lastIndexes = table[last] * 0x0101010101010101u;
    for (; x + 8 <= width; x += 8) {
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + x));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(k, _mm_set1_epi16(static_cast<short>(last)))) ==
          0xFFFF) {
        std::memcpy(q + x, &lastIndexes, 8);
        continue;
      }
      for (int i = x; i < x + 8; ++i)
        q[i] = table[keys[i]];
      last = keys[x + 7];
      lastIndexes = q[x + 7] * 0x0101010101010101u;
    }
  }
#endif
  for (; x < width; ++x)
    q[x] = table[keys[x]];
}

template <int Step>
DirectCount CountDirect(int width, int height, const PixelRows& source, Masks m) {
  PassBuffers& buffers = ThreadPassBuffers();
  DirectCount d{DirectKey(m), {}, nullptr, nullptr, {}};
  const std::size_t range = std::size_t{1} << d.Key.Bits;
  buffers.Table.assign(range, 0);
  buffers.PixelKeys.resize(std::size_t(width) * std::size_t(height));
  buffers.FlatRows.resize(std::size_t(height));
  // Room for every key and one more: each counted key is written at the end of the list,
  // and only a new one moves the end on. Branching on newness instead mispredicts at every
  // new colour, and a noisy picture meets tens of thousands.
  if (buffers.KeyOrder.size() < range + 1)
    buffers.KeyOrder.resize(range + 1);
  d.PixelKeys = buffers.PixelKeys.data();
  d.FlatRows = buffers.FlatRows.data();
  const DirectKey key = d.Key;
  std::uint32_t* counts = buffers.Table.data();
  std::uint32_t* order = buffers.KeyOrder.data();
  std::size_t distinct = 0;
  const auto count = [&](std::uint32_t k, std::uint32_t n) {
    const std::uint32_t old = counts[k];
    counts[k] = old + n;
    order[distinct] = k;
    distinct += old == 0;
  };
  std::uint16_t* out = buffers.PixelKeys.data();
  // Adding to one counter pixel after pixel would wait on the counter's own store at every
  // pixel of a flat area. So eight pixels whose keys all equal the last key counted only add
  // to a pending run; others are counted one by one after the run. The colour of a run was
  // met at the run's start: its counter is never 0 later unless the run began the picture.
  std::uint32_t runKey = 0;
  std::uint32_t run = 0;
  const auto countRun = [&] {
    if (run == 0)
      return;
    count(runKey, run);
    run = 0;
  };
  const WordKey wordKey(key);
  for (int y = 0; y < height; ++y, out += width) {
    if constexpr (Step == 4)
      RowKeys4(wordKey, source.Row(y), width, out);
    else
      RowKeys3(key, source.Row(y), width, out);
    if (y == 0 && width > 0)
      runKey = out[0];
    int x = 0;
    int runGroups = 0;
#ifdef __SSE2__
    for (; x + 8 <= width; x += 8) {
      const __m128i keys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
      const __m128i same = _mm_cmpeq_epi16(keys, _mm_set1_epi16(static_cast<short>(runKey)));
      if (_mm_movemask_epi8(same) == 0xFFFF) {
        run += 8;
        ++runGroups;
        continue;
      }
      countRun();
      for (int i = x; i < x + 8; ++i)
        count(out[i], 1);
      runKey = out[x + 7];
    }
#endif
    // Film frames have rows of long runs and rows of texture or noise, and few between.
    buffers.FlatRows[std::size_t(y)] = runGroups > 0 && 4 * runGroups >= 3 * (width / 8);
    if (x < width) {
      countRun();
      for (; x < width; ++x)
        count(out[x], 1);
      runKey = out[width - 1];
    }
  }
  countRun();
  d.Keys = std::span<const std::uint32_t>(order, distinct);
  d.List.Colors.reserve(d.Keys.size());
  d.List.Counts.reserve(d.Keys.size());
  for (const std::uint32_t k : d.Keys) {
    d.List.Colors.push_back(key.ColorOf(k));
    d.List.Counts.push_back(counts[k]);
  }
  return d;
}

void Fill(ColorCounts& counts, const ColorList& list) {
  counts.Clear();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::uint32_t c = list.Colors[i];
    const auto r = static_cast<std::uint8_t>(c >> 16);
    const auto g = static_cast<std::uint8_t>(c >> 8);
    const auto b = static_cast<std::uint8_t>(c);
    const std::uint16_t slot = FindSlot(counts, r, g, b);
    const auto n = static_cast<std::uint16_t>(counts.EntryCount++);
    counts.Entries[n] = ColorCount{b, g, r, 0, static_cast<std::int32_t>(list.Counts[i])};
    counts.Slots[slot] = n;
  }
}

const ColorCount& EntryOf(const ColorCounts& counts, std::uint32_t c) {
  const std::uint16_t slot =
      FindSlot(counts, static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
               static_cast<std::uint8_t>(c));
  return counts.Entries[counts.Slots[slot]];
}

// The key bits that coarser masks m, which keep top bits like the direct key's masks, clear
// in a direct key: a colour's key under m, in the direct key's numbering, is its direct key
// without them.
std::uint32_t DroppedKeyBits(const DirectKey& key, Masks m) {
  const int dropR = 8 - key.RedShift - std::popcount(m.Red);
  const int dropG = 8 - key.GreenShift - std::popcount(m.Green);
  const int dropB = 8 - key.BlueShift - std::popcount(m.Blue);
  return (((1u << dropR) - 1) << key.RedPos) | (((1u << dropG) - 1) << key.GreenPos) |
         ((1u << dropB) - 1);
}

// How many distinct values keys & kept takes, counted up to one past the histogram's
// capacity: beyond it a level fails whatever the exact count.
std::size_t DistinctKeys(std::span<const std::uint32_t> keys, std::uint32_t kept) {
  std::array<std::uint64_t, (1u << 16) / 64> seen{};
  std::size_t n = 0;
  // Without branches on whether a key is new: about every other one is, at random.
  for (const std::uint32_t k : keys) {
    const std::uint32_t c = k & kept;
    const std::uint64_t word = seen[c / 64];
    const std::uint64_t bit = std::uint64_t{1} << (c % 64);
    n += (word & bit) == 0;
    seen[c / 64] = word | bit;
    if (n > kMaxHistogramColors)
      break;
  }
  return n;
}

// The histogram at masks m from the direct count: one entry for each distinct direct key &
// kept, in first-met order, with the counts of its direct keys summed. Returns the entry
// number of every direct key, in the order of direct.Keys. The slots are not filled in:
// picking and the table of direct keys need only the entries.
const std::vector<std::uint16_t>& FillCoarse(ColorCounts& counts,
                                             const DirectCount& direct,
                                             Masks m,
                                             std::uint32_t kept) {
  PassBuffers& buffers = ThreadPassBuffers();
  std::vector<std::uint16_t>& entryOf = buffers.EntryOf;
  std::vector<std::uint16_t>& numbers = buffers.Numbers;
  entryOf.resize(direct.Keys.size());
  if (numbers.size() < std::size_t{1} << direct.Key.Bits)
    numbers.resize(std::size_t{1} << direct.Key.Bits, kEmptySlot);
  counts.RedMask = m.Red;
  counts.GreenMask = m.Green;
  counts.BlueMask = m.Blue;
  // Nothing below allocates, so the number table is free again before anything can throw.
  // Without branches on whether a key starts an entry: the next free entry is written
  // whatever, and only a new colour moves past it.
  std::array<std::uint32_t, kMaxHistogramColors + 1> first;  // key & kept of each entry
  std::array<std::uint32_t, kMaxHistogramColors + 1> sums;
  std::uint32_t used = 0;
  for (std::size_t i = 0; i < direct.Keys.size(); ++i) {
    const std::uint32_t c = direct.Keys[i] & kept;
    const std::uint16_t old = numbers[c];
    const bool added = old == kEmptySlot;
    const std::uint32_t n = added ? used : old;
    first[used] = c;
    sums[used] = 0;
    sums[n] += direct.List.Counts[i];
    numbers[c] = static_cast<std::uint16_t>(n);
    entryOf[i] = static_cast<std::uint16_t>(n);
    used += added;
  }
  counts.EntryCount = static_cast<std::int32_t>(used);
  for (std::uint32_t n = 0; n < used; ++n) {
    numbers[first[n]] = kEmptySlot;
    const std::uint32_t color = direct.Key.ColorOf(first[n]);
    counts.Entries[n] =
        ColorCount{static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8),
                   static_cast<std::uint8_t>(color >> 16), 0, static_cast<std::int32_t>(sums[n])};
  }
  return entryOf;
}

// Whether masks m, which keep one bit more than the direct key, leave at most 2049 colours.
// Stops at the 2050th colour, as a failing pass does.
template <int Step>
bool FitsOneBitFiner(int width,
                     int height,
                     const PixelRows& source,
                     const DirectCount& direct,
                     Masks m) {
  int channel = 0;  // the byte of a pixel that has the extra bit: blue, green, red
  int bit = 0;
  if (std::popcount(m.Red) > 8 - direct.Key.RedShift) {
    channel = 2;
    bit = direct.Key.RedShift - 1;
  } else if (std::popcount(m.Green) > 8 - direct.Key.GreenShift) {
    channel = 1;
    bit = direct.Key.GreenShift - 1;
  } else {
    bit = direct.Key.BlueShift - 1;
  }
  std::vector<std::uint64_t> seen((std::size_t{2} << direct.Key.Bits) / 64 + 1, 0);
  const std::uint16_t* keys = direct.PixelKeys;
  std::size_t colors = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = source.Row(y) + channel;
    for (int x = 0; x < width; ++x, p += Step) {
      const std::uint32_t k = (std::uint32_t{*keys++} << 1) | ((*p >> bit) & 1u);
      std::uint64_t& word = seen[k / 64];
      const std::uint64_t mask = std::uint64_t{1} << (k % 64);
      if ((word & mask) != 0)
        continue;
      word |= mask;
      if (++colors > kMaxHistogramColors)
        return false;
    }
  }
  return true;
}

// When the direct count fits the histogram, a finer pass may fit as well. Each direct key
// (a bucket) then splits into at most 2^8 colours of the caller's masks, told apart by the
// bits the direct key drops (the low part). One more pass counts these fine colours; the
// distinct count of every level between follows from them without reading the image again.
class FineCount {
 public:
  template <int Step>
  FineCount(int width,
            int height,
            const PixelRows& source,
            const DirectCount& direct,
            Masks finest,
            std::integral_constant<int, Step>)
      : fineR_(std::popcount(finest.Red)),
        fineG_(std::popcount(finest.Green)),
        fineB_(std::popcount(finest.Blue)),
        bitsR_(fineR_ - (8 - direct.Key.RedShift)),
        bitsG_(fineG_ - (8 - direct.Key.GreenShift)),
        bitsB_(fineB_ - (8 - direct.Key.BlueShift)),
        lowBits_(bitsR_ + bitsG_ + bitsB_),
        direct_(direct),
        bucket_(std::size_t{1} << direct.Key.Bits, 0) {
    for (std::size_t b = 0; b < direct.Keys.size(); ++b)
      bucket_[direct.Keys[b]] = static_cast<std::uint16_t>(b);
    counts_.assign(direct.Keys.size() << lowBits_, 0);
    const std::uint16_t* keys = direct.PixelKeys;
    std::uint32_t* counts = counts_.data();
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* p = source.Row(y);
      for (int x = 0; x < width; ++x, p += Step) {
        const std::uint32_t k = Key(*keys++, p);
        if (counts[k]++ == 0)
          keys_.push_back(k);
      }
    }
  }

  // The fine key of a pixel whose direct key is known.
  std::uint32_t Key(std::uint16_t directKey, const std::uint8_t* p) const {
    const std::uint32_t low =
        (((std::uint32_t{p[2]} >> (8 - fineR_)) & ((1u << bitsR_) - 1)) << (bitsG_ + bitsB_)) |
        (((std::uint32_t{p[1]} >> (8 - fineG_)) & ((1u << bitsG_) - 1)) << bitsB_) |
        ((std::uint32_t{p[0]} >> (8 - fineB_)) & ((1u << bitsB_) - 1));
    return (std::uint32_t{bucket_[directKey]} << lowBits_) | low;
  }

  // The fine key with the low bits that masks m (between the finest and the direct masks)
  // drop cleared: the key of its colour under m.
  std::uint32_t Coarse(std::uint32_t key, Masks m) const {
    const int dropR = fineR_ - std::popcount(m.Red);
    const int dropG = fineG_ - std::popcount(m.Green);
    const int dropB = fineB_ - std::popcount(m.Blue);
    const std::uint32_t clear = (((1u << dropR) - 1) << (bitsG_ + bitsB_)) |
                                (((1u << dropG) - 1) << bitsB_) | ((1u << dropB) - 1);
    return key & ~clear;
  }

  std::uint32_t ColorOf(std::uint32_t key) const {
    const std::uint32_t low = key & ((1u << lowBits_) - 1);
    const std::uint32_t r = (low >> (bitsG_ + bitsB_)) << (8 - fineR_);
    const std::uint32_t g = ((low >> bitsB_) & ((1u << bitsG_) - 1)) << (8 - fineG_);
    const std::uint32_t b = (low & ((1u << bitsB_) - 1)) << (8 - fineB_);
    return direct_.List.Colors[key >> lowBits_] | Pack(r, g, b);
  }

  // How many colours masks m leave.
  std::size_t Distinct(Masks m) const {
    std::vector<bool> seen(counts_.size());
    std::size_t n = 0;
    for (const std::uint32_t k : keys_) {
      const std::uint32_t c = Coarse(k, m);
      if (!seen[c]) {
        seen[c] = true;
        ++n;
      }
    }
    return n;
  }

  // The colours under m in first-met order; the fine keys are in that order already.
  ColorList List(Masks m) const {
    ColorList list;
    std::vector<std::int32_t> number(counts_.size(), -1);
    for (const std::uint32_t k : keys_) {
      const std::uint32_t c = Coarse(k, m);
      if (number[c] < 0) {
        number[c] = static_cast<std::int32_t>(list.size());
        list.Colors.push_back(ColorOf(c));
        list.Counts.push_back(counts_[k]);
      } else {
        list.Counts[std::size_t(number[c])] += counts_[k];
      }
    }
    return list;
  }

  const std::vector<std::uint32_t>& Keys() const { return keys_; }
  std::size_t KeyRange() const { return counts_.size(); }

 private:
  int fineR_, fineG_, fineB_;  // bits the finest masks keep
  int bitsR_, bitsG_, bitsB_;  // of those, the bits the direct key drops
  int lowBits_;
  const DirectCount& direct_;
  std::vector<std::uint16_t> bucket_;  // direct key -> bucket number
  std::vector<std::uint32_t> counts_;  // per fine key
  std::vector<std::uint32_t> keys_;    // fine keys in first-met order
};

}  // namespace

void ColorCounts::Clear() {
  EntryCount = 0;
  Slots.fill(kEmptySlot);
}

void ColorCounts::CoarsenMasks() {
  const Masks m = Coarsened({RedMask, GreenMask, BlueMask});
  RedMask = m.Red;
  GreenMask = m.Green;
  BlueMask = m.Blue;
}

namespace {

template <int Step>
bool CountRows(ColorCounts& counts, int width, int height, const PixelRows& source) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = source.Row(y);
    for (int x = 0; x < width; ++x, p += Step) {
      const std::uint8_t b = p[0] & counts.BlueMask;
      const std::uint8_t g = p[1] & counts.GreenMask;
      const std::uint8_t r = p[2] & counts.RedMask;
      const std::uint16_t slot = FindSlot(counts, r, g, b);
      const std::uint16_t e = counts.Slots[slot];
      if (e != kEmptySlot) {
        ++counts.Entries[e].Count;
        continue;
      }
      if (counts.EntryCount == kMaxHistogramColors)
        return false;
      const auto n = static_cast<std::uint16_t>(counts.EntryCount++);
      counts.Entries[n] = ColorCount{b, g, r, 0, 1};
      counts.Slots[slot] = n;
    }
  }
  return true;
}

template <int Step>
void MapRowsToPalette(const ColorCounts& counts,
                      int width,
                      int height,
                      const PixelRows& source,
                      std::uint8_t* dest) {
  const std::size_t dstStride = Stride8(width);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = source.Row(y);
    std::uint8_t* q = dest + dstStride * std::size_t(y);
    for (int x = 0; x < width; ++x, p += Step) {
      const std::uint8_t b = p[0] & counts.BlueMask;
      const std::uint8_t g = p[1] & counts.GreenMask;
      const std::uint8_t r = p[2] & counts.RedMask;
      const std::uint16_t slot = FindSlot(counts, r, g, b);
      q[x] = counts.Entries[counts.Slots[slot]].PaletteIndex;
    }
  }
}

PixelRows Rows24(const std::uint8_t* source, int width) {
  return PixelRows{source, static_cast<std::ptrdiff_t>(Stride24(width)), 3};
}

}  // namespace

bool CountColors(ColorCounts& counts, const TBitmapInfoHeader& header, const std::uint8_t* source) {
  return CountRows<3>(counts, header.biWidth, header.biHeight, Rows24(source, header.biWidth));
}

namespace {

// Gives every colour still counted the index of its nearest colour among the first wanted
// palette entries: the least squared distance, the lowest index among equal ones.
void FindNearestPlain(ColorCounts& counts, std::span<const TRGBQuad, 256> palette, int wanted) {
  const int n = counts.EntryCount;
  auto& entries = counts.Entries;
  // Candidates sorted by green let the search stop once the green difference alone exceeds
  // the best distance; equal distances still go to the lowest index, as a plain scan from
  // entry 0 would decide.
  struct Candidate {
    int Green, Blue, Red, Index;
  };
  std::vector<Candidate> byGreen;
  byGreen.reserve(std::size_t(wanted));
  for (int i = 0; i < wanted; ++i) {
    const TRGBQuad& q = palette[std::size_t(i)];
    byGreen.push_back({q.rgbGreen, q.rgbBlue, q.rgbRed, i});
  }
  std::sort(byGreen.begin(), byGreen.end(), [](const Candidate& a, const Candidate& b) {
    return a.Green != b.Green ? a.Green < b.Green : a.Index < b.Index;
  });
  const auto size = static_cast<std::ptrdiff_t>(byGreen.size());
  for (int k = 0; k < n; ++k) {
    ColorCount& e = entries[std::size_t(k)];
    if (e.Count == 0)
      continue;
    const int g = e.Green, b = e.Blue, r = e.Red;
    int best = 0x30000;
    int bestIndex = 0;
    auto consider = [&](const Candidate& c) {
      const int d =
          (c.Blue - b) * (c.Blue - b) + (c.Green - g) * (c.Green - g) + (c.Red - r) * (c.Red - r);
      if (d < best || (d == best && c.Index < bestIndex)) {
        best = d;
        bestIndex = c.Index;
      }
    };
    const std::ptrdiff_t start =
        std::lower_bound(byGreen.begin(), byGreen.end(), g,
                         [](const Candidate& c, int v) { return c.Green < v; }) -
        byGreen.begin();
    for (std::ptrdiff_t j = start; j < size; ++j) {
      const int dg = byGreen[std::size_t(j)].Green - g;
      if (dg * dg > best)
        break;
      consider(byGreen[std::size_t(j)]);
    }
    for (std::ptrdiff_t j = start - 1; j >= 0; --j) {
      const int dg = byGreen[std::size_t(j)].Green - g;
      if (dg * dg > best)
        break;
      consider(byGreen[std::size_t(j)]);
    }
    e.PaletteIndex = static_cast<std::uint8_t>(bestIndex);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The distance-and-index lanes of the eight candidates of chunk c.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Lanes(const std::int16_t* redGreen,
                                                                 const std::int16_t* blue,
                                                                 const std::int32_t* index,
                                                                 __m256i targetRedGreen,
                                                                 __m256i targetBlue,
                                                                 int c) {
  const __m256i rg = _mm256_sub_epi16(
      _mm256_load_si256(reinterpret_cast<const __m256i*>(redGreen + 16 * c)), targetRedGreen);
  const __m256i b = _mm256_sub_epi16(
      _mm256_load_si256(reinterpret_cast<const __m256i*>(blue + 16 * c)), targetBlue);
  const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(rg, rg), _mm256_madd_epi16(b, b));
  return _mm256_or_si256(_mm256_slli_epi32(d, 8),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(index + 8 * c)));
}

// The same by trying every candidate, eight at a time: on processors with AVX2 that is
// several times faster than the pruned search, which mispredicts its way through the green
// order. A candidate's distance goes to the upper bits of a lane and its index to the lowest
// eight, so the least lane is the least distance and, among equal ones, the lowest index.
[[gnu::noinline, gnu::target("avx2")]] void FindNearestAvx2(ColorCounts& counts,
                                                            std::span<const TRGBQuad, 256> palette,
                                                            int wanted) {
  if (wanted == 0) {
    FindNearestPlain(counts, palette, wanted);
    return;
  }
  // Red and green as one pair of 16-bit lanes, blue and 0 as another, so that one multiply-add
  // squares and sums each pair. Lanes past the last candidate hold a colour far off the cube,
  // which never wins.
  constexpr std::int16_t kFar = 1000;
  const int chunks = (wanted + 7) / 8;
  alignas(32) std::int16_t redGreen[512];
  alignas(32) std::int16_t blue[512];
  alignas(32) std::int32_t index[256];
  for (int j = 0; j < chunks * 8; ++j) {
    const bool real = j < wanted;
    const TRGBQuad& q = palette[std::size_t(real ? j : 0)];
    redGreen[2 * j] = real ? q.rgbRed : kFar;
    redGreen[2 * j + 1] = real ? q.rgbGreen : kFar;
    blue[2 * j] = real ? q.rgbBlue : kFar;
    blue[2 * j + 1] = 0;
    index[j] = j;
  }
  const int n = counts.EntryCount;
  for (int k = 0; k < n; ++k) {
    ColorCount& e = counts.Entries[std::size_t(k)];
    if (e.Count == 0)
      continue;
    const __m256i targetRedGreen = _mm256_set1_epi32(e.Red | e.Green << 16);
    const __m256i targetBlue = _mm256_set1_epi32(e.Blue);
    // Two minima side by side, so that one chunk need not wait for the one before.
    __m256i best0 = Lanes(redGreen, blue, index, targetRedGreen, targetBlue, 0);
    __m256i best1 = best0;
    int c = 1;
    for (; c + 2 <= chunks; c += 2) {
      best0 = _mm256_min_epi32(best0, Lanes(redGreen, blue, index, targetRedGreen, targetBlue, c));
      best1 =
          _mm256_min_epi32(best1, Lanes(redGreen, blue, index, targetRedGreen, targetBlue, c + 1));
    }
    if (c < chunks)
      best0 = _mm256_min_epi32(best0, Lanes(redGreen, blue, index, targetRedGreen, targetBlue, c));
    const __m256i m = _mm256_min_epi32(best0, best1);
    __m128i x = _mm_min_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    e.PaletteIndex = static_cast<std::uint8_t>(_mm_cvtsi128_si32(x));
  }
}

using FindNearestFunction = void (*)(ColorCounts&, std::span<const TRGBQuad, 256>, int);

const FindNearestFunction FindNearest =
    PickKernel<FindNearestFunction>(TCpuFeature::Avx2, FindNearestAvx2, FindNearestPlain);
#else
constexpr auto FindNearest = FindNearestPlain;
#endif

}  // namespace

void PickPopularColors(ColorCounts& counts, std::span<TRGBQuad, 256> palette, int wanted) {
  wanted = std::clamp(wanted, 0, 256);
  const int n = counts.EntryCount;
  const int chosen = std::min(wanted, n);
  auto& entries = counts.Entries;

  // Taking the largest count again and again, the first met among equal counts, is a sort by
  // count downwards and then by entry number. Both go into one integer key, the count's bits
  // flipped so that larger counts come first.
  std::vector<std::uint64_t> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::uint32_t downwards =
        ~(static_cast<std::uint32_t>(entries[std::size_t(i)].Count) ^ 0x80000000u);
    order[std::size_t(i)] = std::uint64_t{downwards} << 32 | std::uint32_t(i);
  }
  const auto last = order.begin() + chosen;
  std::nth_element(order.begin(), last, order.end());
  std::sort(order.begin(), last);
  for (int i = 0; i < chosen; ++i) {
    ColorCount& e = entries[static_cast<std::uint32_t>(order[std::size_t(i)])];
    e.PaletteIndex = static_cast<std::uint8_t>(i);
    e.Count = 0;
    palette[std::size_t(i)] = TRGBQuad{e.Blue, e.Green, e.Red, 0};
  }
  for (int i = chosen; i < 256; ++i)
    palette[std::size_t(i)] = TRGBQuad{128, 128, 128, 0};

  FindNearest(counts, palette, wanted);
}

void MapToPalette(const ColorCounts& counts,
                  const TBitmapInfoHeader& header,
                  const std::uint8_t* source,
                  std::uint8_t* dest) {
  MapRowsToPalette<3>(counts, header.biWidth, header.biHeight, Rows24(source, header.biWidth),
                      dest);
}

namespace {

template <int Step>
void Reduce(int width,
            int height,
            std::span<TRGBQuad, 256> palette,
            const PixelRows& source,
            std::uint8_t* dest,
            int wanted,
            std::uint8_t redMask,
            std::uint8_t greenMask,
            std::uint8_t blueMask) {
  const TrimPassBuffers trim;
  try {
    const std::size_t dstStride = Stride8(width);
    Masks masks{redMask, greenMask, blueMask};
    auto counts = std::make_unique<ColorCounts>();
    auto pick = [&](const ColorList& list, Masks m) {
      counts->RedMask = m.Red;
      counts->GreenMask = m.Green;
      counts->BlueMask = m.Blue;
      Fill(*counts, list);
      PickPopularColors(*counts, palette, wanted);
    };
    auto paletteIndex = [&](std::uint32_t color) {
      return EntryOf(*counts,
                     Masked(color, Masks{counts->RedMask, counts->GreenMask, counts->BlueMask}))
          .PaletteIndex;
    };

    // Counting again after every failed pass would read the image up to 14 times. A pass
    // fails exactly when its masks leave more than 2049 colours, and finer masks never leave
    // fewer; so the image is counted once or twice exactly and the coarsening is replayed on
    // the distinct colours, which also keep the order in which the image first shows them.
    if (!KeepsTopBits(redMask) || !KeepsTopBits(greenMask) || !KeepsTopBits(blueMask)) {
      // Such masks move their bits when shifted: every step starts from the exact colours.
      const ColorList exact = CountExact<Step>(width, height, source, Masks{255, 255, 255});
      ColorList list = Merge(exact, masks);
      while (list.size() > kMaxHistogramColors) {
        masks = Coarsened(masks);
        list = Merge(exact, masks);
      }
      pick(list, masks);
      MapRowsToPalette<Step>(*counts, width, height, source, dest);
      return;
    }

    // First at 16 bits, in a table indexed by the masked colour.
    Masks start = masks;
    std::vector<Masks> finer;  // the masks from the caller's down to start
    while (KeptBits(start) > 16) {
      finer.push_back(start);
      start = Coarsened(start);
    }
    DirectCount direct = CountDirect<Step>(width, height, source, start);

    // Finer masks that leave no more than 2049 colours come first. Most pictures that fit at
    // 16 bits do not at 17, which one more bit a component tells cheaply. Those that do often
    // fit at the caller's masks, which one plain count tells; the rest need all the bits.
    std::optional<FineCount> fine;
    std::optional<Masks> fineMasks;
    if (!finer.empty() && direct.List.size() <= kMaxHistogramColors &&
        FitsOneBitFiner<Step>(width, height, source, direct, finer.back())) {
      counts->RedMask = masks.Red;
      counts->GreenMask = masks.Green;
      counts->BlueMask = masks.Blue;
      counts->Clear();
      if (CountRows<Step>(*counts, width, height, source)) {
        PickPopularColors(*counts, palette, wanted);
        MapRowsToPalette<Step>(*counts, width, height, source, dest);
        return;
      }
      fine.emplace(width, height, source, direct, finer.front(),
                   std::integral_constant<int, Step>{});
      for (auto m = finer.rbegin(); m != finer.rend(); ++m) {
        if (fine->Distinct(*m) > kMaxHistogramColors)
          break;
        fineMasks = *m;
      }
    }
    if (fineMasks) {
      pick(fine->List(*fineMasks), *fineMasks);
      std::vector<std::uint8_t> lut(fine->KeyRange());
      for (const std::uint32_t k : fine->Keys())
        lut[k] = paletteIndex(fine->ColorOf(k));
      const std::uint16_t* keys = direct.PixelKeys;
      for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = source.Row(y);
        std::uint8_t* q = dest + dstStride * std::size_t(y);
        for (int x = 0; x < width; ++x, p += Step)
          q[x] = lut[fine->Key(*keys++, p)];
      }
      return;
    }

    // Start and coarser masks. Coarser masks still keep top bits, so a colour's key under
    // them is its start key with some low bits of each component cleared: the distinct count
    // of a level is a bit set over the start keys, and only the final level needs its list.
    // The start keys are in first-met order, which the coarser colours keep.
    masks = start;
    std::uint32_t dropped = 0;  // key bits the masks clear
    std::size_t colors = direct.Keys.size();
    while (colors > kMaxHistogramColors) {
      masks = Coarsened(masks);
      dropped = DroppedKeyBits(direct.Key, masks);
      colors = DistinctKeys(direct.Keys, ~dropped);
    }
    const std::vector<std::uint16_t>& entryOf = FillCoarse(*counts, direct, masks, ~dropped);
    PickPopularColors(*counts, palette, wanted);
    // Every direct key's palette index through its final colour; only the keys of the picture
    // are filled in, and only they are looked up.
    std::vector<std::uint8_t>& lut = ThreadPassBuffers().Lut;
    if (lut.size() < std::size_t{1} << direct.Key.Bits)
      lut.resize(std::size_t{1} << direct.Key.Bits);
    for (std::size_t i = 0; i < direct.Keys.size(); ++i)
      lut[direct.Keys[i]] = counts->Entries[entryOf[i]].PaletteIndex;
    const std::uint8_t* table = lut.data();
    const std::uint16_t* keys = direct.PixelKeys;
    for (int y = 0; y < height; ++y, keys += width) {
      std::uint8_t* q = dest + dstStride * std::size_t(y);
      if (direct.FlatRows[y] != 0)
        MapRunKeys(table, keys, width, q);
      else
        MapKeys(table, keys, width, q);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

}  // namespace

void PopularityReduce(const TBitmapInfoHeader& header,
                      std::span<TRGBQuad, 256> palette,
                      const std::uint8_t* source,
                      std::uint8_t* dest,
                      int wanted,
                      std::uint8_t redMask,
                      std::uint8_t greenMask,
                      std::uint8_t blueMask) {
  const int width = std::max(header.biWidth, 0);
  const int height = std::max(header.biHeight, 0);
  Reduce<3>(width, height, palette, Rows24(source, width), dest, wanted, redMask, greenMask,
            blueMask);
}

void PopularityReduce(int width,
                      int height,
                      std::span<TRGBQuad, 256> palette,
                      const PixelRows& source,
                      std::uint8_t* dest,
                      int wanted,
                      std::uint8_t redMask,
                      std::uint8_t greenMask,
                      std::uint8_t blueMask) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (source.Step == 4)
    Reduce<4>(width, height, palette, source, dest, wanted, redMask, greenMask, blueMask);
  else
    Reduce<3>(width, height, palette, source, dest, wanted, redMask, greenMask, blueMask);
}

}  // namespace kelvane
