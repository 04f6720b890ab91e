// The median cut: colours, each with its pixel count, split into boxes again and again, each
// time cutting one box in two at the pixel median of one axis, until there are as many boxes
// as colours wanted or no box can be cut. The palettes made this way differ in which box and
// axis go next, how a box's colours are ordered along the axis, which side of the median the
// cut falls and what a part keeps of its colours; those are the caller's, the cutting is here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane {

// Where a box is cut: after its lower part of
enum class MedianSide : std::uint8_t {
  AtLeastHalf,  // the fewest colours that hold at least half the pixels
  AtMostHalf,   // the most colours that hold no more than half the pixels (rounded down)
};

// The first colour of the upper part of colours [begin, end) (two or more, ordered along the
// axis) that hold total pixels, count(i) of them colour i's. Each part keeps a colour at least.
template <class PixelsOf>
std::size_t MedianCutAt(std::size_t begin,
                        std::size_t end,
                        std::uint64_t total,
                        MedianSide side,
                        PixelsOf count) {
  std::size_t cut = begin + 1;
  std::uint64_t below = count(begin);
  if (side == MedianSide::AtLeastHalf) {
    while (cut + 1 < end && 2 * below < total)
      below += count(cut++);
  } else {
    const std::uint64_t half = total / 2;
    while (cut + 1 < end && below + count(cut) <= half)
      below += count(cut++);
  }
  return cut;
}

// Cuts boxes until there are `wanted` or none can be cut. boxes holds the first box (every
// colour) on the way in; a box is colours [Begin, End) of the caller's list with Count pixels,
// and whatever else the caller measures. The cutter's calls:
//   Choose(boxes, axis): the box to cut next, setting axis, or -1 when none can be cut;
//   Order(box, axis): sorts the box's colours along the axis;
//   CountOf(i): the pixels of colour i;
//   Measure(lower, upper, axis): what the two parts keep of their colours (a copy of the box
//     before the cut, their Begin and End set).
template <class Box, class Cutter>
void CutBoxes(std::vector<Box>& boxes, std::size_t wanted, MedianSide side, Cutter& cutter) {
  while (boxes.size() < wanted) {
    int axis = 0;
    const int chosen = cutter.Choose(boxes, axis);
    if (chosen < 0)
      break;
    Box& box = boxes[static_cast<std::size_t>(chosen)];
    cutter.Order(box, axis);
    const std::size_t cut = MedianCutAt(box.Begin, box.End, box.Count, side,
                                        [&](std::size_t i) { return cutter.CountOf(i); });
    Box upper = box;
    upper.Begin = cut;
    box.End = cut;
    cutter.Measure(box, upper, axis);
    boxes.push_back(upper);
  }
}

}  // namespace kelvane
