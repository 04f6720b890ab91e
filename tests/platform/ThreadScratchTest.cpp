// A thread's kept buffers: its own, kept across calls, freed when the thread ends, and a
// thread that cannot have them under a memory limit gets std::bad_alloc, not the end of the
// process.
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

TEST(ThreadScratch, NoMemoryForTheBuffersIsBadAlloc) {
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
    try {
      ThreadScratch<Probe>();
    } catch (const std::bad_alloc&) {
      ::_exit(0);
    }
    ::_exit(1);  // the buffers were had after all
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no std::bad_alloc";
}

}  // namespace
}  // namespace kelvane
