// The nearest palette entry of a colour: the least squared RGB distance, the lowest index
// among equally near entries. Every mapping of colours onto a palette goes through here (the
// bitmap's conversions and copies into indexed pixels, the read-out with a palette, the
// popularity reduction's left-over colours, the run's palettes and dithers), so a colour
// takes the same entry whichever way it is mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "platform/Types.h"

namespace kelvane {

// A colour with the number of pixels that have it (or the mean colour of a cell of colours).
struct ColorPoint {
  std::int32_t Red, Green, Blue;
  std::uint64_t Count;
};

// Cells of 5 bits a component: a coarse view of many colours.
inline constexpr std::size_t kCoarseCells = std::size_t{1} << 15;
inline constexpr std::size_t CoarseCellOf(int red, int green, int blue) {
  return (static_cast<std::size_t>(red >> 3) << 10) | (static_cast<std::size_t>(green >> 3) << 5) |
         static_cast<std::size_t>(blue >> 3);
}

// Every entry in turn, a later one only when strictly nearer: for a single colour, and the
// reference the faster forms must match. 0 for an empty palette.
int NearestEntry(std::span<const RGBQuad> palette, int red, int green, int blue);

// The search for many colours. The colour cube is cut into 4 x 4 x 4 boxes; the first search
// in a box lists the entries that can be nearest to any colour in it, by their least distance
// to the box, so a search looks at a handful of entries.
class TNearestColor {
 public:
  // FindCached remembers recent colours in 2^cacheBits slots: many for a film's frames, few
  // for a one-off copy of a picture.
  static constexpr int kFilmCacheBits = 17;
  static constexpr int kSmallCacheBits = 12;

  explicit TNearestColor(std::span<const RGBQuad> palette, int cacheBits = kFilmCacheBits);
  // Searches another palette from now on, keeping the buffers.
  void SetPalette(std::span<const RGBQuad> palette);
  int Find(int red, int green, int blue) { return Find(red, green, blue, -1); }
  // The same, searching from a guess (an entry index, or -1): a good guess makes it quicker.
  int Find(int red, int green, int blue, int guess);
  // Find through a cache of recent exact colours (components 0..255).
  int FindCached(int red, int green, int blue, int guess = -1);
  // The same for a colour as a quad value (blue in the low byte, then green, then red).
  int FindCached(std::uint32_t quad) {
    return FindCached(static_cast<int>((quad >> 16) & 0xFF), static_cast<int>((quad >> 8) & 0xFF),
                      static_cast<int>(quad & 0xFF));
  }
  // Puts the colour in the cache ahead of its first use, searching from a guess.
  void Warm(int red, int green, int blue, int guess);
  // From now on FindCached remembers every colour it met (a table of 16 MB at most, in
  // memory only as far as used), for a palette searched over a whole run. Needs fewer than
  // 256 entries.
  void KeepEveryColour();
  // The same, sharing other's table (which keeps every colour, of the same palette): searches
  // of the palette on several threads, each with its own TNearestColor, then find every colour
  // once between them. Each entry is written whole, and only ever with the one answer, so
  // threads may read and fill it at once.
  void ShareEveryColour(const TNearestColor& other);
  // Guesses for colours met first in FindCached: the entry of the coarse point in the colour's
  // coarse cell (CoarseCellOf), with the entry each went to.
  void SetGuesses(const std::vector<ColorPoint>& coarse, const std::vector<int>& entries);

 private:
  struct Entry {
    std::int32_t Red, Green, Blue, Index, Least;
  };
  void ListBox(int box);

  int cacheBits_;
  std::vector<Entry> palette_;
  std::vector<std::int32_t> boxStart_;  // per box: first candidate, or -1 before its first use
  std::vector<std::int32_t> boxEnd_;
  std::vector<Entry> candidates_;
  std::vector<std::uint32_t> cacheKeys_;
  std::vector<std::uint8_t> cacheValues_;
  std::vector<std::uint8_t> guesses_;    // by coarse cell, when set
  std::shared_ptr<std::uint8_t> every_;  // by 0xRRGGBB: entry + 1, or 0 unknown
};

}  // namespace kelvane
