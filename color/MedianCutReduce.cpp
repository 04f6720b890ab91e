/*
 * Reduces a 24-bit picture to palette indices by counting its pixels into 4096 coarse cells and
 * then working on those cells alone. MedianCutReduce lists the occupied cells as pointers and
 * hands the list to CutBoxes with a WidestSpanCutter, whose Order sorts one box's stretch of it in
 * place through SortCells. Boxes are index ranges into that one shared list, so after the cuts a
 * box's range yields its cells, and each cell takes its box's number. The indices are written
 * last, by looking up the cell remembered for each pixel.
 */
#include "color/MedianCutReduce.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/MedianCut.h"

namespace kelvane {

namespace {

// The working tables of one call, held in one block.
struct Workspace {
  std::array<ColorCell, kColorCells> Cells;
  std::array<ColorCell*, kColorCells> Order;
};

}  // namespace

void SortCells(std::span<ColorCell*> list, ColorAxis axis) {
  const auto m = static_cast<std::ptrdiff_t>(list.size());
  auto key = [axis](const ColorCell* c) { return c->Index[axis]; };
  if (m < 8) {
    for (std::ptrdiff_t i = 1; i < m; ++i) {
      ColorCell* p = list[std::size_t(i)];
      std::ptrdiff_t j = i - 1;
      while (j >= 0 && key(list[std::size_t(j)]) >= key(p)) {
        list[std::size_t(j + 1)] = list[std::size_t(j)];
        --j;
      }
      list[std::size_t(j + 1)] = p;
    }
    return;
  }
  // The pivot's key is in the list, so it stops both scans in the first round, and in later rounds
  // the cells just swapped do. So i ends between 1 and m - 1, neither part is empty and the
  // recursion ends. Keys before i are at most the pivot, those from i on at least the pivot.
  const std::uint8_t pivot = key(list[std::size_t(m / 2)]);
  std::ptrdiff_t i = -1;
  std::ptrdiff_t j = m;
  for (;;) {
    do
      ++i;
    while (key(list[std::size_t(i)]) < pivot);
    do
      --j;
    while (key(list[std::size_t(j)]) > pivot);
    if (j <= i)
      break;
    std::swap(list[std::size_t(i)], list[std::size_t(j)]);
  }
  SortCells(list.first(std::size_t(i)), axis);
  SortCells(list.subspan(std::size_t(i)), axis);
}

namespace {

// The mmQuantize cut: the box of the widest span on any axis (the first box and axis found
// win a tie), its cells in SortCells' order, the spans narrowed to the cut's cells.
struct WidestSpanCutter {
  std::span<ColorCell*> Cells;  // the occupied cells, each box's together

  // Returns -1, with axis untouched, when no box holds two cells, since a single cell cannot be
  // divided.
  int Choose(const std::vector<ColorBox>& boxes, int& axis) const {
    int chosen = -1;
    int widest = -1;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      const ColorBox& box = boxes[b];
      if (box.End - box.Begin <= 1)
        continue;
      for (const ColorAxis a : {caRed, caGreen, caBlue}) {
        if (box.Span[a] > widest) {
          widest = box.Span[a];
          chosen = static_cast<int>(b);
          axis = a;
        }
      }
    }
    return chosen;
  }
  void Order(const ColorBox& box, int axis) const {
    SortCells(Cells.subspan(box.Begin, box.End - box.Begin), static_cast<ColorAxis>(axis));
  }
  std::uint64_t CountOf(std::size_t i) const { return static_cast<std::uint64_t>(Cells[i]->Count); }
  // On entry lower still carries the whole box's count and extent, so upper's values are derived
  // before lower's are overwritten. The cells must already be in order along axis. For a box from
  // 0 to 255 cut between indices 5 and 9, upper starts at 144 with span 111, and lower stays at 0
  // with span 80.
  void Measure(ColorBox& lower, ColorBox& upper, int axis) const {
    std::uint64_t below = 0;
    for (std::size_t i = lower.Begin; i < lower.End; ++i)
      below += CountOf(i);
    upper.Count = lower.Count - below;
    lower.Count = below;
    const auto l = static_cast<std::uint8_t>(16 * Cells[lower.End - 1]->Index[axis]);
    const auto u = static_cast<std::uint8_t>(16 * Cells[upper.Begin]->Index[axis]);
    upper.Lower[axis] = u;
    upper.Span[axis] = static_cast<std::uint8_t>(lower.Lower[axis] + lower.Span[axis] - u);
    lower.Span[axis] = static_cast<std::uint8_t>(l - lower.Lower[axis]);
  }
};

}  // namespace

