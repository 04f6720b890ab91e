#include "color/QualityTable.h"

#include <algorithm>

namespace kelvane {

TQualityChoice QualityChoice(int quality) {
  const int q = std::clamp(quality, 1, 100);
  TQualityChoice c;
  c.Palette = TPaletteKind::Film;
  c.Dither = TDitherKind::None;
  // At 100 every frame is exact; below, the distances grow by a step a quality point, from
  // about what one barely sees between flat areas side by side.
  const float below = static_cast<float>(100 - q);
  c.Stillness = q == 100 ? 0.0f : 0.5f + 0.05f * below;
  c.Lossy = 0.1f * below;
  return c;
}

}  // namespace kelvane
