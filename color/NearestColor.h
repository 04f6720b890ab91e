// The palette index of every colour of a histogram that did not make it into the palette: that
// of the nearest colour among the first wanted palette entries, by squared distance, the lowest
// index among equally near ones.
#pragma once

#include <span>

#include "color/PopularityReduce.h"

namespace kelvane {

// Gives every entry whose count is not 0 the palette index of its nearest colour.
using FindNearestFunction = void (*)(ColorCounts& counts,
                                     std::span<const TRGBQuad, 256> palette,
                                     int wanted);

// Every palette entry in turn, a later one only when strictly nearer: the reference.
void FindNearestPlain(ColorCounts& counts, std::span<const TRGBQuad, 256> palette, int wanted);
// The palette sorted by green, searched outwards from the colour's green until the green
// difference alone exceeds the best distance.
void FindNearestPruned(ColorCounts& counts, std::span<const TRGBQuad, 256> palette, int wanted);
// Every palette entry, eight at a time. Needs AVX2 (call only where CpuHas(TCpuFeature::Avx2)).
void FindNearestAvx2(ColorCounts& counts, std::span<const TRGBQuad, 256> palette, int wanted);

// The fastest of them on this processor.
extern const FindNearestFunction FindNearest;

}  // namespace kelvane
