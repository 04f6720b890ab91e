// A few threads that run jobs while their owner goes on with other work, and hand the results
// back in the order the jobs came.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kelvane {

// A failure to allocate reads "Out of memory" wherever it is reported: a std::bad_alloc
// becomes EOutOfMemory, anything else stays as it came. Raises nothing: where there is no
// room even for the new exception, the failure stays as it came.
std::exception_ptr AsReported(std::exception_ptr error) noexcept;

// Threads a pool works on by default: the cores the process may use (UsableCores()), at most
// kMostDefaultThreads.
int DefaultWorkerThreads();

// The part of the pool that does not depend on what the jobs make.
class WorkerPoolBase {
 public:
  WorkerPoolBase(const WorkerPoolBase&) = delete;
  WorkerPoolBase& operator=(const WorkerPoolBase&) = delete;

  // Threads working besides the caller's.
  int Workers() const { return static_cast<int>(workers_.size()); }
  // Jobs submitted whose results have not been taken. The pool holds them all: an owner that
  // must bound the memory they hold takes the oldest result before it submits more.
  std::size_t Pending() const { return order_.size(); }

 protected:
  struct Slot {
    virtual ~Slot() = default;
    // Runs the job, keeps what it makes or raises, and lets go of the job.
    virtual void Run() noexcept = 0;
    bool Done = false;  // under the pool's mutex
  };

  WorkerPoolBase(int workers, int lowerPriorityBy, bool callerHelps);
  // Waits for the jobs being run; those not started are dropped.
  ~WorkerPoolBase();

  void Queue(std::shared_ptr<Slot> slot);
  // The oldest pending job's slot once it has run, here when no worker has started it and the
  // caller helps. Requires Pending() > 0.
  std::shared_ptr<Slot> TakeOldestSlot();

 private:
  void Work();

  std::deque<std::shared_ptr<Slot>> order_;  // the caller's alone
  std::vector<std::thread> workers_;
  int lowerPriorityBy_ = 0;
  bool callerHelps_ = true;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Slot>> queue_;  // not started yet
  bool stopping_ = false;
};

// Runs jobs that each make a Result on worker threads; the caller takes the results in the
// order it submitted the jobs. The workers live as long as the pool, so work buffers a thread
// keeps (platform/ThreadScratch.h) serve every job it runs. What a job raises is carried to
// the caller and raised there when it takes that job's result, a failure to allocate as
// EOutOfMemory: nothing may leave a worker thread, where it would end the process.
template <class Result>
class WorkerPool : public WorkerPoolBase {
 public:
  using Job = std::function<Result()>;

  // workers: threads besides the caller's (fewer when the system gives no more: the caller
  // and the threads there are do the work). lowerPriorityBy: the workers' nice steps above
  // the caller's, for work that should give way to the threads it feeds. callerHelps:
  // TakeOldest runs a job that no worker has started yet on the calling thread rather than
  // wait; that thread then keeps the job's per-thread work buffers besides the workers'.
  // Without workers the caller always helps.
  explicit WorkerPool(int workers, int lowerPriorityBy = 0, bool callerHelps = true)
      : WorkerPoolBase(workers, lowerPriorityBy, callerHelps) {}

  // Queues a job. What it captures is let go of on the thread that ran it, before its result
  // is handed back.
  void Submit(Job job) {
    auto slot = std::make_shared<TypedSlot>();
    slot->Work = std::move(job);
    Queue(std::move(slot));
  }

  // The oldest pending job's result, waiting for it (or running it, see callerHelps); raises
  // what the job raised. Requires Pending() > 0.
  Result TakeOldest() {
    const std::shared_ptr<Slot> done = TakeOldestSlot();
    TypedSlot& slot = static_cast<TypedSlot&>(*done);
    if (slot.Error)
      std::rethrow_exception(slot.Error);
    return std::move(*slot.Made);
  }

 private:
  struct TypedSlot final : Slot {
    Job Work;
    std::optional<Result> Made;
    std::exception_ptr Error;
    void Run() noexcept override {
      try {
        Made.emplace(Work());
      } catch (...) {
        Error = AsReported(std::current_exception());
      }
      Work = nullptr;
    }
  };
};

}  // namespace kelvane
