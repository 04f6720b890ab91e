// What the GIF saved from the app holds, chosen on the options dialog's Output page: the
// bytes kelvane-cli writes with the same choices, the size shown while and after a run, and
// the timing and looping a viewer plays it with.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <fstream>
#include <functional>

#include "app/AppFixture.h"
#include "app/road/RunOptions.h"
#include "options/CSpinEdit.h"
#include "options/RadioGroup.h"
#include "support/GiflibOracle.h"

using namespace kelvane;
using namespace kelvane::apptest;

namespace {

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ClickItem(RadioGroup* group, int item) {
  QRadioButton* b = group->Button(item);
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
}

void TypeInto(TCSpinEdit* edit, const QString& text) {
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(8, edit->height() / 2));
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit, text);
}

// Options, the Output page, `choose` on it, OK.
void ChooseOutput(const std::function<void(TPagesDlg&)>& choose) {
  WhenModal([choose](QWidget*) {
    TPagesDlg& d = *PagesDlg;
    d.PageControl1->setCurrentWidget(d.OutputSheet);
    choose(d);
    QTest::mouseClick(d.OKBtn, Qt::LeftButton);
  });
  QTest::mouseClick(Form1->BitBtn1, Qt::LeftButton);
}

// kelvane-cli's help, to tell which spellings it has for "no delay" and "no loop".
const QString& CliHelp() {
  static const QString help = [] {
    QProcess cli;
    cli.start(KELVANE_CLI, {"--help"});
    cli.waitForFinished();
    return QString::fromUtf8(cli.readAllStandardOutput());
  }();
  return help;
}

QString CliHelpLine(const QString& option) {
  for (const QString& line : CliHelp().split('\n')) {
    if (line.contains(option))
      return line;
  }
  return {};
}

// The command-line choices that say how a GIF of `o` plays, whatever kelvane-cli's defaults are.
QStringList PlayArgs(const TRunOptions& o) {
  QStringList args;
  if (o.FrameDelays == DelayKind::Film)
    args << "--delay"
         << "film";
  else if (o.FrameDelays == DelayKind::Fixed)
    args << "--delay" << QString::number(o.FixedDelayMs);
  else if (CliHelpLine("--delay").contains("none"))
    args << "--delay"
         << "none";
  if (o.Looping)
    args << QStringLiteral("--loop=%1").arg(o.RepeatCount);
  else if (CliHelp().contains("--no-loop"))
    args << "--no-loop";
  return args;
}

// The command-line choices that say all of `o`, whatever kelvane-cli's defaults are; those a
// quality level set, as --quality alone.
QStringList CliArgs(const TRunOptions& o) {
  if (o.MaxBytes > 0)
    return QStringList{"--max-size", QString::number(o.MaxBytes)} << PlayArgs(o);
  if (o.Quality > 0)
    return QStringList{"--quality", QString::number(o.Quality)} << PlayArgs(o);
  QStringList args;
  switch (o.Palette) {
    case PaletteKind::Popularity:
      args << "--palette"
           << "popularity";
      break;
    case PaletteKind::MedianCut:
      args << "--palette"
           << "median-cut";
      break;
    case PaletteKind::Refined:
      args << "--palette"
           << "refined";
      break;
    case PaletteKind::Film:
      args << "--palette"
           << "film";
      break;
    case PaletteKind::Scenes:
      args << "--palette"
           << "scenes";
      break;
    case PaletteKind::Changes:
      args << "--palette"
           << "changes";
      break;
  }
  const char* dithers[] = {"none", "ordered", "diffusion", "smooth"};
  args << "--dither" << dithers[static_cast<int>(o.Dither)];
  if (o.Optimize)
    args << "--optimize";
  return args << PlayArgs(o);
}

}  // namespace

