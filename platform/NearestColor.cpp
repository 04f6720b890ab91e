/*
 * Maps RGB colours to palette indices, by a plain scan or by a search that skips entries too far
 * away. SetPalette loads the entries and empties the box lists; Find has ListBox fill a box's list
 * on first use, then walks it. FindCached puts a table of all colours, or else a hashed cache, in
 * front of Find. Searching changes the object's own vectors, so threads need an object each; only
 * the table is accessed atomically.
 */
#include "platform/NearestColor.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace kelvane {

namespace {

// The search's boxes: 2^kBoxBits a side.
constexpr int kBoxBits = 2;
// Boxes are 64 values wide, so component 200 falls in the last of four (200 >> 6 = 3).
constexpr int kBoxShift = 8 - kBoxBits;
constexpr std::size_t kBoxes = std::size_t{1} << (3 * kBoxBits);

// Packed colours leave the top byte zero, so none can equal this mark of an empty slot.
constexpr std::uint32_t kNoColour = 0xFFFFFFFFu;

std::uint32_t Pack(int r, int g, int b) {
  return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
         static_cast<std::uint32_t>(b);
}

int Squared(int v) {
  return v * v;
}

}  // namespace

int NearestEntry(std::span<const RGBQuad> palette, int red, int green, int blue) {
  int best = 0;
  int bestDistance = INT_MAX;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const RGBQuad& e = palette[i];
    const int d = Squared(e.rgbRed - red) + Squared(e.rgbGreen - green) + Squared(e.rgbBlue - blue);
    if (d < bestDistance) {
      bestDistance = d;
      // An exact match ends the scan: later entries could only tie, and ties go to the lower
      // index.
      best = static_cast<int>(i);
      if (d == 0)
        break;
    }
  }
  return best;
}

TNearestColor::TNearestColor(std::span<const RGBQuad> palette, int cacheBits)
    : cacheBits_(cacheBits) {
  SetPalette(palette);
}

void TNearestColor::SetPalette(std::span<const RGBQuad> palette) {
  boxStart_.assign(kBoxes, -1);
  boxEnd_.assign(kBoxes, -1);
  candidates_.clear();
  palette_.clear();
  palette_.reserve(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette_.push_back({palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue,
                        static_cast<std::int32_t>(i), 0});
  }
  // Clearing the keys is enough: a cached value is read only when its key matches.
  std::fill(cacheKeys_.begin(), cacheKeys_.end(), kNoColour);
  guesses_.clear();
}

void TNearestColor::ListBox(int box) {
  constexpr int kSide = 1 << kBoxShift;
  constexpr int kMask = (1 << kBoxBits) - 1;
  // Undoes the box number built in Find: box 27 is 1, 2, 3, so its lowest corner is (64, 128,
  // 192).
  const int lo[3] = {(box >> (2 * kBoxBits)) * kSide, ((box >> kBoxBits) & kMask) * kSide,
                     (box & kMask) * kSide};
  // Distance along one axis to the nearest value in the box, 0 inside: for l = 64, c = 50 gives 14
  // and c = 130 gives 3.
  const auto least = [](int c, int l) {
    return c < l ? l - c : c > l + kSide - 1 ? c - l - kSide + 1 : 0;
  };
  const auto most = [](int c, int l) {
    return std::max(std::abs(c - l), std::abs(c - l - kSide + 1));
  };
  // No colour in the box is further than `bound` from its best entry; an entry whose least
  // distance to the box is beyond that is never nearest.
  int bound = INT_MAX;
  for (const Entry& e : palette_) {
    bound = std::min(bound, Squared(most(e.Red, lo[0])) + Squared(most(e.Green, lo[1])) +
                                Squared(most(e.Blue, lo[2])));
  }
  const auto first = static_cast<std::int32_t>(candidates_.size());
  for (Entry e : palette_) {
    e.Least = Squared(least(e.Red, lo[0])) + Squared(least(e.Green, lo[1])) +
              Squared(least(e.Blue, lo[2]));
    // Equality stays in, since such an entry may tie and win by its lower index.
    if (e.Least <= bound)
      candidates_.push_back(e);
  }
  // Only the newly added tail is sorted; the ranges of boxes listed earlier stay as they are.
  std::sort(candidates_.begin() + first, candidates_.end(), [](const Entry& a, const Entry& b) {
    return a.Least != b.Least ? a.Least < b.Least : a.Index < b.Index;
  });
  boxStart_[static_cast<std::size_t>(box)] = first;
  boxEnd_[static_cast<std::size_t>(box)] = static_cast<std::int32_t>(candidates_.size());
}

