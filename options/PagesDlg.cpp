/*
 * Builds the Options dialog in code, fills it when it is shown and turns its choices into
 * conversion settings. ShowOptions runs it modally; showing it leads to FormShow, which loads the
 * film's length, the picked rectangle and the run options into the controls. The edge fields write
 * the capture rectangle and the GIF size into Settings() as they change, while the other choices
 * wait for OKBtnClick. The frame range goes through PendingFromFrame and PendingToFrame, which
 * ShowOptions copies after the dialog has closed with OK. Handlers reach across pages, so every
 * tab must be built before a field's value changes.
 */
#include "options/PagesDlg.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "app/road/AppLinks.h"
#include "app/road/ConversionSettings.h"
#include "app/road/RunOptions.h"
#include "options/CSpinEdit.h"
#include "options/LinkLabel.h"
#include "options/RadioGroup.h"
#include "platform/Services.h"
#include "platform/Version.h"
#include "resources/ProgramPicture.h"

namespace kelvane {

// The dialog ShowOptions opens. Its destructor sets this back to null, so a later ShowOptions
// returns at once instead of using a destroyed dialog.
TPagesDlg* PagesDlg = nullptr;

namespace {

// The controls are placed by fixed pixel positions, not by layouts, so a change here means moving
// them too. With these values the page control gets 427 - 10 = 417 by 300 - 34 - 10 = 256 pixels.
constexpr int kClientWidth = 427;
constexpr int kClientHeight = 300;
constexpr int kBottomPanelHeight = 34;
constexpr int kPanelBorder = 5;

// Clamps while the value is still 64 bits wide; a cast made first would already have lost the high
// bits.
std::int32_t Saturated(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// to − from. The edge fields are unbounded, so the difference can leave the 32-bit range;
// it then stops at the range's end instead of wrapping round to a size of the other sign.
std::int32_t Span(std::int32_t from, std::int32_t to) {
  // Widening one operand makes the whole subtraction 64-bit. From -1 to 2147483647 is 2147483648,
  // which comes back as 2147483647; from 280 to 40 stays -240, since a reversed pair of edges is
  // not corrected.
  return Saturated(std::int64_t{to} - from);
}

// value × num / den for keep proportions: the product in single precision, the quotient in
// extended precision, truncated toward zero. den must not be 0.
std::int32_t Proportional(std::int32_t value, std::int32_t num, std::int32_t den) {
  // A float holds whole numbers exactly only up to 16777216, so a larger product may be rounded
  // before the division. Small ones are exact: 101 × 240 / 320 is 75.75 and gives 75.
  const float product = static_cast<float>(value) * static_cast<float>(num);
  const long double quotient = static_cast<long double>(product) / den;
  const long double truncated = std::trunc(quotient);
  // The bounds are applied before the cast because converting a floating value outside the
  // integer's range is undefined. A small den can push the quotient that far.
  constexpr long double lo = std::numeric_limits<std::int32_t>::min();
  constexpr long double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(truncated, lo, hi));
}

// No layout manages the pages, so the label must take its size from its text here. The parent owns
// it.
QLabel* MakeLabel(const QString& text, QWidget* parent, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// The new field has both bounds at 0, which TCSpinEdit treats as unbounded, and it shows 0 until a
// value is set.
TCSpinEdit* MakeSpinEdit(QWidget* parent, int left, int top, int width) {
  auto* edit = new TCSpinEdit(parent);
  edit->setGeometry(left, top, width, 22);
  return edit;
}

// The Pick Window glyph: a dotted frame with the pointer that drags it.
QIcon PickGlyph() {
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // Smoothing stays off for the dotted frame, so that its one-pixel dots do not blur, and goes on
  // for the pointer's slanted edges.
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPen frame(QColor(0, 0, 128));
  frame.setStyle(Qt::DotLine);
  painter.setPen(frame);
  painter.drawRect(1, 1, 13, 11);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPointF arrow[] = {{10, 8},    {10, 19},   {12.5, 16.5}, {14.5, 19.5},
                           {16, 18.5}, {14, 15.5}, {17.5, 15.5}};
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::white);
  painter.drawPolygon(arrow, static_cast<int>(std::size(arrow)));
  return QIcon(pixmap);
}

// The program picture drawn at the given size, keeping its proportions.
QPixmap ProgramPixmap(QSize size, qreal ratio) {
  // The pixmap has size × ratio device pixels, but once its ratio is set the painter works in
  // logical units. At ratio 2, 240 by 180 gives 480 by 360 pixels, while the target rectangle
  // below is still computed within 240 by 180.
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(ProgramPicturePath());
  if (!renderer.isValid())
    return pixmap;
  // The picture is scaled to fit and centred in what is left over. A square one in 240 by 180
  // becomes 180 by 180 and starts at x = 30, y = 0. A picture that cannot be loaded has already
  // returned as a transparent pixmap.
  QSizeF picture = renderer.defaultSize();
  picture.scale(QSizeF(size), Qt::KeepAspectRatio);
  const QRectF target(
      QPointF((size.width() - picture.width()) / 2.0, (size.height() - picture.height()) / 2.0),
      picture);
  QPainter painter(&pixmap);
  renderer.render(&painter, target);
  return pixmap;
}

// The five tab captions must fit side by side in the dialog's fixed width: the tabs get a
// narrower margin round their text than the desktop style's own, and no scroll arrows.
class CompactTabStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric,
                  const QStyleOption* option,
                  const QWidget* widget) const override {
    // Taking the minimum means a desktop style whose tabs are already narrower than 12 keeps its
    // own value.
    if (metric == PM_TabBarTabHSpace)
      return std::min(QProxyStyle::pixelMetric(metric, option, widget), 12);
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// Each pointer is used unchecked, so the widgets listed must have been built already.
void SetEnabled(std::initializer_list<QWidget*> widgets, bool enabled) {
  for (QWidget* widget : widgets)
    widget->setEnabled(enabled);
}

}  // namespace

// CustomizeWindowHint with only the title hint leaves out the title bar's close button. The dialog
// is left through its buttons or through reject(), and each way ends in done() with one of the
// kOptions codes that ShowOptions tests.
TPagesDlg::TPagesDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Options"));
  setWindowIcon(QIcon(ProgramPicturePath()));
  setFixedSize(kClientWidth, kClientHeight);
  setSizeGripEnabled(false);