// Every choice of the Output page reaches the saved GIF exactly as kelvane-cli writes it.
TEST_F(AppTest, EachOutputChoiceSavesTheBytesOfTheCli) {
  struct Case {
    const char* what;
    std::function<void(TPagesDlg&)> choose;
    std::function<bool(const TRunOptions&)> took;  // the app's run options show the choice
  };
  const Case cases[] = {
      {"most-used colours per frame", [](TPagesDlg& d) { ClickItem(d.PaletteGroup, 0); },
       [](const TRunOptions& o) { return o.Palette == PaletteKind::Popularity; }},
      {"refined per frame", [](TPagesDlg& d) { ClickItem(d.PaletteGroup, 1); },
       [](const TRunOptions& o) { return o.Palette == PaletteKind::Refined; }},
      {"one refined palette for the film", [](TPagesDlg& d) { ClickItem(d.PaletteGroup, 2); },
       [](const TRunOptions& o) { return o.Palette == PaletteKind::Film; }},
      {"a refined palette for each scene", [](TPagesDlg& d) { ClickItem(d.PaletteGroup, 3); },
       [](const TRunOptions& o) { return o.Palette == PaletteKind::Scenes; }},
      {"each frame's palette of what it changes, written only where it changed",
       [](TPagesDlg& d) {
         ClickItem(d.PaletteGroup, 4);
         QTest::mouseClick(d.OptimizeBox, Qt::LeftButton, {}, QPoint(8, 8));
       },
       [](const TRunOptions& o) { return o.Palette == PaletteKind::Changes && o.Optimize; }},
      {"no dithering", [](TPagesDlg& d) { ClickItem(d.DitherGroup, 0); },
       [](const TRunOptions& o) { return o.Dither == DitherKind::None; }},
      {"ordered dithering", [](TPagesDlg& d) { ClickItem(d.DitherGroup, 1); },
       [](const TRunOptions& o) { return o.Dither == DitherKind::Ordered; }},
      {"diffusion dithering", [](TPagesDlg& d) { ClickItem(d.DitherGroup, 2); },
       [](const TRunOptions& o) { return o.Dither == DitherKind::Diffusion; }},
      {"smooth dithering", [](TPagesDlg& d) { ClickItem(d.DitherGroup, 3); },
       [](const TRunOptions& o) { return o.Dither == DitherKind::Smooth; }},
      {"a quality level of 30",
       [](TPagesDlg& d) {
         QTest::mouseClick(d.QualityBox, Qt::LeftButton, {}, QPoint(8, 8));
         TypeInto(d.QualityLevel, "30");
       },
       [](const TRunOptions& o) { return o.Quality == 30 && o.Lossy > 0; }},
      {"a quality level of 90, a fixed delay and three plays",
       [](TPagesDlg& d) {
         QTest::mouseClick(d.QualityBox, Qt::LeftButton, {}, QPoint(8, 8));
         TypeInto(d.QualityLevel, "90");
         ClickItem(d.TimingGroup, 1);
         TypeInto(d.DelayMs, "70");
         ClickItem(d.LoopGroup, 1);
         TypeInto(d.LoopTimes, "3");
       },
       [](const TRunOptions& o) {
         return o.Quality == 90 && o.FixedDelayMs == 70 && o.RepeatCount == 2;
       }},
      {"write only what changed",
       [](TPagesDlg& d) { QTest::mouseClick(d.OptimizeBox, Qt::LeftButton, {}, QPoint(8, 8)); },
       [](const TRunOptions& o) { return o.Optimize; }},
      {"loop forever", [](TPagesDlg& d) { ClickItem(d.LoopGroup, 0); },
       [](const TRunOptions& o) { return o.Looping && o.RepeatCount == 0; }},
      {"play three times",
       [](TPagesDlg& d) {
         ClickItem(d.LoopGroup, 1);
         TypeInto(d.LoopTimes, "3");
       },
       [](const TRunOptions& o) { return o.Looping && o.RepeatCount == 2; }},
      {"play once", [](TPagesDlg& d) { ClickItem(d.LoopGroup, 2); },
       [](const TRunOptions& o) { return !o.Looping; }},
      {"the film's timing", [](TPagesDlg& d) { ClickItem(d.TimingGroup, 0); },
       [](const TRunOptions& o) { return o.FrameDelays == DelayKind::Film; }},
      {"a fixed delay of 70 ms",
       [](TPagesDlg& d) {
         ClickItem(d.TimingGroup, 1);
         TypeInto(d.DelayMs, "70");
       },
       [](const TRunOptions& o) {
         return o.FrameDelays == DelayKind::Fixed && o.FixedDelayMs == 70;
       }},
  };
  const std::string film = Film(160, 120, 12);
  OpenFilm(film);
  MemoryServiceLog().saveAnswer = ModalResult::No;
  const auto ours = TempDir() / "output-ours.gif";
  const auto cli = TempDir() / "output-cli.gif";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each choice from the app's starting choices.
    Form1->RunOptions() = TRunOptions{};
    ChooseOutput(c.choose);
    const TRunOptions chosen = Form1->RunOptions();
    EXPECT_TRUE(c.took(chosen));
    Click(Form1->BitBtn4);
    dialogs.SaveAnswer = ours.string();
    Click(Form1->BitBtn3);
    ASSERT_TRUE(std::filesystem::exists(ours));

    std::filesystem::remove(cli);
    const QStringList args =
        QStringList{QString::fromStdString(film), "-q", "-o", QString::fromStdString(cli.string())}
        << CliArgs(chosen);
    ASSERT_EQ(QProcess::execute(KELVANE_CLI, args), 0) << args.join(' ').toStdString();
    const auto a = ReadBytes(ours);
    EXPECT_TRUE(a == ReadBytes(cli)) << args.join(' ').toStdString();
    EXPECT_EQ(giflib::Decode(a).Frames.size(), 12u);
  }
}

