#include "platform/RemoveOnSignal.h"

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

// A handler may only read plain memory and call functions that are safe in it (unlink,
// sigaction, raise), so the paths live in fixed buffers and a flag says which are in use.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> taken{false};
  char path[PATH_MAX] = {};
};
std::array<Slot, kSlots> slots;

std::mutex installMutex;
int installed = 0;  // living objects
struct sigaction previous[NSIG];
bool replaced[NSIG] = {};

void OnEndingSignal(int sig) {
  for (Slot& slot : slots) {
    if (slot.used.load(std::memory_order_acquire))
      ::unlink(slot.path);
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

TRemoveOnSignal::TRemoveOnSignal(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(installMutex);
    if (installed++ == 0)
      Install();
  }
  if (path.empty() || path.size() >= PATH_MAX)
    return;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (slots[i].taken.compare_exchange_strong(expected, true)) {
      std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
      slots[i].used.store(true, std::memory_order_release);
      slot_ = i;
      return;
    }
  }
}

void TRemoveOnSignal::Release() {
  if (slot_ < 0)
    return;
  slots[slot_].used.store(false, std::memory_order_release);
  slots[slot_].taken.store(false);
  slot_ = -1;
}

TRemoveOnSignal::~TRemoveOnSignal() {
  Release();
  std::lock_guard<std::mutex> lock(installMutex);
  if (--installed == 0)
    Uninstall();
}

}  // namespace kelvane