  // The client panel with the page control, and the bottom panel with the three buttons.
  auto* clientPanel = new QWidget(this);
  clientPanel->setGeometry(0, 0, kClientWidth, kClientHeight - kBottomPanelHeight);
  PageControl1 = new QTabWidget(clientPanel);
  PageControl1->setGeometry(kPanelBorder, kPanelBorder, kClientWidth - 2 * kPanelBorder,
                            kClientHeight - kBottomPanelHeight - 2 * kPanelBorder);
  // QWidget::setStyle does not take ownership, so the style is made a child of the tab bar and is
  // deleted with it.
  auto* tabStyle = new CompactTabStyle;
  tabStyle->setParent(PageControl1->tabBar());
  PageControl1->tabBar()->setStyle(tabStyle);
  PageControl1->setUsesScrollButtons(false);
  PageControl1->setElideMode(Qt::ElideNone);

  // The order of these calls is the order of the tabs. They also create BitBtn1 and the radio
  // groups that the rest of the constructor connects and sets.
  BuildAviWindowTab();
  BuildGifWindowTab();
  BuildLengthTab();
  BuildQualityTab();
  BuildOutputTab();
  BuildAboutTab();

  // Made after the pages, so that Tab goes through the page shown before it reaches them.
  auto* bottomPanel = new QWidget(this);
  bottomPanel->setGeometry(0, kClientHeight - kBottomPanelHeight, kClientWidth, kBottomPanelHeight);
  OKBtn = new QPushButton(QStringLiteral("OK"), bottomPanel);
  OKBtn->setGeometry(184, 3, 75, 27);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), bottomPanel);
  CancelBtn->setGeometry(264, 3, 75, 27);
  HelpBtn = new QPushButton(QStringLiteral("&Help"), bottomPanel);
  HelpBtn->setGeometry(344, 3, 75, 27);
  // F1 does the same as the Help button, whichever control has the focus within the dialog.
  auto* helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
  QObject::connect(helpKey, &QShortcut::activated, this, [this] { HelpBtnClick(); });

  // The choices are read before done() ends the modal loop, because ShowOptions takes the pending
  // range as soon as exec() returns.
  QObject::connect(OKBtn, &QPushButton::clicked, this, [this] {
    OKBtnClick();
    done(kOptionsOk);
  });
  QObject::connect(CancelBtn, &QPushButton::clicked, this, [this] { done(kOptionsCancel); });
  QObject::connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
  QObject::connect(BitBtn1, &QPushButton::clicked, this, [this] { done(kOptionsPickWindow); });

  // These starting choices are set once, here. FormShow does not touch these groups, so a later
  // showing of the same dialog still has what was chosen before.
  RadioGroup1->SetItemIndex(0);
  RadioGroup2->SetItemIndex(0);
  RadioGroup3->SetItemIndex(0);
  RadioGroup4->SetItemIndex(0);
  RadioGroup5->SetItemIndex(0);
  // Matches item 0 of the colours group, so the setting agrees with the page even before the first
  // OK.
  Settings().GifColors = 256;
  PageControl1->setCurrentIndex(0);
  FitTabCaptions();
}

// Six captions side by side in the dialog's fixed width: where the desktop's font makes them
// wider than the page control, the tab row gets a smaller one.
void TPagesDlg::FitTabCaptions() {
  // The font has to be set on the bar before the width is measured again, since sizeHint() follows
  // it. From 9 points the loop takes at most six steps of 0.5 and then stops at 6, fitting or not.
  // A font sized in pixels reports -1 points and is left alone.
  QTabBar* bar = PageControl1->tabBar();
  QFont font = bar->font();
  while (bar->sizeHint().width() > PageControl1->width() && font.pointSizeF() > 6) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
    bar->setFont(font);
  }
}

TPagesDlg::~TPagesDlg() {
  // The comparison keeps the destruction of one dialog from clearing the pointer to another.
  if (PagesDlg == this)
    PagesDlg = nullptr;
}

