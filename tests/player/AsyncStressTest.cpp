// Asynchronous drawing: ticks advance, compose and paint on the timer's thread while the UI
// thread plays, stops, changes the placement and the image, and paints. Thousands of rounds
// must end (no deadlock); under ThreadSanitizer they must also give no race report.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PlayerFixture.h"
#include "player/GIFAnimator.h"

namespace kelvane::test {
namespace {

std::unique_ptr<TGIFImage> StressImage(int seed) {
  std::vector<FrameSpec> specs;
  for (int i = 0; i < 4; ++i) {
    TBitmap b = Solid(12 + seed, 9, RGB(static_cast<std::uint8_t>(60 * i), 40, 200));
    b.SetPixel(i, i, clLime);
    specs.push_back({b,
                     {},
                     i % 2 ? clLime : clNone,
                     i == 2 ? dmRestorePrevious : (i == 1 ? dmRestoreBackground : dmLeave),
                     60});
  }
  return MakeImage(std::move(specs));
}

TEST(AsyncStressTest, UIChangesWhileTicksDrawOnTheTimersThread) {
  QueueDispatcher queue;
  ManualClock clock;
  TestHost host;
  host.parent = Solid(64, 64, clSilver);
  std::vector<std::unique_ptr<TGIFImage>> images;
  for (int i = 0; i < 3; ++i)
    images.push_back(StressImage(i));

  auto player = std::make_unique<TGIFAnimator>(queue, &clock);
  player->SetParent(&host);
  player->SetBounds(3, 4, 20, 20);
  std::atomic<int> frameEvents = 0;
  player->OnFrameChanged = [&](TPersistent&) { ++frameEvents; };
  player->SetImage(*images[0]);
  player->SetAsyncDrawing(true);
  player->SetAnimate(true);

  std::atomic<bool> done = false;
  std::thread time([&] {
    while (!done.load()) {
      clock.Advance(100);  // past every frame's delay: each step ends a wait
      std::this_thread::yield();
    }
  });

  constexpr int kRounds = 4000;
  for (int i = 0; i < kRounds; ++i) {
    player->SetCenter(i % 3 == 0);
    player->SetStretch(i % 5 == 0);
    player->SetTransparent(i % 7 != 0);
    if (i % 4 == 0)
      player->SetImage(*images[static_cast<std::size_t>(i / 4 % 3)]);
    if (i % 11 == 0)
      player->SetLoop(i % 22 != 0);
    if (i % 199 == 0)
      player->SetAnimate(false);
    if (i % 199 == 1)
      player->SetAnimate(true);
    if (i % 17 == 0)
      player->SetFrameIndex(i % 4);
    if (i % 3 == 1) {
      // What the widget does for a paint event: paint under the canvas lock, read the surface.
      player->Canvas().Lock();
      player->Paint();
      EXPECT_EQ(player->Surface().Width(), player->Width());
      player->Canvas().Unlock();
    }
    queue.ProcessPosted();
    std::this_thread::yield();
  }
  std::cout << player->Timer().TickCount() << " ticks on the timer's thread during " << kRounds
            << " rounds\n";
  // The ticks really run on the timer's thread.
  // Started afresh: a stop that a cycle without loop queued meanwhile belongs to the old play.
  player->SetLoop(true);
  player->SetAnimate(false);
  player->SetAnimate(true);
  const int painted = host.surfacePaints.load();
  for (long spin = 0; spin < 100'000'000 && host.surfacePaints.load() < painted + 10; ++spin) {
    queue.ProcessPosted();
    std::this_thread::yield();
  }
  EXPECT_GE(host.surfacePaints.load(), painted + 10);
  EXPECT_GT(player->Timer().TickCount(), 10u);
  player.reset();
  done.store(true);
  time.join();
  queue.ProcessPosted();  // work queued for the player that is gone does nothing
  EXPECT_GT(frameEvents.load(), 0);
}

}  // namespace
}  // namespace kelvane::test
