// The windows as a person meets them: picking that ends when something else is done, a refused
// file, windows closed with the window manager's close box, windows that fit the screen, the
// keys, and questions before a GIF that was not saved is lost.
#include <QExposeEvent>
#include <QScreen>
#include <QWindow>
#include <fstream>
#include <functional>

#include "app/AppFixture.h"
#include "road/RoadFixture.h"
#include "support/GiflibOracle.h"

using namespace kelvane;
using namespace kelvane::apptest;

namespace {

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int CanvasMark(const QImage& canvas) {
  return testfilm::ReadFrameMark(canvas.constBits(), canvas.bytesPerLine(), canvas.width(),
                                 canvas.height());
}

// Options, then Pick Window in the dialog.
void ArmPicking() {
  WhenModal([](QWidget*) { PagesDlg->BitBtn1->click(); });
  QTest::mouseClick(Form1->BitBtn1, Qt::LeftButton);
}

// A drag on the video window from `from` to `to`, in client pixels; true when the options
// dialog came up at its end (it is closed again with Cancel).
bool DragOnVideo(QPoint from, QPoint to) {
  bool dialog = false;
  WhenModal([&](QWidget* modal) { dialog = modal == PagesDlg; });
  QWidget* surface = Form3->Client();
  QTest::mousePress(surface, Qt::LeftButton, {}, from);
  QTest::mouseMove(surface, to);
  QTest::mouseRelease(surface, Qt::LeftButton, {}, to);
  QTest::qWait(1);
  return dialog;
}

// The window manager's close box.
void CloseBox(QWidget* window) {
  window->close();
}

}  // namespace

TEST_F(AppTest, AnyOtherActionDisarmsPickWindow) {
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"Convert", [this] { Click(Form1->BitBtn4); }},
      {"Clear", [this] { Click(Form1->BitBtn5); }},
      {"Open Film, cancelled",
       [this] {
         dialogs.OpenAnswer.reset();
         Click(Form1->BitBtn2);
       }},
      {"Save GIF", [this] { Click(Form1->BitBtn3); }},
      {"Help", [this] { Click(Form1->BitBtn6); }},
      {"the repeat box", [this] { Click(Form1->CheckBox1); }},
      {"Play", [this] { Click(Form1->MediaPlayer1->PlayButton); }},
      {"Stop", [this] { Click(Form1->MediaPlayer1->StopButton); }},
      {"the video window closed", [] { CloseBox(Form3); }},
  };
  OpenFilm(Film(320, 240, 30));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArmPicking();
    ASSERT_TRUE(Settings().PickMode);
    c.act();
    Form1->MediaPlayer1->StopClick();
    EXPECT_FALSE(Settings().PickMode);
    if (Form3->isHidden())
      Form3->ShowAgain();
    const Rect before = Settings().PickRect;
    EXPECT_FALSE(DragOnVideo({10, 10}, {60, 50})) << "a click after it picks nothing";
    EXPECT_EQ(Settings().PickRect, before);
    EXPECT_TRUE(MemoryServiceLog().messages.empty());
  }
}

TEST_F(AppTest, PickWindowShowsAVideoWindowThatWasClosed) {
  OpenFilm(Film(320, 240, 30));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form3));
  CloseBox(Form3);
  ASSERT_FALSE(Form3->isVisible());
  ArmPicking();
  EXPECT_TRUE(Form3->isVisible());
  ASSERT_TRUE(Settings().PickMode);
  EXPECT_TRUE(DragOnVideo({10, 20}, {100, 80}));
  EXPECT_EQ(Settings().PickRect, Rect(10, 20, 100, 80));
}

TEST_F(AppTest, ThePictureUnderAPickDragStaysTheOneShown) {
  OpenFilm(Film(320, 240, 30));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form3));
  Settings().FrameStep = 3;
  Click(Form1->BitBtn4);
  const int shown = CanvasMark(Form3->Canvas());
  ASSERT_GT(shown, 1);
  ArmPicking();
  // The dialog going away uncovers the video window.
  QExposeEvent uncovered{QRegion(Form3->rect())};
  QCoreApplication::sendEvent(Form3->windowHandle(), &uncovered);
  QWidget* surface = Form3->Client();
  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(10, 20));
  QTest::mouseMove(surface, QPoint(50, 60));
  Form3->Client()->repaint();
  EXPECT_EQ(CanvasMark(Form3->Canvas()), shown);
  QTest::mouseMove(surface, QPoint(100, 80));
  Form3->Client()->repaint();
  EXPECT_EQ(CanvasMark(Form3->Canvas()), shown);
  WhenModal([](QWidget*) {});
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(100, 80));
  EXPECT_EQ(Settings().PickRect, Rect(10, 20, 100, 80));
}

