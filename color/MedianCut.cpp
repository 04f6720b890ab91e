/*
 * Reduces a 24-bit picture to a small palette by median cut. Pixels are counted into a grid of 16
 * steps per channel, and the occupied cells are chained into one box, which SplitBoxes keeps
 * cutting in two, with SortCells ordering a box's cells along the chosen axis. Each box then
 * becomes a palette entry, and its cells carry that entry's number back to the pixels. A box's
 * cells form a list through Next that ends in kNoCell, so a cell belongs to one box at a time.
 */
#include "color/MedianCut.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"

namespace kelvane {

namespace {

// The working tables of one call, held in one block.
struct Workspace {
  std::array<ColorCell, kColorCells> Cells;
  std::array<ColorBox, kMaxColorBoxes> Boxes;
  std::array<ColorCell*, kColorCells> SortList;
};

}  // namespace

// Insertion sort below 8 cells, quicksort from there on. Cells with equal keys may change their
// relative order, which decides who goes where when a cut falls among them.
void SortCells(std::span<ColorCell*> list, TColorAxis axis) {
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
  // The pivot is a key present in the list, so the first scans stop without bounds checks; later
  // ones stop at cells already swapped.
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
  // Cells before i have keys up to the pivot, those from i on the pivot or more. Neither part is
  // empty, so the recursion ends.
  SortCells(list.first(std::size_t(i)), axis);
  SortCells(list.subspan(std::size_t(i)), axis);
}

// Boxes 0 to boxCount - 1 must be filled on entry, and sortList must have room for the largest
// box's cells. Returns fewer than wanted when no box has two cells left.
int SplitBoxes(std::span<ColorBox, kMaxColorBoxes> boxes,
               int boxCount,
               int wanted,
               std::span<ColorCell, kColorCells> cells,
               std::span<ColorCell*> sortList) {
  wanted = std::min(wanted, kMaxColorBoxes);
  while (boxCount < wanted) {
    // The widest span of any box with two cells or more; the first found wins a tie.
    int chosen = -1;
    TColorAxis axis = caRed;
    int widest = -1;
    for (int b = 0; b < boxCount; ++b) {
      const ColorBox& box = boxes[std::size_t(b)];
      if (box.CellCount <= 1)
        continue;
      for (const TColorAxis a : {caRed, caGreen, caBlue}) {
        if (box.Span[a] > widest) {
          widest = box.Span[a];
          chosen = b;
          axis = a;
        }
      }
    }
    if (chosen < 0)
      break;

    ColorBox& box = boxes[std::size_t(chosen)];
    const auto m = static_cast<std::size_t>(box.CellCount);
    std::size_t n = 0;
    for (std::int16_t c = box.First; c != kNoCell; c = cells[std::size_t(c)].Next)
      sortList[n++] = &cells[std::size_t(c)];
    const std::span<ColorCell*> sorted = sortList.first(m);
    SortCells(sorted, axis);
    auto number = [&](const ColorCell* c) { return static_cast<std::int16_t>(c - cells.data()); };
    box.First = number(sorted[0]);
    for (std::size_t i = 0; i + 1 < m; ++i)
      sorted[i]->Next = number(sorted[i + 1]);
    sorted[m - 1]->Next = kNoCell;

    // The lower part ends at the first cell after which more than half of the pixels lie
    // behind, but leaves the upper part at least one cell.
    const std::int32_t half = box.PixelCount / 2;
    // Counts 3, 1, 4, 2 make half 5: the lower part takes 3 + 1 = 4, as another 4 would pass 5,
    // and the upper part gets 6. With m at least 2, m - 2 cannot wrap.
    std::size_t k = 0;
    std::int32_t below = sorted[0]->Count;
    while (k < m - 2 && below + sorted[k + 1]->Count <= half)
      below += sorted[++k]->Count;

    ColorBox& upper = boxes[std::size_t(boxCount)];
    upper.Lower = box.Lower;
    upper.Span = box.Span;
    upper.First = number(sorted[k + 1]);
    upper.CellCount = static_cast<std::int32_t>(m - k - 1);
    upper.PixelCount = box.PixelCount - below;
    sorted[k]->Next = kNoCell;
    box.CellCount = static_cast<std::int32_t>(k + 1);
    box.PixelCount = below;

    const auto l = static_cast<std::uint8_t>(16 * sorted[k]->Index[axis]);
    const auto u = static_cast<std::uint8_t>(16 * sorted[k + 1]->Index[axis]);
    upper.Lower[axis] = u;
    // Needs the old box.Span, so it comes before the next line. From Lower 0 and Span 240, a cut
    // between slices 5 and 7 leaves 0 with span 80 and 112 with span 128. The other axes keep the
    // parent's bounds.
    upper.Span[axis] = static_cast<std::uint8_t>(box.Lower[axis] + box.Span[axis] - u);
    box.Span[axis] = static_cast<std::uint8_t>(l - box.Lower[axis]);
    ++boxCount;
  }
  return boxCount;
}

// The source must be 24-bit and the palette must have at least one entry. colorCount goes in as
// the limit and comes out as the number of boxes, 1 for a picture without pixels.
void MedianCutReduce(const TBitmapInfoHeader& header,
                     const std::uint8_t* source,
                     std::uint8_t* dest,
                     std::span<TRGBQuad> palette,
                     int& colorCount) {
  const int wanted =
      std::clamp(colorCount, 1, std::min<int>(kMaxColorBoxes, static_cast<int>(palette.size())));
  const std::size_t width = static_cast<std::size_t>(std::max(header.biWidth, 0));
  const std::size_t height = static_cast<std::size_t>(std::max(header.biHeight, 0));
  const std::size_t srcStride = (width * header.biBitCount + 31) / 32 * 4;
  const std::size_t dstStride = (width * 8 + 31) / 32 * 4;

  std::unique_ptr<Workspace> work;
  std::vector<std::uint16_t> pixelCells;
  try {
    work = std::make_unique<Workspace>();
    pixelCells.resize(width * height);
  } catch (const std::bad_alloc&) {
    // Nothing has been written yet, so dest, palette and colorCount are unchanged when this is
    // thrown.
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
      const auto n = static_cast<std::uint16_t>(CellNumber(p[2], p[1], p[0]));
      ++cells[n].Count;
      *out++ = n;
    }
  }

