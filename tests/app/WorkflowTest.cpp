// The desktop app's workflow, driven through its real windows.
#include <QDropEvent>
#include <QMimeData>
#include <QProcess>
#include <QUrl>
#include <fstream>
#include <map>

#include "app/AppFixture.h"
#include "app/road/AppLinks.h"
#include "options/CSpinEdit.h"
#include "platform/Version.h"
#include "road/RoadFixture.h"
#include "support/GiflibOracle.h"

using namespace kelvane;
using namespace kelvane::apptest;

namespace {

// Reads the file whole and unchanged. A file that will not open gives an empty vector, not an
// error, so a caller has to check the size or the decoded frames before it trusts a comparison.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads back the frame number painted into the test film, counted from 0. The row stride is passed
// on its own because a QImage may pad its rows.
int CanvasMark(const QImage& canvas) {
  return testfilm::ReadFrameMark(canvas.constBits(), canvas.bytesPerLine(), canvas.width(),
                                 canvas.height());
}

}  // namespace

TEST_F(AppTest, StartsWithEveryControlInPlaceAndNothingToDo) {
  const QString caption = QStringLiteral("Kelvane ") + QLatin1String(kShortVersion);
  EXPECT_EQ(Form1->windowTitle(), caption);
  EXPECT_EQ(Form1->GradientCaption1->Caption(), caption);
  EXPECT_EQ(Form1->StatusText(), "No Film");
  EXPECT_FALSE(Form3->isVisible());
  EXPECT_FALSE(Form4->isVisible());
  EXPECT_FALSE(Form4->GIFAnimator1->isVisibleTo(Form4));
  EXPECT_TRUE(Form4->GIFAnimator1->Animate());
  EXPECT_TRUE(Form4->GIFAnimator1->Loop());
  EXPECT_FALSE(Form1->BitBtn7->isEnabled());
  EXPECT_TRUE(Form1->CheckBox1->isChecked());
  EXPECT_EQ(Settings().GifColors, 256) << "the options dialog's constructor sets it";

  struct Control {
    QWidget* widget;
    QString caption, hint;
    QRect place;
  };
  const Control controls[] = {
      {Form1->BitBtn2, "Open Film", "Open Video-File", {8, 8, 97, 33}},
      {Form1->BitBtn1, "Options", "Conversion Options", {120, 8, 97, 33}},
      {Form1->BitBtn4, "Convert", "Start Convert to GIF", {232, 8, 97, 33}},
      {Form1->BitBtn5, "Clear", "Clear GIF", {8, 56, 97, 33}},
      {Form1->BitBtn3, "Save GIF", "Save GIF to a file", {120, 56, 97, 33}},
      {Form1->BitBtn6, "&Help", "Help", {232, 56, 97, 33}},
      {Form1->Panel1, "", "Video Player", {8, 104, 97, 33}},
      {Form1->BitBtn7, "&Retry", "One Cycle GIF Play", {120, 104, 97, 33}},
      {Form1->CheckBox1, "", "Repeat GIF Preview", {240, 112, 17, 17}},
      {Form1->ProgressBar1, "", "", {8, 152, 321, 9}},
      {Form1->StatusBar1, "", "", {0, 223, 339, 25}},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.hint.toStdString());
    if (auto* b = qobject_cast<QAbstractButton*>(c.widget)) {
      EXPECT_EQ(b->text(), c.caption);
    }
    EXPECT_EQ(c.widget->toolTip(), c.hint);
    EXPECT_EQ(c.widget->geometry(), c.place);
  }
  EXPECT_EQ(Form1->MediaPlayer1->geometry(), QRect(4, 5, 85, 20));
  EXPECT_EQ(Form1->Label3->text(), "Repeat GIF preview");
  EXPECT_EQ(Form1->ProgressBar1->maximum(), 100);
  EXPECT_EQ(Form1->Label1->text().toStdString(), AppLinks().Credit);

  // Options, Convert, Clear and Save GIF do nothing before a film is open.
  bool dialogShown = false;
  WhenModal([&](QWidget* modal) { dialogShown = modal != nullptr; });
  for (QWidget* b : {Form1->BitBtn1, Form1->BitBtn4, Form1->BitBtn5, Form1->BitBtn3})
    Click(b);
  QTest::qWait(20);
  EXPECT_FALSE(dialogShown);
  EXPECT_EQ(dialogs.SaveCalls, 0);
  EXPECT_EQ(dialogs.OpenCalls, 0);
  EXPECT_EQ(Form1->Road().GifImage(), nullptr);
  EXPECT_EQ(Form1->StatusText(), "No Film");
  EXPECT_FALSE(Form3->isVisible());
  EXPECT_TRUE(MemoryServiceLog().messages.empty());

  // Help and the credit line act at any time, through the desktop services.
  Click(Form1->BitBtn6);
  EXPECT_EQ(MemoryServiceLog().helpFile, "Kelvane.hlp");
  EXPECT_EQ(MemoryServiceLog().helpCommands, std::vector<int>{11});
  Click(Form1->Label1);
  EXPECT_EQ(MemoryServiceLog().addressesOpened, std::vector<std::string>{AppLinks().HomePage});
}

