/*
 * Turns pictures into small palettes and pixels into palette indices. Pixels are gathered by
 * ColorHistogram, whose weighted points may be thinned by CoarsePoints, cut into a starting
 * palette by PaletteToRefine, and improved by RefinePalette or RefinePaletteInOkLab. MapPixels
 * then searches that palette for each pixel it cannot settle from the frame before. The weights
 * matter throughout: a point stands for as many pixels as its count. MappingMemory carries state
 * between frames, so frames that share one must be mapped in order, and it is brought up to date
 * only after the old contents have been read.
 */
#include "color/PaletteRefine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>

#include "color/OkLab.h"
#include "color/SmoothDither.h"
#include "platform/MedianCut.h"

namespace kelvane {

namespace {

// Six bits a component give cells 4 values wide and 2^18 = 262144 of them.
constexpr int kCellBits = 6;
constexpr int kCellShift = 8 - kCellBits;
constexpr std::uint32_t kCells = 1u << (3 * kCellBits);

// Red sits in the top bits, so ascending cell numbers run by red, then green, then blue. The
// components must be at most 255 or the fields overlap. Example: (255, 0, 7) gives 63 << 12 | 0 |
// 1 = 258049.
std::uint32_t CellOf(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return ((r >> kCellShift) << (2 * kCellBits)) | ((g >> kCellShift) << kCellBits) |
         (b >> kCellShift);
}

std::uint32_t Pack(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (r << 16) | (g << 8) | b;
}

// The colour of the pixel at p as 0xRRGGBB.
std::uint32_t ColourAt(const std::uint8_t* p, int step) {
  // The four-byte load below puts blue in the low byte, and so yields 0xRRGGBB, only where the low
  // byte comes first in memory.
  static_assert(std::endian::native == std::endian::little);
  if (step == 4) {
    std::uint32_t v;  // blue, green, red, unused
    std::memcpy(&v, p, 4);
    // Dropping the fourth byte makes pixels that differ only there one colour, and keeps the
    // result below 2^24, apart from the free key of the histogram.
    return v & 0xFFFFFFu;
  }
  return Pack(p[2], p[1], p[0]);
}

int Squared(int v) {
  return v * v;
}

// Adding half the divisor rounds to the nearest whole number, halves upwards: a sum of 5 over 2
// gives (5 + 1) / 2 = 3. The count must not be zero; callers test for that first.
std::int32_t RoundedMean(std::uint64_t sum, std::uint64_t count) {
  return static_cast<std::int32_t>((sum + count / 2) / count);
}

RGBQuad Quad(int r, int g, int b) {
  RGBQuad q;
  q.rgbRed = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
  q.rgbGreen = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
  q.rgbBlue = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
  return q;
}

}  // namespace

// ---- histogram ---------------------------------------------------------------------------

namespace {
// A packed colour uses 24 bits, so this value cannot be one and can mark an empty slot.
constexpr std::uint32_t kFreeKey = 0xFFFFFFFFu;
// 65536 slots. It must stay a power of two for the mask in Add, and twice the limit keeps the
// table about half empty, so that probing is short and ends.
constexpr std::size_t kExactSlots = 2 * ColorHistogram::kExactColours;
}  // namespace

// The cells take 8 MiB (262144 of 32 bytes) whether or not folding happens, which makes it worth
// reusing a histogram through Clear.
ColorHistogram::ColorHistogram()
    : keys_(kExactSlots, kFreeKey), counts_(kExactSlots, 0), cells_(kCells) {}

void ColorHistogram::AddToCell(std::uint32_t colour, std::uint64_t count) {
  const std::uint32_t r = colour >> 16, g = (colour >> 8) & 255, b = colour & 255;
  const std::uint32_t cell = CellOf(r, g, b);
  Cell& c = cells_[cell];
  // A zero count means the cell is not yet listed in touched_, so the test has to come before the
  // count grows; otherwise the cell would be missing from Points and Clear.
  if (c.Count == 0)
    touched_.push_back(cell);
  c.Red += r * count;
  c.Green += g * count;
  c.Blue += b * count;
  c.Count += count;
}

// Moves the exact counts into the cells and stays in that mode until Clear. The slots are freed
// here because Clear resets just those listed in used_, which is emptied.
void ColorHistogram::FoldIntoCells() {
  for (const std::uint32_t slot : used_) {
    AddToCell(keys_[slot], counts_[slot]);
    keys_[slot] = kFreeKey;
    counts_[slot] = 0;
  }
  used_.clear();
  exact_ = false;
}

// Each row is counted exactly as long as exact_ holds, and whatever is left of it goes into the
// cells. Both loops share x and p, so the change of mode can come in the middle of a row.
void ColorHistogram::Add(const PixelView& view) {
  constexpr std::uint32_t kMask = kExactSlots - 1;
  std::uint64_t* const counts = counts_.data();
  for (int y = 0; y < view.Height; ++y) {
    const std::uint8_t* p = view.Row(y);
    int x = 0;
    // The last two colours met: pictures have long runs of one colour, and patterns of two.
    std::uint32_t runKey = kFreeKey, otherKey = kFreeKey;
    // These slots are not read until a colour has been met, as no colour equals the free key.
    std::uint32_t runSlot = 0, otherSlot = 0;
    for (; exact_ && x < view.Width; ++x, p += view.Step) {
      const std::uint32_t key = ColourAt(p, view.Step);
      if (key == runKey) {
        ++counts[runSlot];
        continue;
      }
      // Swapping keeps both colours of a pattern at hand: in A B A B only the first A and the
      // first B are looked up in the table. A third colour pushes out the one met longer ago.
      if (key == otherKey) {
        ++counts[otherSlot];
        std::swap(runKey, otherKey);
        std::swap(runSlot, otherSlot);
        continue;
      }
      otherKey = runKey;
      otherSlot = runSlot;
      // The product wraps at 32 bits; its bits 15 to 30 choose the slot, as they depend on more of
      // the key than the lowest bits do.
      std::uint32_t slot = (key * 2654435761u) >> 15 & kMask;
      // Linear probing: stops at the colour itself or at the first free slot. It ends because at
      // most kExactColours + 1 slots are ever taken.
      while (keys_[slot] != key && keys_[slot] != kFreeKey)
        slot = (slot + 1) & kMask;
      if (keys_[slot] == kFreeKey) {
        keys_[slot] = key;
        used_.push_back(slot);
      }
      ++counts_[slot];
      runKey = key;
      runSlot = slot;
      // The pixel in hand is already counted and is folded with the rest. The loop then steps past
      // it before it sees exact_ cleared, so the cell loop does not count it again.
      if (used_.size() > kExactColours)
        FoldIntoCells();
    }
    // The same sums as AddToCell with a count of 1, taken straight from the bytes.
    for (; x < view.Width; ++x, p += view.Step) {
      const std::uint32_t cell = CellOf(p[2], p[1], p[0]);
      Cell& c = cells_[cell];
      if (c.Count == 0)
        touched_.push_back(cell);
      c.Red += p[2];
      c.Green += p[1];
      c.Blue += p[0];
      ++c.Count;
    }
  }
}

// Resets just the slots and cells in use, so clearing after a picture of few colours does not
// sweep the large tables.
void ColorHistogram::Clear() {
  for (const std::uint32_t slot : used_) {
    keys_[slot] = kFreeKey;
    counts_[slot] = 0;
  }
  used_.clear();
  for (const std::uint32_t cell : touched_)
    cells_[cell] = Cell{};
  touched_.clear();
  exact_ = true;
}

std::vector<ColorHistogram::Point> ColorHistogram::Points() const {
  std::vector<Point> points;
  if (exact_) {
    points.reserve(used_.size());
    for (const std::uint32_t slot : used_) {
      const std::uint32_t c = keys_[slot];
      points.push_back({static_cast<std::int32_t>(c >> 16),
                        static_cast<std::int32_t>((c >> 8) & 255),
                        static_cast<std::int32_t>(c & 255), counts_[slot]});
    }
    return points;
  }
  std::vector<std::uint32_t> order = touched_;
  // Cells were listed in the order the pixels reached them; sorting a copy makes the result
  // independent of that order and leaves touched_ as it is.
  std::sort(order.begin(), order.end());
  points.reserve(order.size());
  for (const std::uint32_t cell : order) {
    const Cell& c = cells_[cell];
    points.push_back({RoundedMean(c.Red, c.Count), RoundedMean(c.Green, c.Count),
                      RoundedMean(c.Blue, c.Count), c.Count});
  }
  return points;
}

// ---- palettes ----------------------------------------------------------------------------

namespace {

// A run of neighbouring points, from Begin up to but not including End. Count, Mean and Spread
// hold good only after Measure and must be taken again when the run changes.
struct Box {
  std::size_t Begin = 0, End = 0;
  std::uint64_t Count = 0;
  std::array<double, 3> Mean{};
  std::array<double, 3> Spread{};  // sum of count x squared deviation, per axis
  // A box of a single point cannot be split; -1 keeps it below a box of several points, whose
  // score is at least 0.
  double Score() const { return End - Begin > 1 ? Spread[0] + Spread[1] + Spread[2] : -1.0; }
};

int Component(const ColorHistogram::Point& p, int axis) {
  return axis == 0 ? p.Red : axis == 1 ? p.Green : p.Blue;
}

// Gets the spread in one sweep as the sum of w v^2 less mean times the sum of w v. Example: value
// 10 once and 20 three times give sums 70 and 1300, mean 17.5, and 1300 - 17.5 * 70 = 75, the same
// as 56.25 + 3 * 6.25.
void Measure(Box& box, const std::vector<ColorHistogram::Point>& points) {
  std::array<double, 3> sum{}, squares{};
  std::uint64_t count = 0;
  for (std::size_t i = box.Begin; i < box.End; ++i) {
    const auto& p = points[i];
    const auto w = static_cast<double>(p.Count);
    for (int a = 0; a < 3; ++a) {
      const double v = Component(p, a);
      sum[a] += w * v;
      squares[a] += w * v * v;
    }
    count += p.Count;
  }
  box.Count = count;
  for (int a = 0; a < 3; ++a) {
    box.Mean[a] = count ? sum[a] / static_cast<double>(count) : 0.0;
    // Rounding in the subtraction can leave a tiny negative number where all values are equal,
    // hence the floor at zero.
    box.Spread[a] = std::max(0.0, squares[a] - box.Mean[a] * sum[a]);
  }
}

}  // namespace

std::vector<ColorHistogram::Point> CoarsePoints(const std::vector<ColorHistogram::Point>& source) {
  constexpr std::size_t kFewEnough = 4096;
  if (source.size() <= kFewEnough)
    return source;
  struct Sum {
    std::uint64_t Red = 0, Green = 0, Blue = 0, Count = 0;
  };
  std::vector<Sum> cells(kCoarseCells);
  for (const auto& p : source) {
    // Weighting by the count keeps the total number of pixels, so later cuts and means weigh the
    // merged points as they would the original ones.
    Sum& c = cells[CoarseCellOf(p.Red, p.Green, p.Blue)];
    c.Red += p.Count * static_cast<std::uint64_t>(p.Red);
    c.Green += p.Count * static_cast<std::uint64_t>(p.Green);
    c.Blue += p.Count * static_cast<std::uint64_t>(p.Blue);
    c.Count += p.Count;
  }
  std::vector<ColorHistogram::Point> points;
  for (const Sum& c : cells) {
    // Skipping empty cells also keeps RoundedMean from dividing by zero.
    if (c.Count) {
      points.push_back({RoundedMean(c.Red, c.Count), RoundedMean(c.Green, c.Count),
                        RoundedMean(c.Blue, c.Count), c.Count});
    }
  }
  return points;
}

namespace {

// The refined palettes' first cut: the box whose colours are spread most (the first of equal
// ones), on the axis of its widest spread, its colours in a stable order along the axis.
struct SpreadCutter {
  // A reference: Order rearranges the vector that the boxes index into, so its size must not
  // change while boxes are in use. Spare needs room for the largest box.
  std::vector<ColorHistogram::Point>& Points;
  std::vector<ColorHistogram::Point> Spare;

