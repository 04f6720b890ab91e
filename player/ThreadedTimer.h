// A timer with a thread of its own. The thread waits Interval ms, then ticks; the next wait
// starts only when the tick has been handled, so a slow handler never piles up ticks, and an
// Interval set during a tick is the wait before the next one. With SyncEvent the tick is handed
// to the UI thread through the dispatcher (the thread waits for it there, but never while the
// timer is being switched off); without it OnTimer runs on the timer's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Classes.h"
#include "player/Dispatcher.h"

namespace kelvane {

// Where the timer's thread reads the time and waits for it. Tests use a clock that they
// advance themselves, so no test sleeps.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual std::int64_t NowMs() const = 0;
  // Waits on cv (lock held by the caller, released while waiting) until NowMs() may have
  // reached deadlineMs or cv is notified; the caller checks its conditions again after.
  virtual void WaitUntil(std::condition_variable& cv,
                         std::unique_lock<std::mutex>& lock,
                         std::int64_t deadlineMs) = 0;
  // A timer tells the clock about its lock and condition, so that a clock that moves by
  // itself in steps can wake it; the steady clock ignores these.
  virtual void Attach(std::mutex&, std::condition_variable&) {}
  virtual void Detach(std::mutex&, std::condition_variable&) {}
};

// The monotonic system clock.
class SteadyClock : public TimerClock {
 public:
  std::int64_t NowMs() const override;
  void WaitUntil(std::condition_variable& cv,
                 std::unique_lock<std::mutex>& lock,
                 std::int64_t deadlineMs) override;
  static SteadyClock& Instance();
};

// A clock that stands still until Advance moves it; waiting timers wake on every step.
class ManualClock : public TimerClock {
 public:
  std::int64_t NowMs() const override { return now_.load(); }
  void WaitUntil(std::condition_variable& cv,
                 std::unique_lock<std::mutex>& lock,
                 std::int64_t deadlineMs) override;
  void Attach(std::mutex& m, std::condition_variable& cv) override;
  void Detach(std::mutex& m, std::condition_variable& cv) override;
  void Advance(std::int64_t ms);

 private:
  std::atomic<std::int64_t> now_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<std::mutex*, std::condition_variable*>> waiters_;
};

class TThreadedTimer : public TPersistent {
 public:
  // The clock defaults to the steady clock; the dispatcher must outlive the timer.
  explicit TThreadedTimer(UiDispatcher& dispatcher, TimerClock* clock = nullptr);
  // Stops the thread; a tick that runs at that moment on the timer's thread is waited for,
  // so the owner must not hold a lock that the tick takes.
  ~TThreadedTimer() override;
  TThreadedTimer(const TThreadedTimer&) = delete;
  TThreadedTimer& operator=(const TThreadedTimer&) = delete;
  std::string ClassName() const override { return "TThreadedTimer"; }
  // Ends the thread for good (waiting for a tick under way, as the destructor does); the
  // timer object stays usable for calls from that last tick.
  void Shutdown();

  bool Enabled() const { return enabled_.load(); }
  // Switching on starts a full Interval wait; switching off drops a tick not yet delivered.
  // Never waits for the timer's thread, so it may be called from a tick.
  void SetEnabled(bool value);
  // 0 gives no ticks.
  int Interval() const { return interval_.load(); }
  void SetInterval(int ms);
  bool SyncEvent() const { return syncEvent_.load(); }
  void SetSyncEvent(bool value) { syncEvent_.store(value); }
  // Set OnTimer while the timer is disabled (the thread reads it without a lock).
  NotifyEvent OnTimer;

  // Runs fn on the UI thread: directly when called there, else queued without waiting.
  void Synchronize(std::function<void()> fn);
  UiDispatcher& Dispatcher() const { return dispatcher_; }
  // Ticks delivered so far, and the clock time at which the wait under way ends (-1 while
  // the thread is not waiting for a tick): what a test watches instead of the wall clock.
  std::uint64_t TickCount() const { return ticks_.load(); }
  std::int64_t Deadline() const { return deadline_.load(); }

 private:
  void Run();
  void Deliver(std::uint64_t generation);

  UiDispatcher& dispatcher_;
  TimerClock& clock_;
  std::atomic<bool> enabled_ = false;
  std::atomic<int> interval_ = 1000;
  std::atomic<bool> syncEvent_ = true;
  std::atomic<std::uint64_t> ticks_ = 0;
  std::atomic<std::int64_t> deadline_ = -1;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Bumped by every switch on or off and every Interval change: a wait or a handed-over tick
  // of an older generation is void.
  std::uint64_t generation_ = 0;
  bool handled_ = true;
  bool quit_ = false;
  // Lets a tick queued on the UI thread find out that the timer is gone.
  std::shared_ptr<TThreadedTimer*> alive_;
  std::thread thread_;
};

}  // namespace kelvane
