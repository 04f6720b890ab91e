// A perceptual colour space for judging how far apart two colours look: OkLab, where equal
// distances look about equally different across hues and lightness, unlike plain RGB, which
// overstates changes in bright greens and understates them in dark blues.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Types.h"

namespace kelvane {

struct OkLab {
  float L = 0;  // lightness, 0 (black) to 1 (white)
  float A = 0;  // green (-) to red (+)
  float B = 0;  // blue (-) to yellow (+)
};

// The OkLab coordinates of an sRGB colour of 8 bits a component.
OkLab ToOkLab(int red, int green, int blue);
// The same for a packed 0xRRGGBB colour.
OkLab ToOkLab(std::uint32_t rgb);

// The sRGB colour nearest to OkLab coordinates (components rounded to 8 bits, a colour
// outside sRGB clipped to it).
RGBQuad FromOkLab(const OkLab& lab);

// OkLab coordinates of the colours met lately, for pictures that repeat their colours.
class OkLabCache {
 public:
  OkLabCache() : keys_(kSlots, 0xFFFFFFFFu), values_(kSlots) {}
  // The coordinates of 0xRRGGBB.
  const OkLab& Of(std::uint32_t rgb) {
    const std::size_t slot = (rgb * 2654435761u) >> (32 - kBits);
    if (keys_[slot] != rgb) {
      keys_[slot] = rgb;
      values_[slot] = ToOkLab(rgb);
    }
    return values_[slot];
  }

 private:
  static constexpr int kBits = 16;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;
  std::vector<std::uint32_t> keys_;
  std::vector<OkLab> values_;
};

// Squared distance, in hundredths of the lightness scale squared: a difference of 1 is
// about the least one sees between large flat areas side by side.
inline float OkDistance2(const OkLab& p, const OkLab& q) {
  const float l = (p.L - q.L) * 100.0f, a = (p.A - q.A) * 100.0f, b = (p.B - q.B) * 100.0f;
  return l * l + a * a + b * b;
}

}  // namespace kelvane