  int Choose(const std::vector<Box>& boxes, int& axis) const {
    int chosen = -1;
    double bestScore = -1.0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      // The strict comparison keeps the first of equal boxes, and against the starting -1 it
      // passes over boxes of a single point.
      if (boxes[i].Score() > bestScore) {
        bestScore = boxes[i].Score();
        chosen = static_cast<int>(i);
      }
    }
    if (chosen < 0)
      return -1;  // every box holds one cell
    const Box& box = boxes[static_cast<std::size_t>(chosen)];
    // The first of equal spreads is taken, so ties go to red, then green, then blue.
    axis = static_cast<int>(std::max_element(box.Spread.begin(), box.Spread.end()) -
                            box.Spread.begin());
    return chosen;
  }
  void Order(const Box& box, int axis) {
    const auto first = Points.begin() + static_cast<std::ptrdiff_t>(box.Begin);
    const auto last = Points.begin() + static_cast<std::ptrdiff_t>(box.End);
    // A stable counting sort by the component: boxes are large at first and the
    // components take 256 values.
    std::array<std::size_t, 257> at{};
    // Counts go one place up so that the running sum turns at[v] into the first position for value
    // v. Example: values 5, 3, 5 give at[3] = 0 and at[5] = 1, so 3 lands at 0 and the two 5s at 1
    // and 2, in their old order.
    for (auto it = first; it != last; ++it)
      ++at[static_cast<std::size_t>(Component(*it, axis)) + 1];
    for (std::size_t v = 1; v < at.size(); ++v)
      at[v] += at[v - 1];
    for (auto it = first; it != last; ++it)
      Spare[at[static_cast<std::size_t>(Component(*it, axis))]++] = *it;
    std::copy(Spare.begin(), Spare.begin() + (last - first), first);
  }
  std::uint64_t CountOf(std::size_t i) const { return Points[i].Count; }
  // The member hides the free function of the same name, hence the qualified calls. The cut axis
  // is not needed, as all three axes are measured afresh.
  void Measure(Box& lower, Box& upper, int) const {
    kelvane::Measure(lower, Points);
    kelvane::Measure(upper, Points);
  }
};

}  // namespace

