#include "color/PopularityReduce.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "color/ColorKeys.h"
#include "color/FineCount.h"
#include "color/PopularityNearest.h"
#include "platform/Exceptions.h"
#include "platform/ThreadScratch.h"

namespace kelvane {

namespace {

// Probes from the colour's hash upwards to its slot: the one naming its entry, or the empty one
// where it would go.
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

template <int Step>
bool CountRows(ColorCounts& counts, int width, int height, const PixelRows& source) {
  // A pixel of the colour before it needs no search for its entry.
  std::uint32_t last = 0xFFFFFFFF;
  std::uint16_t lastEntry = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = source.Row(y);
    for (int x = 0; x < width; ++x, p += Step) {
      const std::uint8_t b = p[0] & counts.BlueMask;
      const std::uint8_t g = p[1] & counts.GreenMask;
      const std::uint8_t r = p[2] & counts.RedMask;
      const std::uint32_t c = Pack(r, g, b);
      if (c == last) {
        ++counts.Entries[lastEntry].Count;
        continue;
      }
      const std::uint16_t slot = FindSlot(counts, r, g, b);
      const std::uint16_t e = counts.Slots[slot];
      if (e != kEmptySlot) {
        ++counts.Entries[e].Count;
        last = c;
        lastEntry = e;
        continue;
      }
      if (counts.EntryCount == kMaxHistogramColors)
        return false;
      const auto n = static_cast<std::uint16_t>(counts.EntryCount++);
      counts.Entries[n] = ColorCount{b, g, r, 0, 1};
      counts.Slots[slot] = n;
      last = c;
      lastEntry = n;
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

bool CountColors(ColorCounts& counts, const BitmapInfoHeader& header, const std::uint8_t* source) {
  return CountRows<3>(counts, header.biWidth, header.biHeight, Rows24(source, header.biWidth));
}

void PickPopularColors(ColorCounts& counts, std::span<RGBQuad, 256> palette, int wanted) {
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
    palette[std::size_t(i)] = RGBQuad{e.Blue, e.Green, e.Red, 0};
  }
  for (int i = chosen; i < 256; ++i)
    palette[std::size_t(i)] = RGBQuad{128, 128, 128, 0};

  FindNearest(counts, palette, wanted);
}

void MapToPalette(const ColorCounts& counts,
                  const BitmapInfoHeader& header,
                  const std::uint8_t* source,
                  std::uint8_t* dest) {
  MapRowsToPalette<3>(counts, header.biWidth, header.biHeight, Rows24(source, header.biWidth),
                      dest);
}

namespace {

// ---- Counting once: the passes that give the same histogram as counting again after every
// failed pass, reading the picture once or twice.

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

// Buffers of the passes over the pixels, kept by each thread from one call to the next.
struct PassBuffers {
  DirectCountBuffers Direct;
  FineCountBuffers Fine;
  std::vector<IndexSlot> Slots;
  std::vector<std::uint8_t> Lut;       // palette index by direct key
  std::vector<std::uint16_t> Numbers;  // entry number by direct key; kEmptySlot between calls
  std::vector<std::uint16_t> EntryOf;  // entry number of each distinct direct key

  // Lets the buffers of a huge picture go, as every buffer a thread keeps.
  void Trim() {
    const auto trim = [](auto& v) {
      if (!KeepScratch(v.capacity() * sizeof(v[0])))
        v = {};
    };
    trim(Direct.Counts);
    trim(Direct.Order);
    trim(Direct.RowKeys);
    trim(Direct.FlatRows);
    trim(Direct.SameRows);
    trim(Fine.Bucket);
    trim(Fine.Counts);
    trim(Fine.Order);
    trim(Fine.Seen);
    trim(Fine.Numbers);
    trim(Fine.EntryOf);
    trim(Fine.Table);
    trim(Fine.RowKeys);
    trim(Slots);
    trim(Lut);
    trim(Numbers);
    trim(EntryOf);
  }
};

PassBuffers& ThreadPassBuffers() {
  return ThreadScratch<PassBuffers>();
}

struct TrimPassBuffers {
  ~TrimPassBuffers() { ThreadPassBuffers().Trim(); }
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
  const std::uint32_t all = Pack(m);
  for (std::size_t i = 0; i < fine.size(); ++i) {
    const std::uint32_t c = fine.Colors[i] & all;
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
  const std::uint32_t all = Pack(m);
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

// The histogram of a list of colours: its entries in the list's order, and their slots.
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
  FillEntriesFromKeys(counts, direct.Keys, direct.Counts, kept, numbers.data(), entryOf.data(),
                      [&direct](std::uint32_t key) { return direct.Key.ColorOf(key); });
  return entryOf;
}

// Whether the fine count's tables, a slot for every fine key that direct keys of start allow
// at masks finest, would be several times the size of a picture of width x height.
bool FineTableDwarfsPicture(std::size_t directKeys,
                            Masks finest,
                            Masks start,
                            int width,
                            int height) {
  const std::size_t slots = directKeys << (KeptBits(finest) - KeptBits(start));
  return slots > std::size_t{4} * std::size_t(width) * std::size_t(height);
}

template <int Step>
void Reduce(int width,
            int height,
            std::span<RGBQuad, 256> palette,
            const PixelRows& source,
            std::uint8_t* dest,
            int wanted,
            std::uint8_t redMask,
            std::uint8_t greenMask,
            std::uint8_t blueMask) {
  const TrimPassBuffers trim;
  try {
    PassBuffers& buffers = ThreadPassBuffers();
    Masks masks{redMask, greenMask, blueMask};
    auto counts = std::make_unique<ColorCounts>();
    // The palette and indices from the list of the picture's colours at masks m.
    const auto reduceByList = [&](Masks m, const ColorList& list) {
      counts->RedMask = m.Red;
      counts->GreenMask = m.Green;
      counts->BlueMask = m.Blue;
      Fill(*counts, list);
      PickPopularColors(*counts, palette, wanted);
      MapRowsToPalette<Step>(*counts, width, height, source, dest);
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
      reduceByList(masks, list);
      return;
    }

    // First at 16 bits, in a table indexed by the masked colour.
    Masks start = masks;
    std::vector<Masks> finer;  // the masks from the caller's down to one bit above start
    while (KeptBits(start) > 16) {
      finer.push_back(start);
      start = Coarsened(start);
    }
    const DirectCount direct = CountDirect(width, height, source, start, buffers.Direct);

    // Finer masks that leave no more than 2049 colours come first. The colours of the caller's
    // masks are counted through the direct keys, which tells how many colours every level
    // between leaves; most pictures that fit at 16 bits do not at 17, and that count stops
    // early.
    //
    // The fine count's tables have a slot for every fine key the direct keys allow, whatever
    // the picture's size; where they would be several times the picture (a small picture of
    // many colours), its exact colours are counted instead, which take room by the colour.
    // Both give the histogram of counting at each level in turn.
    const bool fineFits = !finer.empty() && direct.Keys.size() <= kMaxHistogramColors;
    if (fineFits &&
        FineTableDwarfsPicture(direct.Keys.size(), finer.front(), start, width, height)) {
      // Most pictures that fit at the direct key's masks do not at one bit more: the histogram
      // at that level, which gives up at its 2050th colour, tells so before the exact count.
      counts->Clear();
      counts->RedMask = finer.back().Red;
      counts->GreenMask = finer.back().Green;
      counts->BlueMask = finer.back().Blue;
      const bool coarsestFits = CountRows<Step>(*counts, width, height, source);
      counts->Clear();
      if (coarsestFits) {
        const ColorList exact = CountExact<Step>(width, height, source, finer.front());
        ColorList list = Merge(exact, finer.back());
        Masks fits = finer.back();
        for (auto m = finer.rbegin() + 1; m != finer.rend(); ++m) {
          ColorList finerList = Merge(exact, *m);
          if (finerList.size() > kMaxHistogramColors)
            break;
          fits = *m;
          list = std::move(finerList);
        }
        reduceByList(fits, list);
        return;
      }
    } else if (fineFits) {
      FineCount fine(width, height, source, direct, finer.front(), finer.back(), buffers.Fine);
      if (fine.Complete()) {
        Masks fits = finer.back();
        for (auto m = finer.rbegin() + 1; m != finer.rend(); ++m) {
          if (fine.Distinct(*m) > kMaxHistogramColors)
            break;
          fits = *m;
        }
        fine.FillEntries(*counts, fits);
        PickPopularColors(*counts, palette, wanted);
        fine.MapToPalette(*counts, dest);
        return;
      }
    }

    // Start and coarser masks. Coarser masks still keep top bits, so a colour's key under
    // them is its start key with some low bits of each component cleared: the distinct count
    // of a level is a bit set over the start keys, and only the final level needs its list.
    // The start keys are in first-met order, which the coarser colours keep.
    masks = start;
    std::uint32_t dropped = 0;  // key bits the masks clear
    std::size_t colors = direct.Keys.size();
    std::array<std::uint64_t, (1u << 16) / 64> seen{};
    while (colors > kMaxHistogramColors) {
      masks = Coarsened(masks);
      dropped = direct.Key.DroppedBits(masks);
      colors = DistinctKeys(direct.Keys, ~dropped, seen);
    }
    const std::vector<std::uint16_t>& entryOf = FillCoarse(*counts, direct, masks, ~dropped);
    PickPopularColors(*counts, palette, wanted);
    // Every direct key's palette index through its final colour; only the keys of the picture
    // are filled in, and only they are looked up.
    std::vector<std::uint8_t>& lut = buffers.Lut;
    if (lut.size() < std::size_t{1} << direct.Key.Bits)
      lut.resize(std::size_t{1} << direct.Key.Bits);
    for (std::size_t i = 0; i < direct.Keys.size(); ++i)
      lut[direct.Keys[i]] = counts->Entries[entryOf[i]].PaletteIndex;
    const std::size_t dstStride = Stride8(width);
    // A row's keys are worked out before its first index is written: for the 24-bit layout
    // dest may be the source's memory.
    for (int y = 0; y < height; ++y) {
      std::uint8_t* q = dest + dstStride * std::size_t(y);
      if (direct.SameRows[y] != 0) {
        std::memcpy(q, q - dstStride, std::size_t(width));
        continue;
      }
      if (y + 1 < height)
        PrefetchRow(source.Row(y + 1), std::size_t(width) * Step);
      const std::uint16_t* keys = direct.KeysOfRow(y);
      if (direct.FlatRows[y] != 0)
        MapRunKeys(lut.data(), keys, width, q);
      else
        MapKeys(lut.data(), keys, width, q);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

}  // namespace

void PopularityReduce(const BitmapInfoHeader& header,
                      std::span<RGBQuad, 256> palette,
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
                      std::span<RGBQuad, 256> palette,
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
