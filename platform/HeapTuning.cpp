#include "platform/HeapTuning.h"

#include <malloc.h>

#include <algorithm>

namespace kelvane {

// The heap stays in the system's small pages. Advised for huge pages, each first touch of one
// cleared 2 MB, mostly for buffers that never reached that far, and often while the touching
// thread held the heap's lock: at 1080p a tenth of the run's processor time.
void TuneHeapForLargeBuffers(std::size_t reserve) {
  const auto limit = static_cast<int>(std::min(reserve, kHeapMostKeptBytes));
  mallopt(M_MMAP_THRESHOLD, std::min(limit, static_cast<int>(kHeapMostBlockBytes)));
  mallopt(M_TRIM_THRESHOLD, limit * 2);
  mallopt(M_ARENA_MAX, kHeapArenas);
}

}  // namespace kelvane