std::vector<RGBQuad> PaletteToRefine(const std::vector<ColorHistogram::Point>& source, int wanted) {
  if (source.empty() || wanted <= 0)
    return {};
  // Cutting reorders the points, so it works on a copy and the caller's order, which other results
  // may be indexed by, stays.
  std::vector<ColorHistogram::Point> points = source;
  Box all;
  all.End = points.size();
  // The first box must be measured before the cutting starts, because Choose reads its spread.
  Measure(all, points);
  std::vector<Box> boxes{all};
  SpreadCutter cutter{points, std::vector<ColorHistogram::Point>(points.size())};
  // Cut where half the pixels lie below, keeping a cell on each side.
  CutBoxes(boxes, static_cast<std::size_t>(wanted), MedianSide::AtLeastHalf, cutter);
  std::vector<RGBQuad> palette;
  palette.reserve(boxes.size());
  for (const Box& b : boxes) {
    // Means are not negative, so adding a half and truncating rounds to the nearest value.
    palette.push_back(Quad(static_cast<int>(b.Mean[0] + 0.5), static_cast<int>(b.Mean[1] + 0.5),
                           static_cast<int>(b.Mean[2] + 0.5)));
  }
  return palette;
}

namespace {

// The points of the `most` largest errors, largest first (the lower index among equal ones),
// leaving out those served exactly.
template <typename Error>
std::vector<std::size_t> WorstServed(const std::vector<Error>& errors, std::size_t most) {
  std::vector<std::size_t> order(errors.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::size_t take = std::min(most, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      // Breaking ties by index makes the order total, and so the same on each run,
                      // which a partial sort would not promise for equal errors.
                      return errors[a] != errors[b] ? errors[a] > errors[b] : a < b;
                    });
  order.resize(take);
  // The errors fall along the list, so any zeros are at its end. The result can be shorter than
  // asked for, or empty.
  while (!order.empty() && errors[order.back()] == 0)
    order.pop_back();
  return order;
}

}  // namespace

