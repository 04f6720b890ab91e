// How the process heap serves the conversion's big buffers.
#pragma once

#include <cstddef>

namespace kelvane {

// Sets the heap up for a run that passes megabytes through it on every frame: freed blocks
// stay in the heap instead of going back to the system, every thread allocates from the one
// heap, and the heap reserves `reserve` bytes (at most 512 MiB) at once, in huge pages where
// the system offers them. A fresh page costs a fault on first touch; a 2 MiB page costs one
// where 4 KiB pages cost 512. Call it once, early, before other threads start. Returns
// whether the reserve could be marked for huge pages.
bool TuneHeapForLargeBuffers(std::size_t reserve = std::size_t{256} << 20);

}  // namespace kelvane