int TNearestColor::Find(int red, int green, int blue, int guess) {
  if (palette_.empty())
    return 0;
  const int box = ((red >> kBoxShift) << (2 * kBoxBits)) | ((green >> kBoxShift) << kBoxBits) |
                  (blue >> kBoxShift);
  if (boxStart_[static_cast<std::size_t>(box)] < 0)
    ListBox(box);
  int best = INT_MAX;
  int bestIndex = 0;
  // A guess only lowers the starting distance, so a poor one costs time but not correctness. It
  // must be a valid index.
  if (guess >= 0) {
    const Entry& g = palette_[static_cast<std::size_t>(guess)];
    best = Squared(g.Red - red) + Squared(g.Green - green) + Squared(g.Blue - blue);
    bestIndex = guess;
  }
  // Taken after ListBox, which may move candidates_ as it grows.
  const Entry* e = candidates_.data() + boxStart_[static_cast<std::size_t>(box)];
  const Entry* end = candidates_.data() + boxEnd_[static_cast<std::size_t>(box)];
  // Candidates come by their least distance to the box; once that is beyond the best
  // distance found, no later one can be nearer (or tie).
  for (; e != end && e->Least <= best; ++e) {
    const int d = Squared(e->Red - red) + Squared(e->Green - green) + Squared(e->Blue - blue);
    // Candidates are not in index order and the guess may have a high index, so ties are settled
    // here.
    if (d < best || (d == best && e->Index < bestIndex)) {
      best = d;
      bestIndex = e->Index;
    }
  }
  return bestIndex;
}

void TNearestColor::SetGuesses(const std::vector<ColorPoint>& coarse,
                               const std::vector<int>& entries) {
  guesses_.assign(kCoarseCells, 0);
  for (std::size_t i = 0; i < coarse.size() && i < entries.size(); ++i) {
    const auto& p = coarse[i];
    // The last point in a cell wins; cells without one keep guess 0.
    guesses_[CoarseCellOf(p.Red, p.Green, p.Blue)] = static_cast<std::uint8_t>(entries[i]);
  }
}

void TNearestColor::Warm(int red, int green, int blue, int guess) {
  (void)FindCached(red, green, blue, guess);
}

void TNearestColor::KeepEveryColour() {
  // Zeroed pages cost nothing until a colour in them is met.
  if (!every_ && palette_.size() < 256) {
    auto* table = static_cast<std::uint8_t*>(std::calloc(std::size_t{1} << 24, 1));
    if (table)
      every_ = std::shared_ptr<std::uint8_t>(table, [](std::uint8_t* p) { std::free(p); });
  }
}

void TNearestColor::ShareEveryColour(const TNearestColor& other) {
  every_ = other.every_;
}

int TNearestColor::FindCached(int red, int green, int blue, int guess) {
  const std::uint32_t key = Pack(red, green, blue);
  if (every_) {
    // Relaxed order is enough: each byte stands alone, and threads that miss together store the
    // same answer.
    const std::atomic_ref<std::uint8_t> known(every_.get()[key]);
    std::uint8_t entry = known.load(std::memory_order_relaxed);
    if (entry == 0) {
      entry = static_cast<std::uint8_t>(Find(red, green, blue, guess) + 1);
      known.store(entry, std::memory_order_relaxed);
    }
    return entry - 1;
  }
  if (cacheKeys_.empty()) {
    cacheKeys_.assign(std::size_t{1} << cacheBits_, kNoColour);
    cacheValues_.assign(std::size_t{1} << cacheBits_, 0);
  }
  // The product wraps at 32 bits and its top cacheBits_ bits pick the slot; colliding colours
  // overwrite each other.
  const std::uint32_t slot = (key * 2654435761u) >> (32 - cacheBits_);
  if (cacheKeys_[slot] == key)
    return cacheValues_[slot];
  // A guess from the caller goes before the coarse one.
  if (guess < 0 && !guesses_.empty())
    guess = guesses_[CoarseCellOf(red, green, blue)];
  const int index = Find(red, green, blue, guess);
  cacheKeys_[slot] = key;
  cacheValues_[slot] = static_cast<std::uint8_t>(index);
  return index;
}

}  // namespace kelvane
