#include "app/gui/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QShortcut>
#include <QUrl>
#include <array>
#include <filesystem>

#include "app/gui/FileDialogs.h"
#include "app/gui/Forms.h"
#include "app/gui/PreviewForm.h"
#include "app/gui/VideoForm.h"
#include "app/road/AppLinks.h"
#include "options/PagesDlg.h"
#include "platform/Exceptions.h"
#include "platform/ReplaceFile.h"
#include "platform/Services.h"
#include "platform/Version.h"

namespace kelvane {

namespace {

QPushButton* MakeButton(QWidget* parent,
                        const char* caption,
                        const char* hint,
                        const char* glyph,
                        int left,
                        int top) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setToolTip(QString::fromUtf8(hint));
  b->setIcon(QIcon(QString::fromLatin1(glyph)));
  b->setIconSize({20, 20});
  b->setGeometry(left, top, 97, 33);
  return b;
}

}  // namespace

QString GifBytesText(std::uint64_t bytes) {
  QString digits = QString::number(bytes);
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
    digits.insert(at, QLatin1Char(','));
  return digits + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

QString RoundedBytesText(std::uint64_t bytes) {
  if (bytes < 1000)
    return GifBytesText(bytes);
  if (bytes < 1000 * 1000)
    return QStringLiteral("%1 kB").arg(static_cast<double>(bytes) / 1000, 0, 'f', 0);
  if (bytes < 1000ull * 1000 * 1000)
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / 1e6, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / 1e9, 0, 'f', 2);
}

