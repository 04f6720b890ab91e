#include "platform/HeapTuning.h"

#include <malloc.h>

#include <algorithm>

namespace kelvane {

// The heap stays in the system's small pages. Advised for huge pages, each first touch of one
// cleared 2 MB, mostly for buffers that never reached that far, and often while the touching
// thread held the heap's lock: at 1080p a tenth of the run's processor time.
void TuneHeapForLargeBuffers(std::size_t reserve) {
  const auto limit = static_cast<int>(std::min<std::size_t>(reserve, std::size_t{1} << 29));
  mallopt(M_MMAP_THRESHOLD, std::min(limit, 64 << 20));
  mallopt(M_TRIM_THRESHOLD, limit * 2);
  // One heap for every thread: a heap per thread keeps what each thread freed apart from the
  // others, which held 8 to 15 MB more at 1080p, for a lock that threads waited on for a few
  // milliseconds a run.
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace kelvane
