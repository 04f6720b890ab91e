#include "options/CSpinEdit.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>
#include <limits>

namespace kelvane {

TCSpinEdit::TCSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  // The text is the value. QAbstractSpinBox itself keeps no value, so nothing validates,
  // corrects or reformats what is typed; only Value() and SetValue() look at the number.
  lineEdit()->setText(QStringLiteral("0"));
  QObject::connect(lineEdit(), &QLineEdit::textChanged, this, [this] { TextChanged(); });
  QObject::connect(this, &QAbstractSpinBox::editingFinished, this, [this] { (void)Value(); });
}

void TCSpinEdit::TextChanged() {
  const bool typed = !settingText_;
  const bool outer = typing_;
  typing_ = typed;
  try {
    if (OnChange)
      OnChange();
  } catch (...) {
    typing_ = outer;
    throw;
  }
  typing_ = outer;
}

QString TCSpinEdit::Text() const {
  return lineEdit()->text();
}

void TCSpinEdit::SetText(const QString& text) {
  // QLineEdit reports a change even when the same text is set again in some versions; the
  // rule here is that only a different text counts.
  if (lineEdit()->text() == text)
    return;
  const bool outer = settingText_;
  settingText_ = true;
  try {
    lineEdit()->setText(text);
  } catch (...) {
    settingText_ = outer;
    throw;
  }
  settingText_ = outer;
}

std::int32_t TCSpinEdit::Value() {
  bool ok = false;
  const int value = Text().toInt(&ok, 10);
  if (ok)
    return value;
  if (typing_)
    return minValue_;
  SetText(QString::number(minValue_));
  return minValue_;
}

std::int32_t TCSpinEdit::Clamped(std::int64_t value) const {
  if (maxValue_ != minValue_)
    value = std::clamp<std::int64_t>(value, std::min(minValue_, maxValue_), maxValue_);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void TCSpinEdit::SetValue(std::int32_t value) {
  SetText(QString::number(Clamped(value)));
}

void TCSpinEdit::stepBy(int steps) {
  // The sum is formed in 64 bits so that an arrow at the edge of the 32-bit range stops there.
  const std::int64_t next = std::int64_t{Value()} + std::int64_t{steps} * increment_;
  SetValue(Clamped(next));
}

QAbstractSpinBox::StepEnabled TCSpinEdit::stepEnabled() const {
  if (isReadOnly())
    return StepNone;
  return StepUpEnabled | StepDownEnabled;
}

QRect TCSpinEdit::ArrowRect(bool up) const {
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_SpinBox, &option,
                                 up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, this);
}

QSize TCSpinEdit::sizeHint() const {
  const QSize base = QAbstractSpinBox::sizeHint();
  const int width = fontMetrics().horizontalAdvance(QStringLiteral("-000000")) + 28;
  return {std::max(base.width(), width), base.height()};
}

QSize TCSpinEdit::minimumSizeHint() const {
  return sizeHint();
}

}  // namespace kelvane
