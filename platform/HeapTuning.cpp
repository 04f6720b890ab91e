#include "platform/HeapTuning.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kelvane {

bool TuneHeapForLargeBuffers(std::size_t reserve) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  // Blocks up to the reserve come from the heap, not from a mapping of their own that is
  // given back (and faulted in anew) every time; and the heap is never shrunk.
  const auto limit = static_cast<int>(std::min<std::size_t>(reserve, std::size_t{1} << 29));
  mallopt(M_MMAP_THRESHOLD, std::min(limit, 64 << 20));
  mallopt(M_TRIM_THRESHOLD, limit * 2);
  // Threads would otherwise each get a heap of their own, outside the reserve.
  mallopt(M_ARENA_MAX, 1);
  // The next growth of the heap takes the whole reserve in one step, so that one advice
  // covers it. Only the pages touched become memory of the process.
  mallopt(M_TOP_PAD, limit);
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // Through a volatile pointer: a block allocated and freed unused may be left out.
  void* volatile grow = std::malloc(std::size_t{1} << 20);
  std::free(grow);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // Later growth needs no such large step.
  mallopt(M_TOP_PAD, 1 << 20);
  const std::uintptr_t lo = (before + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t hi = after & ~(kHugePage - 1);
  if (before == ~std::uintptr_t{0} || hi <= lo)
    return false;
  return madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE) == 0;
}

}  // namespace kelvane
