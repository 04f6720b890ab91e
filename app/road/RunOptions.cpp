#include "app/road/RunOptions.h"

#include <algorithm>

#include "color/QualityTable.h"

namespace kelvane {

void SetQuality(TRunOptions& run, double quality) {
  const QualitySettings q = QualityChoice(quality);
  run.Palette = q.Palette;
  run.FollowDrift = q.FollowDrift;
  run.Dither = q.Dither;
  run.DitherStrength = q.DitherStrength;
  // The stillness works through frame differences: a still pixel is one left transparent.
  run.Optimize = true;
  run.Stillness = q.Stillness;
  run.Lossy = q.Lossy;
  run.Quality = static_cast<float>(std::clamp(quality, 1.0, 100.0));
}

}  // namespace kelvane
