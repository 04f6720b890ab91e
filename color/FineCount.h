// The count of a picture's colours at masks finer than the direct key's, for a picture whose
// direct count fits the histogram. Each direct key (a bucket) then splits into at most 2^8
// colours of the finest masks, told apart by the bits the direct key drops (the low part): the
// fine key of a colour is its bucket's number above its low part. One pass counts the fine
// colours; the distinct count of every level between follows from them without reading the
// picture again, and one more pass writes the palette indices.
//
// The row kernels have a plain form, one pixel at a time, which is the reference: the fast forms
// must give exactly its results. Rows of long runs and rows of texture go different ways,
// chosen by the direct count's flat rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "color/ColorKeys.h"

namespace kelvane {

// The fine key of a pixel word. Its direct key is worked out again from the word, beside the
// low part, rather than read from a buffer of the direct count's: that would take two bytes a
// pixel, and one more load a pixel.
struct FineKey {
  WordKey Direct{};                       // the direct key of a pixel word
  const std::uint32_t* Bucket = nullptr;  // bucket number by direct key, shifted above the low part
  int LowBits = 0;
  WordKey Low{};                // the low part of a pixel word
  std::uint32_t ColorMask = 0;  // the finest masks, packed: pixel words equal under it have one key
  std::uint32_t operator()(std::uint32_t word) const { return Bucket[Direct(word)] | Low(word); }
};

// The fine key of masks finest (keeping top bits, finer than direct's) through a table of
// bucket numbers, shifted, by direct key.
FineKey MakeFineKey(const DirectKey& direct, Masks finest, const std::uint32_t* bucket);

// One row of a picture as the fine count reads it: Width pixels, Step (3 or 4) bytes apart.
struct RowView {
  const std::uint8_t* Pixels = nullptr;
  int Step = 4;
  int Width = 0;
  // The rest of the row from pixel x on.
  RowView From(int x) const {
    return {Pixels + std::size_t(Step) * std::size_t(x), Step, Width - x};
  }
};

// The fine keys of one row.
using FineKeysFunction = void (*)(const FineKey& key, const RowView& row, std::uint32_t* out);
void FineKeysPlain(const FineKey& key, const RowView& row, std::uint32_t* out);
// Eight 32-bit pixels at a time (24-bit rows go the plain way). Needs AVX2 (call only where
// CpuHas(CpuFeature::Avx2)).
void FineKeysAvx2(const FineKey& key, const RowView& row, std::uint32_t* out);
extern const FineKeysFunction FineKeys;

// Writes the palette index of every fine key of a row through the table of indices by fine key.
using MapFineKeysFunction = void (*)(const std::uint8_t* table,
                                     const std::uint32_t* keys,
                                     int width,
                                     std::uint8_t* out);
void MapFineKeysPlain(const std::uint8_t* table,
                      const std::uint32_t* keys,
                      int width,
                      std::uint8_t* out);
// Needs AVX2 (call only where CpuHas(CpuFeature::Avx2)); the table must have three bytes more
// than the fine keys.
void MapFineKeysAvx2(const std::uint8_t* table,
                     const std::uint32_t* keys,
                     int width,
                     std::uint8_t* out);
extern const MapFineKeysFunction MapFineKeys;

// The running count of fine keys, as TallyRow keeps it, and the masked pixel word of RunKey.
struct FineTally : KeyTally {
  FineKey Key;
  std::uint32_t RunWord = 0;
};

// Counts one row of pixels, one fine key after another: the reference. Returns the row's run
// groups, as TallyRow.
int TallyFineRowPlain(FineTally& tally, const RowView& row);
// The same, the row's fine keys worked out into scratch (width of them) first, several at a
// time, and then counted by TallyRow.
//
// Both fast forms count a row that comes times times in a row as TallyRow does (as many calls
// of the plain form would; the pixel before the row must be its own last pixel, as it is when
// the row repeats the one above it).
int TallyFineRow(FineTally& tally,
                 const RowView& row,
                 std::uint32_t* scratch,
                 std::uint32_t times = 1);
// The same for a row of long runs: eight pixels equal to the pixel before them, masked, only
// add to the pending run, without their fine keys worked out.
int TallyRunRow(FineTally& tally, const RowView& row, std::uint32_t times = 1);

// Writes the palette index of every pixel of a row through the table of indices by fine key,
// one pixel after another: the reference. Each pixel is read before its index is written, so
// out may be the row's own memory as long as it does not run ahead of the pixels.
void MapFineRowPlain(const FineKey& key,
                     const std::uint8_t* table,
                     const RowView& row,
                     std::uint8_t* out);
// The same, the row's fine keys worked out into scratch first, several at a time; out may be
// the row's own memory.
void MapFineRow(const FineKey& key,
                const std::uint8_t* table,
                const RowView& row,
                std::uint8_t* out,
                std::uint32_t* scratch);
// The same for a row of long runs: eight pixels equal to the pixel before them, masked, take
// one store. out may be the row's own memory, as for the plain form.
void MapRunRow(const FineKey& key,
               const std::uint8_t* table,
               const RowView& row,
               std::uint8_t* out);

// Buffers of the fine count, kept by the calling thread from one call to the next. Counts and
// Numbers are all zero and all kEmptySlot between calls.
struct FineCountBuffers {
  std::vector<std::uint32_t> Bucket;   // by direct key
  std::vector<std::uint32_t> Counts;   // by fine key
  std::vector<std::uint32_t> Order;    // fine keys, first met first
  std::vector<std::uint64_t> Seen;     // a bit by fine key
  std::vector<std::uint16_t> Numbers;  // entry number by fine key under some masks
  std::vector<std::uint16_t> EntryOf;  // entry number of each fine key
  std::vector<std::uint8_t> Table;     // palette index by fine key
  std::vector<std::uint32_t> RowKeys;  // fine keys of one row
};

class FineCount {
 public:
  // Counts the pixels of source at masks finest (the caller's, keeping top bits, finer than the
  // direct key's) through direct, which must fit the histogram. Stops as soon as masks
  // coarsest, between the two, leave more than 2049 colours: Complete() then says false.
  FineCount(int width,
            int height,
            const PixelRows& source,
            const DirectCount& direct,
            Masks finest,
            Masks coarsest,
            FineCountBuffers& buffers);
  ~FineCount();
  FineCount(const FineCount&) = delete;
  FineCount& operator=(const FineCount&) = delete;

