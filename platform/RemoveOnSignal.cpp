#include "platform/RemoveOnSignal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace kelvane {

namespace {

constexpr int kSlots = 16;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a slot holds. While a file is being made its thread blocks the ending signals, so a
// handler that finds a slot so is on another thread and waits the moment until it is known
// whether the file is there.
enum class SlotState : int { Free, Filling, Creating, Created };

// A handler may only read plain memory and call functions that are safe in it (unlinkat,
// sigaction, raise), so the names live in fixed buffers and a state says which are in use.
struct Slot {
  std::atomic<SlotState> state{SlotState::Free};
  int dirFd = -1;
  char name[NAME_MAX + 1] = {};
};
std::array<Slot, kSlots> slots;
static_assert(std::atomic<SlotState>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

std::mutex installMutex;
int installed = 0;  // living objects
struct sigaction previous[NSIG];
bool replaced[NSIG] = {};

void OnEndingSignal(int sig) {
  for (Slot& slot : slots) {
    SlotState state = slot.state.load(std::memory_order_acquire);
    while (state == SlotState::Creating)
      state = slot.state.load(std::memory_order_acquire);
    if (state == SlotState::Created)
      ::unlinkat(slot.dirFd, slot.name, 0);
  }
  // Ended as the signal ends the process (or as whoever handled it before wants): the
  // signal is blocked while this runs and arrives again once it returns.
  ::sigaction(sig, &previous[sig], nullptr);
  replaced[sig] = false;
  ::raise(sig);
}

void Install() {
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
      continue;  // nohup and the like: the signal does not end the process
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    previous[sig] = old;
    replaced[sig] = true;
    ::sigaction(sig, &action, nullptr);
  }
  struct sigaction old {};
  ::sigaction(SIGXFSZ, nullptr, &old);
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    previous[SIGXFSZ] = old;
    replaced[SIGXFSZ] = true;
    ::sigaction(SIGXFSZ, &ignore, nullptr);
  }
}

void Uninstall() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    if (replaced[sig]) {
      ::sigaction(sig, &previous[sig], nullptr);
      replaced[sig] = false;
    }
  }
}

}  // namespace

RemoveOnSignal::RemoveOnSignal() {
  std::lock_guard<std::mutex> lock(installMutex);
  if (installed++ == 0)
    Install();
}

int RemoveOnSignal::Create(int dirFd, const std::string& name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  Release();
  if (name.size() < sizeof(Slot::name)) {
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
      SlotState expected = SlotState::Free;
      if (slots[i].state.compare_exchange_strong(expected, SlotState::Filling))
        slot_ = i;
    }
  }
  if (slot_ < 0)
    return ::openat(dirFd, name.c_str(), kFlags, 0666);  // all slots taken: unguarded

  Slot& slot = slots[slot_];
  slot.dirFd = dirFd;
  std::memcpy(slot.name, name.c_str(), name.size() + 1);
  sigset_t ending, before;
  sigemptyset(&ending);
  for (const int sig : kEndingSignals)
    sigaddset(&ending, sig);
  ::pthread_sigmask(SIG_BLOCK, &ending, &before);
  slot.state.store(SlotState::Creating, std::memory_order_release);
  // 0666 lets the umask decide, as for any newly created file.
  const int fd = ::openat(dirFd, name.c_str(), kFlags, 0666);
  const int error = errno;
  slot.state.store(fd >= 0 ? SlotState::Created : SlotState::Filling, std::memory_order_release);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0)
    Release();
  errno = error;
  return fd;
}

void RemoveOnSignal::Release() {
  if (slot_ < 0)
    return;
  slots[slot_].state.store(SlotState::Free, std::memory_order_release);
  slot_ = -1;
}

RemoveOnSignal::~RemoveOnSignal() {
  Release();
  std::lock_guard<std::mutex> lock(installMutex);
  if (--installed == 0)
    Uninstall();
}

}  // namespace kelvane
