// The player's widget on Qt's offscreen platform: what grab() shows is the composed frame,
// placed plain, centred or stretched, and ticks arrive on the Qt event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <thread>

#include "PlayerFixture.h"
#include "player/GIFAnimatorWidget.h"

namespace kelvane::test {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "player_widget_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: a static QApplication would be torn down after Qt's own statics at exit
  // and crash there, failing a run whose tests all passed.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

ColorValue At(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return RGB(static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
             static_cast<std::uint8_t>(qBlue(p)));
}

// Frame 0: 4 x 2, red with a blue top-left pixel; frame 1 draws a 2 x 2 lime square at (2, 0)
// with a transparent hole, so frame 1 shows only when composed over frame 0.
std::unique_ptr<TGIFImage> TwoFrames() {
  TBitmap first = Solid(4, 2, clRed);
  first.SetPixel(0, 0, clBlue);
  TBitmap second = Solid(2, 2, clLime);
  second.SetPixel(1, 1, clFuchsia);
  return MakeImage({{first, {}, clNone, dmLeave, 100}, {second, {2, 0}, clFuchsia, dmLeave, 100}});
}

struct GIFAnimatorWidgetTest : ::testing::Test {
  // Made before the window: a widget needs the application.
  struct AppMaker {
    AppMaker() { App(); }
  } app;
  void SetUp() override {
    window.resize(100, 80);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    window.show();
  }
  QWidget window;
  ManualClock clock;
};

TEST_F(GIFAnimatorWidgetTest, GrabShowsTheComposedFrameAtItsOwnSize) {
  GIFAnimatorWidget player(&window, &clock);
  player.move(5, 6);
  player.setVisible(true);
  auto image = TwoFrames();
  image->SetFrameIndex(1);
  player.SetImage(*image);
  // AutoSize: the GIF's screen size, the place kept.
  EXPECT_EQ(player.geometry(), QRect(5, 6, 4, 2));
  const QImage shot = player.grab().toImage();
  ASSERT_EQ(shot.size(), QSize(4, 2));
  EXPECT_EQ(At(shot, 0, 0), clBlue);
  EXPECT_EQ(At(shot, 1, 1), clRed);
  EXPECT_EQ(At(shot, 2, 0), clLime);
  EXPECT_EQ(At(shot, 3, 1), clRed);  // frame 0 through frame 1's hole
}

TEST_F(GIFAnimatorWidgetTest, GrabShowsTheFrameCentredAndStretched) {
  GIFAnimatorWidget player(&window, &clock);
  player.SetAutoSize(false);
  player.resize(8, 6);
  player.show();
  player.SetImage(*TwoFrames());  // frame 0 shows
  player.Animator().SetCenter(true);
  QImage shot = player.grab().toImage();
  ASSERT_EQ(shot.size(), QSize(8, 6));
  // The 4 x 2 picture at ((8 - 4) / 2, (6 - 2) / 2); around it the window's colour.
  EXPECT_EQ(At(shot, 2, 2), clBlue);
  EXPECT_EQ(At(shot, 5, 3), clRed);
  EXPECT_EQ(At(shot, 1, 2), clWhite);
  EXPECT_EQ(At(shot, 6, 3), clWhite);
  EXPECT_EQ(At(shot, 2, 1), clWhite);

  player.Animator().SetStretch(true);
  shot = player.grab().toImage();
  // Stretched over all of it (and winning over Center); growing interpolates, so only the
  // pixels that sit on a source pixel's centre keep its pure colour.
  EXPECT_EQ(At(shot, 0, 0), clBlue);
  EXPECT_EQ(At(shot, 0, 1), clBlue);
  EXPECT_EQ(At(shot, 7, 5), clRed);
  EXPECT_EQ(At(shot, 3, 0), clRed);
}

TEST_F(GIFAnimatorWidgetTest, TicksArriveOnTheEventLoop) {
  GIFAnimatorWidget player(&window, &clock);
  player.show();
  player.SetImage(*TwoFrames());
  int frames = 0;
  player.Animator().OnFrameChanged = [&](TPersistent&) { ++frames; };
  player.SetLoop(false);
  player.SetAnimate(true);
  for (int tick = 0; tick < 2; ++tick) {
    for (long spin = 0; spin < 100'000'000 && player.Animator().Timer().Deadline() < 0; ++spin)
      std::this_thread::yield();
    clock.Advance(player.Animator().Timer().Deadline() - clock.NowMs());
    const int before = frames;
    for (long spin = 0; spin < 10'000'000 && frames == before; ++spin)
      QCoreApplication::processEvents();
    ASSERT_EQ(frames, before + 1);
    if (tick == 0) {
      EXPECT_EQ(At(player.grab().toImage(), 2, 0), clLime);
    }
  }
  // Without Loop the wrap to frame 0 stops the player.
  EXPECT_EQ(player.Animator().FrameIndex(), 0);
  EXPECT_FALSE(player.Animate());
  EXPECT_EQ(At(player.grab().toImage(), 2, 0), clRed);
}

TEST_F(GIFAnimatorWidgetTest, HidingTheWidgetHidesThePlayer) {
  GIFAnimatorWidget player(&window, &clock);
  player.setVisible(false);
  EXPECT_FALSE(player.Animator().Visible());
  player.show();
  EXPECT_TRUE(player.Animator().Visible());
}

}  // namespace
}  // namespace kelvane::test
