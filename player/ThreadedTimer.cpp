#include "player/ThreadedTimer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace kelvane {

// ---- clocks -------------------------------------------------------------------------------

std::int64_t SteadyClock::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyClock::WaitUntil(std::condition_variable& cv,
                            std::unique_lock<std::mutex>& lock,
                            std::int64_t deadlineMs) {
  cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs)));
}

SteadyClock& SteadyClock::Instance() {
  static SteadyClock clock;
  return clock;
}

void ManualClock::WaitUntil(std::condition_variable& cv,
                            std::unique_lock<std::mutex>& lock,
                            std::int64_t) {
  // Advance takes the waiter's lock before it notifies, so a step cannot slip in between the
  // caller's look at the time and this wait.
  cv.wait(lock);
}

void ManualClock::Attach(std::mutex& m, std::condition_variable& cv) {
  std::lock_guard lock(mutex_);
  waiters_.emplace_back(&m, &cv);
}

void ManualClock::Detach(std::mutex& m, std::condition_variable& cv) {
  std::lock_guard lock(mutex_);
  std::erase(waiters_, std::pair{&m, &cv});
}

void ManualClock::Advance(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  now_.fetch_add(ms);
  for (auto [m, cv] : waiters_) {
    { std::lock_guard waiter(*m); }
    cv->notify_all();
  }
}

// ---- the timer ----------------------------------------------------------------------------

TThreadedTimer::TThreadedTimer(UiDispatcher& dispatcher, TimerClock* clock)
    : dispatcher_(dispatcher),
      clock_(clock ? *clock : SteadyClock::Instance()),
      alive_(std::make_shared<TThreadedTimer*>(this)) {
  clock_.Attach(mutex_, changed_);
  thread_ = std::thread([this] { Run(); });
}

TThreadedTimer::~TThreadedTimer() {
  Shutdown();
}

void TThreadedTimer::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    ++generation_;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
    clock_.Detach(mutex_, changed_);
  }
}

void TThreadedTimer::SetEnabled(bool value) {
  {
    std::lock_guard lock(mutex_);
    if (enabled_.load() == value)
      return;
    enabled_.store(value);
    ++generation_;
  }
  changed_.notify_all();
}

void TThreadedTimer::SetInterval(int ms) {
  {
    std::lock_guard lock(mutex_);
    interval_.store(std::max(ms, 0));
  }
  changed_.notify_all();
}

void TThreadedTimer::Synchronize(std::function<void()> fn) {
  if (dispatcher_.IsMainThread()) {
    fn();
    return;
  }
  std::weak_ptr<TThreadedTimer*> alive = alive_;
  dispatcher_.Post([alive, fn = std::move(fn)] {
    if (!alive.expired())
      fn();
  });
}

void TThreadedTimer::Run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!enabled_.load() || interval_.load() == 0) {
      changed_.wait(lock);
      continue;
    }
    // One wait of Interval ms; an Interval changed meanwhile moves the end of this wait.
    const std::uint64_t generation = generation_;
    const std::int64_t start = clock_.NowMs();
    bool due = false;
    while (!quit_ && generation == generation_ && enabled_.load() && interval_.load() > 0) {
      const std::int64_t deadline = start + interval_.load();
      if (clock_.NowMs() >= deadline) {
        due = true;
        break;
      }
      deadline_.store(deadline);
      clock_.WaitUntil(changed_, lock, deadline);
    }
    deadline_.store(-1);
    if (!due)
      continue;

    if (!syncEvent_.load()) {
      lock.unlock();
      ++ticks_;
      try {
        if (OnTimer)
          OnTimer(*this);
      } catch (...) {
        // Nobody on this thread can report it: the UI thread raises it again.
        dispatcher_.Post([e = std::current_exception()] { std::rethrow_exception(e); });
      }
      lock.lock();
      continue;
    }
    // Hand the tick to the UI thread and wait until it is handled there, or until the timer
    // is switched off or destroyed: the UI thread never waits for this thread, so whatever it
    // holds, it cannot deadlock with it.
    handled_ = false;
    std::weak_ptr<TThreadedTimer*> alive = alive_;
    lock.unlock();
    dispatcher_.Post([alive, generation] {
      if (auto timer = alive.lock())
        (*timer)->Deliver(generation);
    });
    lock.lock();
    while (!handled_ && !quit_ && generation == generation_)
      changed_.wait(lock);
  }
}

void TThreadedTimer::Deliver(std::uint64_t generation) {
  bool current;
  {
    std::lock_guard lock(mutex_);
    current = generation == generation_ && enabled_.load() && !quit_;
  }
  if (current) {
    ++ticks_;
    try {
      if (OnTimer)
        OnTimer(*this);
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        handled_ = true;
      }
      changed_.notify_all();
      throw;
    }
  }
  {
    std::lock_guard lock(mutex_);
    handled_ = true;
  }
  changed_.notify_all();
}

}  // namespace kelvane