void TPagesDlg::BuildAviWindowTab() {
  TabSheet1 = new QWidget;
  PageControl1->addTab(TabSheet1, QStringLiteral("AVI-window"));

  RadioGroup5 =
      new RadioGroup(QStringLiteral("AVI Window's Size"),
                     {QStringLiteral("Full Image"), QStringLiteral("Window")}, 2, TabSheet1);
  RadioGroup5->setGeometry(8, 8, 393, 49);

  BitBtn1 = new QPushButton(PickGlyph(), QStringLiteral("Pick Window"), TabSheet1);
  BitBtn1->setGeometry(24, 120, 137, 33);

  // The edge fields stand under their labels, in two columns: top and bottom, left and right.
  Label12 = MakeLabel(QStringLiteral("Top"), TabSheet1, 208, 112);
  CSpinEdit7 = MakeSpinEdit(TabSheet1, 208, 127, 80);
  Label14 = MakeLabel(QStringLiteral("Bottom"), TabSheet1, 328, 112);
  CSpinEdit8 = MakeSpinEdit(TabSheet1, 328, 127, 73);
  Label13 = MakeLabel(QStringLiteral("Left"), TabSheet1, 208, 152);
  CSpinEdit9 = MakeSpinEdit(TabSheet1, 208, 167, 80);
  Label15 = MakeLabel(QStringLiteral("Right"), TabSheet1, 328, 152);
  CSpinEdit10 = MakeSpinEdit(TabSheet1, 328, 167, 73);

  Label16 = new QLabel(QStringLiteral("Width = "), TabSheet1);
  Label16->setGeometry(208, 195, 193, 16);
  Label17 = new QLabel(QStringLiteral("Height = "), TabSheet1);
  Label17->setGeometry(208, 211, 193, 16);

  // These handlers also write to the size fields of the GIF page, which is built next. Nothing may
  // change an edge field before that page exists. The fields set their first text in their own
  // constructor, before OnChange is assigned.
  CSpinEdit7->OnChange = [this] { CSpinEdit7Change(); };
  CSpinEdit8->OnChange = [this] { CSpinEdit8Change(); };
  CSpinEdit9->OnChange = [this] { CSpinEdit9Change(); };
  CSpinEdit10->OnChange = [this] { CSpinEdit10Change(); };
}

void TPagesDlg::BuildGifWindowTab() {
  TabSheet2 = new QWidget;
  PageControl1->addTab(TabSheet2, QStringLiteral("GIF-window"));

  RadioGroup4 =
      new RadioGroup(QStringLiteral("GIF Window's Size"),
                     {QStringLiteral("1 = 1"), QStringLiteral("Original Size")}, 2, TabSheet2);
  RadioGroup4->setGeometry(8, 8, 393, 49);
  RadioGroup4->OnClick = [this] { RadioGroup4Click(); };

  Label8 = MakeLabel(QStringLiteral("Width"), TabSheet2, 40, 84);
  CSpinEdit5 = MakeSpinEdit(TabSheet2, 104, 80, 80);
  Label10 = MakeLabel(QStringLiteral("pixels"), TabSheet2, 192, 84);
  Label9 = MakeLabel(QStringLiteral("Height"), TabSheet2, 40, 116);
  CSpinEdit6 = MakeSpinEdit(TabSheet2, 104, 112, 80);
  Label11 = MakeLabel(QStringLiteral("pixels"), TabSheet2, 192, 116);

  CheckBox1 = new QCheckBox(QStringLiteral("Keep proportions"), TabSheet2);
  CheckBox1->move(40, 152);
  CheckBox1->adjustSize();
  CheckBox1->setChecked(true);

  // Agrees with item 0, which takes the size from the capture rectangle. RadioGroup4Click enables
  // these controls when the second item is chosen.
  SetEnabled({CSpinEdit5, CSpinEdit6, Label8, Label9, Label10, Label11, CheckBox1}, false);

  CSpinEdit5->OnChange = [this] { CSpinEdit5Change(); };
  CSpinEdit6->OnChange = [this] { CSpinEdit6Change(); };
}

void TPagesDlg::BuildLengthTab() {
  TabSheet3 = new QWidget;
  PageControl1->addTab(TabSheet3, QStringLiteral("Length of Film"));

  // RadioGroup1Click and OKBtnClick go by the item's position: 0 is the whole film, 1 the row of
  // frame numbers, 2 the row of seconds. Reordering the captions means changing both.
  RadioGroup1 = new RadioGroup(QStringLiteral("Select"),
                               {QStringLiteral("All Frames"), QStringLiteral("From - To Frames"),
                                QStringLiteral("Per Time")},
                               1, TabSheet3);
  RadioGroup1->setGeometry(8, 8, 393, 89);
  RadioGroup1->OnClick = [this] { RadioGroup1Click(); };

  Label1 = MakeLabel(QStringLiteral("From"), TabSheet3, 24, 120);
  CSpinEdit1 = MakeSpinEdit(TabSheet3, 72, 116, 90);
  Label3 = MakeLabel(QStringLiteral("To"), TabSheet3, 176, 120);
  CSpinEdit2 = MakeSpinEdit(TabSheet3, 200, 116, 90);
  Label2 = MakeLabel(QStringLiteral("Frame"), TabSheet3, 300, 120);

  Label5 = MakeLabel(QStringLiteral("From"), TabSheet3, 24, 156);
  CSpinEdit3 = MakeSpinEdit(TabSheet3, 72, 152, 90);
  Label4 = MakeLabel(QStringLiteral("To"), TabSheet3, 176, 156);
  CSpinEdit4 = MakeSpinEdit(TabSheet3, 200, 152, 90);
  Label6 = MakeLabel(QStringLiteral("S"), TabSheet3, 300, 156);

  // Both rows start disabled to agree with "All Frames". Their bounds depend on the film, so
  // FormShow sets them.
  SetEnabled({CSpinEdit1, CSpinEdit2, Label1, Label2, Label3, CSpinEdit3, CSpinEdit4, Label4,
              Label5, Label6},
             false);
}

void TPagesDlg::BuildQualityTab() {
  TabSheet4 = new QWidget;
  PageControl1->addTab(TabSheet4, QStringLiteral("Convert Quality "));

  // OKBtnClick uses the position plus one as the frame step, so a new caption must keep position n
  // meaning n skipped frames.
  RadioGroup2 = new RadioGroup(QStringLiteral("Convert"),
                               {QStringLiteral("All Frames"), QStringLiteral("Skip 1 Frame"),
                                QStringLiteral("Skip 2 Frames"), QStringLiteral("Skip 3 Frames"),
                                QStringLiteral("Skip 4 Frames"), QStringLiteral("Skip 5 Frames")},
                               1, TabSheet4);
  RadioGroup2->setGeometry(8, 8, 193, 177);

  // The captions follow the order of kColors in OKBtnClick.
  RadioGroup3 = new RadioGroup(QStringLiteral("GIF Colors"),
                               {QStringLiteral("256 Colors"), QStringLiteral("16 Colors"),
                                QStringLiteral("4 Colors"), QStringLiteral("Black and White")},
                               1, TabSheet4);
  RadioGroup3->setGeometry(208, 8, 193, 121);
}

