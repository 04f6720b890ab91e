// The player's timing, state machine, properties and painting, driven without a display:
// ticks come from a clock the test moves and reach the UI thread through a queue the test
// empties.
#include <gtest/gtest.h>

#include <thread>

#include "PlayerFixture.h"
#include "platform/Exceptions.h"
#include "player/GIFAnimator.h"

namespace kelvane::test {
namespace {

struct GIFAnimatorTest : ::testing::Test {
  QueueDispatcher queue;
  ManualClock clock;
  TestHost host;
  TGIFAnimator player{queue, &clock};
  std::vector<std::string> events;

  void SetUp() override {
    player.SetParent(&host);
    player.OnChange = [this](TPersistent&) { events.push_back("change"); };
    player.OnFrameChanged = [this](TPersistent&) {
      events.push_back("frame " + std::to_string(player.FrameIndex()));
    };
    player.OnStart = [this](TPersistent&) { events.push_back("start"); };
    player.OnStop = [this](TPersistent&) { events.push_back("stop"); };
  }

  // Moves the clock to the end of the timer's wait and handles the tick it gives.
  void Tick() {
    for (long spin = 0; spin < 100'000'000 && player.Timer().Deadline() < 0; ++spin)
      std::this_thread::yield();
    ASSERT_GE(player.Timer().Deadline(), 0) << "the timer does not wait for a tick";
    clock.Advance(player.Timer().Deadline() - clock.NowMs());
    queue.WaitAndProcess();
  }
};

TEST_F(GIFAnimatorTest, DelaysAreClampedTo50To10000Milliseconds) {
  const struct {
    std::uint16_t delay;
    int expected;
  } cases[] = {{0, 50}, {49, 50}, {50, 50}, {51, 51}, {10000, 10000}, {30000, 10000}};
  std::vector<FrameSpec> specs;
  for (const auto& c : cases)
    specs.push_back({Solid(2, 2, clRed), {}, clNone, dmUndefined, c.delay});
  player.SetImage(*MakeImage(std::move(specs)));
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
    EXPECT_EQ(player.GetDelayTime(i), cases[i].expected) << "delay " << cases[i].delay;
  EXPECT_EQ(player.GetDelayTime(-1), 0);
  EXPECT_EQ(player.GetDelayTime(static_cast<int>(std::size(cases))), 0);
  // The timer waits the current frame's delay.
  EXPECT_EQ(player.Timer().Interval(), 50);
}

TEST_F(GIFAnimatorTest, OneFrameIsDrawnButNeverAdvances) {
  player.SetImage(*Frames(1, 4, 3, 500));
  player.SetAnimate(true);
  EXPECT_EQ(player.GetDelayTime(0), 0);
  EXPECT_EQ(player.Timer().Interval(), 0);  // no ticks at all
  player.TimerExpired(player.Timer());      // and a stray one changes nothing
  EXPECT_EQ(player.FrameIndex(), 0);
  player.Paint();
  EXPECT_EQ(player.Surface().Pixel(0, 0), RGB(40, 40, 40));
  EXPECT_EQ(events, (std::vector<std::string>{"change", "start"}));
}

TEST_F(GIFAnimatorTest, ThreeFramesWithoutLoopTickOneTwoZeroAndStopOnce) {
  player.SetImage(*Frames(3, 4, 3, 70));
  player.SetLoop(false);
  player.SetAnimate(true);
  events.clear();
  for (int i = 0; i < 3; ++i)
    Tick();
  EXPECT_EQ(events, (std::vector<std::string>{"frame 1", "frame 2", "frame 0", "stop"}));
  EXPECT_FALSE(player.Animate());
  EXPECT_FALSE(player.Timer().Enabled());
  EXPECT_EQ(player.FrameIndex(), 0);
  // Frame 0 is what shows.
  EXPECT_EQ(player.Surface().Pixel(0, 0), RGB(40, 40, 40));

  // Played again: frame 0 stays for its delay, then 1, 2, 0 and a stop again.
  events.clear();
  player.SetAnimate(true);
  for (int i = 0; i < 3; ++i)
    Tick();
  EXPECT_EQ(events, (std::vector<std::string>{"start", "frame 1", "frame 2", "frame 0", "stop"}));
}

// Asynchronous drawing: the ticks advance on the timer's thread. The wrap to frame 0 switches
// the timer off at once; Animate, OnStop and the frame events follow on the UI thread.
TEST_F(GIFAnimatorTest, AsynchronousCycleWithoutLoopStopsAtFrameZero) {
  player.SetImage(*Frames(3, 4, 3, 70));
  player.SetAsyncDrawing(true);
  player.SetLoop(false);
  player.SetAnimate(true);
  events.clear();
  for (int i = 0; i < 3; ++i) {
    for (long spin = 0; spin < 100'000'000 && player.Timer().Deadline() < 0; ++spin)
      std::this_thread::yield();
    ASSERT_GE(player.Timer().Deadline(), 0);
    clock.Advance(player.Timer().Deadline() - clock.NowMs());
    for (long spin = 0; spin < 100'000'000 && player.Timer().TickCount() < unsigned(i + 1); ++spin)
      std::this_thread::yield();
  }
  for (long spin = 0; spin < 100'000'000 && player.Timer().Enabled(); ++spin)
    std::this_thread::yield();
  EXPECT_FALSE(player.Timer().Enabled());
  EXPECT_TRUE(player.Animate());  // until the UI thread takes the stop
  while (queue.Pending() < 4)
    std::this_thread::yield();
  queue.ProcessPosted();
  // The queued frame events read the frame shown when they run: frame 0 by now.
  EXPECT_EQ(events, (std::vector<std::string>{"frame 0", "frame 0", "frame 0", "stop"}));
  EXPECT_FALSE(player.Animate());
  EXPECT_EQ(player.FrameIndex(), 0);
}

// What the timer's thread paints into, the control's surface and the composed screen, is drawn
// elsewhere only under its lock once the player paints there; a player that paints on the UI
// thread leaves every bitmap's drawing as it is.
TEST_F(GIFAnimatorTest, WhatTheTimersThreadPaintsIsDrawnUnderItsLock) {
  player.SetImage(*Frames(3, 4, 3, 70));
  ColorValue transparent = clNone;
  EXPECT_FALSE(player.Canvas().Bitmap().DrawnOnAnotherThread());
  EXPECT_FALSE(player.GetFrameBitmap(1, transparent).DrawnOnAnotherThread());
  player.SetAsyncDrawing(true);
  EXPECT_TRUE(player.Canvas().Bitmap().DrawnOnAnotherThread());
  EXPECT_TRUE(player.GetFrameBitmap(2, transparent).DrawnOnAnotherThread());
  player.SetImage(*Frames(2, 5, 5, 70));
  EXPECT_TRUE(player.GetFrameBitmap(0, transparent).DrawnOnAnotherThread());
}

TEST_F(GIFAnimatorTest, LoopingCyclesAndStartsFromTheImagesFrameIndex) {
  auto image = Frames(3);
  image->SetFrameIndex(2);  // as after adding frames one by one
  player.SetImage(*image);
  EXPECT_EQ(player.FrameIndex(), 2);
  player.SetAnimate(true);
  events.clear();
  for (int i = 0; i < 4; ++i)
    Tick();
  EXPECT_EQ(events, (std::vector<std::string>{"frame 0", "frame 1", "frame 2", "frame 0"}));
  EXPECT_TRUE(player.Animate());
  // Loop switched off during play: the next wrap stops.
  player.SetLoop(false);
  events.clear();
  for (int i = 0; i < 3; ++i)
    Tick();
  EXPECT_EQ(events, (std::vector<std::string>{"frame 1", "frame 2", "frame 0", "stop"}));
}

TEST_F(GIFAnimatorTest, TicksAreIgnoredWhileInvisibleOrWithoutAWindow) {
  player.SetImage(*Frames(3));
  player.SetVisible(false);
  player.TimerExpired(player.Timer());
  player.SetVisible(true);
  host.allocated = false;
  player.TimerExpired(player.Timer());
  host.allocated = true;
  player.SetPaintingCopy(true);
  player.TimerExpired(player.Timer());
  player.SetPaintingCopy(false);
  EXPECT_EQ(player.FrameIndex(), 0);
  player.TimerExpired(player.Timer());
  EXPECT_EQ(player.FrameIndex(), 1);
}

TEST_F(GIFAnimatorTest, AnimateTwiceStartsOnceAndStoppingTwiceStopsOnce) {
  player.SetImage(*Frames(3));
  events.clear();
  player.SetAnimate(true);
  player.SetAnimate(true);
  player.SetAnimate(false);
  player.SetAnimate(false);
  EXPECT_EQ(events, (std::vector<std::string>{"start", "stop"}));
}

TEST_F(GIFAnimatorTest, FrameIndexOutsideTheFramesOrUnchangedFiresNothing) {
  player.SetImage(*Frames(3, 4, 3, 100));
  events.clear();
  const int invalidates = host.invalidates;
  for (int bad : {-1, 3, 100, 0})
    player.SetFrameIndex(bad);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(player.FrameIndex(), 0);
  EXPECT_EQ(host.invalidates, invalidates);
  player.SetFrameIndex(2);
  EXPECT_EQ(events, (std::vector<std::string>{"frame 2"}));
  EXPECT_GT(host.invalidates, invalidates);
}

TEST_F(GIFAnimatorTest, AutoSizeTakesTheScreenSizeAndKeepsLeftAndTop) {
  player.SetBounds(7, 9, 30, 40);
  player.SetImage(*Frames(2, 160, 120));
  EXPECT_EQ(player.BoundsRect(), Rect(7, 9, 167, 129));
  EXPECT_EQ(host.boundsChanges, 1);
  // A size set from outside goes back to the picture's.
  player.SetBounds(7, 9, 50, 50);
  EXPECT_EQ(player.BoundsRect(), Rect(7, 9, 167, 129));
  // Without AutoSize the control keeps its size.
  player.SetAutoSize(false);
  player.SetBounds(7, 9, 50, 50);
  player.SetImage(*Frames(2, 20, 10));
  EXPECT_EQ(player.BoundsRect(), Rect(7, 9, 57, 59));
}

// A file of a few bytes may declare a 65535 x 65535 screen: the control does not take that
// size (its surface would take 16 GB), and painting refuses the screen before anything of
// that size is made.
TEST_F(GIFAnimatorTest, AScreenTooLargeToShowIsRefusedBeforeTheControlTakesItsSize) {
  auto gif = TinyGif(2, 2, {clBlack, clRed, clBlue, clLime}, 0, {{0, 0, 2, 2, {1, 2, 3, 0}}});
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
  player.SetBounds(0, 0, 30, 40);
  player.SetImage(*ReadGif(gif));
  ASSERT_EQ(player.Image().ScreenWidth(), 65535);
  ASSERT_EQ(player.BoundsRect(), Rect(0, 0, 30, 40));
  try {
    player.Paint();
    ADD_FAILURE() << "painted";
  } catch (const EInvalidGraphicOperation& e) {
    EXPECT_EQ(std::string(e.what()),
              "The GIF screen is too large to show: 65535 x 65535 pixels (at most " +
                  std::to_string(kMaxFramePixels) + " pixels)");
  }
  EXPECT_EQ(player.Surface().Width(), 30);
}

TEST_F(GIFAnimatorTest, EmptyImagePaintsOnlyWhatIsBehind) {
  host.parent = Solid(40, 40, clBlue);
  host.parent.SetPixel(12, 13, clRed);
  player.SetBounds(10, 10, 5, 6);
  player.SetImage(TGIFImage());
  player.Paint();
  const TBitmap& s = player.Surface();
  ASSERT_EQ(s.Width(), 5);
  ASSERT_EQ(s.Height(), 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(s.Pixel(x, y), x == 2 && y == 3 ? clRed : clBlue) << x << "," << y;
}

// Where the 2 x 2 picture lands in a 6 x 6 control: plain at (0, 0), centred at (2, 2), and
// stretched over everything, also when centring is asked for too.
TEST_F(GIFAnimatorTest, StretchWinsOverCenter) {
  host.color = clWhite;
  player.SetAutoSize(false);
  player.SetBounds(0, 0, 6, 6);
  player.SetImage(*MakeImage({{Solid(2, 2, clRed)}}));
  const struct {
    bool center, stretch;
    Rect red;
  } cases[] = {{false, false, Rect(0, 0, 2, 2)},
               {true, false, Rect(2, 2, 4, 4)},
               {false, true, Rect(0, 0, 6, 6)},
               {true, true, Rect(0, 0, 6, 6)}};
  for (const auto& c : cases) {
    player.SetCenter(c.center);
    player.SetStretch(c.stretch);
    player.Paint();
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool inside =
            x >= c.red.Left && x < c.red.Right && y >= c.red.Top && y < c.red.Bottom;
        ASSERT_EQ(player.Surface().Pixel(x, y), inside ? clRed : clWhite)
            << "center " << c.center << " stretch " << c.stretch << " at " << x << "," << y;
      }
  }
}

TEST_F(GIFAnimatorTest, CenteringAPictureLargerThanTheControlCutsItEvenly) {
  player.SetAutoSize(false);
  player.SetBounds(0, 0, 2, 1);
  TBitmap wide = Solid(5, 1, clRed);
  wide.SetPixel(1, 0, clBlue);
  player.SetImage(*MakeImage({{wide}}));
  player.SetCenter(true);
  player.Paint();
  // (2 - 5) / 2 rounds toward zero: -1, so columns 1 and 2 of the picture show.
  EXPECT_EQ(player.Surface().Pixel(0, 0), clBlue);
  EXPECT_EQ(player.Surface().Pixel(1, 0), clRed);
}

// A transparent frame lets the parent show; without Transparent the brush colour shows.
TEST_F(GIFAnimatorTest, TransparentPixelsShowTheParent) {
  host.parent = Solid(10, 10, clBlue);
  TBitmap picture = Solid(2, 1, clRed);
  picture.SetPixel(1, 0, clLime);
  player.SetImage(*MakeImage({{picture, {}, clLime}}));
  player.Paint();
  EXPECT_EQ(player.Surface().Pixel(0, 0), clRed);
  EXPECT_EQ(player.Surface().Pixel(1, 0), clBlue);
  player.SetTransparent(false);
  player.Paint();
  EXPECT_EQ(player.Surface().Pixel(1, 0), clLime);
}

TEST_F(GIFAnimatorTest, ChangingCenterWhilePlayingRepaintsAtOnce) {
  player.SetImage(*Frames(2));
  const int before = host.repaints;
  player.SetCenter(true);
  EXPECT_EQ(host.repaints, before);
  player.SetAnimate(true);
  player.SetCenter(false);
  EXPECT_EQ(host.repaints, before + 1);
}

TEST_F(GIFAnimatorTest, ImageIsAPrivateCopySharingTheFramesData) {
  auto image = Frames(2);
  player.SetImage(*image);
  EXPECT_TRUE(player.Image().Equals(*image));
  EXPECT_TRUE(
      player.Image().GetFrame(1).GetBitmap().SharesImageWith(image->GetFrame(1).GetBitmap()));
  // The caller's image changes afterwards; the player's does not.
  image->DeleteFrame(1);
  EXPECT_EQ(player.Image().Count(), 2);
}

TEST_F(GIFAnimatorTest, DestroyingAPlayerWithQueuedWorkIsSafe) {
  auto doomed = std::make_unique<TGIFAnimator>(queue, &clock);
  doomed->SetParent(&host);
  doomed->SetImage(*Frames(3));
  doomed->SetAsyncDrawing(true);
  int frames = 0;
  doomed->OnFrameChanged = [&](TPersistent&) { ++frames; };
  doomed->SetAnimate(true);
  for (long spin = 0; spin < 100'000'000 && doomed->Timer().Deadline() < 0; ++spin)
    std::this_thread::yield();
  clock.Advance(doomed->Timer().Deadline() - clock.NowMs());
  // The tick runs on the timer's thread and queues OnFrameChanged for the UI thread.
  queue.WaitAndProcess();
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(doomed->FrameIndex(), 1);
  // OnFrameChanged is queued before the tick paints: the painting may still be under way.
  for (long spin = 0; spin < 100'000'000 && host.surfacePaints.load() < 1; ++spin)
    std::this_thread::yield();
  EXPECT_EQ(host.surfacePaints.load(), 1);
  doomed->Timer().SetEnabled(false);
  doomed.reset();
  queue.ProcessPosted();
}

}  // namespace
}  // namespace kelvane::test
