// A worker that lowers its priority lowers only its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "platform/ThreadPriority.h"

namespace kelvane {
namespace {

// On Linux, PRIO_PROCESS with a thread id gives the nice value of that one thread.
int NiceOf(pid_t thread) {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

TEST(ThreadPriority, LowersTheCallingThreadOnlyAndStopsAt19) {
  const pid_t self = ::gettid();
  const int before = NiceOf(self);
  int lowered = 0;
  int again = 0;
  std::thread worker([&] {
    const pid_t me = ::gettid();
    // The worker measures itself while it is still running. Starting from 0, it reads 3 here, and
    // the second call stops at 19 instead of reaching 43.
    ASSERT_TRUE(LowerThisThreadsPriority(3));
    lowered = NiceOf(me);
    LowerThisThreadsPriority(40);
    again = NiceOf(me);
  });
  worker.join();
  EXPECT_EQ(lowered, std::min(before + 3, 19));
  EXPECT_EQ(again, 19);
  EXPECT_EQ(NiceOf(self), before);
}

}  // namespace
}  // namespace kelvane
