#include "platform/UsableCores.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvane {
namespace {

TEST(UsableCores, TheAffinityMaskAndTheCgroupQuotaBoundTheMachinesCount) {
  struct Case {
    int affinity;
    unsigned hardware;
    const char* cpuMax;
    int expected;
  };
  const Case cases[] = {
      {2, 15, "", 2},                   // taskset -c 13,14 on a 15-core machine
      {15, 15, "max 100000\n", 15},     // a group without a quota
      {15, 15, "150000 100000\n", 2},   // 1.5 cores' quota rounds up
      {15, 15, "50000 100000", 1},      // half a core still runs one thread
      {3, 15, "800000 100000", 3},      // the mask is tighter than the quota
      {0, 8, "", 8},                    // no mask read: the machine's count
      {0, 0, "", 1},                    // nothing known: one
      {4, 15, "garbage", 4},            // a text that does not parse sets no limit
      {4, 15, "-1 100000", 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UsableCoresFrom(c.affinity, c.hardware, c.cpuMax), c.expected) << c.cpuMax;
}

TEST(UsableCores, FollowsTheAffinityTheProcessStartsWith) {
  // A child pinned to one processor before it first asks, as `taskset -c 0` would start it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
      _exit(100);
    _exit(UsableCores());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace kelvane