TEST_F(AppTest, ARefusedFileLeavesNoFilmAndNothingToRetry) {
  OpenFilm(Film(320, 240, 30));
  ASSERT_EQ(Form1->StatusText(), "Film : 320 x 240 pixels - 30 frames");
  const auto text = TempDir() / "notes.txt";
  std::ofstream(text) << "a text file, not a film";
  OpenFilm(text.string());
  ASSERT_EQ(MemoryServiceLog().messages.size(), 1u);
  EXPECT_EQ(Form1->StatusText(), "No Film");
  EXPECT_FALSE(Form3->isVisible());

  // Clear, Convert and Options have no film to act on: nothing is tried, nothing is said.
  bool dialogShown = false;
  WhenModal([&](QWidget* modal) { dialogShown = modal != nullptr; });
  for (QWidget* b : {Form1->BitBtn5, Form1->BitBtn4, Form1->BitBtn1})
    Click(b);
  QTest::qWait(1);
  EXPECT_FALSE(dialogShown);
  EXPECT_EQ(MemoryServiceLog().messages.size(), 1u) << MemoryServiceLog().messages.back();
  EXPECT_EQ(Form1->StatusText(), "No Film");
  EXPECT_FALSE(Form1->GifReady());

  // A good film after it works as ever.
  OpenFilm(Film(320, 240, 30));
  EXPECT_EQ(Form1->StatusText(), "Film : 320 x 240 pixels - 30 frames");
  Click(Form1->BitBtn4);
  EXPECT_EQ(Form1->StatusText(), "Gif : 320 x 240 pixels - 30 frames");
}

TEST_F(AppTest, RetryRepeatAndPlayBringClosedWindowsBack) {
  OpenFilm(Film(320, 240, 30));
  Click(Form1->BitBtn4);
  ASSERT_TRUE(Form4->isVisible());

  CloseBox(Form4);
  ASSERT_FALSE(Form4->isVisible());
  Click(Form1->CheckBox1);  // repeat off: Retry on
  ASSERT_TRUE(Form1->BitBtn7->isEnabled());
  EXPECT_FALSE(Form4->isVisible()) << "unchecking the box plays nothing";
  Click(Form1->BitBtn7);
  EXPECT_TRUE(Form4->isVisible());
  EXPECT_TRUE(Form4->GIFAnimator1->isVisible());
  EXPECT_TRUE(Form4->GIFAnimator1->Animate());
  EXPECT_EQ(Form4->GIFAnimator1->Image().Count(), 30);

  CloseBox(Form4);
  Click(Form1->CheckBox1);  // repeat on again
  EXPECT_TRUE(Form4->isVisible());
  EXPECT_TRUE(Form4->GIFAnimator1->Loop());

  CloseBox(Form3);
  ASSERT_FALSE(Form3->isVisible());
  Click(Form1->MediaPlayer1->PlayButton);
  EXPECT_TRUE(Form3->isVisible());
  Form1->MediaPlayer1->StopClick();

  // After Clear there is no GIF: Retry brings back nothing.
  MemoryServiceLog().saveAnswer = ModalResult::No;
  Click(Form1->BitBtn5);
  Click(Form1->CheckBox1);
  Click(Form1->BitBtn7);
  EXPECT_FALSE(Form4->isVisible());
}

