/*
 * A mutex-guarded queue carries callbacks from posting threads to the thread that drains it, in
 * posting order.
 */
#include "player/Dispatcher.h"

#include <utility>

namespace kelvane {

void QueueDispatcher::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  posted_.notify_all();
}

std::size_t QueueDispatcher::ProcessPosted() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(mutex_);
    // Swapping lets the callbacks run unlocked, so one may call Post without deadlocking on
    // mutex_.
    now.swap(queue_);
  }
  for (auto& fn : now)
    fn();
  return now.size();
}

std::size_t QueueDispatcher::WaitAndProcess() {
  {
    std::unique_lock lock(mutex_);
    // The predicate sends a spurious wakeup back to waiting.
    posted_.wait(lock, [this] { return !queue_.empty(); });
  }
  return ProcessPosted();
}

std::size_t QueueDispatcher::Pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace kelvane