// Each pass assigns the points to the entries as they stand, then moves the entries. An empty
// input returns at once and leaves nearest untouched; with no passes, nearest receives -1 for each
// point.
void RefinePalette(const std::vector<ColorHistogram::Point>& points,
                   std::vector<RGBQuad>& palette,
                   int passes,
                   std::vector<int>* nearest) {
  if (points.empty() || palette.empty())
    return;
  struct Sum {
    std::uint64_t Red = 0, Green = 0, Blue = 0, Count = 0;
  };
  std::vector<Sum> sums(palette.size());
  std::vector<std::uint64_t> errors(points.size());
  std::vector<int> nearestOf(points.size(), -1);
  for (int pass = 0; pass < passes; ++pass) {
    std::fill(sums.begin(), sums.end(), Sum{});
    // Built anew each pass because the entries moved at the end of the last one. Inside the loop
    // this name hides the nearest parameter, which is used again after it.
    TNearestColor nearest(palette);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto& p = points[i];
      // Most colours keep their entry from the pass before, which bounds the search.
      const int k = nearest.Find(p.Red, p.Green, p.Blue, nearestOf[i]);
      nearestOf[i] = k;
      Sum& s = sums[static_cast<std::size_t>(k)];
      s.Red += p.Count * static_cast<std::uint64_t>(p.Red);
      s.Green += p.Count * static_cast<std::uint64_t>(p.Green);
      s.Blue += p.Count * static_cast<std::uint64_t>(p.Blue);
      s.Count += p.Count;
      const RGBQuad& e = palette[static_cast<std::size_t>(k)];
      // The error is weighted by the count, so a slight miss on a large area can outrank a big one
      // on a few pixels. It is measured against the entry before it moves.
      errors[i] = p.Count * static_cast<std::uint64_t>(Squared(e.rgbRed - p.Red) +
                                                       Squared(e.rgbGreen - p.Green) +
                                                       Squared(e.rgbBlue - p.Blue));
    }
    bool moved = false;
    std::vector<std::size_t> unused;
    for (std::size_t k = 0; k < palette.size(); ++k) {
      const Sum& s = sums[k];
      // No points means no mean to take; the entry keeps its colour unless it is given a badly
      // served one below.
      if (s.Count == 0) {
        unused.push_back(k);
        continue;
      }
      const RGBQuad q = Quad(RoundedMean(s.Red, s.Count), RoundedMean(s.Green, s.Count),
                             RoundedMean(s.Blue, s.Count));
      moved = moved || !(q == palette[k]);
      palette[k] = q;
    }
    if (!unused.empty()) {
      // Entries nobody chose serve the colours that are served worst.
      const std::vector<std::size_t> worst = WorstServed(errors, unused.size());
      for (std::size_t u = 0; u < worst.size(); ++u) {
        const auto& p = points[worst[u]];
        palette[unused[u]] = Quad(p.Red, p.Green, p.Blue);
        // Counting this as a move calls for another pass, in which the new entry can gather its
        // colours. When no point has an error, worst is empty and an unused entry does not keep
        // the loop going.
        moved = true;
      }
    }
    if (!moved)
      break;
  }
  // The assignments come from before the last move of the entries, which is why they are close
  // guesses rather than exact answers.
  if (nearest)
    *nearest = std::move(nearestOf);
}

