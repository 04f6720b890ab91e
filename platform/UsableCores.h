// How many processors this process may really use. std::thread::hardware_concurrency() counts
// the machine's, whatever taskset, a cgroup cpuset or a container's CPU quota allow; thread
// pools sized from it start more threads than can run and only add switching and memory.
#pragma once

#include <string_view>

namespace kelvane {

// The processors the process may run on (its affinity mask), bounded by the cgroup's CPU
// quota (cpu.max, rounded up); at least 1. Read once; the answer does not change in a run.
int UsableCores();

// The same rule on given inputs, for tests: affinityCount from sched_getaffinity (0 when it
// failed), cpuMax the text of cgroup v2's cpu.max ("max 100000", "150000 100000"; empty when
// there is none).
int UsableCoresFrom(int affinityCount, unsigned hardwareCount, std::string_view cpuMax);

}  // namespace kelvane
