#include "app/road/ProcessStart.h"

#include "platform/HeapTuning.h"

namespace kelvane {

void StartConversionProcess() {
  // A run passes a few buffers of a megabyte or so through the heap on every frame, from the
  // capturing thread and the frame encoders, and its compressed bytes until they are written:
  // page faults on all that fresh memory cost more than the colour reduction itself. One heap
  // for all threads keeps the memory down, where a heap per thread would hold freed blocks
  // apart.
  TuneHeapForLargeBuffers();
}

}  // namespace kelvane
