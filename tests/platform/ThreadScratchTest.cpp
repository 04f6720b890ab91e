// A thread's kept buffers: its own, kept across calls, ended when the thread ends, and had
// without allocating, so that a thread out of memory does not end the process on first use.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/ThreadScratch.h"

namespace kelvane {
namespace {

int alive = 0;

struct Counted {
  Counted() { ++alive; }
  ~Counted() { --alive; }
  std::vector<int> Buffer;
};

TEST(ThreadScratch, EachThreadKeepsItsOwnUntilItEnds) {
  Counted& mine = ThreadScratch<Counted>();
  mine.Buffer.assign(10, 1);
  EXPECT_EQ(&ThreadScratch<Counted>(), &mine);
  const int before = alive;
  std::thread other([&] {
    Counted& theirs = ThreadScratch<Counted>();
    EXPECT_NE(&theirs, &mine);
    EXPECT_TRUE(theirs.Buffer.empty());
    EXPECT_EQ(alive, before + 1);
  });
  other.join();
  EXPECT_EQ(alive, before);
  EXPECT_EQ(ThreadScratch<Counted>().Buffer.size(), 10u);
}

// The address space the process has mapped, in bytes.
std::uint64_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct Probe {
  std::vector<int> Buffer;
};

TEST(ThreadScratch, FirstUseNeedsNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs an address space without limit";
#endif
  const pid_t pid = ::fork();
  if (pid == 0) {
    // No more address space, and every free block of the heap taken: the next allocation of
    // any size fails.
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = MappedBytes();
    ::setrlimit(RLIMIT_AS, &limit);
    void* held = nullptr;
    for (const std::size_t size : {std::size_t{1} << 16, std::size_t{1} << 10, std::size_t{16}}) {
      while (void* block = std::malloc(size)) {
        *static_cast<void**>(block) = held;
        held = block;
      }
    }
    // The buffers come empty; what the caller then asks of them fails as any allocation does.
    Probe& probe = ThreadScratch<Probe>();
    try {
      probe.Buffer.resize(1000);
    } catch (const std::bad_alloc&) {
      ::_exit(probe.Buffer.empty() ? 0 : 1);
    }
    ::_exit(2);  // memory after all
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kelvane