// The times a GIF plays in all with "Plays"; the GIF stores the repeats after the first.
constexpr std::int32_t kMinLoopTimes = 2;
// The upper end becomes 30000 repeats in TakeRunOptions and the lower end, 2 plays, becomes 1. The
// field does not go below 2 plays because a repeat count of 0 stands for forever.
constexpr std::int32_t kMaxLoopTimes = 30001;

constexpr std::int32_t kMinQuality = 1;
constexpr std::int32_t kMaxQuality = 100;
// Besides being the level first shown, this is the level QualityClick takes its choices from when
// only a size is given.
constexpr std::int32_t kStartQuality = 90;
// "At most", in megabytes of a million bytes, as kelvane-cli's M: from 10 kB, the least a
// GIF of a few frames takes, to a terabyte.
constexpr double kBytesPerMb = 1e6;
constexpr double kMinMb = 0.01;
constexpr double kMaxMb = 1e6;
constexpr double kStartMb = 10;

// The Palette items, top to bottom.
constexpr PaletteKind kPalettes[] = {PaletteKind::Popularity, PaletteKind::Refined,
                                     PaletteKind::Film, PaletteKind::Scenes, PaletteKind::Changes};

namespace {

// The item of a palette, or -1 where the page does not offer it.
int PaletteItem(PaletteKind palette) {
  // The position in kPalettes doubles as the radio item's index, so the captions in BuildOutputTab
  // must stay in the same order. The -1 has a use: TakeRunOptions skips a negative index and so
  // keeps the run's palette.
  const auto at = std::find(std::begin(kPalettes), std::end(kPalettes), palette);
  return at == std::end(kPalettes) ? -1 : static_cast<int>(at - std::begin(kPalettes));
}

}  // namespace

void TPagesDlg::BuildOutputTab() {
  OutputSheet = new QWidget;
  PageControl1->addTab(OutputSheet, QStringLiteral("Output"));

  PaletteGroup =
      new RadioGroup(QStringLiteral("Palette"),
                     {QStringLiteral("Most-used, per frame"), QStringLiteral("Refined, per frame"),
                      QStringLiteral("Refined, whole film"), QStringLiteral("Refined, by scene"),
                      QStringLiteral("Refined, what changes")},
                     1, OutputSheet);
  PaletteGroup->setGeometry(8, 8, 193, 118);
  // The item's index is cast to and from DitherKind, so the captions must follow the enumerators'
  // values.
  DitherGroup = new RadioGroup(QStringLiteral("Dithering"),
                               {QStringLiteral("None"), QStringLiteral("Ordered"),
                                QStringLiteral("Diffusion"), QStringLiteral("Smooth")},
                               2, OutputSheet);
  DitherGroup->setGeometry(8, 131, 193, 57);
  OptimizeBox = new QCheckBox(QStringLiteral("Write only what changed"), OutputSheet);
  OptimizeBox->move(16, 196);
  OptimizeBox->adjustSize();

  // A field that belongs to one choice stands on that choice's row.
  auto besideItem = [](RadioGroup* group, int row, TCSpinEdit* field, const QString& unit) {
    // The cast is unchecked and relies on RadioGroup laying out its items in a QGridLayout. The
    // stretch on the empty column 3 takes up the spare width, so the field and its unit stay close
    // to the choice.
    auto* grid = static_cast<QGridLayout*>(group->layout());
    field->setFixedWidth(70);
    grid->addWidget(field, row, 1);
    grid->addWidget(new QLabel(unit, group), row, 2);
    grid->setColumnStretch(3, 1);
  };
  LoopGroup = new RadioGroup(
      QStringLiteral("Looping"),
      {QStringLiteral("Forever"), QStringLiteral("Plays"), QStringLiteral("Once")}, 1, OutputSheet);
  LoopGroup->setGeometry(208, 8, 201, 81);
  LoopTimes = new TCSpinEdit(LoopGroup);
  // Both bounds go in before the value. With the minimum at 2 and the maximum still 0, SetValue
  // would cut the value to 0.
  LoopTimes->SetMinValue(kMinLoopTimes);
  LoopTimes->SetMaxValue(kMaxLoopTimes);
  LoopTimes->SetValue(kMinLoopTimes);
  besideItem(LoopGroup, 1, LoopTimes, QStringLiteral("times"));

  TimingGroup =
      new RadioGroup(QStringLiteral("Timing"),
                     {QStringLiteral("The film's"), QStringLiteral("Fixed")}, 1, OutputSheet);
  TimingGroup->setGeometry(208, 94, 201, 57);
  DelayMs = new TCSpinEdit(TimingGroup);
  DelayMs->SetMinValue(0);
  // The largest number that fits the 16-bit FixedDelayMs.
  DelayMs->SetMaxValue(65535);
  DelayMs->SetValue(100);
  besideItem(TimingGroup, 1, DelayMs, QStringLiteral("ms"));

  QualityBox = new QCheckBox(QStringLiteral("Quality"), OutputSheet);
  QualityBox->move(216, 158);
  QualityBox->adjustSize();
  QualityLevel = new TCSpinEdit(OutputSheet);
  QualityLevel->SetMinValue(kMinQuality);
  QualityLevel->SetMaxValue(kMaxQuality);
  QualityLevel->SetValue(kStartQuality);
  QualityLevel->setGeometry(290, 155, 70, QualityLevel->sizeHint().height());
  auto* qualityRange = new QLabel(QStringLiteral("of 100"), OutputSheet);
  qualityRange->move(366, 159);
  qualityRange->adjustSize();
  AtMostBox = new QCheckBox(QStringLiteral("At most"), OutputSheet);
  AtMostBox->move(216, 183);
  AtMostBox->adjustSize();
  AtMostSize = new QDoubleSpinBox(OutputSheet);
  AtMostSize->setDecimals(2);
  AtMostSize->setRange(kMinMb, kMaxMb);
  AtMostSize->setValue(kStartMb);
  // The height is borrowed from the level field so that the two rows look alike.
  AtMostSize->setGeometry(290, 180, 70, QualityLevel->sizeHint().height());
  auto* megabytes = new QLabel(QStringLiteral("MB"), OutputSheet);
  megabytes->move(366, 184);
  megabytes->adjustSize();
  QualityNote = new QLabel(QStringLiteral("Sets the choices at the left."), OutputSheet);
  QualityNote->setGeometry(216, 206, 193, 18);
  QualityNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  LoopGroup->OnClick = [this] { OutputChoiceClick(); };
  TimingGroup->OnClick = [this] { OutputChoiceClick(); };
  // A level and a size are two ways to choose the same choices: one at a time.
  QObject::connect(QualityBox, &QCheckBox::clicked, this, [this] {
    // clicked comes only from the user, not from setChecked(), so clearing the other box here does
    // not set off its handler.
    if (QualityBox->isChecked())
      AtMostBox->setChecked(false);
    QualityClick();
  });
  QObject::connect(AtMostBox, &QCheckBox::clicked, this, [this] { AtMostClick(); });
  // While the box is off, a new level changes nothing on the page. While it is on, each keystroke
  // shows that level's choices at once.
  QualityLevel->OnChange = [this] {
    if (QualityBox->isChecked())
      QualityClick();
  };
  // Called once to bring the enabled states in line with the starting choices. With both boxes off
  // and nothing saved, QualityClick changes no choice.
  OutputChoiceClick();
  QualityClick();
}