  bool Complete() const { return complete_; }

  // How many colours masks m (between coarsest and finest) leave, counted up to 2050.
  std::size_t Distinct(Masks m);

  // Fills the entries of counts with the colours under m, first met first, and their pixel
  // counts; sets the masks. The slots are not filled in: picking and mapping need only the
  // entries.
  void FillEntries(ColorCounts& counts, Masks m);

  // Writes every pixel's palette index, that of its colour's entry in counts after FillEntries
  // and PickPopularColors. dest receives height rows of Stride8(width) bytes in scan order; for
  // the 24-bit layout it may be the source's memory.
  void MapToPalette(const ColorCounts& counts, std::uint8_t* dest);

 private:
  std::uint32_t Coarse(std::uint32_t key, Masks m) const;
  std::uint32_t ColorOf(std::uint32_t key) const;
  std::span<const std::uint32_t> Keys() const { return {buffers_.Order.data(), distinct_}; }

  int width_, height_;
  const PixelRows& source_;
  const DirectCount& direct_;
  FineCountBuffers& buffers_;
  int fineR_, fineG_, fineB_;  // bits the finest masks keep
  int bitsR_, bitsG_, bitsB_;  // of those, the bits the direct key drops
  FineKey key_;
  std::size_t distinct_ = 0;
  bool complete_ = false;
};

}  // namespace kelvane