TEST_F(AppTest, OpenFilmShowsTheFilmAtItsSizeAndClearResetsTheSettings) {
  const std::string film = Film(320, 240, 30);
  OpenFilm(film);
  EXPECT_TRUE(Form1->FilmLoaded());
  EXPECT_EQ(Form1->StatusText(), "Film : 320 x 240 pixels - 30 frames");
  ASSERT_TRUE(Form3->isVisible());
  EXPECT_EQ(Form3->ClientWidth(), 320);
  EXPECT_EQ(Form3->ClientHeight(), 240);
  EXPECT_EQ(Form3->windowTitle().toStdString(), std::filesystem::path(film).filename().string());
  EXPECT_EQ(Form3->GradientCaption1->Caption(), Form3->windowTitle());
  // The window shows the frame after the film's first.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(Form3));
  EXPECT_EQ(CanvasMark(Form3->Canvas()), 1);

  // Clear brings the settings back to the whole film, and the GIF goes.
  Click(Form1->BitBtn4);
  ASSERT_TRUE(Form1->GifReady());
  ConversionSettings& s = Settings();
  s.FromFrame = 3;
  s.ToFrame = 9;
  s.FrameStep = 2;
  s.GifColors = 16;
  s.GifWidth = 100;
  s.CaptureRect = Rect(1, 2, 3, 4);
  s.PickRect = Rect(5, 6, 7, 8);
  // The GIF was not saved: Clear asks first, and Cancel keeps everything.
  MemoryServiceLog().saveAnswer = ModalResult::Cancel;
  Click(Form1->BitBtn5);
  EXPECT_EQ(MemoryServiceLog().saveQuestions.size(), 1u);
  EXPECT_TRUE(Form1->GifReady());
  EXPECT_TRUE(Form4->isVisible());
  EXPECT_EQ(s.FrameStep, 2);
  MemoryServiceLog().saveAnswer = ModalResult::No;
  Click(Form1->BitBtn5);
  EXPECT_EQ(MemoryServiceLog().saveQuestions.size(), 2u);
  EXPECT_FALSE(Form1->GifReady());
  EXPECT_EQ(Form1->Road().GifImage(), nullptr);
  EXPECT_FALSE(Form4->isVisible());
  EXPECT_TRUE(Form3->isVisible());
  EXPECT_EQ(s.FromFrame, 0);
  EXPECT_EQ(s.ToFrame, 30);
  EXPECT_EQ(s.FrameStep, 1);
  EXPECT_EQ(s.GifColors, 256);
  EXPECT_EQ(s.GifWidth, 320);
  EXPECT_EQ(s.GifHeight, 240);
  EXPECT_EQ(s.CaptureRect, Rect(0, 0, 320, 240));
  EXPECT_EQ(s.PickRect, Rect(0, 0, 320, 240));
  EXPECT_EQ(Form1->StatusText(), "Film : 320 x 240 pixels - 30 frames");

  // A cancelled Open Film changes nothing: the film, its windows and the GIF stay, and
  // nothing is asked.
  Click(Form1->BitBtn4);
  dialogs.OpenAnswer.reset();
  Click(Form1->BitBtn2);
  EXPECT_EQ(dialogs.OpenCalls, 2);
  EXPECT_TRUE(Form3->isVisible());
  EXPECT_TRUE(Form4->isVisible());
  EXPECT_TRUE(Form1->GifReady());
  EXPECT_EQ(Form1->StatusText(), "Gif : 320 x 240 pixels - 30 frames");
  EXPECT_EQ(MemoryServiceLog().saveQuestions.size(), 2u);
  dialogs.SaveAnswer = (TempDir() / "after-cancel.gif").string();
  Click(Form1->BitBtn3);
  EXPECT_EQ(dialogs.SaveCalls, 1) << "the GIF is still there to save";

  // After Clear there is nothing to save until the next run.
  Click(Form1->BitBtn5);
  EXPECT_EQ(MemoryServiceLog().saveQuestions.size(), 2u) << "a saved GIF goes without a word";
  EXPECT_FALSE(Form1->GifReady());
  Click(Form1->BitBtn3);
  EXPECT_EQ(dialogs.SaveCalls, 1) << "nothing to save until the next run";
}

