// A GIF within a budget of bytes: what the search found, and the search for a smaller picture
// when no quality of the full-size one fits. TConversionRoad::ConvertWithin runs the tries.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/road/RunOptions.h"

namespace kelvane {

// What a quality level makes of a run's choices; SetQuality unless a face keeps some of its
// own (kelvane-cli keeps a --palette, --dither or --lossy given with the budget).
using QualitySetter = std::function<void(TRunOptions& run, double quality)>;

// One run of the search: its quality, size in pixels and bytes (for a run stopped past the
// budget, what it was coming to).
struct BudgetTry {
  double Quality = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::uint64_t Bytes = 0;
  bool Stopped = false;
};

struct BudgetFit {
  bool Ran = false;   // false: no film, or a run was going on; nothing was tried
  bool Fits = false;  // a GIF within the budget was made (and written, with an output)
  double Quality = 0;
  std::uint64_t Bytes = 0;  // of the GIF made
  // The GIF's size in pixels: the settings' unless it was scaled down to fit.
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool Scaled = false;
  std::vector<BudgetTry> Tries;  // in the order made, the one kept among them

  // When nothing fits, the try that came out smallest, to say what would: its quality and
  // size in pixels, its bytes, and whether it stopped once past the budget (its bytes are
  // then what its first Percent % of the frames took).
  double SmallestQuality = 0;
  std::uint64_t SmallestBytes = 0;
  std::int32_t SmallestWidth = 0;
  std::int32_t SmallestHeight = 0;
  bool SmallestStopped = false;
  int SmallestPercent = 0;
};

// The search for the largest picture whose GIF fits: encode(side) makes the GIF with its
// longer side `side` pixels long (the other side in proportion) and says how many bytes it
// takes; full is what the full side came to. Each side tried is aimed at just under the
// budget from the sizes seen so far: the bytes beyond `fixed` (the heads of the GIF and its
// frames, which no size changes) grow about as a power of the side, a little below the
// square (a smaller picture has more detail to a pixel). A size that is only
// projected from a run stopped past the budget says where not to look, but not how fast the
// bytes grow: the first frames, written whole, make it too large. At most `most` encodes;
// stops early once a GIF fits within the last twentieth under the budget.
struct SideTry {
  std::int32_t Side = 0;
  std::uint64_t Bytes = 0;
  bool Projected = false;  // from a run stopped past the budget
};
struct SideFit {
  std::vector<SideTry> Tries;  // in the order made
  int Chosen = -1;             // the try of the longest side within the budget, or -1
};
SideFit FitSide(std::uint64_t budget,
                std::uint64_t fixed,
                const SideTry& full,
                const std::function<SideTry(std::int32_t side)>& encode,
                int most = 3);

// About what a GIF of `frames` frames takes whatever their size: its head with a table of
// 256 colours and the loop, each frame's delay, descriptor and code size, and the trailer.
std::uint64_t FixedGifBytes(std::int64_t frames);

// The picture of `width` x `height` with its longer side `side` long, the aspect kept; each
// side at least 1.
void ScaledSize(std::int32_t width,
                std::int32_t height,
                std::int32_t side,
                std::int32_t& scaledWidth,
                std::int32_t& scaledHeight);

}  // namespace kelvane
