// How far lossy compression may move each pixel of a picture: the film's colour of every
// pixel in OkLab and the distance its shown colour may lie from it. Moving a colour is least
// seen where the film is busy around the pixel (grain, edges, texture) and most where it is
// flat or a smooth gradient, where a moved pixel starts a band or a streak; so a flat
// neighbourhood allows a small share of the distance only.
#pragma once

#include <span>
#include <vector>

#include "color/OkLab.h"
#include "color/PaletteRefine.h"

namespace kelvane {

// The share of the distance a flat neighbourhood allows. On a 720p fractal zoom at quality 90
// with a distance of 2, the whole distance everywhere took butteraugli from 2.17 to 3.24.
constexpr float kLossyFlatShare = 0.35f;

struct LossyPoints {
  std::vector<float> Targets;   // three a pixel: OkLab x 100, so distances are OkDistance2's
  std::vector<float> Allowed2;  // a pixel: the squared distance its colour may move
  std::vector<float> Entries;   // three an entry of the palette, as Targets
};

// The points of the width x height part at (left, top) of film, row by row, for `distance`
// (OkLab) in busy areas, and of palette's entries.
void LossyPointsOf(const PixelView& film,
                   int left,
                   int top,
                   int width,
                   int height,
                   std::span<const RGBQuad> palette,
                   float distance,
                   OkLabCache& lab,
                   LossyPoints& points);

}  // namespace kelvane
