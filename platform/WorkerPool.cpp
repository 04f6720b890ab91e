#include "platform/WorkerPool.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "platform/Exceptions.h"
#include "platform/ThreadPriority.h"
#include "platform/Tunables.h"
#include "platform/UsableCores.h"

namespace kelvane {

std::exception_ptr AsReported(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    try {
      return std::make_exception_ptr(EOutOfMemory());
    } catch (...) {
      return error;
    }
  } catch (...) {
    return error;
  }
}

WorkerPoolBase::WorkerPoolBase(int workers, int lowerPriorityBy, bool callerHelps)
    : lowerPriorityBy_(lowerPriorityBy), callerHelps_(callerHelps) {
  const int count = std::clamp(workers, 0, kMostWorkerThreads);
  workers_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // A thread the system cannot give (memory, a process limit) leaves the work to those
    // there are, and to the caller. Its failure must not leave this constructor: the threads
    // already started would be destroyed running.
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  if (workers_.empty())
    callerHelps_ = true;
}

WorkerPoolBase::~WorkerPoolBase() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : workers_)
    t.join();
}

void WorkerPoolBase::Queue(std::shared_ptr<Slot> slot) {
  order_.push_back(slot);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(slot));
  }
  queued_.notify_one();
}

std::shared_ptr<WorkerPoolBase::Slot> WorkerPoolBase::TakeOldestSlot() {
  std::shared_ptr<Slot> slot = std::move(order_.front());
  order_.pop_front();
  bool mine = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The queue is in the order of the jobs, and every older job has been taken: a job not
    // started yet is at its front.
    if (callerHelps_ && !queue_.empty() && queue_.front() == slot) {
      queue_.pop_front();
      mine = true;
    } else {
      done_.wait(lock, [&slot] { return slot->Done; });
    }
  }
  if (mine)
    slot->Run();
  return slot;
}

void WorkerPoolBase::Work() {
  if (lowerPriorityBy_ > 0)
    LowerThisThreadsPriority(lowerPriorityBy_);
  for (;;) {
    std::shared_ptr<Slot> slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_)
        return;
      slot = std::move(queue_.front());
      queue_.pop_front();
    }
    slot->Run();  // raises nothing: what the job raised is in the slot
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot->Done = true;
    }
    done_.notify_all();
  }
}

int DefaultWorkerThreads() {
  // The processors the process may run on, not the machine's: under taskset or a CPU quota
  // more workers than cores only take turns, each with work buffers of its own.
  return std::clamp(UsableCores(), 1, kMostDefaultThreads);
}

}  // namespace kelvane
