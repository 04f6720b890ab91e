#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelvane {

bool LowerThisThreadsPriority(int steps) {
  // Linux keeps a nice value per thread, and PRIO_PROCESS with a thread's id sets only it.
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0)
    return false;
  return ::setpriority(PRIO_PROCESS, self, std::min(now + std::max(steps, 0), 19)) == 0;
}

}  // namespace kelvane
