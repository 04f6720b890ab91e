// How the process heap serves the conversion's big buffers.
#pragma once

#include <cstddef>

#include "platform/Tunables.h"

namespace kelvane {

// Sets the heap up for a run that passes megabytes through it on every frame: blocks up to
// `reserve` bytes (at most kHeapMostKeptBytes, and each below kHeapMostBlockBytes) come from
// the heap, not from mappings of their own, and freed ones stay there for the next frame
// instead of going back to the system, so that a buffer of the same size is found again
// without page faults. Call it once, early, before other threads start.
void TuneHeapForLargeBuffers(std::size_t reserve = kHeapKeptBytes);

}  // namespace kelvane