TEST_F(AppTest, ConvertShowsThePreviewAndTheCheckBoxAndRetryDriveIt) {
  OpenFilm(Film(320, 240, 30));
  Settings().FrameStep = 3;
  // The video window uncovered in the middle of the run: it must not rewind the film under
  // the capture.
  QTimer::singleShot(0, [] {
    Form3->hide();
    Form3->show();
    Form3->FormPaint();
  });
  Click(Form1->BitBtn4);
  EXPECT_TRUE(Form1->GifReady());
  EXPECT_EQ(Form1->StatusText(), "Gif : 320 x 240 pixels - 10 frames");
  EXPECT_EQ(Form1->ProgressBar1->value(), 0);
  EXPECT_EQ(Form1->BitBtn4->text(), "Convert");
  for (QWidget* w : {Form1->BitBtn2, Form1->BitBtn1, Form1->BitBtn5, Form1->BitBtn3})
    EXPECT_TRUE(w->isEnabled());
  ASSERT_TRUE(Form4->isVisible());
  EXPECT_EQ(Form4->ClientWidth(), 320);
  EXPECT_EQ(Form4->ClientHeight(), 240);
  // The title carries the GIF's exact size: the size of the file Save writes.
  EXPECT_EQ(Form4->windowTitle(), "Preview - " + GifBytesText(Form1->Road().GifBytesSoFar()));
  EXPECT_EQ(Form1->SizeText(), GifBytesText(Form1->Road().GifBytesSoFar()));
  GIFAnimatorWidget* player = Form4->GIFAnimator1;
  EXPECT_TRUE(player->isVisible());
  EXPECT_EQ(player->pos(), QPoint(0, 0));
  EXPECT_EQ(player->Image().Count(), 10);
  EXPECT_TRUE(player->Animate());
  EXPECT_TRUE(player->Loop());

  const auto saved = TempDir() / "step3.gif";
  ASSERT_TRUE(Form1->Road().Save(saved.string()));
  const auto gif = giflib::Decode(ReadBytes(saved));
  EXPECT_EQ(std::filesystem::file_size(saved), Form1->Road().GifBytesSoFar());
  ASSERT_EQ(gif.Frames.size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(roadtest::FrameMark(gif.Frames[i]), 3 * i) << "frame " << i;

  // Once the run is over, uncovering the video window shows the frame after the film's first.
  EXPECT_NE(CanvasMark(Form3->Canvas()), 1);
  Form3->hide();
  Form3->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form3));
  QTest::qWait(20);
  EXPECT_EQ(CanvasMark(Form3->Canvas()), 1);

  // The preview decodes each frame as it shows it and lets the others go: a long film's
  // preview never holds every picture.
  TGIFImage& shown = player->Image();
  for (int i = 0; i < shown.Count(); ++i) {
    player->Animator().SetFrameIndex(i);
    ColorValue transparent = clNone;
    player->Animator().GetFrameBitmap(i, transparent);
    int decoded = 0;
    for (int j = 0; j < shown.Count(); ++j)
      decoded += shown.GetFrame(j).BitmapObject() != nullptr ? 1 : 0;
    EXPECT_LE(decoded, 2) << "after showing frame " << i;
  }

  // Unchecked: Retry plays one cycle; checked again: repeats and Retry is off.
  Click(Form1->CheckBox1);
  EXPECT_FALSE(Form1->CheckBox1->isChecked());
  EXPECT_TRUE(Form1->BitBtn7->isEnabled());
  EXPECT_FALSE(player->Loop());
  player->SetAnimate(false);
  Click(Form1->BitBtn7);
  EXPECT_TRUE(player->Animate());
  EXPECT_FALSE(player->Loop());
  Click(Form1->CheckBox1);
  EXPECT_TRUE(Form1->CheckBox1->isChecked());
  EXPECT_FALSE(Form1->BitBtn7->isEnabled());
  EXPECT_TRUE(player->Animate());
  EXPECT_TRUE(player->Loop());

  // The main window's end frees the image and the capture bitmap.
  Form1->FormDestroy();
  EXPECT_EQ(Form1->Road().GifImage(), nullptr);
  EXPECT_EQ(Form1->Road().FrameBitmap(), nullptr);
}

