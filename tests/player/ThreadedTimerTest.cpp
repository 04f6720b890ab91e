// The timer's thread waits on a clock that the test moves, and hands its ticks to a queue that
// the test empties: every step is the test's, and nothing depends on how fast the machine is.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "player/ThreadedTimer.h"

namespace kelvane {
namespace {

// The time only counts once the thread waits: a test moves the clock after the thread has
// started its wait. Waits (yielding) until the timer's thread waits for the given end of its wait.
void ExpectDeadline(const TThreadedTimer& timer, std::int64_t expected) {
  for (long spin = 0; spin < 100'000'000 && timer.Deadline() != expected; ++spin)
    std::this_thread::yield();
  EXPECT_EQ(timer.Deadline(), expected);
}

void WaitForPending(const QueueDispatcher& queue, std::size_t n) {
  for (long spin = 0; spin < 100'000'000 && queue.Pending() < n; ++spin)
    std::this_thread::yield();
  ASSERT_EQ(queue.Pending(), n);
}

struct ThreadedTimerTest : ::testing::Test {
  QueueDispatcher queue;
  ManualClock clock;
  TThreadedTimer timer{queue, &clock};
  int ticks = 0;
  void SetUp() override {
    timer.OnTimer = [this](TPersistent&) { ++ticks; };
  }
};

TEST_F(ThreadedTimerTest, WaitsIntervalAfterEachHandledTickOnTheUIThread) {
  timer.SetInterval(100);
  timer.SetEnabled(true);
  ExpectDeadline(timer, 100);
  clock.Advance(100);
  WaitForPending(queue, 1);
  // The next wait starts only once the tick has been handled.
  clock.Advance(30);
  EXPECT_EQ(timer.Deadline(), -1);
  EXPECT_EQ(queue.ProcessPosted(), 1u);
  EXPECT_EQ(ticks, 1);
  ExpectDeadline(timer, 230);
}

TEST_F(ThreadedTimerTest, IntervalSetDuringATickIsTheNextWait) {
  timer.OnTimer = [this](TPersistent&) {
    ++ticks;
    timer.SetInterval(300);
  };
  timer.SetInterval(100);
  timer.SetEnabled(true);
  ExpectDeadline(timer, 100);
  clock.Advance(100);
  queue.WaitAndProcess();
  ExpectDeadline(timer, 400);
}

TEST_F(ThreadedTimerTest, IntervalSetWhileWaitingMovesTheEndOfTheWait) {
  timer.SetInterval(100);
  timer.SetEnabled(true);
  ExpectDeadline(timer, 100);
  timer.SetInterval(40);
  ExpectDeadline(timer, 40);
}

TEST_F(ThreadedTimerTest, IntervalZeroGivesNoTicks) {
  timer.SetInterval(0);
  timer.SetEnabled(true);
  clock.Advance(100000);
  EXPECT_EQ(timer.Deadline(), -1);
  EXPECT_EQ(queue.ProcessPosted(), 0u);
  timer.SetInterval(50);
  ExpectDeadline(timer, 100050);
}

TEST_F(ThreadedTimerTest, SwitchingOffDropsATickNotYetDelivered) {
  timer.SetInterval(100);
  timer.SetEnabled(true);
  ExpectDeadline(timer, 100);
  clock.Advance(100);
  WaitForPending(queue, 1);
  timer.SetEnabled(false);
  queue.ProcessPosted();
  EXPECT_EQ(ticks, 0);
  // Switched on again: a full interval from now.
  timer.SetEnabled(true);
  ExpectDeadline(timer, 200);
}

TEST_F(ThreadedTimerTest, ATickQueuedForATimerThatIsGoneDoesNothing) {
  auto gone = std::make_unique<TThreadedTimer>(queue, &clock);
  bool ran = false;
  gone->OnTimer = [&](TPersistent&) { ran = true; };
  gone->SetInterval(10);
  gone->SetEnabled(true);
  ExpectDeadline(*gone, 10);
  clock.Advance(10);
  WaitForPending(queue, 1);
  gone.reset();
  queue.ProcessPosted();
  EXPECT_FALSE(ran);
}

TEST_F(ThreadedTimerTest, WithoutSyncEventTicksRunOnTheTimersThread) {
  std::promise<std::thread::id> where;
  timer.OnTimer = [&](TPersistent&) {
    timer.SetEnabled(false);  // from the tick itself: must not wait for this thread
    where.set_value(std::this_thread::get_id());
  };
  timer.SetSyncEvent(false);
  timer.SetInterval(100);
  timer.SetEnabled(true);
  ExpectDeadline(timer, 100);
  clock.Advance(100);
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(queue.Pending(), 0u);
}

TEST_F(ThreadedTimerTest, SynchronizeRunsOnTheUIThread) {
  int ran = 0;
  timer.Synchronize([&] { ++ran; });  // on the UI thread: at once
  EXPECT_EQ(ran, 1);
  std::thread([&] { timer.Synchronize([&] { ++ran; }); }).join();
  EXPECT_EQ(ran, 1);
  queue.ProcessPosted();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace kelvane