void TPagesDlg::OutputChoiceClick() {
  // Only the field on the chosen row can be edited; its number is kept while it is disabled.
  LoopTimes->setEnabled(LoopGroup->ItemIndex() == 1);
  DelayMs->setEnabled(TimingGroup->ItemIndex() == 1);
}

void TPagesDlg::AtMostClick() {
  // The level box must be cleared first, because QualityClick lets a checked level win over a
  // size.
  if (AtMostBox->isChecked())
    QualityBox->setChecked(false);
  QualityClick();
}

// Shows the choices a quality level makes and gives the user's own back afterwards. The first box
// checked saves palette, dithering and the changes-only box in ownChoices_. Moving the level, or
// going over to the other box, finds them saved and leaves them alone. With both boxes off they
// are shown again and the saved copy is dropped, so that the next time saves afresh.
void TPagesDlg::QualityClick() {
  // With a size the run chooses the level; the choices shown are those every level makes.
  const bool level = QualityBox->isChecked();
  const bool on = level || AtMostBox->isChecked();
  if (on) {
    if (!ownChoices_) {
      ownChoices_ =
          OwnChoices{PaletteGroup->ItemIndex(), DitherGroup->ItemIndex(), OptimizeBox->isChecked()};
    }
    // SetQuality works on a scratch object, so looking at a level does not alter the run's options
    // before OK.
    TRunOptions q;
    // The level is clamped here because TCSpinEdit does not correct typed text: 500 stays in the
    // field but counts as 100, and an empty field reads as the minimum, 1.
    SetQuality(q,
               level ? std::clamp(QualityLevel->Value(), kMinQuality, kMaxQuality) : kStartQuality);
    PaletteGroup->SetItemIndex(PaletteItem(q.Palette));
    DitherGroup->SetItemIndex(static_cast<int>(q.Dither));
    OptimizeBox->setChecked(q.Optimize);
  } else if (ownChoices_) {
    PaletteGroup->SetItemIndex(ownChoices_->Palette);
    DitherGroup->SetItemIndex(ownChoices_->Dither);
    OptimizeBox->setChecked(ownChoices_->Optimize);
    ownChoices_.reset();
  }
  QualityLevel->setEnabled(level);
  AtMostSize->setEnabled(AtMostBox->isChecked());
  // While a level or a size is in charge, the groups only display its choices.
  PaletteGroup->setEnabled(!on);
  DitherGroup->setEnabled(!on);
  OptimizeBox->setEnabled(!on);
}