TEST_F(AppTest, APickDragOnTheVideoWindowSetsTheDialogsEdges) {
  OpenFilm(Film(320, 240, 30));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form3));
  // Options, then Pick Window in the dialog: picking is armed on the video window.
  WhenModal([](QWidget*) { PagesDlg->BitBtn1->click(); });
  // The click returns only after the modal dialog has closed, so the press on its button had to be
  // queued before it.
  Click(Form1->BitBtn1);
  ASSERT_TRUE(Settings().PickMode);

  QWidget* surface = Form3->Client();
  // A deep copy, so this picture stays as it was while the drag draws on the canvas.
  const QImage plain = Form3->Canvas().copy();
  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(10, 20));
  EXPECT_TRUE(Form3->Dragging);
  // After the press alone Right holds the kNoOutline marker; a real edge appears there only as the
  // drag goes on.
  EXPECT_EQ(Settings().PickRect.Right, kNoOutline);
  // Two moves are needed to test erasing. The first outline has its right side at x = 49, so a
  // pixel left over at (49, 40) would not lie on the final border and would fail below.
  QTest::mouseMove(surface, QPoint(50, 60));
  QTest::mouseMove(surface, QPoint(100, 80));
  // Only the last outline shows: every changed pixel lies on the border of (10,20)-(100,80),
  // turned into its inverse, and the first outline is gone again.
  const QImage shown = Form3->Canvas();
  int changed = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb a = plain.pixel(x, y), b = shown.pixel(x, y);
      if (a == b)
        continue;
      ++changed;
      // Right and bottom are exclusive: the drag to (100, 80) puts the far sides at x = 99 and y =
      // 79.
      const bool onBorder = ((x == 10 || x == 99) && y >= 20 && y <= 79) ||
                            ((y == 20 || y == 79) && x >= 10 && x <= 99);
      ASSERT_TRUE(onBorder) << x << "," << y;
      // The mask leaves out alpha and compares only the colour, so 0x102030 has to become
      // 0xEFDFCF.
      EXPECT_EQ(b & 0xFFFFFF, ~a & 0xFFFFFF) << x << "," << y;
    }
  }
  // Without a lower bound, a drag that drew nothing would pass the loop above, as it checks
  // changed pixels only.
  EXPECT_GT(changed, 100);
  EXPECT_LT(changed, 2 * (90 + 60)) << "dotted";

  // Filled while the dialog is up and compared after it has closed. If the dialog never opens the
  // entries do not match, so a missing dialog fails too.
  std::map<std::string, std::string> seen;
  WhenModal([&](QWidget* modal) {
    seen["modal"] = modal == PagesDlg ? "options" : "other";
    seen["top"] = std::to_string(PagesDlg->CSpinEdit7->Value());
    seen["left"] = std::to_string(PagesDlg->CSpinEdit9->Value());
    seen["bottom"] = std::to_string(PagesDlg->CSpinEdit8->Value());
    seen["right"] = std::to_string(PagesDlg->CSpinEdit10->Value());
    seen["width"] = PagesDlg->Label16->text().toStdString();
    seen["height"] = PagesDlg->Label17->text().toStdString();
  });
  // The release opens the options dialog and comes back once that has closed, which is why the
  // reader above is queued first.
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(100, 80));
  // The size follows from the edges: 100 - 10 = 90 wide and 80 - 20 = 60 high.
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"modal", "options"},
                                                      {"top", "20"},
                                                      {"left", "10"},
                                                      {"bottom", "80"},
                                                      {"right", "100"},
                                                      {"width", "Width = 90 pixels"},
                                                      {"height", "Height = 60 pixels"}}));
  EXPECT_FALSE(Settings().PickMode);
  EXPECT_FALSE(Form3->Dragging);
  EXPECT_EQ(Settings().PickRect, Rect(10, 20, 100, 80));

  // Without picking armed the mouse changes nothing.
  QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(Settings().PickRect, Rect(10, 20, 100, 80));

  // A drag up and to the left gives the rectangle in order.
  WhenModal([](QWidget*) { PagesDlg->BitBtn1->click(); });
  // Picking is good for one drag, as the click just above showed, so it has to be armed again
  // through the dialog.
  Click(Form1->BitBtn1);
  ASSERT_TRUE(Settings().PickMode);
  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(200, 150));
  QTest::mouseMove(surface, QPoint(30, 40));
  // Replaces the width of 90 noted by the first drag; if the dialog did not open, that old value
  // would fail the check.
  WhenModal([&](QWidget*) { seen["width"] = PagesDlg->Label16->text().toStdString(); });
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(30, 40));
  // The smaller coordinate of each pair becomes left or top: from (200, 150) to (30, 40) gives
  // left 30, top 40 and a width of 200 - 30 = 170.
  EXPECT_EQ(Settings().PickRect, Rect(30, 40, 200, 150));
  EXPECT_EQ(seen["width"], "Width = 170 pixels");
}

