/*
 * Checks the numeric field TCSpinEdit through its text, its value and its OnChange calls, in a
 * live window fed with Qt test events. A table of cases runs against one shared field: each sets a
 * start text and bounds, performs one action and compares the outcome. A second test covers a
 * field fresh from its constructor. The last one reads the value from inside OnChange, where
 * unfinished text must survive until the focus leaves, whereas a read from outside writes the
 * minimum over text that is not a number.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <functional>
#include <limits>
#include <vector>

#include "Driving.h"
#include "options/CSpinEdit.h"

using namespace kelvane;
using namespace kelvane::testing;

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct SpinCase {
  const char* what;
  std::int32_t min;
  std::int32_t max;
  const char* startText;                 // in place before the action
  std::function<void(TCSpinEdit&)> act;  // what the user or the program does
  const char* text;                      // the text afterwards
  std::int32_t value;                    // then Value()
  int changes;                           // OnChange calls caused by the action
};

void SetTo(TCSpinEdit& e, std::int32_t v) {
  e.SetValue(v);
}

// Reading counts as an action because it can change the field: with bounds 7 to 9, "abc" becomes
// "7" and OnChange runs once.
void ReadValue(TCSpinEdit& e) {
  (void)e.Value();
}

// The change counts follow from the steps inside an action. Up on "x" with bounds 3 to 9 gives 2:
// the read puts "3" in place, then the step writes "4". Up on "250" with a maximum of 100 gives 1,
// since 250 is a valid number and only the clamped result is written.
const SpinCase kCases[] = {
    {"set inside the bounds", 0, 100, "5", [](auto& e) { SetTo(e, 42); }, "42", 42, 1},
    {"set above the maximum is clamped", 0, 100, "5", [](auto& e) { SetTo(e, 250); }, "100", 100,
     1},
    {"set below the minimum is clamped", 10, 100, "50", [](auto& e) { SetTo(e, -3); }, "10", 10, 1},
    {"equal bounds of 0 leave it unbounded", 0, 0, "5", [](auto& e) { SetTo(e, -70000); }, "-70000",
     -70000, 1},
    {"any equal bounds leave it unbounded", 5, 5, "5", [](auto& e) { SetTo(e, 99); }, "99", 99, 1},
    {"setting the value shown fires nothing", 0, 100, "42", [](auto& e) { SetTo(e, 42); }, "42", 42,
     0},
    {"a clamped value equal to the text fires nothing", 0, 100, "100",
     [](auto& e) { SetTo(e, 500); }, "100", 100, 0},
    {"the same number in another spelling is rewritten", 0, 100, "007",
     [](auto& e) { SetTo(e, 7); }, "7", 7, 1},
    {"new bounds do not clamp what is shown", 0, 0, "250", [](auto& e) { e.SetMaxValue(100); },
     "250", 250, 0},
    {"a non-integer text reads as the minimum and is reset", 7, 9, "abc", ReadValue, "7", 7, 1},
    {"an empty text reads as the minimum", 0, 0, "", ReadValue, "0", 0, 1},
    {"a number beyond 32 bits reads as the minimum", -4, 10, "99999999999", ReadValue, "-4", -4, 1},
    {"a valid text is read as it stands", 0, 0, " -12", ReadValue, " -12", -12, 0},
    {"typing is not clamped", 0, 100, "", [](auto& e) { QTest::keyClicks(&e, "250"); }, "250", 250,
     3},
    {"typing a sign first reads the minimum at once", 0, 0, "",
     [](auto& e) {
       // The sign alone is the first change; the read that follows finds no number and writes "0",
       // the second.
       QTest::keyClicks(&e, "-");
       (void)e.Value();
     },
     "0", 0, 2},
    {"the up arrow adds one", 0, 100, "5", [](auto& e) { ClickArrow(&e, true); }, "6", 6, 1},
    {"the down arrow takes one", 0, 100, "5", [](auto& e) { ClickArrow(&e, false); }, "4", 4, 1},
    {"the down arrow stops at the minimum", 0, 100, "0", [](auto& e) { ClickArrow(&e, false); },
     "0", 0, 0},
    {"the up arrow stops at the maximum", 0, 100, "100", [](auto& e) { ClickArrow(&e, true); },
     "100", 100, 0},
    {"an arrow over a text beyond the bounds clamps it", 0, 100, "250",
     [](auto& e) { ClickArrow(&e, true); }, "100", 100, 1},
    {"an arrow on a non-integer text starts from the minimum", 3, 9, "x",
     [](auto& e) { ClickArrow(&e, true); }, "4", 4, 2},
    {"unbounded, the up arrow stops at the 32-bit maximum", 0, 0, "2147483647",
     [](auto& e) { ClickArrow(&e, true); }, "2147483647", kMax, 0},
    {"the Up key steps like the arrow", 0, 0, "-1",
     [](auto& e) { QTest::keyClick(&e, Qt::Key_Up); }, "0", 0, 1},
};

}  // namespace

TEST(CSpinEdit, KeepsItsRules) {
  QWidget window;
  window.resize(200, 60);
  auto* edit = new TCSpinEdit(&window);
  edit->setGeometry(10, 10, 120, 24);
  window.show();
  window.activateWindow();
  // Qt grants keyboard focus only in the active window, so the wait comes before setFocus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  edit->setFocus();

  int changes = 0;
  edit->OnChange = [&] { ++changes; };
  for (const SpinCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // Equal bounds switch clamping off, so the bounds of the case before have no say while the
    // start text goes in. The case's own bounds follow the text and leave it as it is, which lets
    // "250" stand above a maximum of 100.
    edit->SetMinValue(0);
    edit->SetMaxValue(0);
    edit->SetText(QString::fromLatin1(c.startText));
    edit->SetMinValue(c.min);
    edit->SetMaxValue(c.max);
    // Setting up the text may have run OnChange, so the counting starts here.
    changes = 0;

    c.act(*edit);
    // The text is compared before Value() is called, because Value() could itself rewrite it and
    // hide what the action left.
    EXPECT_EQ(edit->Text().toStdString(), c.text);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(edit->Value(), c.value);
    EXPECT_EQ(changes, c.changes) << "reading a valid value must not touch the text";
  }
}

TEST(CSpinEdit, StartsAtZeroUnbounded) {
  TCSpinEdit edit;
  EXPECT_EQ(edit.Text(), "0");
  EXPECT_EQ(edit.MinValue(), 0);
  EXPECT_EQ(edit.MaxValue(), 0);
  EXPECT_EQ(edit.Increment(), 1);
  // Bounds of 0 and 0 mean no limits, so even the lowest 32-bit number passes unclamped.
  edit.SetValue(std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(edit.Value(), std::numeric_limits<std::int32_t>::min());
}

// The dialog's handlers read the field at every change; typing must still go as in any spin
// box, and a text that is no number reads as the minimum when the value is taken.
TEST(CSpinEdit, TypingIsNotUndoneByAHandlerThatReadsTheValue) {
  QWidget window;
  window.resize(300, 60);
  auto* edit = new TCSpinEdit(&window);
  edit->setGeometry(10, 10, 120, 24);
  auto* other = new TCSpinEdit(&window);
  other->setGeometry(150, 10, 120, 24);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  std::vector<std::int32_t> seen;
  // Each text change adds one entry, so the list shows both what a handler reads and how often it
  // runs.
  edit->OnChange = [&] { seen.push_back(edit->Value()); };

  struct Case {
    const char* what;
    std::int32_t min;
    const char* start;
    int backspaces;  // from the end of the text
    const char* typed;
    const char* text;  // while the field has the focus
    std::vector<std::int32_t> values;
    const char* left;  // once the focus has gone
  };
  // Reads are not clamped while typing: in the third case "12" loses a character and reads 1
  // although the minimum is 5, and the empty text that follows reads 5.
  const Case cases[] = {
      {"backspace to empty, then a number",
       0,
       "240",
       3,
       "320",
       "320",
       {24, 2, 0, 3, 32, 320},
       "320"},
      {"a negative number typed sign first", 0, "7", 1, "-50", "-50", {0, 0, -5, -50}, "-50"},
      {"an emptied field reads as the minimum and shows it when left",
       5,
       "12",
       2,
       "",
       "",
       {1, 5},
       "5"},
      {"letters read as the minimum", -3, "1", 0, "ab", "1ab", {-3, -3}, "-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    edit->SetMinValue(0);
    edit->SetMaxValue(0);
    edit->SetText(QString::fromLatin1(c.start));
    edit->SetMinValue(c.min);
    edit->SetMaxValue(1000);
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(8, edit->height() / 2));
    ASSERT_TRUE(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_End);
    // The click and the End key are setup; only the edits from here on count towards the expected
    // values.
    seen.clear();
    for (int i = 0; i < c.backspaces; ++i)
      QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, c.typed);
    EXPECT_EQ(edit->Text().toStdString(), c.text);
    EXPECT_EQ(seen, c.values);
    // Clicking the neighbour takes the focus away, the moment when text that is not a number gives
    // way to the minimum.
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(8, other->height() / 2));
    EXPECT_EQ(edit->Text().toStdString(), c.left);
  }
}