// While a run goes on, every control that would free or change what the run uses is off:
// opening or clearing a film frees the image being filled, the options change the range the
// loop reads, playing moves the film under the capture. Convert turns into Stop, and Escape
// stops too, in whichever of the program's windows it is pressed. Everything comes back
// however the run ends.
class TForm1::RunState : public QObject {
 public:
  explicit RunState(TForm1& form) : form_(form) {
    qApp->installEventFilter(this);
    form.MediaPlayer1->StopClick();
    for (QWidget* w : Guarded())
      w->setEnabled(false);
    form.BitBtn4->setText(QStringLiteral("Stop"));
    form.BitBtn4->setToolTip(
        QStringLiteral("Stop converting (Esc): the frames so far make the GIF"));
    form.BitBtn4->setIcon(QIcon(QStringLiteral(":/glyphs/stop.svg")));
  }
  ~RunState() override {
    qApp->removeEventFilter(this);
    for (QWidget* w : Guarded())
      w->setEnabled(true);
    form_.BitBtn4->setText(QStringLiteral("Convert"));
    form_.BitBtn4->setToolTip(QStringLiteral("Start Convert to GIF"));
    form_.BitBtn4->setIcon(QIcon(QStringLiteral(":/glyphs/convert.svg")));
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A message box that comes up during the run keeps its own Escape.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        QApplication::activeModalWidget() == nullptr) {
      form_.StopConversion();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::array<QWidget*, 5> Guarded() const {
    return {form_.BitBtn2, form_.BitBtn1, form_.BitBtn5, form_.BitBtn3, form_.MediaPlayer1};
  }
  TForm1& form_;
};

TForm1::TForm1(QWidget* parent) : CaptionForm(parent), road_(std::make_unique<TConversionRoad>()) {
  SetCaption(QStringLiteral("Kelvane ") + QLatin1String(kShortVersion));
  SetClientWidth(339);
  SetClientHeight(248);
  move(233, 105);
  setAcceptDrops(true);
  QWidget* c = Client();

  BitBtn2 = MakeButton(c, "Open Film", "Open Video-File", ":/glyphs/open.svg", 8, 8);
  BitBtn1 = MakeButton(c, "Options", "Conversion Options", ":/glyphs/options.svg", 120, 8);
  BitBtn4 = MakeButton(c, "Convert", "Start Convert to GIF", ":/glyphs/convert.svg", 232, 8);
  BitBtn5 = MakeButton(c, "Clear", "Clear GIF", ":/glyphs/clear.svg", 8, 56);
  BitBtn3 = MakeButton(c, "Save GIF", "Save GIF to a file", ":/glyphs/save.svg", 120, 56);
  BitBtn6 = MakeButton(c, "&Help", "Help", ":/glyphs/help.svg", 232, 56);

  Panel1 = new QFrame(c);
  Panel1->setFrameShape(QFrame::Box);
  Panel1->setFrameShadow(QFrame::Plain);
  Panel1->setLineWidth(1);
  Panel1->setGeometry(8, 104, 97, 33);
  Panel1->setToolTip(QStringLiteral("Video Player"));
  MediaPlayer1 = new MediaPlayerBar(road_->Player(), Panel1);
  MediaPlayer1->setGeometry(4, 5, 85, 20);

  BitBtn7 = MakeButton(c, "&Retry", "One Cycle GIF Play", ":/glyphs/retry.svg", 120, 104);
  BitBtn7->setEnabled(false);

  CheckBox1 = new QCheckBox(c);
  CheckBox1->setGeometry(240, 112, 17, 17);
  CheckBox1->setToolTip(QStringLiteral("Repeat GIF Preview"));
  CheckBox1->setChecked(true);

  Label3 = new QLabel(QStringLiteral("Repeat GIF preview"), c);
  Label3->setGeometry(256, 104, 55, 26);
  Label3->setAlignment(Qt::AlignCenter);
  Label3->setWordWrap(true);
  QFont small = Label3->font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  Label3->setFont(small);

  ProgressBar1 = new QProgressBar(c);
  ProgressBar1->setGeometry(8, 152, 321, 9);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  Label1 = new QLabel(QString::fromStdString(AppLinks().Credit), c);
  Label1->setGeometry(113, 168, 110, 13);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setFont(small);
  Label1->setCursor(Qt::PointingHandCursor);
  Label1->installEventFilter(this);
  Label1->adjustSize();
  Label1->move((339 - Label1->width()) / 2, 168);

  StatusBar1 = new QStatusBar(c);
  StatusBar1->setGeometry(0, 223, 339, 25);
  StatusBar1->setSizeGripEnabled(false);
  StatusPanel = new QLabel(QStringLiteral("No Film"));
  StatusPanel->setMinimumWidth(50);
  StatusPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // The status text and the GIF's size beside it share the window's width: a smaller font
  // than the buttons', and the status text is the one cut short when both cannot fit.
  QFont statusFont = StatusBar1->font();
  statusFont.setPointSizeF(statusFont.pointSizeF() * 0.9);
  StatusBar1->setFont(statusFont);
  StatusPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  StatusBar1->addWidget(StatusPanel, 1);
  SizePanel = new QLabel;
  SizePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  SizePanel->setToolTip(QStringLiteral("Size of the GIF"));
  SizePanel->hide();
  StatusBar1->addPermanentWidget(SizePanel);

  connect(BitBtn2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn4, &QPushButton::clicked, this, [this] { Button5Click(); });
  connect(BitBtn5, &QPushButton::clicked, this, [this] { BitBtn5Click(); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(BitBtn6, &QPushButton::clicked, this, [this] { BitBtn6Click(); });
  connect(BitBtn7, &QPushButton::clicked, this, [this] { BitBtn7Click(); });
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
  for (QToolButton* b :
       {MediaPlayer1->PlayButton, MediaPlayer1->PauseButton, MediaPlayer1->StopButton})
    connect(b, &QToolButton::clicked, this, [this] { DisarmPicking(); });
  // Play shows the film where it plays: a video window closed or hidden comes back.
  connect(MediaPlayer1->PlayButton, &QToolButton::clicked, this, [this] {
    if (Form3 != nullptr && FilmOpen())
      Form3->ShowAgain();
  });

  // The keys work in every window of the program except while a dialog is up.
  auto addKey = [this](const QKeySequence& key, void (TForm1::*handler)()) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, handler] { (this->*handler)(); });
  };
  addKey(QKeySequence(Qt::CTRL | Qt::Key_O), &TForm1::Button2Click);
  addKey(QKeySequence(Qt::CTRL | Qt::Key_S), &TForm1::Button1Click);
  addKey(QKeySequence(Qt::CTRL | Qt::Key_Return), &TForm1::Button5Click);
  addKey(QKeySequence(Qt::CTRL | Qt::Key_Enter), &TForm1::Button5Click);
  addKey(QKeySequence(Qt::Key_F1), &TForm1::BitBtn6Click);