TEST_F(AppTest, SaveGifWritesTheBytesOfTheCli) {
  const std::string film = Film(320, 240, 30);
  OpenFilm(film);
  Settings().FrameStep = 2;
  Settings().GifColors = 16;
  Click(Form1->BitBtn4);
  const auto ours = TempDir() / "ours.gif";
  dialogs.SaveAnswer = ours.string();
  Click(Form1->BitBtn3);
  EXPECT_EQ(dialogs.SaveSuggested, (std::filesystem::path(film).parent_path() /
                                    (std::filesystem::path(film).stem().string() + ".gif"))
                                       .string());
  ASSERT_TRUE(std::filesystem::exists(ours));
  EXPECT_EQ(Form4->windowTitle(), "ours.gif - " + GifBytesText(std::filesystem::file_size(ours)));

  const auto cli = TempDir() / "cli.gif";
  const int rc =
      QProcess::execute(KELVANE_CLI, {QString::fromStdString(film), "-q", "--step", "2", "--colors",
                                      "16", "-o", QString::fromStdString(cli.string())});
  ASSERT_EQ(rc, 0);
  const auto a = ReadBytes(ours);
  EXPECT_GT(a.size(), 1000u);
  EXPECT_TRUE(a == ReadBytes(cli)) << "the desktop app and kelvane-cli write the same bytes";
  EXPECT_EQ(giflib::Decode(a).Frames.size(), 15u);

  // A file that cannot be written: its message, and the program carries on.
  dialogs.SaveAnswer = (TempDir() / "no-such-folder" / "x.gif").string();
  Click(Form1->BitBtn3);
  ASSERT_EQ(MemoryServiceLog().messages.size(), 1u);
  EXPECT_TRUE(Form1->GifReady());
  dialogs.SaveAnswer = ours.string();
  Click(Form1->BitBtn3);
  EXPECT_TRUE(ReadBytes(ours) == a) << "saving twice writes the same frames";
}