// "At most" a size: Save GIF writes what kelvane-cli --max-size writes, the runs of the search
// show as they go, and the status line says the quality chosen and the size; a size nothing
// fits says what would, and leaves no GIF to save.
TEST_F(AppTest, AtMostASizeSavesTheBytesOfTheCliWithinIt) {
  const std::string film = Film(160, 120, 12);
  const auto cliRun = [&](const QStringList& more, const std::filesystem::path& gif) {
    QProcess cli;
    cli.start(
        KELVANE_CLI,
        QStringList{QString::fromStdString(film), "-q", "-o", QString::fromStdString(gif.string())}
            << more);
    cli.waitForFinished();
    return QString::fromUtf8(cli.readAllStandardOutput());
  };
  const auto top = TempDir() / "atmost-q100.gif";
  const auto bottom = TempDir() / "atmost-q1.gif";
  cliRun({"--quality", "100"}, top);
  cliRun({"--quality", "1"}, bottom);
  const auto topBytes = std::filesystem::file_size(top);
  const auto bottomBytes = std::filesystem::file_size(bottom);
  ASSERT_GT(topBytes, bottomBytes + 20000) << "room for a budget of whole hundredths of a MB";
  // Between the two, in the page's hundredths of a megabyte.
  const std::uint64_t budget = (topBytes + bottomBytes) / 2 / 10000 * 10000;
  const QString typed = QString::number(static_cast<double>(budget) / 1e6, 'f', 2);

  OpenFilm(film);
  MemoryServiceLog().saveAnswer = ModalResult::No;
  Form1->RunOptions() = TRunOptions{};
  ChooseOutput([&](TPagesDlg& d) {
    // The level and the size are one at a time.
    QTest::mouseClick(d.QualityBox, Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseClick(d.AtMostBox, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_FALSE(d.QualityBox->isChecked());
    EXPECT_FALSE(d.QualityLevel->isEnabled());
    EXPECT_FALSE(d.PaletteGroup->isEnabled());
    QTest::mouseClick(d.AtMostSize, Qt::LeftButton, {}, QPoint(8, 8));
    QTest::keyClick(d.AtMostSize, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(d.AtMostSize, typed);
  });
  const TRunOptions chosen = Form1->RunOptions();
  EXPECT_EQ(chosen.MaxBytes, budget);
  EXPECT_EQ(chosen.Quality, 0);

  std::vector<QString> said;
  int most = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (Form1->Road().Running()) {
      if (said.empty() || said.back() != Form1->StatusPanel->text())
        said.push_back(Form1->StatusPanel->text());
      most = std::max(most, Form1->ProgressBar1->value());
    }
  });
  timer.start(0);
  Click(Form1->BitBtn4);
  timer.stop();
  EXPECT_TRUE(MemoryServiceLog().messages.empty());
  EXPECT_GT(most, 0) << "the progress of each run shows";
  ASSERT_FALSE(said.empty());
  EXPECT_TRUE(said.front().startsWith("Trying quality 90.0 (run 1 of at most 3)"))
      << said.front().toStdString();

  const auto ours = TempDir() / "atmost-ours.gif";
  dialogs.SaveAnswer = ours.string();
  Click(Form1->BitBtn3);
  ASSERT_TRUE(std::filesystem::exists(ours));
  const auto cli = TempDir() / "atmost-cli.gif";
  const QString cliSaid = cliRun(CliArgs(chosen), cli);
  const auto bytes = ReadBytes(ours);
  EXPECT_TRUE(bytes == ReadBytes(cli)) << CliArgs(chosen).join(' ').toStdString();
  EXPECT_LE(bytes.size(), budget);
  // The quality kelvane-cli names, and the size, on the status line.
  const QString line = cliSaid.split('\n').filter("Quality ").value(0);
  const QString quality = line.section(':', 0, 0);
  ASSERT_FALSE(quality.isEmpty()) << cliSaid.toStdString();
  EXPECT_EQ(Form1->StatusPanel->text(),
            quality + ": " + GifBytesText(bytes.size()) + " of " + RoundedBytesText(budget));
  EXPECT_EQ(Form1->StatusPanel->toolTip(), "Gif : 160 x 120 pixels - 12 frames");

  // Nothing fits in the least size the page takes.
  ChooseOutput([](TPagesDlg& d) {
    QTest::mouseClick(d.AtMostSize, Qt::LeftButton, {}, QPoint(8, 8));
    QTest::keyClick(d.AtMostSize, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(d.AtMostSize, "0.01");
  });
  ASSERT_EQ(Form1->RunOptions().MaxBytes, 10000u);
  ASSERT_GT(bottomBytes, 10000u);
  Click(Form1->BitBtn4);
  ASSERT_EQ(MemoryServiceLog().messages.size(), 1u);
  EXPECT_EQ(MemoryServiceLog().messages.back().rfind(
                "No GIF of these frames fits in 10,000 bytes: at quality 1.0 ", 0),
            0u)
      << MemoryServiceLog().messages.back();
  EXPECT_EQ(Form1->StatusPanel->text(), "No GIF fits in 10 kB");
  EXPECT_FALSE(Form1->Road().GifReady());
  std::filesystem::remove(ours);
  Click(Form1->BitBtn3);
  EXPECT_FALSE(std::filesystem::exists(ours)) << "no GIF to save";
}

// While a run goes on the status bar shows what the GIF takes so far and what the whole run
// will take at that rate; afterwards the exact size of the file Save writes.
TEST_F(AppTest, TheGifsSizeShowsWhileAndAfterARun) {
  OpenFilm(Film(320, 240, 60));
  EXPECT_TRUE(Form1->SizeText().isEmpty());
  std::vector<QString> during;
  Form1->Road().OnRunFinished = nullptr;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (Form1->Road().Running())
      during.push_back(Form1->SizeText());
  });
  timer.start(0);
  Click(Form1->BitBtn4);
  timer.stop();
  ASSERT_FALSE(during.empty());
  bool projected = false;
  for (const QString& text : during)
    projected = projected || text.contains(" of ~");
  EXPECT_TRUE(projected) << during.back().toStdString();

  const auto saved = TempDir() / "sized.gif";
  dialogs.SaveAnswer = saved.string();
  Click(Form1->BitBtn3);
  const auto bytes = std::filesystem::file_size(saved);
  EXPECT_EQ(Form1->SizeText(), GifBytesText(bytes));
  EXPECT_EQ(Form4->windowTitle(), "sized.gif - " + GifBytesText(bytes));

  // The name goes before the size, whatever it holds.
  const auto dashed = TempDir() / "walk - short.gif";
  dialogs.SaveAnswer = dashed.string();
  Click(Form1->BitBtn3);
  Click(Form1->BitBtn3);
  EXPECT_EQ(Form4->windowTitle(), "walk - short.gif - " + GifBytesText(bytes));

  // Clear takes the GIF and its size away.
  Click(Form1->BitBtn5);
  EXPECT_TRUE(Form1->SizeText().isEmpty());
}