// The page shows the run's choices as they are; a choice the page does not offer (kelvane-cli
// has more) shows no item, and OK keeps it.
void TPagesDlg::ShowRunOptions() {
  if (RunOptions == nullptr)
    return;
  const TRunOptions& o = *RunOptions;
  // The run's choices are shown before QualityClick is called below, and any saved ones are
  // dropped. If a box is on, what gets saved as the user's own is then this run's choices and not
  // those of an earlier showing.
  PaletteGroup->SetItemIndex(PaletteItem(o.Palette));
  DitherGroup->SetItemIndex(static_cast<int>(o.Dither));
  OptimizeBox->setChecked(o.Optimize);
  ownChoices_.reset();
  // A size takes precedence: where the run has both a level and a size, only "At most" is checked.
  QualityBox->setChecked(o.Quality > 0 && o.MaxBytes == 0);
  if (o.Quality > 0)
    QualityLevel->SetValue(static_cast<std::int32_t>(std::lround(o.Quality)));
  AtMostBox->setChecked(o.MaxBytes > 0);
  if (o.MaxBytes > 0)
    AtMostSize->setValue(static_cast<double>(o.MaxBytes) / kBytesPerMb);
  QualityClick();
  // Looping and RepeatCount together select one of three items. Not looping is "Once", looping
  // with 0 repeats is "Forever", and looping with 4 repeats shows as 5 plays.
  if (!o.Looping) {
    LoopGroup->SetItemIndex(2);
  } else if (o.RepeatCount == 0) {
    LoopGroup->SetItemIndex(0);
  } else {
    LoopGroup->SetItemIndex(1);
    LoopTimes->SetValue(o.RepeatCount + 1);
  }
  switch (o.FrameDelays) {
    case DelayKind::Film:
      TimingGroup->SetItemIndex(0);
      break;
    case DelayKind::Fixed:
      TimingGroup->SetItemIndex(1);
      DelayMs->SetValue(o.FixedDelayMs);
      break;
    default:
      // With no item selected, TakeRunOptions falls into its default case and leaves the delay
      // kind as it is.
      TimingGroup->SetItemIndex(-1);
      break;
  }
  OutputChoiceClick();
}

void TPagesDlg::TakeRunOptions() {
  if (RunOptions == nullptr)
    return;
  TRunOptions& o = *RunOptions;
  // Cleared first, so that a limit from an earlier run does not outlive the unchecking of "At
  // most".
  o.MaxBytes = 0;
  if (QualityBox->isChecked()) {
    // SetQuality writes palette, dithering and optimizing itself, so the disabled groups are not
    // read on this path.
    SetQuality(o, std::clamp(QualityLevel->Value(), kMinQuality, kMaxQuality));
  } else {
    // With "At most" the run sets every level's choices itself; the page keeps what it shows.
    if (AtMostBox->isChecked())
      o.MaxBytes = static_cast<std::uint64_t>(std::llround(AtMostSize->value() * kBytesPerMb));
    // The defaults are restored only where a level had been in force. A run without one keeps its
    // dither strength, drift, stillness and lossy values, for which the page has no controls.
    if (o.Quality > 0) {
      // What only a quality level sets goes with it.
      const TRunOptions plain;
      o.DitherStrength = plain.DitherStrength;
      o.FollowDrift = plain.FollowDrift;
      o.Stillness = plain.Stillness;
      o.Lossy = plain.Lossy;
      o.Quality = plain.Quality;
    }
    // A negative index means the run's palette is not on the page, and it stays as it was. The
    // same holds for the dithering below.
    if (const int i = PaletteGroup->ItemIndex(); i >= 0)
      o.Palette = kPalettes[i];
    if (const int i = DitherGroup->ItemIndex(); i >= 0)
      o.Dither = static_cast<DitherKind>(i);
    o.Optimize = OptimizeBox->isChecked();
  }
  switch (LoopGroup->ItemIndex()) {
    case 0:
      o.Looping = true;
      o.RepeatCount = 0;
      break;
    case 1:
      o.Looping = true;
      // Clamped before the subtraction: a typed 1 counts as 2 plays and is stored as 1 repeat, so
      // it cannot turn into the 0 that means forever.
      o.RepeatCount = std::clamp(LoopTimes->Value(), kMinLoopTimes, kMaxLoopTimes) - 1;
      break;
    case 2:
      o.Looping = false;
      o.RepeatCount = 0;
      break;
    default:
      break;
  }
  switch (TimingGroup->ItemIndex()) {
    case 0:
      o.FrameDelays = DelayKind::Film;
      break;
    case 1:
      o.FrameDelays = DelayKind::Fixed;
      // Clamped before the narrowing cast, which would otherwise wrap: 70000 would become 4464.
      o.FixedDelayMs = static_cast<std::uint16_t>(std::clamp(DelayMs->Value(), 0, 65535));
      break;
    default:
      break;
  }
}

void TPagesDlg::BuildAboutTab() {
  TabSheet5 = new QWidget;
  PageControl1->addTab(TabSheet5, QStringLiteral("About"));

  const QSize pictureSize(240, 180);
  ProgramIcon = new QLabel(TabSheet5);
  ProgramIcon->setGeometry(8, 8, pictureSize.width(), pictureSize.height());
  // Drawn once, for the pixel ratio the dialog has while it is being built.
  ProgramIcon->setPixmap(ProgramPixmap(pictureSize, devicePixelRatioF()));

  ProductName = new QLabel(QStringLiteral("Product Name : Kelvane"), TabSheet5);
  ProductName->setGeometry(256, 24, 150, 36);
  ProductName->setWordWrap(true);
  Version = new QLabel(QStringLiteral("Version: ") + QLatin1String(kShortVersion), TabSheet5);
  Version->setGeometry(256, 64, 150, 16);

  Label19 = MakeLabel(QStringLiteral("Home Page : "), TabSheet5, 256, 100);
  Label20 = new LinkLabel(QString::fromStdString(AppLinks().HomePage), TabSheet5);
  Label20->move(256, 116);
  Label20->adjustSize();
  Label20->OnClick = [this] { Label20Click(); };

  Label21 = MakeLabel(QStringLiteral("Support :"), TabSheet5, 256, 144);
  Comments = new LinkLabel(QString::fromStdString(AppLinks().SupportMail), TabSheet5);
  Comments->move(256, 160);
  Comments->adjustSize();
  Comments->OnClick = [this] { CommentsClick(); };
}

void TPagesDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show comes from the window system, for example when a minimised window is
  // restored. Going on would move the dialog and let FormShow overwrite what the user has entered.
  if (event->spontaneous())
    return;
  // Centred on the screen, not over the window that opened it.
  if (const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen()) {
    // The available area leaves out task bars and docks. In an area of 1920 by 1040 at the origin,
    // the dialog of 427 by 300 goes to 746, 370.
    const QRect area = where->availableGeometry();
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
  }
  FormShow();
}

// QDialog calls this for Escape. Without the override the dialog would end with Qt's own result
// code instead of kOptionsCancel.
void TPagesDlg::reject() {
  done(kOptionsCancel);
}

void TPagesDlg::FormShow() {
  ConversionSettings& s = Settings();
  // Whole seconds, rounded down: a film of 12700 ms offers 0 to 12.
  const std::int32_t seconds = s.FilmLengthMs / 1000;

  // The bounds go first: a value is clamped to the bounds in force, and until they are set
  // those are the previous film's, which would cut a longer film's range short.
  CSpinEdit1->SetMinValue(0);
  CSpinEdit1->SetMaxValue(s.FilmFrames);
  CSpinEdit2->SetMinValue(0);
  CSpinEdit2->SetMaxValue(s.FilmFrames);
  CSpinEdit3->SetMinValue(0);
  CSpinEdit3->SetMaxValue(seconds);
  CSpinEdit4->SetMinValue(0);
  CSpinEdit4->SetMaxValue(seconds);
  CSpinEdit1->SetValue(0);
  CSpinEdit2->SetValue(s.FilmFrames);
  CSpinEdit3->SetValue(0);
  CSpinEdit4->SetValue(seconds);

  // Each value that differs from the one shown runs that edge's handler, so the sizes pass through
  // mixtures of old and new edges until the fourth is set.
  CSpinEdit7->SetValue(s.PickRect.Top);
  CSpinEdit9->SetValue(s.PickRect.Left);
  CSpinEdit8->SetValue(s.PickRect.Bottom);
  CSpinEdit10->SetValue(s.PickRect.Right);

  // Copied here as well as in the handlers, because a field that already shows the picked value
  // runs no OnChange. The sizes below are computed again for the same reason.
  s.CaptureRect.Top = CSpinEdit7->Value();
  s.CaptureRect.Bottom = CSpinEdit8->Value();
  s.CaptureRect.Left = CSpinEdit9->Value();
  s.CaptureRect.Right = CSpinEdit10->Value();

  s.GifWidth = Span(CSpinEdit9->Value(), CSpinEdit10->Value());
  s.GifHeight = Span(CSpinEdit7->Value(), CSpinEdit8->Value());

  CSpinEdit5->SetValue(s.GifWidth);
  CSpinEdit6->SetValue(s.GifHeight);

  // Comes last and fills the Output page; it returns without touching it when there are no run
  // options.
  ShowRunOptions();
}

// The four edge handlers take the same path: update the size label, store the edge, store the new
// size and show it on the GIF page. Top 40 and bottom 280 give a height of 240. A size typed on
// the GIF page earlier is replaced by this. While the field holds no number yet, such as a lone
// "-", the edge reads as 0.
void TPagesDlg::CSpinEdit7Change() {
  ConversionSettings& s = Settings();
  Label17->setText(
      QStringLiteral("Height = %1 pixels").arg(Span(CSpinEdit7->Value(), CSpinEdit8->Value())));
  s.CaptureRect.Top = CSpinEdit7->Value();
  s.GifHeight = Span(CSpinEdit7->Value(), CSpinEdit8->Value());
  // Runs CSpinEdit6Change in turn, which returns at once because the focus is in the edge field
  // and not there.
  CSpinEdit6->SetValue(s.GifHeight);
}

void TPagesDlg::CSpinEdit8Change() {
  ConversionSettings& s = Settings();
  Label17->setText(
      QStringLiteral("Height = %1 pixels").arg(Span(CSpinEdit7->Value(), CSpinEdit8->Value())));
  s.CaptureRect.Bottom = CSpinEdit8->Value();
  s.GifHeight = Span(CSpinEdit7->Value(), CSpinEdit8->Value());
  CSpinEdit6->SetValue(s.GifHeight);
}

// Left and right do for the width what top and bottom do for the height.
void TPagesDlg::CSpinEdit9Change() {
  ConversionSettings& s = Settings();
  Label16->setText(
      QStringLiteral("Width = %1 pixels").arg(Span(CSpinEdit9->Value(), CSpinEdit10->Value())));
  s.CaptureRect.Left = CSpinEdit9->Value();
  s.GifWidth = Span(CSpinEdit9->Value(), CSpinEdit10->Value());
  CSpinEdit5->SetValue(s.GifWidth);
}

void TPagesDlg::CSpinEdit10Change() {
  ConversionSettings& s = Settings();
  Label16->setText(
      QStringLiteral("Width = %1 pixels").arg(Span(CSpinEdit9->Value(), CSpinEdit10->Value())));
  s.CaptureRect.Right = CSpinEdit10->Value();
  s.GifWidth = Span(CSpinEdit9->Value(), CSpinEdit10->Value());
  CSpinEdit5->SetValue(s.GifWidth);
}

// The size field that the program sets never has the focus, so the two handlers cannot
// drive each other.
void TPagesDlg::CSpinEdit5Change() {
  // A value of 0 also covers a field that is empty for the moment, since such text reads as the
  // minimum, 0, during typing. The other field then keeps its number until a usable one is typed.
  if (!CSpinEdit5->hasFocus() || CSpinEdit5->Value() == 0 || !CheckBox1->isChecked())
    return;
  const std::int32_t captureWidth = Span(CSpinEdit9->Value(), CSpinEdit10->Value());
  const std::int32_t captureHeight = Span(CSpinEdit7->Value(), CSpinEdit8->Value());
  // A capture rectangle without width has no proportions to keep.
  if (captureWidth == 0)
    return;
  // With a capture of 320 by 240, typing 160 here sets the height to 160 × 240 / 320 = 120.
  CSpinEdit6->SetValue(Proportional(CSpinEdit5->Value(), captureHeight, captureWidth));
}