// The entries stay in floating-point OkLab through all passes and are rounded to 8 bits once at
// the end, so small moves are not lost between passes. There is no early stop: all passes are run.
void RefinePaletteInOkLab(const std::vector<ColorHistogram::Point>& points,
                          std::vector<RGBQuad>& palette,
                          int passes) {
  if (points.empty() || palette.empty())
    return;
  std::vector<OkLab> colours(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    colours[i] = ToOkLab(points[i].Red, points[i].Green, points[i].Blue);
  std::vector<OkLab> entries(palette.size());
  for (std::size_t k = 0; k < palette.size(); ++k)
    entries[k] = ToOkLab(palette[k].rgbRed, palette[k].rgbGreen, palette[k].rgbBlue);
  struct Sum {
    double L = 0, A = 0, B = 0, Count = 0;
  };
  std::vector<Sum> sums(entries.size());
  std::vector<float> errors(points.size());
  std::vector<std::size_t> byLightness(entries.size());
  for (int pass = 0; pass < passes; ++pass) {
    // The entries in order of lightness: a search goes outwards from the colour's lightness
    // until the lightness difference alone is further than the best so far.
    std::iota(byLightness.begin(), byLightness.end(), std::size_t{0});
    std::sort(byLightness.begin(), byLightness.end(), [&](std::size_t a, std::size_t b) {
      return entries[a].L != entries[b].L ? entries[a].L < entries[b].L : a < b;
    });
    std::fill(sums.begin(), sums.end(), Sum{});
    for (std::size_t i = 0; i < points.size(); ++i) {
      const OkLab& c = colours[i];
      // The first entry at least as light as the colour. The upward search takes it, the downward
      // one begins just before it, and so no entry is considered twice.
      const auto start = std::lower_bound(byLightness.begin(), byLightness.end(), c.L,
                                          [&](std::size_t k, float l) { return entries[k].L < l; });
      float best = std::numeric_limits<float>::max();
      std::size_t nearest = 0;
      const auto consider = [&](std::size_t k) {
        const float d = OkDistance2(c, entries[k]);
        // Equal distances go to the lower index, so the choice does not depend on the order of the
        // search. For the same reason the loops go on while the lightness difference equals the
        // best.
        if (d < best || (d == best && k < nearest)) {
          best = d;
          nearest = k;
        }
      };
      for (auto up = start; up != byLightness.end(); ++up) {
        const float dl = (entries[*up].L - c.L) * 100.0f;
        // The full distance is at least the lightness part, and that part grows further out. With
        // a best of 4, an entry 0.03 lighter gives 3 * 3 = 9, so neither it nor any beyond it can
        // win.
        if (dl * dl > best)
          break;
        consider(*up);
      }
      // The step down is taken inside the body, so the iterator does not pass the beginning.
      for (auto down = start; down != byLightness.begin();) {
        --down;
        const float dl = (c.L - entries[*down].L) * 100.0f;
        if (dl * dl > best)
          break;
        consider(*down);
      }
      const double n = static_cast<double>(points[i].Count);
      Sum& s = sums[nearest];
      s.L += n * c.L;
      s.A += n * c.A;
      s.B += n * c.B;
      s.Count += n;
      errors[i] = best * static_cast<float>(n);
    }
    std::vector<std::size_t> unused;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const Sum& s = sums[k];
      if (s.Count == 0) {
        unused.push_back(k);
        continue;
      }
      entries[k] = {static_cast<float>(s.L / s.Count), static_cast<float>(s.A / s.Count),
                    static_cast<float>(s.B / s.Count)};
    }
    // Entries nobody chose serve the colours that are served worst.
    const std::vector<std::size_t> worst = WorstServed(errors, unused.size());
    for (std::size_t u = 0; u < worst.size(); ++u)
      entries[unused[u]] = colours[worst[u]];
  }
  // Written back even when no pass was run, so the palette then still goes to OkLab and back.
  for (std::size_t k = 0; k < entries.size(); ++k)
    palette[k] = FromOkLab(entries[k]);
}