TEST_F(AppTest, TheVideoWindowGoesBesideTheMainWindowAndAFilmTooLargeIsScaledToFit) {
  const QRect area = Form1->screen()->availableGeometry();
  struct Case {
    int width, height;
    bool scaled;
  };
  // The offscreen screen is 800 x 800.
  const Case cases[] = {{320, 240, false}, {960, 720, true}, {480, 960, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    MemoryServiceLog().saveAnswer = ModalResult::No;
    OpenFilm(Film(c.width, c.height, 4));
    ASSERT_TRUE(Form3->isVisible());
    const QRect video = Form3->frameGeometry();
    EXPECT_FALSE(video.intersects(Form1->frameGeometry()));
    EXPECT_TRUE(area.contains(video));
    if (!c.scaled) {
      EXPECT_EQ(Form3->ClientWidth(), c.width);
      EXPECT_EQ(Form3->ClientHeight(), c.height);
      continue;
    }
    EXPECT_LT(Form3->ClientWidth(), c.width);
    EXPECT_NEAR(double(Form3->ClientWidth()) / Form3->ClientHeight(), double(c.width) / c.height,
                0.02);
    // The window shows the whole picture, smaller; the film keeps its own pixels.
    EXPECT_EQ(Form3->Canvas().size(), QSize(c.width, c.height));

    // Picking is in film pixels: the right and bottom edges of the window are the film's.
    ArmPicking();
    const QPoint end(Form3->ClientWidth(), Form3->ClientHeight());
    ASSERT_TRUE(DragOnVideo({Form3->ClientWidth() / 2, 0}, end));
    EXPECT_EQ(Settings().PickRect,
              Rect(int(Form3->ClientWidth() / 2 / Form3->DisplayScale()), 0, c.width, c.height));
    EXPECT_EQ(Settings().GifWidth, c.width - Settings().PickRect.Left);

    // The capture copies the film's pixels, not the smaller picture on the screen.
    Settings().CaptureRect = Rect(0, 0, c.width, c.height);
    Settings().GifWidth = c.width;
    Settings().GifHeight = c.height;
    Click(Form1->BitBtn4);
    const auto saved = TempDir() / "large.gif";
    ASSERT_TRUE(Form1->Road().Save(saved.string()));
    const auto gif = giflib::Decode(ReadBytes(saved));
    ASSERT_EQ(gif.Frames.size(), 4u);
    EXPECT_EQ(gif.ScreenWidth, c.width);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(roadtest::FrameMark(gif.Frames[i]), i);
  }
}

TEST_F(AppTest, PlaceBesideKeepsClearOfTheOtherWindow) {
  const QRect area(0, 0, 1280, 1024);
  const QRect main(233, 105, 347, 275);
  struct Case {
    const char* what;
    QSize client;
    QPoint at;
    double scale;
  };
  const Case cases[] = {
      {"room on the right", {640, 480}, {588, 105}, 1.0},
      {"too wide for the right: below", {1024, 576}, {233, 388}, 1.0},
      {"too large for any side: the side that shows it largest",
       {1920, 1080},
       {203, 388},
       (1024 - 388 - 30) / 1080.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Placement p = PlaceBeside(c.client, {0, 30}, main, area);
    EXPECT_NEAR(p.Scale, c.scale, 1e-9);
    EXPECT_EQ(p.TopLeft, c.at);
    const QRect window(
        p.TopLeft, QSize(int(c.client.width() * p.Scale), int(c.client.height() * p.Scale) + 30));
    EXPECT_FALSE(window.intersects(main));
    EXPECT_TRUE(area.contains(window));
  }
}

TEST_F(AppTest, TheKeysOpenSaveConvertAndHelp) {
  OpenFilm(Film(320, 240, 30));
  Form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  dialogs.OpenAnswer.reset();
  QTest::keyClick(Form1, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(dialogs.OpenCalls, 2);
  QTest::keyClick(Form1, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(Form1->GifReady());
  EXPECT_EQ(Form1->StatusText(), "Gif : 320 x 240 pixels - 30 frames");
  // The preview has the focus after a run; the keys work there too.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form4));
  dialogs.SaveAnswer = (TempDir() / "keys.gif").string();
  QTest::keyClick(Form4, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(dialogs.SaveCalls, 1);
  EXPECT_TRUE(std::filesystem::exists(TempDir() / "keys.gif"));
  QTest::keyClick(Form4, Qt::Key_F1);
  EXPECT_EQ(MemoryServiceLog().helpCommands, std::vector<int>{11});
}

TEST_F(AppTest, AGifNotSavedIsNotLostWithoutAsking) {
  const std::string first = Film(320, 240, 30);
  const std::string second = Film(160, 120, 10);
  struct Case {
    const char* what;
    std::function<void()> act;   // what would lose the GIF
    std::function<bool()> lost;  // the GIF went
  };
  auto gifGone = [] { return !Form1->GifReady(); };
  const Case cases[] = {
      {"Open Film", [&] { OpenFilm(second); }, gifGone},
      {"Clear", [this] { Click(Form1->BitBtn5); }, gifGone},
      {"closing the main window", [] { Form1->close(); }, [] { return !Form1->isVisible(); }},
  };
  const auto savedAs = TempDir() / "asked.gif";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (ModalResult answer : {ModalResult::Cancel, ModalResult::Yes, ModalResult::No}) {
      SCOPED_TRACE(static_cast<int>(answer));
      if (!Form1->isVisible())
        Form1->show();
      OpenFilm(first);
      Click(Form1->BitBtn4);
      ASSERT_TRUE(Form1->GifUnsaved());
      std::filesystem::remove(savedAs);
      MemoryServiceLog().saveQuestions.clear();
      MemoryServiceLog().saveAnswer = answer;
      dialogs.SaveAnswer = savedAs.string();
      const int saves = dialogs.SaveCalls;
      c.act();
      ASSERT_EQ(MemoryServiceLog().saveQuestions.size(), 1u);
      EXPECT_NE(MemoryServiceLog().saveQuestions[0].find("not been saved"), std::string::npos);
      EXPECT_EQ(c.lost(), answer != ModalResult::Cancel);
      EXPECT_EQ(dialogs.SaveCalls, saves + (answer == ModalResult::Yes ? 1 : 0));
      EXPECT_EQ(std::filesystem::exists(savedAs), answer == ModalResult::Yes);
      if (answer == ModalResult::Cancel) {
        EXPECT_EQ(Form1->StatusText(), "Gif : 320 x 240 pixels - 30 frames");
      }
      MemoryServiceLog().saveAnswer = ModalResult::No;
    }
  }

  // Save chosen in the question, then the save dialog cancelled: nothing is lost.
  Form1->show();
  OpenFilm(first);
  Click(Form1->BitBtn4);
  MemoryServiceLog().saveAnswer = ModalResult::Yes;
  dialogs.SaveAnswer.reset();
  Click(Form1->BitBtn5);
  EXPECT_TRUE(Form1->GifReady());
  EXPECT_TRUE(Form4->isVisible());

  // A GIF that was saved goes without a question.
  dialogs.SaveAnswer = savedAs.string();
  Click(Form1->BitBtn3);
  MemoryServiceLog().saveQuestions.clear();
  Click(Form1->BitBtn5);
  EXPECT_TRUE(MemoryServiceLog().saveQuestions.empty());
  EXPECT_FALSE(Form1->GifReady());
}

TEST_F(AppTest, ThePreviewComesUpClearOfTheMainAndVideoWindows) {
  OpenFilm(Film(160, 120, 10));
  Click(Form1->BitBtn4);
  ASSERT_TRUE(Form4->isVisible());
  const QRect preview = Form4->frameGeometry();
  EXPECT_FALSE(preview.intersects(Form1->frameGeometry()));
  EXPECT_FALSE(preview.intersects(Form3->frameGeometry()));
  EXPECT_TRUE(Form1->screen()->availableGeometry().contains(preview));
  EXPECT_EQ(Form4->ClientWidth(), 160);
  EXPECT_FALSE(Form3->frameGeometry().intersects(Form1->frameGeometry()));
}

// Closing the main window while a run goes on ends the run with the frames so far, and then
// asks about that GIF as any close does.
TEST_F(AppTest, ClosingTheMainWindowDuringARunEndsItThenAsks) {
  OpenFilm(Film(320, 240, 60));
  MemoryServiceLog().saveAnswer = ModalResult::Cancel;
  QTimer::singleShot(0, [] { Form1->close(); });
  Click(Form1->BitBtn4);
  EXPECT_TRUE(Form1->GifReady());
  EXPECT_LT(Settings().CapturedCount, 60);
  EXPECT_EQ(MemoryServiceLog().saveQuestions.size(), 1u);
  EXPECT_TRUE(Form1->isVisible()) << "Cancel keeps the window and the GIF";
  MemoryServiceLog().saveAnswer = ModalResult::No;
  Form1->close();
  EXPECT_FALSE(Form1->isVisible());
}
