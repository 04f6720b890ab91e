#include "platform/UsableCores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace kelvane {

namespace {

// "QUOTA PERIOD" in microseconds, or "max PERIOD" for no limit: the cores the quota buys,
// rounded up, or 0 for no limit or a text that does not parse.
int CoresOfQuota(std::string_view cpuMax) {
  const auto space = cpuMax.find(' ');
  if (space == std::string_view::npos)
    return 0;
  const std::string_view quotaText = cpuMax.substr(0, space);
  std::string_view periodText = cpuMax.substr(space + 1);
  while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' '))
    periodText.remove_suffix(1);
  long long quota = 0;
  long long period = 0;
  if (std::from_chars(quotaText.data(), quotaText.data() + quotaText.size(), quota).ec !=
          std::errc{} ||
      std::from_chars(periodText.data(), periodText.data() + periodText.size(), period).ec !=
          std::errc{} ||
      quota <= 0 || period <= 0)
    return 0;
  return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 16));
}

// The cgroup v2 file of this process's group: /sys/fs/cgroup plus the path /proc/self/cgroup
// names on its "0::" line.
std::string ReadCpuMax() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  std::string path;
  while (std::getline(groups, line)) {
    if (line.rfind("0::", 0) == 0) {
      path = line.substr(3);
      break;
    }
  }
  // Each group up to the root may set a quota; the tightest one holds.
  std::string tightest;
  int fewest = 0;
  for (;;) {
    std::ifstream file("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const int cores = CoresOfQuota(text);
    if (cores > 0 && (fewest == 0 || cores < fewest)) {
      fewest = cores;
      tightest = text;
    }
    if (path.empty() || path == "/")
      break;
    const auto slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return tightest;
}

}  // namespace

int UsableCoresFrom(int affinityCount, unsigned hardwareCount, std::string_view cpuMax) {
  int cores = affinityCount > 0 ? affinityCount : static_cast<int>(hardwareCount);
  const int quota = CoresOfQuota(cpuMax);
  if (quota > 0)
    cores = cores > 0 ? std::min(cores, quota) : quota;
  return std::max(cores, 1);
}

int UsableCores() {
  static const int cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int affinity = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    return UsableCoresFrom(affinity, std::thread::hardware_concurrency(), ReadCpuMax());
  }();
  return cores;
}

}  // namespace kelvane
