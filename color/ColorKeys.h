// Masked colours as small integer keys, and the kernels of the popularity reduction that work on
// whole rows of them: the direct key of every pixel, the count of the keys in first-met order,
// and the palette index of every key.
//
// Each kernel has a plain form, one pixel at a time, which is the reference: every fast form
// must give exactly its results (the tests run both on the same rows).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "color/PopularityReduce.h"

namespace kelvane {

struct Masks {
  std::uint8_t Red, Green, Blue;
  friend bool operator==(const Masks&, const Masks&) = default;
};

// The masks after one failed counting pass (see ColorCounts::CoarsenMasks).
Masks Coarsened(Masks m);

// A masked colour packed as 0x00RRGGBB, which is also a 32-bit pixel word without its fourth byte.
constexpr std::uint32_t Pack(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (r << 16) | (g << 8) | b;
}
constexpr std::uint32_t Pack(Masks m) {
  return Pack(m.Red, m.Green, m.Blue);
}

// Masks that keep only the top bits of each component can number the masked colours directly:
// the kept bits side by side make a key below 2^(kept bits).
bool KeepsTopBits(std::uint8_t mask);
int KeptBits(Masks m);

// The key of a colour under masks that keep top bits: the kept bits of red, green and blue side
// by side, blue lowest.
struct DirectKey {
  int RedShift, GreenShift, BlueShift;  // dropped bits of each component
  int RedPos, GreenPos;                 // position of the kept bits in the key
  int Bits;                             // kept bits in all
  explicit DirectKey(Masks m);
  std::uint32_t operator()(const std::uint8_t* p) const {
    return ((std::uint32_t{p[2]} >> RedShift) << RedPos) |
           ((std::uint32_t{p[1]} >> GreenShift) << GreenPos) | (std::uint32_t{p[0]} >> BlueShift);
  }
  // The masked colour of a key, packed.
  std::uint32_t ColorOf(std::uint32_t key) const;
  // The key bits that coarser masks m, which keep top bits as well, clear: a colour's key under
  // m, in this key's numbering, is its key without them.
  std::uint32_t DroppedBits(Masks m) const;
};

// Some bits of each component of a 32-bit pixel word 0xXXRRGGBB, shifted straight to their place
// in a key and masked there: three shifts and masks in all.
struct WordKey {
  unsigned RedShift, GreenShift, BlueShift;    // right shifts of the word
  std::uint32_t RedMask, GreenMask, BlueMask;  // each component's bits in the key
  std::uint32_t operator()(std::uint32_t w) const {
    return ((w >> RedShift) & RedMask) | ((w >> GreenShift) & GreenMask) |
           ((w >> BlueShift) & BlueMask);
  }
};

// The word key that gives a pixel word's direct key.
WordKey DirectWordKey(const DirectKey& key);

// The direct keys of one row of 32-bit pixels. Keys take at most 16 bits.
using RowKeysFunction = void (*)(const WordKey& key,
                                 const std::uint8_t* pixels,
                                 int width,
                                 std::uint16_t* keys);
void RowKeysPlain(const WordKey& key, const std::uint8_t* pixels, int width, std::uint16_t* keys);
// Needs AVX2 (call only where CpuHas(CpuFeature::Avx2)); SSE2 for the rest of the row.
void RowKeysAvx2(const WordKey& key, const std::uint8_t* pixels, int width, std::uint16_t* keys);
// Eight pixels at a time where the processor has SSE2.
void RowKeysSse2(const WordKey& key, const std::uint8_t* pixels, int width, std::uint16_t* keys);
extern const RowKeysFunction RowKeys;

// The running count of keys over the rows of a picture: a counter per key, and the keys in the
// order first met. A fast form may hold the last keys back as a pending run; EndTally counts it.
struct KeyTally {
  std::uint32_t* Counts = nullptr;  // by key; zero at the start
  std::uint32_t* Order = nullptr;   // room for every key and one more
  std::size_t Distinct = 0;
  std::uint32_t RunKey = 0;  // the key of the pixel before the next one
  std::uint32_t Run = 0;     // pixels of RunKey not counted yet
  bool Started = false;

