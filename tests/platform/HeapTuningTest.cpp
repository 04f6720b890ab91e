// The heap as the conversion sets it up: a frame's buffer freed and asked for again comes back
// without page faults, and no page of the heap is advised for huge pages.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/HeapTuning.h"

namespace kelvane {
namespace {

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Whether a mapping of the process that holds part of [address, address + bytes) carries the
// huge-page advice.
bool AdvisedForHugePages(const void* address, std::size_t bytes) {
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  while (std::getline(maps, line)) {
    unsigned long lo = 0;
    unsigned long hi = 0;
    // A mapping's first line is "LO-HI perms ..."; its fields follow, VmFlags last.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2)
      inside = at < hi && at + bytes > lo;
    else if (inside && line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos)
      return true;
  }
  return false;
}

TEST(HeapTuning, AFrameBufferComesBackWithoutFaultsAndWithoutHugePages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer has an allocator of its own";
#endif
  // In a child: the tuning is for the whole process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TuneHeapForLargeBuffers();
    constexpr std::size_t kFrame = std::size_t{8} << 20;  // a 1080p frame at 4 bytes a pixel
    long faultsAfterFirst = 0;
    for (int k = 0; k < 6; ++k) {
      void* volatile p = std::malloc(kFrame);
      if (p == nullptr)
        _exit(10);
      std::memset(p, k, kFrame);
      if (AdvisedForHugePages(p, kFrame))
        _exit(11);
      std::free(p);
      if (k == 0)
        faultsAfterFirst = MinorFaults();
    }
    // Five more frames touched in full: 2048 faults each if their pages came anew.
    _exit(MinorFaults() - faultsAfterFirst < 500 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no memory, 11: huge pages, 12: faults anew";
}

}  // namespace
}  // namespace kelvane