TEST_F(AppTest, SaveGifNeverWritesOverTheFilm) {
  // A GIF opened as the film, and saved under its own name, another spelling of it or a link
  // to it: the save dialog's replace question does not know that it is the film.
  const auto dir = TempDir() / "save-over-film";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto gif = dir / "walk.gif";
  ASSERT_EQ(
      QProcess::execute(KELVANE_CLI, {QString::fromStdString(Film(320, 240, 30)), "-q", "--frames",
                                      "0:3", "-o", QString::fromStdString(gif.string())}),
      0);
  const auto before = ReadBytes(gif);
  std::filesystem::create_symlink("walk.gif", dir / "alias.gif");
  OpenFilm(gif.string());
  ASSERT_TRUE(Form1->FilmLoaded());
  Click(Form1->BitBtn4);
  ASSERT_TRUE(Form1->GifReady());

  const auto& messages = MemoryServiceLog().messages;
  for (const auto& name : {gif, dir / "." / "walk.gif", dir / "alias.gif"}) {
    SCOPED_TRACE(name.string());
    const std::size_t shown = messages.size();
    dialogs.SaveAnswer = name.string();
    Click(Form1->BitBtn3);
    ASSERT_EQ(messages.size(), shown + 1);
    EXPECT_NE(messages.back().find("it is the film itself"), std::string::npos) << messages.back();
  }
  EXPECT_TRUE(ReadBytes(gif) == before);
  EXPECT_TRUE(Form1->GifReady());

  // Any other name is saved.
  const std::size_t shown = messages.size();
  dialogs.SaveAnswer = (dir / "again.gif").string();
  Click(Form1->BitBtn3);
  EXPECT_EQ(messages.size(), shown);
  EXPECT_EQ(giflib::Decode(ReadBytes(dir / "again.gif")).Frames.size(), 3u);
}

TEST_F(AppTest, AFilmTheDecoderRefusesShowsItsMessageAndTheAppCarriesOn) {
  const auto broken = TempDir() / "broken.avi";
  std::ofstream(broken) << "this is not a film at all";
  OpenFilm(broken.string());
  ASSERT_EQ(MemoryServiceLog().messages.size(), 1u);
  EXPECT_NE(MemoryServiceLog().messages[0].find("broken.avi"), std::string::npos)
      << MemoryServiceLog().messages[0];
  EXPECT_EQ(MemoryServiceLog().messageTypes[0], MessageKind::Error);
  EXPECT_FALSE(Form1->FilmLoaded());
  EXPECT_FALSE(Form3->isVisible());
  EXPECT_EQ(Form1->StatusText(), "No Film");

  // A film dropped on the window opens as if chosen in the dialog.
  const std::string film = Film(320, 240, 30);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(film))});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Form1, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Form1, &drop);
  EXPECT_EQ(Form1->StatusText(), "Film : 320 x 240 pixels - 30 frames");
  EXPECT_TRUE(Form3->isVisible());
}