// ---- mapping -----------------------------------------------------------------------------

namespace {

// Each of 0 to 63 appears once, with neighbouring places far apart in value, so that the pattern
// is fine-grained.
constexpr std::array<std::array<int, 8>, 8> kBayer8 = {{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// The pattern's strength by the number of colours mapped to (a film palette keeps one entry
// back, so 255 counts as a full table): about the distance between neighbouring entries of
// such a palette where the picture's colours crowd.
int OrderedAmplitude(int colors) {
  if (colors > 16)
    return 12;
  if (colors > 4)
    return 48;
  if (colors > 2)
    return 96;
  return 128;
}

}  // namespace

bool SamePalette(std::span<const RGBQuad> a, const std::vector<RGBQuad>& b) {
  // The sizes are compared first because std::equal is given no end for b and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Indices must hold Width x Height entries, since the size of Source is taken from it. Rows is not
// written here.
void MappingMemory::Remember(const PixelView& view,
                             const std::vector<std::uint8_t>& indices,
                             std::span<const RGBQuad> palette) {
  const int w = view.Width;
  const int h = view.Height;
  Width = w;
  Height = h;
  Source.resize(indices.size());
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = view.Row(y);
    std::uint32_t* s = Source.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x, p += view.Step)
      s[x] = Pack(p[2], p[1], p[0]);
  }
  Indices = indices;
  Palette.assign(palette.begin(), palette.end());
}

// samePalette_ reads kept_ and so must stay declared after it; when kept_ is false, memory is not
// followed, so it may be null. A memory with Kept set counts even without indices, as Shows does
// not read them then.
KeptFrame::KeptFrame(const MappingMemory* memory,
                     std::span<const RGBQuad> palette,
                     int width,
                     int height)
    : memory_(memory),
      kept_(memory && memory->Width == width && memory->Height == height &&
            (memory->Kept || !memory->Indices.empty())),
      samePalette_(kept_ && kelvane::SamePalette(palette, memory->Palette)) {}

void MapPixels(const PixelView& view,
               std::span<const RGBQuad> palette,
               TNearestColor& nearest,
               DitherKind dither,
               std::vector<std::uint8_t>& indices,
               MappingMemory* memory) {
  // The smooth dither takes the memory along and returns here, so the Remember at the end is not
  // reached for it.
  if (dither == DitherKind::Smooth) {
    MapSmooth(view, palette, nearest, SmoothDither{}, indices, memory);
    return;
  }
  const int w = view.Width;
  const int h = view.Height;
  indices.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));

  if (dither == DitherKind::None || dither == DitherKind::Ordered) {
    // Stays all zero without the pattern.
    std::array<int, 64> offset{};
    if (dither == DitherKind::Ordered) {
      const int amplitude = OrderedAmplitude(static_cast<int>(palette.size()));
      for (int i = 0; i < 64; ++i) {
        const int t = kBayer8[static_cast<std::size_t>(i / 8)][static_cast<std::size_t>(i % 8)];
        // Centres the pattern on zero so that it does not shift the average brightness. With an
        // amplitude of 12, t = 0 gives -63 * 12 / 128 = -5 and t = 63 gives 5.
        offset[static_cast<std::size_t>(i)] = ((2 * t + 1 - 64) * amplitude) / 128;
      }
    }
    // The index of a pixel depends only on its colour and, with the pattern, its place: a
    // pixel that kept its colour since the last frame mapped to the same palette keeps its
    // index, and without the pattern so does a pixel of its left neighbour's colour. Films
    // hold still over much of the picture, so most pixels are settled without a search.
    const bool remember = memory && memory->Width == w && memory->Height == h &&
                          memory->Indices.size() == indices.size() &&
                          SamePalette(palette, memory->Palette);
    const std::size_t rowBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(view.Step);
    if (memory && (!remember || memory->Rows.size() != rowBytes * static_cast<std::size_t>(h))) {
      memory->Source.assign(indices.size(), 0);
      memory->Rows.assign(rowBytes * static_cast<std::size_t>(h), 0);
      memory->Indices.clear();
    }
    const bool rows = remember && memory->Rows.size() == rowBytes * static_cast<std::size_t>(h);
    const bool plain = dither == DitherKind::None;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* p = view.Row(y);
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      std::uint8_t* out = indices.data() + row;
      std::uint32_t* was = memory ? memory->Source.data() + row : nullptr;
      const std::uint8_t* before = remember ? memory->Indices.data() + row : nullptr;
      std::uint8_t* raw =
          memory ? memory->Rows.data() + rowBytes * static_cast<std::size_t>(y) : nullptr;
      // The comparison has to come before the copy that overwrites the old bytes. With 4-byte
      // pixels the fourth byte takes part too; a row that differs only there is settled pixel by
      // pixel below.
      if (rows && std::memcmp(raw, p, rowBytes) == 0) {
        // The whole row as it was.
        std::memcpy(out, before, static_cast<std::size_t>(w));
        continue;
      }
      if (raw)
        std::memcpy(raw, p, rowBytes);
      // Not a possible colour, so the first pixel of a row does not take an index from a left
      // neighbour.
      std::uint32_t left = 0xFFFFFFFFu;
      std::uint8_t leftIndex = 0;
      for (int x = 0; x < w; ++x, p += view.Step) {
        const std::uint32_t c = ColourAt(p, view.Step);
        std::uint8_t k;
        if (remember && was[x] == c) {
          k = before[x];
        } else if (plain && c == left) {
          k = leftIndex;
        } else {
          // The pattern repeats every 8 pixels both ways. At x = 10, y = 3 the place is 3 * 8 + 2
          // = 26, where the table holds 52; with an amplitude of 12 the offset is 41 * 12 / 128 =
          // 3, the same for all three components.
          const int o = offset[static_cast<std::size_t>((y & 7) * 8 + (x & 7))];
          k = static_cast<std::uint8_t>(plain ? nearest.FindCached(p[2], p[1], p[0])
                                              : nearest.FindCached(std::clamp(p[2] + o, 0, 255),
                                                                   std::clamp(p[1] + o, 0, 255),
                                                                   std::clamp(p[0] + o, 0, 255)));
        }
        out[x] = k;
        // Set whichever way the index was found, so a run of one colour can go on from a
        // remembered pixel.
        left = c;
        leftIndex = k;
        if (was)
          was[x] = c;
      }
    }
    if (memory) {
      memory->Width = w;
      memory->Height = h;
      // Copied after the last row, because before points into the old indices during the loop.
      memory->Indices = indices;
      memory->Palette.assign(palette.begin(), palette.end());
    }
    return;
  } else {
    // Floyd-Steinberg, serpentine. Errors are kept in sixteenths.
    const KeptFrame last(memory, palette, w, h);
    // One spare pixel at each end takes the errors that leave the row, so the edges need no
    // special case; what lands there is not read.
    std::vector<int> cur(static_cast<std::size_t>(w + 2) * 3), next(cur.size());
    for (int y = 0; y < h; ++y) {
      // After the swap this buffer still holds the errors of a finished row.
      std::fill(next.begin(), next.end(), 0);
      const bool ltr = (y & 1) == 0;
      const std::uint8_t* row = view.Row(y);
      std::uint8_t* out = indices.data() + static_cast<std::size_t>(y) * w;
      for (int i = 0; i < w; ++i) {
        const int x = ltr ? i : w - 1 - i;
        const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * view.Step;
        const std::size_t at = static_cast<std::size_t>(y) * w + x;
        // The error that neighbours had already passed to this pixel is dropped as well.
        if (last.Shows(at, Pack(p[2], p[1], p[0]), nearest, out[x]))
          continue;  // unchanged since the last frame: shown as it was, no error goes out
        const std::size_t e = static_cast<std::size_t>(x + 1) * 3;
        // Adding 8 before the shift rounds sixteenths to the nearest whole: 24 gives 32 >> 4 = 2,
        // and -20 gives -12 >> 4 = -1.
        const int r = std::clamp(p[2] + ((cur[e + 0] + 8) >> 4), 0, 255);
        const int g = std::clamp(p[1] + ((cur[e + 1] + 8) >> 4), 0, 255);
        const int b = std::clamp(p[0] + ((cur[e + 2] + 8) >> 4), 0, 255);
        const int k = nearest.FindCached(r, g, b);
        // Indices are bytes, so the palette may have at most 256 entries.
        out[x] = static_cast<std::uint8_t>(k);
        const RGBQuad& c = palette[static_cast<std::size_t>(k)];
        // Taken from the clamped colour, so that error beyond 0 to 255 does not build up and smear
        // across the picture.
        const std::array<int, 3> err = {r - c.rgbRed, g - c.rgbGreen, b - c.rgbBlue};
        const std::size_t ahead = ltr ? e + 3 : e - 3;
        const std::size_t behind = ltr ? e - 3 : e + 3;
        for (std::size_t ch = 0; ch < 3; ++ch) {
          // The weights 7, 3, 5 and 1 add up to 16, so the whole error is passed on: 10 becomes
          // 70, 30, 50 and 10 sixteenths. Ahead and behind follow the direction of the row.
          cur[ahead + ch] += err[ch] * 7;
          next[behind + ch] += err[ch] * 3;
          next[e + ch] += err[ch] * 5;
          next[ahead + ch] += err[ch];
        }
      }
      std::swap(cur, next);
    }
  }

  // Left until the whole frame is mapped, because Shows compares with the old colours and indices
  // up to the last pixel.
  if (memory)
    memory->Remember(view, indices, palette);
}

}  // namespace kelvane
