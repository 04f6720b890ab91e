// Every choice of one conversion run beyond the seed's settings (range, step, colours, GIF
// size, capture rectangle, which stay in ConversionSettings), with the road's own defaults.
// Both faces fill one and hand it to TConversionRoad::Convert; neither keeps road policy.
#pragma once

#include <cstdint>

#include "color/FrameQuantizer.h"

namespace kelvane {

// How long each frame of a run shows.
enum class DelayKind {
  None,   // no delay: the frames carry no graphic control extension
  Fixed,  // every frame FixedDelayMs
  Film,   // the film's own time until the next frame taken, the rounding carried
};

struct TRunOptions {
  // How the colours of the frames are chosen and how frames are written. The defaults are
  // the plain road: popularity per frame, whole frames.
  PaletteKind Palette = PaletteKind::Popularity;
  // With the film palette: a film whose colours drift away from any one palette (measured on
  // the frames sampled for it) gets the palette of each frame's changes instead.
  bool FollowDrift = false;
  DitherKind Dither = DitherKind::None;
  float DitherStrength = 1.0f;  // with the smooth dither: the share of the error passed on
  bool Optimize = false;        // write only what changed from the frame before
  // With Optimize: a pixel whose film colour moved less than this OkLab distance since it was
  // last written keeps the colour shown. 0 = every frame exact.
  float Stillness = 0;
  // Pixels may take entries within this OkLab distance of their own where that makes longer
  // strings to compress. 0 = exact.
  float Lossy = 0;
  // The quality level the choices above were set from by SetQuality, for a face to show;
  // 0: chosen one by one. The road does not read it.
  float Quality = 0;

  // How the GIF plays: by default like the film, each frame for the film's own time, over and
  // over. Each frame gets its delay as it is taken, so that a GIF written during the run has
  // it too. A GIF of a single frame is a still: it never loops and the film's time does not
  // apply to it, so it stays GIF87a.
  DelayKind FrameDelays = DelayKind::Film;
  // With Fixed: rounded to the hundredths of a second a GIF keeps, and never 0 when above 0.
  std::uint16_t FixedDelayMs = 0;
  bool Looping = true;
  int RepeatCount = 0;  // with Looping: 0 = forever

  // Encode each frame as soon as it is captured, on other cores, and keep only its compressed
  // data; the saved bytes are the same. A run written to an output always encodes so.
  bool EncodeWhileCapturing = false;
  // Threads for the run's pools; 0 = the cores the process may use (UsableCores()).
  int Threads = 0;

  // With TConversionRoad::ConvertWithin: the bytes the GIF may take, the quality chosen to
  // fit; 0 = no budget. Convert itself ignores it.
  std::uint64_t MaxBytes = 0;
  // With a budget that no quality meets at the GIF's size: the frames are scaled down, the
  // aspect kept, to the largest size whose GIF fits.
  bool ScaleToFit = false;

  // A range that holds no frame of the film raises, naming the range, instead of giving an
  // empty image (kelvane-cli, which would have nothing to write).
  bool RefuseEmptyRange = false;
};

// A quality level from 1 (smallest) to 100 (closest to the film) as the run's choices: the
// palette, the dither and its strength, frame differences, the stillness and the lossiness
// (QualityChoice). The other choices stay.
void SetQuality(TRunOptions& run, double quality);

}  // namespace kelvane