TEST_F(AppTest, EscapeDuringARunKeepsTheFramesSoFar) {
  OpenFilm(Film(320, 240, 60));
  // The state during the run is only noted in the handler and checked after the run, when every
  // button is back to normal.
  std::map<std::string, bool> during;
  QTimer::singleShot(0, [&] {
    during["running"] = Form1->Road().Running();
    during["open off"] = !Form1->BitBtn2->isEnabled();
    during["options off"] = !Form1->BitBtn1->isEnabled();
    during["clear off"] = !Form1->BitBtn5->isEnabled();
    during["save off"] = !Form1->BitBtn3->isEnabled();
    during["player off"] = !Form1->MediaPlayer1->isEnabled();
    during["stop"] = Form1->BitBtn4->text() == "Stop";
    // What a pumped handler would do to the run's image and settings: nothing.
    Form1->Button2Click();
    // The handlers are called directly because a disabled button ignores a mouse click, which
    // would leave their own guards untested.
    Form1->BitBtn5Click();
    Form1->BitBtn1Click();
    QTest::keyClick(Form3, Qt::Key_Escape);
  });
  Click(Form1->BitBtn4);
  for (const auto& [what, value] : during)
    EXPECT_TRUE(value) << what;
  // The one call is from opening the film at the start of the test.
  EXPECT_EQ(dialogs.OpenCalls, 1) << "Open Film did not run inside the run";
  // How many frames are taken before Escape gets through depends on timing, so only the bounds are
  // fixed. Status text, preview and saved file are then held to this same number.
  const int taken = Settings().CapturedCount;
  EXPECT_GE(taken, 1);
  EXPECT_LT(taken, 60);
  EXPECT_TRUE(Form1->GifReady());
  EXPECT_EQ(Form1->StatusText().toStdString(),
            "Gif : 320 x 240 pixels - " + std::to_string(taken) + " frames");
  EXPECT_EQ(Form1->BitBtn4->text(), "Convert");
  EXPECT_TRUE(Form1->BitBtn2->isEnabled());
  ASSERT_TRUE(Form4->isVisible());
  EXPECT_EQ(Form4->GIFAnimator1->Image().Count(), taken);

  const auto out = TempDir() / "stopped.gif";
  dialogs.SaveAnswer = out.string();
  Click(Form1->BitBtn3);
  EXPECT_EQ(giflib::Decode(ReadBytes(out)).Frames.size(), static_cast<std::size_t>(taken));
  EXPECT_TRUE(MemoryServiceLog().messages.empty());

  // Convert reads Stop during a run, and a click on it ends the run the same way.
  QTimer::singleShot(0, [this] { Click(Form1->BitBtn4); });
  // The outer click starts the run and the queued one lands on the same button inside it. Escape
  // is not involved this time, so the button must stop the run by itself.
  Click(Form1->BitBtn4);
  EXPECT_GE(Settings().CapturedCount, 1);
  EXPECT_LT(Settings().CapturedCount, 60);
  EXPECT_EQ(Form4->GIFAnimator1->Image().Count(), Settings().CapturedCount);
  EXPECT_EQ(Form1->BitBtn4->text(), "Convert");
}

TEST_F(AppTest, AnEmptyRangeGivesAnEmptyPreviewAndASizeWithoutPixelsIsRefused) {
  OpenFilm(Film(320, 240, 30));
  Settings().ToFrame = 0;
  Click(Form1->BitBtn4);
  EXPECT_TRUE(Form1->GifReady());
  EXPECT_EQ(Form1->StatusText(), "Gif : 320 x 240 pixels - 0 frames");
  ASSERT_TRUE(Form4->isVisible());
  EXPECT_EQ(Form4->GIFAnimator1->Image().Count(), 0);

  // A pick without a drag gives a size of 0: the run says why and changes nothing. (An
  // empty GIF is no work to lose: Clear asks nothing.)
  Click(Form1->BitBtn5);
  EXPECT_TRUE(MemoryServiceLog().saveQuestions.empty());
  Settings().GifWidth = 0;
  Settings().CaptureRect.Right = Settings().CaptureRect.Left;
  Click(Form1->BitBtn4);
  ASSERT_EQ(MemoryServiceLog().messages.size(), 1u);
  EXPECT_NE(MemoryServiceLog().messages[0].find("GIF size"), std::string::npos);
  EXPECT_FALSE(Form1->GifReady());
  EXPECT_FALSE(Form4->isVisible());
  EXPECT_EQ(Form1->BitBtn4->text(), "Convert");
  EXPECT_TRUE(Form1->BitBtn2->isEnabled());
  EXPECT_EQ(Form1->StatusText(), "Film : 320 x 240 pixels - 30 frames");
}
