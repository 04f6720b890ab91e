// The palette index of every colour of a popularity histogram that did not make it into the
// palette: that of the nearest colour among the first wanted palette entries, as the one
// nearest-colour search gives it (platform/NearestColor.h). The forms here run it over a whole
// histogram at once.
#pragma once

#include <span>

#include "color/PopularityReduce.h"

namespace kelvane {

// Gives every entry whose count is not 0 the palette index of its nearest colour.
using FindNearestFunction = void (*)(ColorCounts& counts,
                                     std::span<const RGBQuad, 256> palette,
                                     int wanted);

// Every palette entry in turn (NearestEntry): the reference.
void FindNearestPlain(ColorCounts& counts, std::span<const RGBQuad, 256> palette, int wanted);
// The search for many colours (TNearestColor), which looks at the few entries that can be
// nearest in the colour's part of the cube.
void FindNearestBoxed(ColorCounts& counts, std::span<const RGBQuad, 256> palette, int wanted);
// Every palette entry, eight at a time. Needs AVX2 (call only where CpuHas(CpuFeature::Avx2)).
void FindNearestAvx2(ColorCounts& counts, std::span<const RGBQuad, 256> palette, int wanted);

// The fastest of them on this processor.
extern const FindNearestFunction FindNearest;

}  // namespace kelvane
