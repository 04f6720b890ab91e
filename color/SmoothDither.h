// A dither that looks smooth and holds still. Error diffusion breaks the bands of a gradient,
// but left to itself it scatters single bright and dark pixels over flat areas, carries
// errors across edges, and changes every pixel of a frame when anything upstream changed.
// This one diffuses only where the picture needs it:
// - a pixel whose nearest entry is within a just-visible distance (OkLab) is shown by that
//   entry and passes no error on, so flat areas and colours the palette holds stay clean;
// - the error carried is bounded, and an entry is chosen over the nearest one only when
//   the pixel lies between the two (it is no further from the pixel than from the nearest
//   entry, give or take that distance), so no speck of a colour past it stands out;
// - rows go in serpentine order, and a pixel whose film colour is the same as in the frame
//   before keeps its index and passes no error on, so still areas do not shimmer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "color/PaletteRefine.h"
#include "platform/Types.h"

namespace kelvane {

struct SmoothDither {
  float Strength = 1.0f;  // share of the error passed on, 0 to 1
  float Close = 1.0f;     // OkLab distance under which a pixel's nearest entry shows it as is
};

// Maps view onto palette as MapPixels does, with the smooth dither. memory as MapPixels's.
void MapSmooth(const PixelView& view,
               std::span<const RGBQuad> palette,
               TNearestColor& nearest,
               const SmoothDither& dither,
               std::vector<std::uint8_t>& indices,
               MappingMemory* memory);

}  // namespace kelvane
