// One knob for how good a GIF looks against how small it is: a quality from 1 to 100 chooses
// the palette, the dither, how far a still pixel's film colour may move before it is
// rewritten and how far the compression may move a pixel's colour, together.
#pragma once

#include "color/FrameQuantizer.h"

namespace kelvane {

struct TQualityChoice {
  TPaletteKind Palette = TPaletteKind::Film;
  TDitherKind Dither = TDitherKind::None;
  float Stillness = 0;  // OkLab distance, as TRunOptions::Stillness
  float Lossy = 0;      // OkLab distance, as TRunOptions::Lossy
};

// The choices of a quality, 1 (smallest) to 100 (closest to the film); clamped to that range.
TQualityChoice QualityChoice(int quality);

}  // namespace kelvane