  road_->OnStatus = [this](const std::string& text) {
    StatusPanel->setText(QString::fromStdString(text));
    StatusPanel->setToolTip({});
  };
  // A search for a size makes up to three runs; each says which it is while it goes on.
  road_->OnSizeTry = [this](int run, int most, double quality) {
    StatusPanel->setText(QStringLiteral("Trying quality %1 (run %2 of at most %3)")
                             .arg(quality, 0, 'f', 1)
                             .arg(run)
                             .arg(most));
  };
  road_->OnProgress = [this](int percent) {
    ProgressBar1->setValue(percent);
    if (road_->Running())
      ShowGifSize();
  };
}

TForm1::~TForm1() {
  FormDestroy();
}

void TForm1::FormDestroy() {
  if (destroyed_)
    return;
  destroyed_ = true;
  road_->StopRun();
  road_->FreeImages();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label1 && event->type() == QEvent::MouseButtonRelease) {
    Label20Click();
    return true;
  }
  return CaptionForm::eventFilter(watched, event);
}

// Open Film and Clear start alike: no GIF, no preview, no video window.
void TForm1::ResetForFilm() {
  ProgressBar1->setValue(0);
  road_->DiscardGif();
  gifSaved_ = false;
  ShowGifSize();
  if (Form3 != nullptr)
    Form3->hide();
  if (Form4 != nullptr)
    Form4->HidePreview();
}

void TForm1::LoadFilm(const std::string& path, bool clear) {
  try {
    if (clear)
      road_->ClearFilm();
    else
      road_->OpenFilm(path);
  } catch (...) {
    // The film before is closed by now: the status must not describe it any more.
    StatusPanel->setText(QStringLiteral("No Film"));
    throw;
  }
  const Rect film = road_->Settings().FilmRect;
  if (Form3 != nullptr)
    Form3->ShowFilm(QString::fromStdString(FilmTitleName(road_->FilmPath())), film.Right,
                    film.Bottom);
  BitBtn1->setEnabled(true);
}

bool TForm1::FilmOpen() const {
  return road_->FilmLoaded() && road_->Player().IsOpen();
}

void TForm1::DisarmPicking() {
  if (Form3 != nullptr)
    Form3->DisarmPicking();
  else
    road_->Settings().PickMode = false;
}

bool TForm1::GifUnsaved() const {
  const TGIFImage* image = road_->GifImage();
  return road_->GifReady() && !gifSaved_ && image != nullptr && image->Count() > 0;
}

bool TForm1::ConfirmDiscardGif() {
  if (!GifUnsaved())
    return true;
  const ConversionSettings& s = road_->Settings();
  const std::string text = "The GIF of " + std::to_string(road_->GifImage()->Count()) +
                           " frames (" + std::to_string(s.GifWidth) + " x " +
                           std::to_string(s.GifHeight) +
                           " pixels) has not been saved. Save it first?";
  switch (Services().MessageBox->AskSave(text)) {
    case ModalResult::Yes:
      return SaveGif();
    case ModalResult::No:
      return true;
    default:
      return false;
  }
}

void TForm1::Button2Click() {
  if (road_->Running())
    return;
  DisarmPicking();
  // Nothing changes until a film is chosen and the GIF of the last run may go.
  const auto path = FileDialogs().OpenFilm(this, road_->FilmPath());
  if (!path || !ConfirmDiscardGif())
    return;
  ResetForFilm();
  LoadFilm(*path, false);
}