  void Add(std::uint32_t key, std::uint32_t n) {
    // Without branches on whether the key is new: it is written at the end of the list
    // whatever, and only a new one moves the end on. Branching instead mispredicts at every new
    // colour, and a noisy picture meets tens of thousands.
    const std::uint32_t old = Counts[key];
    Counts[key] = old + n;
    Order[Distinct] = key;
    Distinct += old == 0;
  }
  void AddRun() {
    if (Run == 0)
      return;
    Add(RunKey, Run);
    Run = 0;
  }
};

// Counts one row of keys; returns how many of its groups of eight (from the row's start) equal
// the key before them, which tells rows of long runs from rows of texture.
int TallyRowPlain(KeyTally& tally, const std::uint16_t* keys, int width);
int TallyRow(KeyTally& tally, const std::uint16_t* keys, int width);
int TallyRowPlain(KeyTally& tally, const std::uint32_t* keys, int width);
int TallyRow(KeyTally& tally, const std::uint32_t* keys, int width);
// Counts a row that comes times times in a row, leaving the counts, the keys' order and the run
// groups (of each of the rows) that as many calls of TallyRowPlain leave. The key before the
// row must be its own last key, as it is when the row repeats the one above it: then every one
// of the rows is counted in the same surroundings and adds the same.
int TallyRow(KeyTally& tally, const std::uint16_t* keys, int width, std::uint32_t times);
int TallyRow(KeyTally& tally, const std::uint32_t* keys, int width, std::uint32_t times);
void EndTally(KeyTally& tally);

// Whether a row with this many run groups is mostly runs of one key. Film frames have rows of
// long runs and rows of texture or noise, and few between.
constexpr bool IsFlatRow(int runGroups, int width) {
  return runGroups > 0 && 4 * runGroups >= 3 * (width / 8);
}

// The palette index of every key of a row, through the table of indices by key.
void MapKeys(const std::uint8_t* table, const std::uint16_t* keys, int width, std::uint8_t* out);
// The same for a row that is mostly runs of one key: eight keys equal to the last key before
// them take one store. Where runs are rarer, telling them apart mispredicts more than it saves.
void MapRunKeys(const std::uint8_t* table, const std::uint16_t* keys, int width, std::uint8_t* out);

// Buffers of the direct count, kept by the calling thread from one call to the next.
struct DirectCountBuffers {
  std::vector<std::uint32_t> Counts;   // by key
  std::vector<std::uint32_t> Order;    // distinct keys, first met first
  std::vector<std::uint16_t> RowKeys;  // the keys of one row
  std::vector<std::uint8_t> FlatRows;  // one a row
  std::vector<std::uint8_t> SameRows;  // one a row
};

// The count of a picture's colours at masks of 16 kept bits or fewer, in a table indexed by
// key. The pixels' keys are not kept: each later pass works out a row's keys again from the
// pixels it reads anyway (the direct mapping through KeysOfRow, the fine count within each
// fine key). Kept, they would take two bytes a pixel for as
// long as a thread keeps its buffers (4 MB a thread at 1080p), and storing and reading them
// again costs about as much as working them out.
//
// Flat pictures (colour bars, cartoons, blank screens) have many rows whose bytes are those of
// the row above. Such a row adds to every count what the row above added, no new key, and the
// same palette indices: it is told by one comparison and counted with the row above it, and
// its keys are not worked out. Later passes count the row above again for it and copy that
// row's indices.
struct DirectCount {
  DirectKey Key;
  std::span<const std::uint32_t> Keys;  // distinct keys, first met first
  const std::uint32_t* Counts;          // pixels of each key, by key
  const std::uint8_t* FlatRows;         // one a row: 1 where most of it is runs of one key
  const std::uint8_t* SameRows;         // one a row: 1 where its bytes are those of the row above
  PixelRows Source;
  int Width;
  std::uint16_t* RowScratch;  // room for a row's keys

  // The keys of row y of the source, in RowScratch: good until the next call.
  const std::uint16_t* KeysOfRow(int y) const;
};

// Asks for the bytes of the row a pass reads next while it works on this one. A frame is far
// larger than the caches and each pass reads it again; a capture's rows come bottom row first,
// each below the one before in memory, and the processor's own prefetching does not carry over
// from one row to the next. Asking ahead took 3 to 5 % off the CPU time of a run on 720p and
// 1080p films.
inline void PrefetchRow(const std::uint8_t* row, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += 64)
    __builtin_prefetch(row + i);
}

// How many rows after row y repeat it (see DirectCount).
inline int RepeatsAfter(const std::uint8_t* sameRows, int y, int height) {
  int n = 0;
  while (y + 1 + n < height && sameRows[y + 1 + n] != 0)
    ++n;
  return n;
}

// Counts width x height pixels of source with masks m (at most 16 kept bits, top bits only)
// into buffers, which the result points into.
DirectCount CountDirect(int width,
                        int height,
                        const PixelRows& source,
                        Masks m,
                        DirectCountBuffers& buffers);

// How many distinct values keys & kept takes, counted up to one past the histogram's capacity:
// beyond it a level fails whatever the exact count. seen must hold a bit for every value and
// be all zero; it is all zero again afterwards.
std::size_t DistinctKeys(std::span<const std::uint32_t> keys,
                         std::uint32_t kept,
                         std::span<std::uint64_t> seen);

// The histogram's entries from a picture's distinct keys, first met first: one entry for each
// distinct key & kept, in the order its first key comes, with the pixels of all its keys
// (countOfKey, by key) and the colour colorOf(key & kept). numbers, indexed by key & kept, must
// hold kEmptySlot everywhere and does again afterwards; entryOf gets each key's entry number.
template <class ColorOf>
void FillEntriesFromKeys(ColorCounts& counts,
                         std::span<const std::uint32_t> keys,
                         const std::uint32_t* countOfKey,
                         std::uint32_t kept,
                         std::uint16_t* numbers,
                         std::uint16_t* entryOf,
                         ColorOf colorOf) {
  // Nothing below allocates, so the number table is free again before anything can throw.
  // Without branches on whether a key starts an entry: the next free entry is written
  // whatever, and only a new colour moves past it.
  std::array<std::uint32_t, kMaxHistogramColors + 1> first;  // key & kept of each entry
  std::array<std::uint32_t, kMaxHistogramColors + 1> sums;
  std::uint32_t used = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint32_t c = keys[i] & kept;
    const std::uint16_t old = numbers[c];
    const bool added = old == kEmptySlot;
    const std::uint32_t n = added ? used : old;
    first[used] = c;
    sums[used] = 0;
    sums[n] += countOfKey[keys[i]];
    numbers[c] = static_cast<std::uint16_t>(n);
    entryOf[i] = static_cast<std::uint16_t>(n);
    used += added;
  }
  counts.EntryCount = static_cast<std::int32_t>(used);
  for (std::uint32_t n = 0; n < used; ++n) {
    numbers[first[n]] = kEmptySlot;
    const std::uint32_t color = colorOf(first[n]);
    counts.Entries[n] =
        ColorCount{static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8),
                   static_cast<std::uint8_t>(color >> 16), 0, static_cast<std::int32_t>(sums[n])};
  }
}

}  // namespace kelvane