// The same rule with the sides exchanged: for a capture of 320 by 240, a height of 90 sets the
// width to 90 × 320 / 240 = 120. A zero capture height has to be ruled out because it is the
// divisor.
void TPagesDlg::CSpinEdit6Change() {
  if (!CSpinEdit6->hasFocus() || CSpinEdit6->Value() == 0 || !CheckBox1->isChecked())
    return;
  const std::int32_t captureWidth = Span(CSpinEdit9->Value(), CSpinEdit10->Value());
  const std::int32_t captureHeight = Span(CSpinEdit7->Value(), CSpinEdit8->Value());
  if (captureHeight == 0)
    return;
  CSpinEdit5->SetValue(Proportional(CSpinEdit6->Value(), captureWidth, captureHeight));
}

void TPagesDlg::RadioGroup1Click() {
  const int choice = RadioGroup1->ItemIndex();
  // At most one row is enabled; "All Frames" leaves both disabled.
  SetEnabled({CSpinEdit1, CSpinEdit2, Label1, Label2, Label3}, choice == 1);
  SetEnabled({CSpinEdit3, CSpinEdit4, Label4, Label5, Label6}, choice == 2);
}

void TPagesDlg::RadioGroup4Click() {
  SetEnabled({CSpinEdit5, CSpinEdit6, Label8, Label9, Label10, Label11, CheckBox1},
             RadioGroup4->ItemIndex() == 1);
}

// Gathers the pages' choices. The frame range is only parked in the Pending members, while the
// step, the colours, the GIF size and the run options are stored directly.
void TPagesDlg::OKBtnClick() {
  ConversionSettings& s = Settings();

  switch (RadioGroup1->ItemIndex()) {
    case 1:
      PendingFromFrame = CSpinEdit1->Value();
      PendingToFrame = CSpinEdit2->Value();
      break;
    case 2:
      // A film without length has no time scale: the range is then the whole film.
      if (s.FilmLengthMs > 0) {
        // Seconds are turned into frame numbers here, so whichever choice was made, the pending
        // range is in frames.
        PendingFromFrame = FrameAtSecond(CSpinEdit3->Value(), s.FilmFrames, s.FilmLengthMs);
        PendingToFrame = FrameAtSecond(CSpinEdit4->Value(), s.FilmFrames, s.FilmLengthMs);
      } else {
        PendingFromFrame = 0;
        PendingToFrame = s.FilmFrames;
      }
      break;
    default:
      PendingFromFrame = 0;
      PendingToFrame = s.FilmFrames;
      break;
  }

  // "Skip 2 Frames" is item 2 and gives a step of 3, one frame kept out of three.
  s.FrameStep = RadioGroup2->ItemIndex() + 1;

  static constexpr std::int32_t kColors[] = {256, 16, 4, 2};
  // The clamp keeps the index inside the array; with no item selected, -1 becomes 0 and so 256
  // colours.
  const int colorChoice = std::clamp(RadioGroup3->ItemIndex(), 0, 3);
  s.GifColors = kColors[colorChoice];

  if (RadioGroup4->ItemIndex() == 1) {
    s.GifWidth = CSpinEdit5->Value();
    s.GifHeight = CSpinEdit6->Value();
  } else {
    // For the first choice the size comes afresh from the edge fields, whatever the disabled size
    // fields show.
    s.GifWidth = Span(CSpinEdit9->Value(), CSpinEdit10->Value());
    s.GifHeight = Span(CSpinEdit7->Value(), CSpinEdit8->Value());
  }

  TakeRunOptions();
}

void TPagesDlg::HelpBtnClick() {
  if (IHelp* help = Services().Help) {
    // The file is named before the command, so that the command is carried out on this file.
    // Without a help service the button does nothing.
    help->SetHelpFile("Kelvane.hlp");
    help->HelpCommand(11, 0);
  }
}

void TPagesDlg::Label20Click() {
  // A run without a shell service ignores the click, here and in CommentsClick.
  if (IShell* shell = Services().Shell)
    shell->OpenAddress(AppLinks().HomePage);
}

void TPagesDlg::CommentsClick() {
  if (IShell* shell = Services().Shell)
    shell->OpenAddress(AppLinks().SupportMailLink());
}

// Shows the dialog and acts on how it was closed. After Cancel nothing more is written, but edge
// changes have by then reached Settings() through their handlers.
void ShowOptions() {
  TPagesDlg* dialog = PagesDlg;
  // A second showing while the dialog is up would nest its modal loop; there is nothing to do.
  if (dialog == nullptr || dialog->isVisible())
    return;
  // exec() blocks until done() is called. The show event inside it runs FormShow, so the fields
  // are refreshed before the user can edit them.
  const int result = dialog->exec();
  ConversionSettings& s = Settings();
  if (result == kOptionsOk) {
    s.FromFrame = dialog->PendingFromFrame;
    s.ToFrame = dialog->PendingToFrame;
  } else if (result == kOptionsPickWindow) {
    // Picking a rectangle implies the "Window" choice, so the page shows it the next time.
    // PickMode is set before the callback moves the focus, so code that runs on the focus change
    // already finds it on.
    dialog->RadioGroup5->SetItemIndex(1);
    s.PickMode = true;
    if (dialog->FocusVideoWindow)
      dialog->FocusVideoWindow();
  }
}

}  // namespace kelvane