TEST_F(AppTest, SizesReadAsPeopleReadThem) {
  struct Case {
    std::uint64_t bytes;
    const char* exact;
    const char* rounded;
  };
  const Case cases[] = {
      {1, "1 byte", "1 byte"},
      {999, "999 bytes", "999 bytes"},
      {1000, "1,000 bytes", "1 kB"},
      {412345, "412,345 bytes", "412 kB"},
      {1949999, "1,949,999 bytes", "1.9 MB"},
      {75123456789, "75,123,456,789 bytes", "75.12 GB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GifBytesText(c.bytes).toStdString(), c.exact);
    EXPECT_EQ(RoundedBytesText(c.bytes).toStdString(), c.rounded);
  }
}

// Saved with the choices a new start of the app has, the GIF plays at the film's own speed
// and loops: every frame carries the film's time to the next frame taken, and the GIF a loop
// extension that repeats for ever.
TEST_F(AppTest, AGifSavedFromTheAppPlaysAtTheFilmsTimingAndLoops) {
  struct Case {
    int step;
    int delayCs;  // a 25 fps film: 4 cs per film frame
  };
  for (const Case& c : {Case{1, 4}, Case{3, 12}}) {
    SCOPED_TRACE(c.step);
    MemoryServiceLog().saveAnswer = ModalResult::No;
    OpenFilm(Film(320, 240, 30));
    Settings().FrameStep = c.step;
    Click(Form1->BitBtn4);
    const auto saved = TempDir() / ("timed-" + std::to_string(c.step) + ".gif");
    dialogs.SaveAnswer = saved.string();
    Click(Form1->BitBtn3);
    const auto gif = giflib::Decode(ReadBytes(saved));
    ASSERT_EQ(gif.Frames.size(), static_cast<std::size_t>(30 / c.step));
    EXPECT_EQ(gif.LoopCount, 0) << "loops for ever";
    int totalCs = 0;
    for (const giflib::Frame& f : gif.Frames) {
      EXPECT_TRUE(f.HasGraphicControl);
      EXPECT_EQ(f.DelayCs, c.delayCs);
      totalCs += f.DelayCs;
    }
    EXPECT_EQ(totalCs, 120) << "as long as the film: 30 frames at 25 fps";
  }
}
