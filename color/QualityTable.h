// One knob for how good a GIF looks against how small it is: a quality from 1 to 100 chooses
// the palette, the dither, how far a still pixel's film colour may move before it is
// rewritten and how far the compression may move a pixel's colour, together.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "color/FrameQuantizer.h"

namespace kelvane {

struct QualitySettings {
  PaletteKind Palette = PaletteKind::Film;
  bool FollowDrift = true;  // as TRunOptions::FollowDrift
  DitherKind Dither = DitherKind::None;
  float DitherStrength = 1;  // as SmoothDither::Strength
  float Stillness = 0;       // OkLab distance, as TRunOptions::Stillness
  float Lossy = 0;           // OkLab distance, as TRunOptions::Lossy
};

// The choices of a quality, 1 (smallest) to 100 (closest to the film); clamped to that range.
// Qualities between whole numbers fall between their choices.
QualitySettings QualityChoice(double quality);

// The search for the best GIF within a budget of bytes: encode(quality) makes the GIF at a
// quality and says how many bytes it takes (an encode may give up once it is well past the
// budget and say what it would have come to). At most `most` encodes; each quality after the
// first is aimed at just under the budget from the sizes seen so far (the size of a GIF falls
// about exponentially as the quality goes down).
struct SizeTry {
  double Quality = 0;
  std::uint64_t Bytes = 0;
};
struct SizeFit {
  std::vector<SizeTry> Tries;  // in the order made
  int Chosen = -1;             // the try of the highest quality within the budget, or -1
};
SizeFit FitQuality(std::uint64_t budget,
                   const std::function<std::uint64_t(double quality)>& encode,
                   int most = 3);

}  // namespace kelvane
