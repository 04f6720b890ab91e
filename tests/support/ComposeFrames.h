// The pictures an animation shows, frame by frame, from giflib's decoding: each frame drawn
// over the screen the frames before left, its transparent index leaving pixels as they were,
// then its disposal applied. Written for the tests from the GIF rules alone.
#pragma once

#include <cstdint>
#include <vector>

#include "support/GiflibOracle.h"

namespace kelvane::giflib {

// One picture: ScreenWidth x ScreenHeight colours 0xRRGGBB, top row first.
using Screen = std::vector<std::uint32_t>;

inline std::vector<Screen> ComposeFrames(const Image& image) {
  const auto size = static_cast<std::size_t>(image.ScreenWidth) * image.ScreenHeight;
  Screen screen(size, 0);
  Screen saved;
  std::vector<Screen> shown;
  for (const Frame& f : image.Frames) {
    if (f.Disposal == 3)
      saved = screen;
    for (int y = 0; y < f.Height; ++y) {
      for (int x = 0; x < f.Width; ++x) {
        const int sx = f.Left + x;
        const int sy = f.Top + y;
        const std::uint8_t i = f.Indices[static_cast<std::size_t>(y) * f.Width + x];
        if (i == f.TransparentIndex || sx >= image.ScreenWidth || sy >= image.ScreenHeight)
          continue;
        const Rgb& c = f.Palette.at(i);
        screen[static_cast<std::size_t>(sy) * image.ScreenWidth + sx] =
            (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
      }
    }
    shown.push_back(screen);
    if (f.Disposal == 2) {
      for (int y = f.Top; y < f.Top + f.Height && y < image.ScreenHeight; ++y) {
        for (int x = f.Left; x < f.Left + f.Width && x < image.ScreenWidth; ++x)
          screen[static_cast<std::size_t>(y) * image.ScreenWidth + x] = 0;
      }
    } else if (f.Disposal == 3) {
      screen = saved;
    }
  }
  return shown;
}

}  // namespace kelvane::giflib