void TForm1::OpenFilmFile(const std::string& path) {
  if (road_->Running())
    return;
  DisarmPicking();
  if (!ConfirmDiscardGif())
    return;
  ResetForFilm();
  LoadFilm(path, false);
}

void TForm1::BitBtn5Click() {
  // After a refused file no film is open: there is nothing to clear, and the refused file
  // is not tried again.
  if (!FilmOpen() || road_->Running())
    return;
  DisarmPicking();
  if (!ConfirmDiscardGif())
    return;
  ResetForFilm();
  LoadFilm(road_->FilmPath(), true);
}

void TForm1::BitBtn1Click() {
  if (!FilmOpen() || road_->Running())
    return;
  DisarmPicking();
  ShowOptions();
}

void TForm1::Button5Click() {
  if (road_->Running()) {
    StopConversion();
    return;
  }
  if (!FilmOpen())
    return;
  DisarmPicking();
  // The film is drawn into the video window; when it was closed or hidden it comes back for
  // the run, beside this window.
  if (Form3 != nullptr) {
    Form3->ShowAgain();
    Form3->SetFocus();
  }
  BudgetFit fit;
  {
    RunState running(*this);
    TRunOptions run = runOptions_;
    // Each frame is compressed as soon as it is captured and only its compressed data is
    // kept; the preview decodes frames again as it shows them. A long film thus never holds
    // every bitmap at once, and the saved bytes are those of kelvane-cli.
    run.EncodeWhileCapturing = true;
    if (run.MaxBytes > 0) {
      fit = road_->ConvertWithin(run);
    } else {
      road_->Convert(run);
    }
  }
  gifSaved_ = false;
  EndRun();
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    close();
    return;
  }
  if (fit.Ran)
    SaySizeFit(fit, runOptions_.MaxBytes);
}

// What a search for a size found, on the status line after the road's words on the GIF; a
// budget nothing fits is the run's failure, said as such.
void TForm1::SaySizeFit(const BudgetFit& fit, std::uint64_t budget) {
  if (!fit.Fits) {
    const QString at =
        fit.SmallestStopped
            ? QStringLiteral("at quality %1 the first %2% of the frames already take %3")
                  .arg(fit.SmallestQuality, 0, 'f', 1)
                  .arg(fit.SmallestPercent)
                  .arg(GifBytesText(fit.SmallestBytes))
            : QStringLiteral("at quality %1 it takes %2")
                  .arg(fit.SmallestQuality, 0, 'f', 1)
                  .arg(GifBytesText(fit.SmallestBytes));
    StatusPanel->setText(QStringLiteral("No GIF fits in ") + RoundedBytesText(budget));
    if (Form4 != nullptr)
      Form4->HidePreview();
    throw EInvalidGraphicOperation(
        (QStringLiteral("No GIF of these frames fits in ") + GifBytesText(budget) +
         QStringLiteral(": ") + at +
         QStringLiteral("; a smaller GIF size or fewer frames would fit"))
            .toStdString());
  }
  // The line kelvane-cli says; the road's words on the GIF, which the window is too narrow
  // to show beside it, stay at hand as the panel's tip.
  StatusPanel->setText(QStringLiteral("Quality %1: %2 of %3")
                           .arg(fit.Quality, 0, 'f', 1)
                           .arg(GifBytesText(fit.Bytes))
                           .arg(RoundedBytesText(budget)));
  StatusPanel->setToolTip(QString::fromStdString(road_->StatusText()));
}

void TForm1::StopConversion() {
  road_->StopRun();
}

void TForm1::EndRun() {
  SetFocus();
  const ConversionSettings& s = road_->Settings();
  ShowGifSize();
  if (Form4 != nullptr && road_->GifImage() != nullptr) {
    Form4->ShowImage(*road_->GifImage(), s.GifWidth, s.GifHeight);
    Form4->SetGifSize(road_->GifBytesSoFar());
  }
}

