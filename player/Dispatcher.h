// Handing work to the UI thread. The animation player's timer runs on a thread of its own and
// passes its ticks (and, in asynchronous drawing, the frame-change and end-of-cycle events) to
// the UI thread through this interface, so the player itself knows nothing of an event loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvane {

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Queues fn to run on the UI thread later; never runs it inside Post and never waits.
  virtual void Post(std::function<void()> fn) = 0;
  // Whether the caller is the UI thread.
  virtual bool IsMainThread() const = 0;
};

// A dispatcher whose queue the UI thread empties itself: for tests and for headless use.
// The thread that creates it is the UI thread.
class QueueDispatcher : public UiDispatcher {
 public:
  QueueDispatcher() : main_(std::this_thread::get_id()) {}
  void Post(std::function<void()> fn) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == main_; }

  // Runs what is queued now (not what those calls queue in turn); returns how many ran.
  std::size_t ProcessPosted();
  // Blocks until something is queued (or already is), then runs the queue as ProcessPosted.
  std::size_t WaitAndProcess();
  std::size_t Pending() const;

 private:
  std::thread::id main_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace kelvane
