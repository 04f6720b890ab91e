// The pool hands results back in the order the jobs came, whoever ran them, carries what a job
// raises to the caller, and lets go of what a job holds before its result is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/WorkerPool.h"

namespace kelvane {
namespace {

struct Case {
  int workers;
  bool callerHelps;
};
constexpr Case kCases[] = {{0, false}, {1, true}, {1, false}, {3, true}, {3, false}};

std::string Name(const Case& c) {
  return std::to_string(c.workers) + (c.callerHelps ? " workers, caller helps" : " workers");
}

TEST(WorkerPool, ResultsComeInJobOrderWhoeverRunsThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    WorkerPool<std::vector<int>> pool(c.workers, 0, c.callerHelps);
    constexpr int kJobs = 20;
    for (int k = 0; k < kJobs; ++k) {
      // Later jobs are quicker, so workers finish them before older ones.
      pool.Submit(
          [k] { return std::vector<int>(static_cast<std::size_t>((kJobs - k) * 2000), k); });
    }
    for (int k = 0; k < kJobs; ++k) {
      ASSERT_EQ(pool.Pending(), static_cast<std::size_t>(kJobs - k));
      const std::vector<int> got = pool.TakeOldest();
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front(), k);
      EXPECT_EQ(got.size(), static_cast<std::size_t>((kJobs - k) * 2000));
    }
  }
}

TEST(WorkerPool, AJobLetsGoOfWhatItHoldsOnceItHasRun) {
  // What a job captured (a frame's pixels) is free as soon as the job has run, not only when
  // its owner takes the result: the next job on the one worker sees it gone while the first
  // job's result still waits to be taken.
  WorkerPool<long> pool(1, 0, false);
  auto held = std::make_shared<int>(7);
  const std::shared_ptr<int>* seen = &held;
  std::atomic<bool> secondRan{false};
  pool.Submit([held] { return static_cast<long>(*held); });
  pool.Submit([seen, &secondRan] {
    const long count = seen->use_count();
    secondRan = true;
    return count;
  });
  while (!secondRan.load())
    std::this_thread::yield();
  EXPECT_EQ(pool.TakeOldest(), 7);
  EXPECT_EQ(pool.TakeOldest(), 1);
}

TEST(WorkerPool, WhatAJobRaisesIsRaisedWhereItsResultIsTaken) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    WorkerPool<int> pool(c.workers, 0, c.callerHelps);
    pool.Submit([] { return 1; });
    pool.Submit([]() -> int { throw EInvalidGraphicOperation("the second job failed"); });
    pool.Submit([]() -> int { throw std::bad_alloc(); });
    pool.Submit([]() -> int { throw 42; });
    pool.Submit([] { return 5; });
    EXPECT_EQ(pool.TakeOldest(), 1);
    try {
      pool.TakeOldest();
      ADD_FAILURE() << "the second job's failure was not raised";
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "the second job failed");
    }
    // A failure to allocate reads as the program reports it everywhere.
    try {
      pool.TakeOldest();
      ADD_FAILURE() << "the third job's failure was not raised";
    } catch (const EOutOfMemory& e) {
      EXPECT_EQ(ExceptionMessage(e), "Out of memory");
    }
    EXPECT_THROW(pool.TakeOldest(), int);
    // The failures leave the pool working.
    EXPECT_EQ(pool.TakeOldest(), 5);
    EXPECT_EQ(pool.Pending(), 0u);
  }
}

TEST(WorkerPool, APoolDroppedWithJobsQueuedEndsWithoutRunningThem) {
  std::atomic<int> ran{0};
  std::atomic<bool> open{false};
  {
    WorkerPool<int> pool(1);
    pool.Submit([&ran] { return ++ran; });
    // The rest wait at a gate, so the worker is inside the second when the pool goes.
    for (int k = 0; k < 200; ++k) {
      pool.Submit([&ran, &open] {
        while (!open.load())
          std::this_thread::yield();
        return ++ran;
      });
    }
    EXPECT_EQ(pool.TakeOldest(), 1);
    open = true;
  }
  EXPECT_GE(ran.load(), 1);
  EXPECT_LT(ran.load(), 100);
}

}  // namespace
}  // namespace kelvane
