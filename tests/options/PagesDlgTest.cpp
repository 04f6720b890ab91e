/*
 * Drives the options dialog TPagesDlg as a user would and checks what ends up in the conversion
 * settings and the run options. A fixture gives every test default settings, recorded desktop
 * services and a new dialog, reachable through the global PagesDlg. A typical test describes a
 * film with OpenFilm, lets ShowOptionsWhile run the modal loop with clicks and typing in a lambda,
 * and compares Settings() once the dialog has closed. Edge changes reach the settings at once,
 * even before Cancel, while range, step and colours wait for OK. Choices on the film pages last
 * from one showing to the next.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "Driving.h"
#include "app/road/AppLinks.h"
#include "app/road/ConversionSettings.h"
#include "app/road/RunOptions.h"
#include "options/CSpinEdit.h"
#include "options/LinkLabel.h"
#include "options/PagesDlg.h"
#include "options/RadioGroup.h"
#include "platform/Services.h"
#include "platform/Version.h"

using namespace kelvane;
using namespace kelvane::testing;

namespace {

// The settings, the service log and the PagesDlg pointer are global and outlive a dialog, so they
// are renewed around each test.
class PagesDlgTest : public ::testing::Test {
 protected:
  // The globals are reset before the dialog is built, so that nothing the last test left behind
  // can reach its constructor.
  void SetUp() override {
    Settings() = ConversionSettings{};
    ResetServicesToMemory();
    dialog_ = std::make_unique<TPagesDlg>();
    PagesDlg = dialog_.get();
  }
  // Destroying the dialog has to clear PagesDlg, because ShowOptions goes through that pointer and
  // takes null to mean that there is no dialog.
  void TearDown() override {
    dialog_.reset();
    EXPECT_EQ(PagesDlg, nullptr);
  }

  // What Open Film leaves in the settings for a film of the given size, frames and length.
  static void OpenFilm(std::int32_t width,
                       std::int32_t height,
                       std::int32_t frames,
                       std::int32_t lengthMs) {
    // Size, frame count and length go in before ResetSettingsForFilm, which sets up the rest to
    // match them. Tests that want another PickRect assign it afterwards; the others count on the
    // reset making it the whole film.
    ConversionSettings& s = Settings();
    s.FilmRect = Rect(0, 0, width, height);
    s.FilmFrames = frames;
    s.FilmLengthMs = lengthMs;
    ResetSettingsForFilm(s);
  }

  TPagesDlg& Dlg() { return *dialog_; }

  // Owns the dialog; PagesDlg merely points to it.
  std::unique_ptr<TPagesDlg> dialog_;
};

// Lets gtest compare Qt text with plain literals and print it readably when a check fails.
std::string Str(const QString& text) {
  return text.toStdString();
}

// Most checks run on a dialog that has not been shown yet, so they see what the constructor set up
// before a film supplies any values.
TEST_F(PagesDlgTest, StartsAsLaidOut) {
  TPagesDlg& d = Dlg();
  EXPECT_EQ(Settings().GifColors, 256);
  EXPECT_EQ(Str(d.windowTitle()), "Options");
  EXPECT_EQ(d.size(), QSize(427, 300));
  EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);

  // The Output page goes after Convert Quality; the five others stay as they are.
  const char* tabs[] = {"AVI-window",       "GIF-window", "Length of Film",
                        "Convert Quality ", "Output",     "About"};
  // Stops the test here if a page is absent, since the lines below look pages up by index.
  ASSERT_EQ(d.PageControl1->count(), 6);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(Str(d.PageControl1->tabText(i)), tabs[i]);
  EXPECT_EQ(d.PageControl1->widget(0), d.TabSheet1);
  // OutputSheet sits between the fourth and the fifth TabSheet, so number and index do not run in
  // step: TabSheet4 is at index 3, but TabSheet5 is at 5.
  EXPECT_EQ(d.PageControl1->widget(3), d.TabSheet4);
  EXPECT_EQ(d.PageControl1->widget(4), d.OutputSheet);
  EXPECT_EQ(d.PageControl1->widget(5), d.TabSheet5);

  EXPECT_EQ(Str(d.OKBtn->text()), "OK");
  EXPECT_TRUE(d.OKBtn->isDefault());
  EXPECT_EQ(Str(d.CancelBtn->text()), "Cancel");
  EXPECT_EQ(Str(d.HelpBtn->text()), "&Help");
  EXPECT_EQ(Str(d.BitBtn1->text()), "Pick Window");
  EXPECT_FALSE(d.BitBtn1->icon().isNull());

  struct Group {
    RadioGroup* group;
    const char* caption;
    std::vector<const char*> items;
  };
  const Group groups[] = {
      {d.RadioGroup5, "AVI Window's Size", {"Full Image", "Window"}},
      {d.RadioGroup4, "GIF Window's Size", {"1 = 1", "Original Size"}},
      {d.RadioGroup1, "Select", {"All Frames", "From - To Frames", "Per Time"}},
      {d.RadioGroup2,
       "Convert",
       {"All Frames", "Skip 1 Frame", "Skip 2 Frames", "Skip 3 Frames", "Skip 4 Frames",
        "Skip 5 Frames"}},
      {d.RadioGroup3, "GIF Colors", {"256 Colors", "16 Colors", "4 Colors", "Black and White"}},
  };
  for (const Group& g : groups) {
    SCOPED_TRACE(g.caption);
    EXPECT_EQ(Str(g.group->title()), g.caption);
    // The count is asserted first because the item table is indexed with the group's own button
    // numbers.
    ASSERT_EQ(g.group->Count(), static_cast<int>(g.items.size()));
    for (int i = 0; i < g.group->Count(); ++i)
      EXPECT_EQ(Str(g.group->Button(i)->text()), g.items[static_cast<std::size_t>(i)]);
    EXPECT_EQ(g.group->ItemIndex(), 0);
    EXPECT_TRUE(g.group->Button(0)->isChecked());
  }
  // Two columns side by side for the two-item groups.
  d.show();
  // Coordinates are compared only once the window is exposed, as Qt settles pending layouts when a
  // widget is shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.RadioGroup5->Button(0)->y(), d.RadioGroup5->Button(1)->y());
  EXPECT_LT(d.RadioGroup5->Button(0)->x(), d.RadioGroup5->Button(1)->x());

  struct Caption {
    QWidget* widget;
    const char* text;
    bool enabled;
  };
  // QLabel and QAbstractButton have no common base class with text(), so the label is tried first
  // and anything else is taken to be a button. Rows of the table below must therefore be one of
  // the two.
  auto text = [](QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w))
      return label->text();
    return qobject_cast<QAbstractButton*>(w)->text();
  };
  // Kept in a named variable because the table below stores only its c_str() pointer.
  const std::string version = std::string("Version: ") + kShortVersion;
  const Caption captions[] = {
      {d.Label12, "Top", true},
      {d.Label14, "Bottom", true},
      {d.Label13, "Left", true},
      {d.Label15, "Right", true},
      {d.Label16, "Width = ", true},
      {d.Label17, "Height = ", true},
      {d.Label8, "Width", false},
      {d.Label10, "pixels", false},
      {d.Label9, "Height", false},
      {d.Label11, "pixels", false},
      {d.CheckBox1, "Keep proportions", false},
      {d.Label1, "From", false},
      {d.Label3, "To", false},
      {d.Label2, "Frame", false},
      {d.Label5, "From", false},
      {d.Label4, "To", false},
      {d.Label6, "S", false},
      {d.ProductName, "Product Name : Kelvane", true},
      {d.Version, version.c_str(), true},
      {d.Label19, "Home Page : ", true},
      {d.Label21, "Support :", true},
  };
  for (const Caption& c : captions) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(text(c.widget)), c.text);
    EXPECT_EQ(c.widget->isEnabled(), c.enabled);
  }
  EXPECT_TRUE(d.CheckBox1->isChecked());
  // With "All Frames" and "1 = 1" chosen, the range fields 1 to 4 and the size fields 5 and 6 do
  // not affect the result and start disabled. The edge fields 7 to 10 can be used at once.
  for (TCSpinEdit* e :
       {d.CSpinEdit1, d.CSpinEdit2, d.CSpinEdit3, d.CSpinEdit4, d.CSpinEdit5, d.CSpinEdit6})
    EXPECT_FALSE(e->isEnabled());
  for (TCSpinEdit* e : {d.CSpinEdit7, d.CSpinEdit8, d.CSpinEdit9, d.CSpinEdit10})
    EXPECT_TRUE(e->isEnabled());

  // Positions are relative to the parent widget: Top and Bottom share one row, Left and Right the
  // next.
  EXPECT_EQ(d.Label12->pos(), QPoint(208, 112));
  EXPECT_EQ(d.Label14->pos(), QPoint(328, 112));
  EXPECT_EQ(d.Label13->pos(), QPoint(208, 152));
  EXPECT_EQ(d.Label15->pos(), QPoint(328, 152));
  EXPECT_EQ(d.ProgramIcon->size(), QSize(240, 180));
  EXPECT_FALSE(d.ProgramIcon->pixmap().isNull());
}

// The first showing after Open Film, and a showing after a pick drag: the edge fields come
// from PickRect, the labels and size fields follow them, and so do the settings.
TEST_F(PagesDlgTest, ShowingFillsTheFieldsFromTheFilmAndThePickedRectangle) {
  struct Case {
    const char* what;
    Rect pick;
    const char* edges[4];  // top, left, bottom, right
    const char* width;
    const char* height;
  };
  const Case cases[] = {
      {"first showing on a 320 x 240 film",
       Rect(0, 0, 320, 240),
       {"0", "0", "240", "320"},
       "Width = 320 pixels",
       "Height = 240 pixels"},
      {"after a drag from (10, 20) to (100, 80)",
       Rect(10, 20, 100, 80),
       {"20", "10", "80", "100"},
       "Width = 90 pixels",
       "Height = 60 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenFilm(320, 240, 250, 10000);
    Settings().PickRect = c.pick;
    const int result = ShowOptionsWhile([&](TPagesDlg& d) {
      // The field numbers do not follow the order of the edges in the table: 7 is top, 9 left, 8
      // bottom and 10 right.
      EXPECT_EQ(Str(d.CSpinEdit7->Text()), c.edges[0]);
      EXPECT_EQ(Str(d.CSpinEdit9->Text()), c.edges[1]);
      EXPECT_EQ(Str(d.CSpinEdit8->Text()), c.edges[2]);
      EXPECT_EQ(Str(d.CSpinEdit10->Text()), c.edges[3]);
      EXPECT_EQ(Str(d.Label16->text()), c.width);
      EXPECT_EQ(Str(d.Label17->text()), c.height);
      EXPECT_EQ(d.CSpinEdit5->Value(), c.pick.Width());
      EXPECT_EQ(d.CSpinEdit6->Value(), c.pick.Height());
      // The whole film in the range fields, bounded by it.
      EXPECT_EQ(Str(d.CSpinEdit1->Text()), "0");
      EXPECT_EQ(Str(d.CSpinEdit2->Text()), "250");
      EXPECT_EQ(Str(d.CSpinEdit3->Text()), "0");
      EXPECT_EQ(Str(d.CSpinEdit4->Text()), "10");
      // The frame field is bounded by the film's 250 frames, the time field by the 10 whole
      // seconds in 10000 ms.
      EXPECT_EQ(d.CSpinEdit2->MaxValue(), 250);
      EXPECT_EQ(d.CSpinEdit4->MaxValue(), 10);
      Click(d.CancelBtn);
    });
    EXPECT_EQ(result, kOptionsCancel);
    // The dialog was cancelled, yet rectangle and size are stored: showing it already carries the
    // picked rectangle over into the settings.
    EXPECT_EQ(Settings().CaptureRect, c.pick);
    EXPECT_EQ(Settings().GifWidth, c.pick.Width());
    EXPECT_EQ(Settings().GifHeight, c.pick.Height());
  }
}

// Seconds become frames as seconds * frames * 1000 / length in ms, truncated: 6 * 250 * 1000 /
// 10000 = 150, and 10 * 250 * 1000 / 10500 = 238.09 gives 238. A length of 0 cannot be a divisor,
// so that case expects the whole film. 99999999 s would make 2499999975 frames, past the 32-bit
// limit, and stops at 2147483647.
TEST_F(PagesDlgTest, PerTimeTurnsSecondsIntoFrames) {
  struct Case {
    const char* what;
    std::int32_t lengthMs;
    const char* from;  // typed; nullptr keeps the field as shown
    const char* to;
    std::int32_t fromFrame;
    std::int32_t toFrame;
  };
  const Case cases[] = {
      {"10 000 ms, 2 to 6 s", 10000, "2", "6", 50, 150},
      // The time fields run from 0 to 10 only, so the whole-time default stops short.
      {"10 500 ms, the fields as shown", 10500, nullptr, nullptr, 0, 238},
      {"a film of 0 ms gives the whole film", 0, "2", "6", 0, 250},
      {"a time far beyond the film stops at the 32-bit range", 10000, "0", "99999999", 0,
       std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenFilm(320, 240, 250, c.lengthMs);
    const int result = ShowOptionsWhile([&](TPagesDlg& d) {
      // Click asserts that its button is visible, so the page that holds it has to be brought up
      // first.
      d.PageControl1->setCurrentWidget(d.TabSheet3);
      Click(d.RadioGroup1->Button(2));
      EXPECT_FALSE(d.CSpinEdit1->isEnabled());
      EXPECT_FALSE(d.CSpinEdit2->isEnabled());
      EXPECT_TRUE(d.CSpinEdit3->isEnabled());
      EXPECT_TRUE(d.CSpinEdit4->isEnabled());
      // Typed numbers are not held to the field's maximum of 10, which is how 99999999 gets as far
      // as the conversion.
      if (c.from)
        TypeInto(d.CSpinEdit3, c.from);
      if (c.to)
        TypeInto(d.CSpinEdit4, c.to);
      Click(d.OKBtn);
    });
    EXPECT_EQ(result, kOptionsOk);
    EXPECT_EQ(Settings().FromFrame, c.fromFrame);
    EXPECT_EQ(Settings().ToFrame, c.toFrame);
  }
}

// The length of 10500 ms is cut to 10 whole seconds, so the To field starts at its maximum and Up
// leaves it there; Down then gives 9.
TEST_F(PagesDlgTest, TheUpArrowStopsAtTheWholeSecondsOfTheFilm) {
  OpenFilm(320, 240, 250, 10500);
  ShowOptionsWhile([](TPagesDlg& d) {
    d.PageControl1->setCurrentWidget(d.TabSheet3);
    Click(d.RadioGroup1->Button(2));
    ClickArrow(d.CSpinEdit4, true);
    EXPECT_EQ(Str(d.CSpinEdit4->Text()), "10");
    ClickArrow(d.CSpinEdit4, false);
    EXPECT_EQ(Str(d.CSpinEdit4->Text()), "9");
    Click(d.OKBtn);
  });
  // Integer arithmetic: 2250000 / 10500 = 214.28, so the range ends at frame 214.
  EXPECT_EQ(Settings().ToFrame, 9 * 250 * 1000 / 10500);
}

// "All Frames" disables both rows and gives the whole film. The other two choices enable one row
// each, and only that row decides the range.
TEST_F(PagesDlgTest, FrameRangeChoiceEnablesItsRowAndDecidesTheRange) {
  struct Case {
    int choice;
    bool frameRow;
    bool timeRow;
    std::int32_t fromFrame;
    std::int32_t toFrame;
  };
  // Fields typed: frames 30 to 90, seconds 1 to 3 (25 frames a second).
  const Case cases[] = {
      {0, false, false, 0, 250},
      {1, true, false, 30, 90},
      {2, false, true, 25, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    OpenFilm(320, 240, 250, 10000);
    ShowOptionsWhile([&](TPagesDlg& d) {
      d.PageControl1->setCurrentWidget(d.TabSheet3);
      // Selects a different item first, so that the click on the wanted one is a real change even
      // if the start state or the previous case had already checked it.
      Click(d.RadioGroup1->Button(c.choice == 0 ? 1 : 0));
      Click(d.RadioGroup1->Button(c.choice));
      for (QWidget* w : {static_cast<QWidget*>(d.CSpinEdit1), static_cast<QWidget*>(d.CSpinEdit2),
                         static_cast<QWidget*>(d.Label1), static_cast<QWidget*>(d.Label2),
                         static_cast<QWidget*>(d.Label3)})
        EXPECT_EQ(w->isEnabled(), c.frameRow);
      for (QWidget* w : {static_cast<QWidget*>(d.CSpinEdit3), static_cast<QWidget*>(d.CSpinEdit4),
                         static_cast<QWidget*>(d.Label4), static_cast<QWidget*>(d.Label5),
                         static_cast<QWidget*>(d.Label6)})
        EXPECT_EQ(w->isEnabled(), c.timeRow);
      // Only the enabled row is typed into, since a disabled field takes no input.
      if (c.frameRow) {
        TypeInto(d.CSpinEdit1, "30");
        TypeInto(d.CSpinEdit2, "90");
      }
      if (c.timeRow) {
        TypeInto(d.CSpinEdit3, "1");
        TypeInto(d.CSpinEdit4, "3");
      }
      Click(d.OKBtn);
    });
    EXPECT_EQ(Settings().FromFrame, c.fromFrame);
    EXPECT_EQ(Settings().ToFrame, c.toFrame);
  }
}

// The frame step is the number of skipped frames plus one, so "Skip 4 Frames" gives 5. The colour
// items stand for 256, 16, 4 and 2 colours, in button order.
TEST_F(PagesDlgTest, StepColoursAndSizeComeFromTheChoicesOnOk) {
  struct Case {
    int step;
    int colors;
    bool originalSize;
    std::int32_t frameStep;
    std::int32_t gifColors;
    std::int32_t gifWidth;
    std::int32_t gifHeight;
  };
  // The capture rectangle is 320 x 240; the size fields are typed as 100 x 50 with the
  // proportions box unchecked.
  const Case cases[] = {
      {0, 0, false, 1, 256, 320, 240},
      {1, 1, true, 2, 16, 100, 50},
      {4, 2, false, 5, 4, 320, 240},
      {5, 3, true, 6, 2, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameStep);
    OpenFilm(320, 240, 250, 10000);
    ShowOptionsWhile([&](TPagesDlg& d) {
      d.PageControl1->setCurrentWidget(d.TabSheet2);
      // Original Size comes first because it enables the size fields and the proportions box.
      Click(d.RadioGroup4->Button(1));
      // The box keeps its state from case to case, so it is clicked only while checked. Left
      // checked, typing the height 50 would turn the width from 100 into 50 * 320 / 240 = 66.
      if (d.CheckBox1->isChecked())
        Click(d.CheckBox1);
      TypeInto(d.CSpinEdit5, "100");
      TypeInto(d.CSpinEdit6, "50");
      // If "1 = 1" is chosen when OK is clicked, the typed 100 x 50 must be ignored in favour of
      // the 320 x 240 rectangle.
      Click(d.RadioGroup4->Button(c.originalSize ? 1 : 0));
      d.PageControl1->setCurrentWidget(d.TabSheet4);
      Click(d.RadioGroup2->Button(c.step));
      Click(d.RadioGroup3->Button(c.colors));
      Click(d.OKBtn);
    });
    EXPECT_EQ(Settings().FrameStep, c.frameStep);
    EXPECT_EQ(Settings().GifColors, c.gifColors);
    EXPECT_EQ(Settings().GifWidth, c.gifWidth);
    EXPECT_EQ(Settings().GifHeight, c.gifHeight);
  }
}

TEST_F(PagesDlgTest, OriginalSizeEnablesTheSizeFields) {
  OpenFilm(320, 240, 250, 10000);
  ShowOptionsWhile([](TPagesDlg& d) {
    d.PageControl1->setCurrentWidget(d.TabSheet2);
    // The labels and the proportions box have to switch together with the two fields. Button 1 is
    // clicked first because button 0 is checked from the start.
    const std::vector<QWidget*> sizeControls = {d.CSpinEdit5, d.CSpinEdit6, d.Label8,   d.Label9,
                                                d.Label10,    d.Label11,    d.CheckBox1};
    Click(d.RadioGroup4->Button(1));
    for (QWidget* w : sizeControls)
      EXPECT_TRUE(w->isEnabled());
    Click(d.RadioGroup4->Button(0));
    for (QWidget* w : sizeControls)
      EXPECT_FALSE(w->isEnabled());
    Click(d.CancelBtn);
  });
}

TEST_F(PagesDlgTest, KeepProportionsSetsTheOtherSizeField) {
  struct Case {
    const char* what;
    Rect capture;
    bool typeWidth;  // else the height is typed
    const char* typed;
    bool checked;
    const char* width;  // both size fields afterwards
    const char* height;
  };
  const Case cases[] = {
      {"320 x 240, width 160", Rect(0, 0, 320, 240), true, "160", true, "160", "120"},
      {"320 x 240, height 60", Rect(0, 0, 320, 240), false, "60", true, "80", "60"},
      {"unchecked: nothing else changes", Rect(0, 0, 320, 240), true, "160", false, "160", "240"},
      {"truncated toward zero", Rect(0, 0, 3, 2), true, "5", true, "5", "3"},
      {"a negative result truncates toward zero", Rect(320, 0, 0, 240), true, "101", true, "101",
       "-75"},
      // The product is single precision: 16777217 becomes 16777216 before the division.
      {"the product in single precision", Rect(0, 0, 3, 3), true, "16777217", true, "16777217",
       "16777216"},
      {"a capture width of 0 leaves the height", Rect(50, 0, 50, 240), true, "160", true, "160",
       "240"},
      {"a capture height of 0 leaves the width", Rect(0, 40, 320, 40), false, "60", true, "320",
       "60"},
      {"a value of 0 does nothing", Rect(0, 0, 320, 240), true, "0", true, "0", "240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenFilm(320, 240, 250, 10000);
    // Showing the dialog copies PickRect into the capture rectangle, from which the ratio is
    // taken. It need not be a normal rectangle: its right edge may lie before its left.
    Settings().PickRect = c.capture;
    ShowOptionsWhile([&](TPagesDlg& d) {
      d.PageControl1->setCurrentWidget(d.TabSheet2);
      Click(d.RadioGroup4->Button(1));
      // One click flips the box, so it is made only when the state left by the case before differs
      // from the wanted one.
      if (d.CheckBox1->isChecked() != c.checked)
        Click(d.CheckBox1);
      TypeInto(c.typeWidth ? d.CSpinEdit5 : d.CSpinEdit6, c.typed);
      EXPECT_EQ(Str(d.CSpinEdit5->Text()), c.width);
      EXPECT_EQ(Str(d.CSpinEdit6->Text()), c.height);
      Click(d.OKBtn);
    });
    // Original Size is chosen on OK, so the settings take the numbers in the two size fields,
    // including a negative one.
    EXPECT_EQ(Settings().GifWidth, QString(c.width).toInt());
    EXPECT_EQ(Settings().GifHeight, QString(c.height).toInt());
  }
}

TEST_F(PagesDlgTest, SizeFieldsSetByTheProgramDoNotDriveEachOther) {
  OpenFilm(320, 240, 250, 10000);
  ShowOptionsWhile([](TPagesDlg& d) {
    d.PageControl1->setCurrentWidget(d.TabSheet2);
    // Enables the size fields while Keep proportions is still checked from the start, the state in
    // which a typed width would set the height.
    Click(d.RadioGroup4->Button(1));
    d.PageControl1->setCurrentWidget(d.TabSheet1);
    // The Right edge has the focus: the width field follows it, the height field stays.
    TypeInto(d.CSpinEdit10, "160");
    EXPECT_EQ(Str(d.CSpinEdit5->Text()), "160");
    EXPECT_EQ(Str(d.CSpinEdit6->Text()), "240");
    Click(d.CancelBtn);
  });
}

// A change in an edge field updates the label, the capture rectangle, the size fields and the
// stored size together. Width is right minus left and height is bottom minus top, with no
// reordering of the edges: top 300 and bottom 240 give -60.
TEST_F(PagesDlgTest, EdgeFieldsUpdateLabelRectangleAndSizeAtOnce) {
  struct Case {
    const char* what;
    int field;  // 7 top, 8 bottom, 9 left, 10 right
    const char* typed;
    const char* shown;  // the field's text afterwards
    const char* label;
    Rect capture;
    std::int32_t gifWidth;
    std::int32_t gifHeight;
  };
  const Case cases[] = {
      {"top", 7, "40", "40", "Height = 200 pixels", Rect(0, 40, 320, 240), 320, 200},
      {"bottom", 8, "100", "100", "Height = 100 pixels", Rect(0, 0, 320, 100), 320, 100},
      {"left", 9, "20", "20", "Width = 300 pixels", Rect(20, 0, 320, 240), 300, 240},
      {"right", 10, "64", "64", "Width = 64 pixels", Rect(0, 0, 64, 240), 64, 240},
      // What is being typed stays as typed; what is not a number reads as the bound, 0.
      {"a non-numeric edge reads 0", 9, "x", "x", "Width = 320 pixels", Rect(0, 0, 320, 240), 320,
       240},
      {"top below bottom gives a negative height", 7, "300", "300", "Height = -60 pixels",
       Rect(0, 300, 320, 240), 320, -60},
      // The handler reads the field at every keystroke, and a lone "-" is not a number yet.
      {"a minus sign alone reads 0", 8, "-", "-", "Height = 0 pixels", Rect(0, 0, 320, 0), 320, 0},
      {"a negative edge typed sign first", 8, "-50", "-50", "Height = -50 pixels",
       Rect(0, 0, 320, -50), 320, -50},
      {"a span beyond 32 bits stops at the range's end", 10, "2147483647", "2147483647",
       "Width = 2147483647 pixels", Rect(0, 0, 2147483647, 240), 2147483647, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenFilm(320, 240, 250, 10000);
    // This case also needs a negative left edge, for which the table has no column, so the row is
    // recognised by its field and its expected width. The same condition adjusts the expected
    // rectangle further down and has to stay in step.
    if (c.field == 10 && c.gifWidth == 2147483647)
      Settings().PickRect.Left = -5;  // 2147483647 − (−5) does not fit in 32 bits
    ShowOptionsWhile([&](TPagesDlg& d) {
      TCSpinEdit* fields[] = {d.CSpinEdit7, d.CSpinEdit8, d.CSpinEdit9, d.CSpinEdit10};
      // Cases name a field by its widget number, so 7 becomes index 0.
      TCSpinEdit* field = fields[c.field - 7];
      TypeInto(field, c.typed);
      EXPECT_EQ(Str(field->Text()), c.shown);
      // Fields 7 and 8 are top and bottom and change the height label; 9 and 10 change the width
      // label.
      EXPECT_EQ(Str((c.field <= 8 ? d.Label17 : d.Label16)->text()), c.label);
      EXPECT_EQ(d.CSpinEdit5->Value(), c.gifWidth);
      EXPECT_EQ(d.CSpinEdit6->Value(), c.gifHeight);
      Click(d.CancelBtn);
    });
    Rect expected = c.capture;
    if (c.field == 10 && c.gifWidth == 2147483647)
      expected.Left = -5;
    // The dialog was closed with Cancel, so matching values here show that typing alone stored
    // them.
    EXPECT_EQ(Settings().CaptureRect, expected);
    EXPECT_EQ(Settings().GifWidth, c.gifWidth);
    EXPECT_EQ(Settings().GifHeight, c.gifHeight);
  }
}

// Backspace empties a field as in any spin box, and the keys typed next make the number meant;
// a field left empty reads as its bound once the typing ends.
TEST_F(PagesDlgTest, AnEdgeFieldTakesTypingLikeAnySpinBox) {
  OpenFilm(320, 240, 250, 10000);
  ShowOptionsWhile([&](TPagesDlg& d) {
    TCSpinEdit* bottom = d.CSpinEdit8;
    QTest::mouseClick(bottom, Qt::LeftButton, {}, QPoint(8, bottom->height() / 2));
    QTest::keyClick(bottom, Qt::Key_End);
    // One backspace for each digit of "240", the film's height shown in the bottom field.
    for (int i = 0; i < 3; ++i)
      QTest::keyClick(bottom, Qt::Key_Backspace);
    EXPECT_EQ(Str(bottom->Text()), "");
    // The empty field counts as 0 for the label while its text stays empty. A "0" written back at
    // this point would get mixed into the "320" typed next.
    EXPECT_EQ(Str(d.Label17->text()), "Height = 0 pixels");
    QTest::keyClicks(bottom, "320");
    EXPECT_EQ(Str(bottom->Text()), "320");
    EXPECT_EQ(Str(d.Label17->text()), "Height = 320 pixels");
    EXPECT_EQ(d.CSpinEdit6->Value(), 320);

    TCSpinEdit* left = d.CSpinEdit9;
    QTest::mouseClick(left, Qt::LeftButton, {}, QPoint(8, left->height() / 2));
    QTest::keyClick(left, Qt::Key_End);
    QTest::keyClick(left, Qt::Key_Backspace);
    // The backspace removed the single "0", so the left edge becomes -50 and the width 320 - (-50)
    // = 370.
    QTest::keyClicks(left, "-50");
    EXPECT_EQ(Str(left->Text()), "-50");
    EXPECT_EQ(Str(d.Label16->text()), "Width = 370 pixels");

    // Emptied and left: the field reads as its bound, and shows it.
    QTest::keyClick(left, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(left, Qt::Key_Backspace);
    EXPECT_EQ(Str(left->Text()), "");
    QTest::mouseClick(bottom, Qt::LeftButton, {}, QPoint(8, bottom->height() / 2));
    EXPECT_EQ(Str(left->Text()), "0");
    EXPECT_EQ(Str(d.Label16->text()), "Width = 320 pixels");
    Click(d.OKBtn);
  });
  EXPECT_EQ(Settings().CaptureRect, Rect(0, 0, 320, 320));
  EXPECT_EQ(Settings().GifHeight, 320);
}

// Tab goes from the tab row through the fields of the page shown, then to OK, Cancel and Help.
TEST_F(PagesDlgTest, TabGoesThroughThePageBeforeTheButtons) {
  OpenFilm(320, 240, 250, 10000);
  // Covers the first four pages; Output and About are not visited.
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    ShowOptionsWhile([&](TPagesDlg& d) {
      d.PageControl1->setCurrentIndex(page);
      if (page == 1)
        Click(d.RadioGroup4->Button(1));  // the size fields on
      QWidget* shown = d.PageControl1->currentWidget();
      d.PageControl1->tabBar()->setFocus();
      std::vector<QWidget*> order;
      // Twenty Tabs have to carry the focus past the fields of the page and through all three
      // buttons. A page that gains many fields needs a higher count.
      for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
      }
      const auto ok = std::find(order.begin(), order.end(), d.OKBtn);
      // A failed ASSERT returns from the lambda alone; ShowOptionsWhile then reports the open
      // dialog and closes it, so the modal loop still ends.
      ASSERT_NE(ok, order.end());
      ASSERT_GT(ok - order.begin(), 0) << "a field of the page comes first";
      for (auto it = order.begin(); it != ok; ++it)
        EXPECT_TRUE(shown->isAncestorOf(*it)) << Str((*it)->metaObject()->className());
      // The next lines read ok[1] and ok[2], so the list must hold two more entries after OK.
      ASSERT_GE(order.end() - ok, 3);
      EXPECT_EQ(ok[1], d.CancelBtn);
      EXPECT_EQ(ok[2], d.HelpBtn);
      if (page == 0) {
        // The edge fields row by row: top, bottom, left, right.
        std::vector<QWidget*> edges;
        // The focus may land on a widget inside a spin field, so a field also counts when it is an
        // ancestor, and consecutive hits on one field are merged.
        for (auto it = order.begin(); it != ok; ++it) {
          for (QWidget* e :
               {static_cast<QWidget*>(d.CSpinEdit7), static_cast<QWidget*>(d.CSpinEdit8),
                static_cast<QWidget*>(d.CSpinEdit9), static_cast<QWidget*>(d.CSpinEdit10)})
            if (*it == e || e->isAncestorOf(*it))
              if (edges.empty() || edges.back() != e)
                edges.push_back(e);
        }
        EXPECT_EQ(edges,
                  (std::vector<QWidget*>{d.CSpinEdit7, d.CSpinEdit8, d.CSpinEdit9, d.CSpinEdit10}));
      }
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
      // The service log runs on across the pages with one F1 on each, so page 0 expects 1 entry
      // and page 3 expects 4.
      EXPECT_EQ(MemoryServiceLog().helpCommands.size(), std::size_t(page + 1)) << "F1 is Help";
      Click(d.CancelBtn);
    });
  }
}

TEST_F(PagesDlgTest, CancelKeepsTheRectangleAndSizeButNotRangeStepAndColours) {
  OpenFilm(320, 240, 250, 10000);
  // A reference to the live settings, so the checks after the showing see what the dialog wrote.
  // The values set here differ from what OK would store after the clicks below: frames 10 to 250,
  // step 4 and 2 colours.
  ConversionSettings& s = Settings();
  s.FromFrame = 5;
  s.ToFrame = 100;
  s.FrameStep = 2;
  s.GifColors = 16;
  const int result = ShowOptionsWhile([](TPagesDlg& d) {
    TypeInto(d.CSpinEdit7, "40");
    // At once, before the dialog closes.
    EXPECT_EQ(Str(d.Label17->text()), "Height = 200 pixels");
    EXPECT_EQ(Settings().CaptureRect.Top, 40);
    EXPECT_EQ(Settings().GifHeight, 200);
    EXPECT_EQ(Str(d.CSpinEdit6->Text()), "200");
    d.PageControl1->setCurrentWidget(d.TabSheet3);
    Click(d.RadioGroup1->Button(1));
    TypeInto(d.CSpinEdit1, "10");
    d.PageControl1->setCurrentWidget(d.TabSheet4);
    Click(d.RadioGroup2->Button(3));
    Click(d.RadioGroup3->Button(3));
    Click(d.CancelBtn);
  });
  EXPECT_EQ(result, kOptionsCancel);
  // The top edge typed as 40 stays in force after Cancel, which leaves a height of 240 - 40 = 200.
  EXPECT_EQ(s.CaptureRect, Rect(0, 40, 320, 240));
  EXPECT_EQ(s.GifWidth, 320);
  EXPECT_EQ(s.GifHeight, 200);
  EXPECT_EQ(s.FromFrame, 5);
  EXPECT_EQ(s.ToFrame, 100);
  EXPECT_EQ(s.FrameStep, 2);
  EXPECT_EQ(s.GifColors, 16);
  EXPECT_FALSE(s.PickMode);
}

// The ways of closing the dialog differ in two effects: OK and Enter copy the range from the
// fields, and Pick Window arms picking. Cancel and Escape do neither.
TEST_F(PagesDlgTest, ModalResultsAndWhatShowOptionsDoesWithThem) {
  struct Case {
    const char* what;
    std::function<void(TPagesDlg&)> close;
    int result;
    bool rangeCopied;
    bool pickArmed;
  };
  const Case cases[] = {
      {"OK", [](TPagesDlg& d) { Click(d.OKBtn); }, kOptionsOk, true, false},
      {"Enter takes the default button",
       [](TPagesDlg& d) { QTest::keyClick(d.CSpinEdit7, Qt::Key_Return); }, kOptionsOk, true,
       false},
      {"Cancel", [](TPagesDlg& d) { Click(d.CancelBtn); }, kOptionsCancel, false, false},
      {"Escape", [](TPagesDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, kOptionsCancel, false,
       false},
      {"Pick Window", [](TPagesDlg& d) { Click(d.BitBtn1); }, kOptionsPickWindow, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenFilm(320, 240, 250, 10000);
    // 7 and 8 mark a range that was not touched. Every case types 12 and 34, which replace them
    // only when the result is kOptionsOk.
    Settings().FromFrame = 7;
    Settings().ToFrame = 8;
    Settings().PickMode = false;
    // Picking moves this group to "Window" and the group keeps its item, so each case starts again
    // from "Full Image".
    Dlg().RadioGroup5->SetItemIndex(0);
    int focused = 0;
    // Set anew for each case because it captures that case's own counter. A pick calls the hook
    // once, the other ways of closing not at all.
    Dlg().FocusVideoWindow = [&] { ++focused; };

    const int result = ShowOptionsWhile([&](TPagesDlg& d) {
      d.PageControl1->setCurrentWidget(d.TabSheet3);
      Click(d.RadioGroup1->Button(1));
      TypeInto(d.CSpinEdit1, "12");
      TypeInto(d.CSpinEdit2, "34");
      // Back to the first page, which holds the edge field that receives Enter in the second case.
      d.PageControl1->setCurrentWidget(d.TabSheet1);
      c.close(d);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Settings().FromFrame, c.rangeCopied ? 12 : 7);
    EXPECT_EQ(Settings().ToFrame, c.rangeCopied ? 34 : 8);
    EXPECT_EQ(Settings().PickMode, c.pickArmed);
    EXPECT_EQ(Dlg().RadioGroup5->ItemIndex(), c.pickArmed ? 1 : 0);
    EXPECT_EQ(focused, c.pickArmed ? 1 : 0);
  }
}

// The hook stays unset in this test, so the pick has to do without it and still switch pick mode
// on.
TEST_F(PagesDlgTest, PickWindowWithoutAVideoWindowHookStillArmsPicking) {
  OpenFilm(320, 240, 250, 10000);
  EXPECT_EQ(ShowOptionsWhile([](TPagesDlg& d) { Click(d.BitBtn1); }), kOptionsPickWindow);
  EXPECT_TRUE(Settings().PickMode);
}

TEST_F(PagesDlgTest, ShowOptionsWithoutADialogDoesNothing) {
  PagesDlg = nullptr;
  OpenFilm(320, 240, 250, 10000);
  // A copy and not a reference, so that it keeps the values from before the call.
  const ConversionSettings before = Settings();
  ShowOptions();
  EXPECT_EQ(Settings().ToFrame, before.ToFrame);
  EXPECT_FALSE(Settings().PickMode);
  // Put back so that TearDown sees the destructor clear the pointer and not a null left over from
  // this test.
  PagesDlg = dialog_.get();
}

// Every showing starts the range fields from the whole film, within the film's own bounds,
// and keeps the choices made before.
TEST_F(PagesDlgTest, ALongerFilmOpenedLaterGetsItsWholeRange) {
  OpenFilm(320, 240, 100, 4000);
  // Leaves two traces of the first film behind, the choice "From - To Frames" and a typed 50 under
  // a maximum of 100. Only the choice may last into the next showing.
  ShowOptionsWhile([](TPagesDlg& d) {
    d.PageControl1->setCurrentWidget(d.TabSheet3);
    Click(d.RadioGroup1->Button(1));
    TypeInto(d.CSpinEdit2, "50");
    Click(d.OKBtn);
  });
  EXPECT_EQ(Settings().ToFrame, 50);

  OpenFilm(640, 480, 250, 10000);
  ShowOptionsWhile([](TPagesDlg& d) {
    EXPECT_EQ(d.RadioGroup1->ItemIndex(), 1);
    EXPECT_TRUE(d.CSpinEdit2->isEnabled());
    // 250 lies above the first film's 100 frames, so the bounds must have been renewed along with
    // the text.
    EXPECT_EQ(Str(d.CSpinEdit2->Text()), "250");
    EXPECT_EQ(Str(d.CSpinEdit4->Text()), "10");
    Click(d.OKBtn);
  });
  // "From - To Frames" is still chosen, so the range comes from the two fields, which were left as
  // shown.
  EXPECT_EQ(Settings().FromFrame, 0);
  EXPECT_EQ(Settings().ToFrame, 250);
}

TEST_F(PagesDlgTest, HelpAndLinksGoThroughTheDesktopServices) {
  OpenFilm(320, 240, 250, 10000);
  ShowOptionsWhile([](TPagesDlg& d) {
    Click(d.HelpBtn);
    // Help is no way of closing: the modal loop goes on and the next page can be opened in the
    // same showing.
    EXPECT_TRUE(d.isVisible());
    d.PageControl1->setCurrentWidget(d.TabSheet5);
    EXPECT_EQ(Str(d.Label20->text()), AppLinks().HomePage);
    EXPECT_EQ(Str(d.Comments->text()), AppLinks().SupportMail);
    for (LinkLabel* link : {d.Label20, d.Comments}) {
      EXPECT_TRUE(link->font().underline());
      EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
      EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
      QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    }
    Click(d.CancelBtn);
  });
  const ServiceLog& log = MemoryServiceLog();
  EXPECT_EQ(log.helpFile, "Kelvane.hlp");
  // The braces make a list with the single number 11, so exactly one help call is expected.
  EXPECT_EQ(log.helpCommands, std::vector<int>{11});
  // The log is in click order. The mail address is opened with a mailto: prefix that its label
  // does not show.
  EXPECT_EQ(log.addressesOpened,
            (std::vector<std::string>{AppLinks().HomePage, "mailto:" + AppLinks().SupportMail}));
}

}  // namespace

// The Output page shows the run's choices each time the dialog opens, starting from the
// road's defaults; OK writes what is chosen, Cancel nothing.
TEST_F(PagesDlgTest, TheOutputPageEditsTheRunsChoices) {
  OpenFilm(320, 240, 250, 10000);
  TRunOptions run;
  // The dialog works on this object through the pointer, reading it at each showing and writing to
  // it on OK, so the object has to stay alive throughout the showings.
  Dlg().RunOptions = &run;
  // An untouched set of defaults to compare with, so that the checks of the first showing follow
  // the defaults if those change.
  const TRunOptions defaults;

  ShowOptionsWhile([&](TPagesDlg& d) {
    d.PageControl1->setCurrentWidget(d.OutputSheet);
    const bool fixed = defaults.FrameDelays == DelayKind::Fixed;
    // An index of -1 means that no button is checked, which is how the page shows a value it has
    // no item for.
    EXPECT_EQ(d.PaletteGroup->ItemIndex(), defaults.Palette == PaletteKind::Popularity ? 0 : -1);
    EXPECT_EQ(d.DitherGroup->ItemIndex(), static_cast<int>(defaults.Dither));
    EXPECT_EQ(d.OptimizeBox->isChecked(), defaults.Optimize);
    // Item 2 is no looping, item 0 is looping with a repeat count of 0, and item 1 is looping with
    // a given number of plays.
    EXPECT_EQ(d.LoopGroup->ItemIndex(), !defaults.Looping ? 2 : defaults.RepeatCount == 0 ? 0 : 1);
    EXPECT_EQ(d.TimingGroup->ItemIndex(), defaults.FrameDelays == DelayKind::Film ? 0
                                          : fixed                                 ? 1
                                                                                  : -1);
    EXPECT_EQ(d.DelayMs->isEnabled(), fixed);
    EXPECT_EQ(d.LoopTimes->isEnabled(), d.LoopGroup->ItemIndex() == 1);
    // The field of a choice follows it.
    Click(d.LoopGroup->Button(1));
    // The number fields are typed into only after their choice is made, because each stays
    // disabled until then.
    EXPECT_TRUE(d.LoopTimes->isEnabled());
    Click(d.TimingGroup->Button(1));
    EXPECT_TRUE(d.DelayMs->isEnabled());
    TypeInto(d.LoopTimes, "5");
    TypeInto(d.DelayMs, "120");
    Click(d.PaletteGroup->Button(2));
    Click(d.DitherGroup->Button(2));
    Click(d.OptimizeBox);
    Click(d.CancelBtn);
  });
  EXPECT_EQ(run.Palette, defaults.Palette) << "Cancel keeps the run's choices";
  EXPECT_EQ(run.Looping, defaults.Looping);
  EXPECT_EQ(run.FrameDelays, defaults.FrameDelays);

  ShowOptionsWhile([&](TPagesDlg& d) {
    d.PageControl1->setCurrentWidget(d.OutputSheet);
    // The cancelled showing left item 2 checked in this same dialog, so item 0 can only come from
    // reading the run again.
    EXPECT_EQ(d.PaletteGroup->ItemIndex(), 0) << "each showing starts from the run's choices";
    Click(d.LoopGroup->Button(1));
    TypeInto(d.LoopTimes, "5");
    Click(d.TimingGroup->Button(1));
    TypeInto(d.DelayMs, "120");
    Click(d.PaletteGroup->Button(2));
    Click(d.DitherGroup->Button(1));
    Click(d.OptimizeBox);
    Click(d.OKBtn);
  });
  // Palette item 2 stands for Film and dither item 1 for Ordered. The single click on the box
  // turns Optimize on because it starts unchecked.
  EXPECT_EQ(run.Palette, PaletteKind::Film);
  EXPECT_EQ(run.Dither, DitherKind::Ordered);
  EXPECT_TRUE(run.Optimize);
  EXPECT_TRUE(run.Looping);
  EXPECT_EQ(run.RepeatCount, 4) << "plays 5 times: 4 repeats after the first";
  EXPECT_EQ(run.FrameDelays, DelayKind::Fixed);
  EXPECT_EQ(run.FixedDelayMs, 120);

  // What the page does not offer (kelvane-cli's median cut, no delay) shows no item and
  // stays through OK; a count typed beyond the field's range is taken at its end.
  run.Palette = PaletteKind::MedianCut;
  run.FrameDelays = DelayKind::None;
  ShowOptionsWhile([&](TPagesDlg& d) {
    d.PageControl1->setCurrentWidget(d.OutputSheet);
    EXPECT_EQ(d.PaletteGroup->ItemIndex(), -1);
    EXPECT_EQ(d.TimingGroup->ItemIndex(), -1);
    // The page counts plays and the run stores repeats, so the 4 repeats saved before come back as
    // 5.
    EXPECT_EQ(Str(d.LoopTimes->Text()), "5");
    TypeInto(d.LoopTimes, "99999");
    Click(d.OKBtn);
  });
  EXPECT_EQ(run.Palette, PaletteKind::MedianCut);
  EXPECT_EQ(run.FrameDelays, DelayKind::None);
  EXPECT_EQ(run.RepeatCount, 30000);
  ShowOptionsWhile([&](TPagesDlg& d) {
    d.PageControl1->setCurrentWidget(d.OutputSheet);
    Click(d.LoopGroup->Button(2));
    Click(d.OKBtn);
  });
  EXPECT_FALSE(run.Looping);
}

// Checked, the quality level sets the palette, dithering and "write only what changed" as
// SetQuality does and shows them, not to be changed; unchecked, the page's own choices come
// back and what only the level set (the lossiness, the stillness) goes with it.
TEST_F(PagesDlgTest, TheQualityLevelSetsTheChoicesItShowsAndGivesThemBack) {
  OpenFilm(320, 240, 250, 10000);
  TRunOptions run;
  Dlg().RunOptions = &run;
  TRunOptions at40;
  // The yardstick for this test: what SetQuality itself makes of default options at level 40.
  SetQuality(at40, 40);
  // True only if all three controls are enabled. False says no more than that at least one is
  // disabled, so the first switch to the level checks them one by one.
  const auto choicesEnabled = [](TPagesDlg& d) {
    return d.PaletteGroup->isEnabled() && d.DitherGroup->isEnabled() && d.OptimizeBox->isEnabled();
  };

  ShowOptionsWhile([&](TPagesDlg& d) {
    d.PageControl1->setCurrentWidget(d.OutputSheet);
    EXPECT_FALSE(d.QualityBox->isChecked()) << "off at the start";
    EXPECT_FALSE(d.QualityLevel->isEnabled());
    EXPECT_TRUE(choicesEnabled(d));
    // Item 1 in both groups marks the page's own choices, to be recognised when the level is
    // switched off again.
    Click(d.PaletteGroup->Button(1));
    Click(d.DitherGroup->Button(1));

    Click(d.QualityBox);
    EXPECT_TRUE(d.QualityLevel->isEnabled());
    EXPECT_FALSE(d.PaletteGroup->isEnabled());
    EXPECT_FALSE(d.DitherGroup->isEnabled());
    EXPECT_FALSE(d.OptimizeBox->isEnabled());
    TypeInto(d.QualityLevel, "40");
    // The palettes in the order of the page's buttons, to turn an item index into a kind. It has
    // to stay in step with the group.
    const PaletteKind offered[] = {PaletteKind::Popularity, PaletteKind::Refined, PaletteKind::Film,
                                   PaletteKind::Scenes};
    // Guards the lookup that follows, as an index of -1 would fall outside the array.
    ASSERT_GE(d.PaletteGroup->ItemIndex(), 0) << "the page offers the level's palette";
    EXPECT_EQ(offered[d.PaletteGroup->ItemIndex()], at40.Palette);
    EXPECT_EQ(d.DitherGroup->ItemIndex(), static_cast<int>(at40.Dither));
    EXPECT_EQ(Str(d.DitherGroup->Button(d.DitherGroup->ItemIndex())->text()), "Smooth");
    EXPECT_EQ(d.OptimizeBox->isChecked(), at40.Optimize);

    Click(d.QualityBox);
    EXPECT_TRUE(choicesEnabled(d));
    EXPECT_EQ(d.PaletteGroup->ItemIndex(), 1) << "the page's own choices come back";
    EXPECT_EQ(d.DitherGroup->ItemIndex(), 1);
    EXPECT_FALSE(d.OptimizeBox->isChecked());
    // ... as they were the last time the level took over.
    Click(d.DitherGroup->Button(2));
    // On and off again: the page's choices are saved anew whenever the box is checked, so the item
    // 2 clicked just now comes back and not the item 1 of the first time.
    Click(d.QualityBox);
    Click(d.QualityBox);
    EXPECT_EQ(d.DitherGroup->ItemIndex(), 2);

    // Checked for the third time and then confirmed; the level field still holds the 40 typed
    // earlier.
    Click(d.QualityBox);
    Click(d.OKBtn);
  });
  EXPECT_EQ(run.Quality, 40.0f);
  EXPECT_EQ(run.Palette, at40.Palette);
  EXPECT_EQ(run.Dither, at40.Dither);
  EXPECT_EQ(run.DitherStrength, at40.DitherStrength);
  EXPECT_TRUE(run.Optimize);
  EXPECT_EQ(run.Stillness, at40.Stillness);
  EXPECT_EQ(run.Lossy, at40.Lossy);
  // Level 40 has to bring some loss, or the later check that Lossy is back at 0 would prove
  // nothing.
  EXPECT_GT(run.Lossy, 0.0f);
  EXPECT_TRUE(run.Looping) << "the level leaves looping and timing alone";
  EXPECT_EQ(run.FrameDelays, TRunOptions{}.FrameDelays);

  // The next showing shows the level the run's choices came from.
  ShowOptionsWhile([&](TPagesDlg& d) {
    d.PageControl1->setCurrentWidget(d.OutputSheet);
    EXPECT_TRUE(d.QualityBox->isChecked());
    EXPECT_EQ(Str(d.QualityLevel->Text()), "40");
    EXPECT_FALSE(choicesEnabled(d));
    // In this showing the page opened with the level in force and had no earlier choices of its
    // own. Unchecking therefore leaves the level's palette and the Optimize tick in place, and
    // only the dithering is then changed by hand.
    Click(d.QualityBox);
    EXPECT_TRUE(choicesEnabled(d));
    Click(d.DitherGroup->Button(2));
    Click(d.OKBtn);
  });
  // A quality of 0 records that no level is in use. Stillness and lossiness return to 0 and the
  // dither strength to its default, while the choices visible on the page stay as shown.
  EXPECT_EQ(run.Quality, 0.0f);
  EXPECT_EQ(run.Palette, at40.Palette) << "as the page showed it";
  EXPECT_EQ(run.Dither, DitherKind::Diffusion);
  EXPECT_TRUE(run.Optimize);
  EXPECT_EQ(run.Stillness, 0.0f);
  EXPECT_EQ(run.Lossy, 0.0f);
  EXPECT_EQ(run.DitherStrength, TRunOptions{}.DitherStrength);
}