  auto& boxes = work->Boxes;
  ColorBox& first = boxes[0];
  std::int16_t* link = &first.First;
  for (int n = 0; n < kColorCells; ++n) {
    if (cells[std::size_t(n)].Count <= 0)
      continue;
    *link = static_cast<std::int16_t>(n);
    link = &cells[std::size_t(n)].Next;
    ++first.CellCount;
  }
  first.PixelCount = static_cast<std::int32_t>(width * height);

  const int boxCount = SplitBoxes(boxes, 1, wanted, cells, work->SortList);

  for (int i = boxCount; i < wanted; ++i)
    palette[std::size_t(i)] = TRGBQuad{};
  // A picture without pixels has an empty box 0; it still reads as one black colour.
  if (first.CellCount == 0)
    palette[0] = TRGBQuad{};
  for (int b = 0; b < boxCount; ++b) {
    const ColorBox& box = boxes[std::size_t(b)];
    // A split leaves both parts a cell, so only box 0 of an empty picture is skipped here; it
    // would divide by zero below.
    if (box.CellCount == 0)
      continue;
    int sum[3] = {0, 0, 0};
    for (std::int16_t c = box.First; c != kNoCell; c = cells[std::size_t(c)].Next) {
      ColorCell& cell = cells[std::size_t(c)];
      cell.PaletteIndex = static_cast<std::uint8_t>(b);
      for (int a = 0; a < 3; ++a)
        sum[a] += cell.Index[std::size_t(a)];
    }
    const int n = box.CellCount;
    // Each cell weighs the same, however many pixels it has. Red slices 2 and 5 give (16 * 7 + 15)
    // / 2 = 63; a lone slice 15 gives 255, the largest possible.
    const auto red = static_cast<std::uint8_t>((16 * sum[0] + 15) / n);
    const auto green = static_cast<std::uint8_t>((16 * sum[1] + 15) / n);
    const auto blue = static_cast<std::uint8_t>((16 * sum[2] + 15) / n);
    // The mean of the darkest cell is 15, 15, 15; such entries are made true black.
    if (red <= 16 && green <= 16 && blue <= 16)
      palette[std::size_t(b)] = TRGBQuad{};
    else
      palette[std::size_t(b)] = TRGBQuad{blue, green, red, 0};
  }

  // Also clears the row padding. It must wait until the source is fully read, as dest may be the
  // same memory.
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