void MedianCutReduce(const BitmapInfoHeader& header,
                     const std::uint8_t* source,
                     std::uint8_t* dest,
                     std::span<RGBQuad> palette,
                     int& colorCount) {
  // palette must have at least one entry, or the clamp's upper bound would lie below its lower
  // one.
  const int wanted =
      std::clamp(colorCount, 1, std::min<int>(kMaxColorBoxes, static_cast<int>(palette.size())));
  const std::size_t width = static_cast<std::size_t>(std::max(header.biWidth, 0));
  const std::size_t height = static_cast<std::size_t>(std::max(header.biHeight, 0));
  const std::size_t srcStride = (width * header.biBitCount + 31) / 32 * 4;
  const std::size_t dstStride = (width * 8 + 31) / 32 * 4;

  std::unique_ptr<Workspace> work;
  std::vector<std::uint16_t> pixelCells;
  std::vector<ColorBox> boxes;
  try {
    work = std::make_unique<Workspace>();
    pixelCells.resize(width * height);
    boxes.reserve(std::size_t(wanted));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  auto& cells = work->Cells;
  for (int n = 0; n < kColorCells; ++n) {
    cells[std::size_t(n)].Index = {static_cast<std::uint8_t>(n / 256),
                                   static_cast<std::uint8_t>(n / 16 % 16),
                                   static_cast<std::uint8_t>(n % 16)};
  }

  // Top row of the picture first, so that source and destination may share memory.
  std::uint16_t* out = pixelCells.data();
  for (std::size_t row = height; row-- > 0;) {
    const std::uint8_t* p = source + row * srcStride;
    for (std::size_t x = 0; x < width; ++x, p += 3) {
      // Red 200, green 100 and blue 50 give cell 3072 + 96 + 3 = 3171, whose Index is 12, 6, 3.
      const auto n = static_cast<std::uint16_t>(CellNumber(p[2], p[1], p[0]));
      ++cells[n].Count;
      *out++ = n;
    }
  }

  ColorBox first;
  for (int n = 0; n < kColorCells; ++n) {
    if (cells[std::size_t(n)].Count > 0)
      work->Order[first.End++] = &cells[std::size_t(n)];
  }
  first.Count = width * height;
  boxes.push_back(first);
  WidestSpanCutter cutter{std::span(work->Order).first(first.End)};
  CutBoxes(boxes, std::size_t(wanted), MedianSide::AtMostHalf, cutter);
  const int boxCount = static_cast<int>(boxes.size());

  for (int i = boxCount; i < wanted; ++i)
    palette[std::size_t(i)] = RGBQuad{};
  // A picture without pixels has an empty box 0; it still reads as one black colour.
  if (first.End == 0)
    palette[0] = RGBQuad{};
  for (int b = 0; b < boxCount; ++b) {
    const ColorBox& box = boxes[std::size_t(b)];
    if (box.End == box.Begin)
      continue;
    int sum[3] = {0, 0, 0};
    for (std::size_t i = box.Begin; i < box.End; ++i) {
      ColorCell& cell = *work->Order[i];
      cell.PaletteIndex = static_cast<std::uint8_t>(b);
      for (int a = 0; a < 3; ++a)
        sum[a] += cell.Index[std::size_t(a)];
    }
    const int n = static_cast<int>(box.End - box.Begin);
    // Each cell weighs the same however many pixels it has, and 15 is added once to the whole sum:
    // red indices 3 and 4 give (112 + 15) / 2 = 63. With indices up to 15 the result stays within
    // 255.
    const auto red = static_cast<std::uint8_t>((16 * sum[0] + 15) / n);
    const auto green = static_cast<std::uint8_t>((16 * sum[1] + 15) / n);
    const auto blue = static_cast<std::uint8_t>((16 * sum[2] + 15) / n);
    // The mean of the darkest cell is 15, 15, 15; such entries are made true black.
    if (red <= 16 && green <= 16 && blue <= 16)
      palette[std::size_t(b)] = RGBQuad{};
    else
      palette[std::size_t(b)] = RGBQuad{blue, green, red, 0};
  }

  // Zeroes the row padding. It has to wait until the source is fully read into pixelCells, as dest
  // may be the same memory.
  if (height > 0)
    std::memset(dest, 0, height * dstStride);
  for (std::size_t k = 0; k < height; ++k) {
    const std::uint16_t* in = pixelCells.data() + (height - 1 - k) * width;
    std::uint8_t* q = dest + k * dstStride;
    for (std::size_t x = 0; x < width; ++x)
      q[x] = cells[in[x]].PaletteIndex;
  }
  colorCount = boxCount;
}

}  // namespace kelvane
