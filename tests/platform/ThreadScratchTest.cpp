#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ThreadScratch.h"

namespace kelvane {
namespace {

std::atomic<int> made{0};
std::atomic<int> gone{0};

struct Counted {
  Counted() { ++made; }
  ~Counted() { ++gone; }
  int Uses = 0;
};
struct OtherTag;

TEST(ThreadScratch, OnePerThreadAndTagKeptAcrossCallsAndFreedWhenTheThreadEnds) {
  made = 0;
  gone = 0;
  std::thread worker([] {
    ++ThreadScratch<Counted>().Uses;
    ++ThreadScratch<Counted>().Uses;
    EXPECT_EQ(ThreadScratch<Counted>().Uses, 2);            // the same object on every call
    EXPECT_EQ((ThreadScratch<Counted, OtherTag>().Uses), 0);  // another tag, another object
    EXPECT_NE(&ThreadScratch<Counted>(), (&ThreadScratch<Counted, OtherTag>()));
  });
  worker.join();
  EXPECT_EQ(made.load(), 2);
  EXPECT_EQ(gone.load(), 2);  // both went with their thread

  Counted* mine = &ThreadScratch<Counted>();
  std::thread other([mine] { EXPECT_NE(&ThreadScratch<Counted>(), mine); });
  other.join();
  EXPECT_EQ(gone.load(), 3);  // the other thread's; this thread's stays
  EXPECT_EQ(&ThreadScratch<Counted>(), mine);
}

}  // namespace
}  // namespace kelvane
