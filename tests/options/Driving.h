// Small helpers that drive real widgets the way a user does: clicks, typing, arrow clicks.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "options/CSpinEdit.h"
#include "options/PagesDlg.h"

namespace kelvane::testing {

// A push button is clicked in its middle; a radio button or check box on its indicator, since
// only the indicator and the caption answer a click.
inline void Click(QAbstractButton* button) {
  ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
  const bool push = qobject_cast<QPushButton*>(button) != nullptr;
  const QPoint where = push ? button->rect().center() : QPoint(8, button->height() / 2);
  QTest::mouseClick(button, Qt::LeftButton, {}, where);
}

// Clicks into the field (which gives it the focus), selects its whole text and types.
inline void TypeInto(TCSpinEdit* edit, const QString& text) {
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(8, edit->height() / 2));
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit, text);
}

inline void ClickArrow(TCSpinEdit* edit, bool up) {
  QTest::mouseClick(edit, Qt::LeftButton, {}, edit->ArrowRect(up).center());
}

// Runs ShowOptions with `during` acting on the dialog while its modal loop runs; `during` is
// expected to close it. Returns the dialog's result.
inline int ShowOptionsWhile(const std::function<void(TPagesDlg&)>& during) {
  TPagesDlg* dialog = PagesDlg;
  bool ran = false;
  QTimer::singleShot(0, dialog, [&] {
    ran = true;
    EXPECT_TRUE(dialog->isVisible());
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
    during(*dialog);
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the dialog was left open";
      dialog->done(kOptionsCancel);
    }
  });
  ShowOptions();
  EXPECT_TRUE(ran);
  return dialog->result();
}

}  // namespace kelvane::testing