void TForm1::ShowGifSize() {
  QString text;
  if (road_->Running()) {
    // The frames are encoded as they are captured: what they take so far, and the whole run
    // at the same rate.
    const std::uint64_t soFar = road_->GifBytesSoFar();
    const std::uint64_t projected = road_->ProjectedGifBytes();
    if (soFar > 0)
      text = RoundedBytesText(soFar) + QStringLiteral(" of ~") + RoundedBytesText(projected);
  } else if (road_->GifReady() && road_->GifImage() != nullptr) {
    if (const std::uint64_t bytes = road_->GifBytesSoFar(); bytes > 0)
      text = GifBytesText(bytes);
  }
  SizePanel->setText(text);
  SizePanel->setVisible(!text.isEmpty());
}

void TForm1::Button1Click() {
  DisarmPicking();
  SaveGif();
}

bool TForm1::SaveGif() {
  if (!road_->FilmLoaded() || !road_->GifReady() || road_->Running())
    return false;
  const std::filesystem::path film(road_->FilmPath());
  const std::string suggested = (film.parent_path() / DefaultGifName(road_->FilmPath())).string();
  const auto path = FileDialogs().SaveGif(this, suggested);
  if (!path)
    return false;
  // The dialog's replace question does not know the film: saving over it would destroy it.
  if (WouldWriteInto(ResolveWriteTarget(*path), road_->FilmPath()))
    throw EFCreateError(
        "Cannot save the GIF as " + FilmTitleName(*path) +
        ": it is the film itself, which the GIF would destroy; choose another name");
  if (Form4 != nullptr)
    Form4->SetTitle(QString::fromStdString(FilmTitleName(*path)));
  if (!road_->Save(*path))
    return false;
  gifSaved_ = true;
  if (Form4 != nullptr)
    Form4->SetGifSize(road_->GifBytesSoFar());
  return true;
}

void TForm1::BitBtn6Click() {
  DisarmPicking();
  IHelp* help = Services().Help;
  help->SetHelpFile("Kelvane.hlp");
  help->HelpCommand(11, 0);
}

void TForm1::Label20Click() {
  Services().Shell->OpenAddress(AppLinks().HomePage);
}

void TForm1::CheckBox1Click() {
  DisarmPicking();
  GIFAnimatorWidget* player = Form4 != nullptr ? Form4->GIFAnimator1 : nullptr;
  if (CheckBox1->isChecked()) {
    BitBtn7->setEnabled(false);
    ShowPreviewAgain();
    if (player != nullptr)
      player->SetAnimate(true);
  } else {
    BitBtn7->setEnabled(true);
  }
  if (player != nullptr)
    player->SetLoop(CheckBox1->isChecked());
}

void TForm1::BitBtn7Click() {
  DisarmPicking();
  ShowPreviewAgain();
  if (Form4 != nullptr)
    Form4->GIFAnimator1->SetAnimate(true);
}

// A preview closed with the window manager's close box comes back to be played.
void TForm1::ShowPreviewAgain() {
  if (Form4 != nullptr && Form4->isHidden() && road_->GifReady() && road_->GifImage() != nullptr)
    Form4->ShowAgain();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (road_->Running()) {
    // A run that goes on pumps the events: it ends at its next frame, and then the close is
    // asked again, with the frames so far as the GIF to keep or lose.
    closeAfterRun_ = true;
    road_->StopRun();
    event->ignore();
    return;
  }
  if (!ConfirmDiscardGif()) {
    event->ignore();
    return;
  }
  event->accept();
  QCoreApplication::quit();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  if (!road_->Running() && data->hasUrls() && !data->urls().isEmpty() &&
      data->urls().first().isLocalFile()) {
    event->acceptProposedAction();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (road_->Running() || urls.isEmpty() || !urls.first().isLocalFile())
    return;
  event->acceptProposedAction();
  OpenFilmFile(urls.first().toLocalFile().toStdString());
}

}  // namespace kelvane
