// An integer spin edit: a text box with up and down arrows, step 1.
//
// The options dialog relies on rules that Qt's own QSpinBox does not keep (it validates and
// clamps what is typed), so this control keeps its value only as its text:
//   - Value() parses the text; a text that is not a 32-bit integer reads as MinValue, and the
//     text is reset to it, except while the user is typing it: a field emptied by Backspace
//     or holding a lone "-" stays as typed, so that the next keys make the number meant; it
//     is reset when the typing ends (the focus leaves, or Return) or the value is read later;
//   - SetValue() writes the decimal text, clamped to MinValue ... MaxValue unless the two
//     bounds are equal (both 0 at start: unbounded);
//   - changing a bound leaves the text as it is;
//   - OnChange runs whenever the text changes, by typing, by an arrow or by SetValue; setting
//     the value that is already shown runs nothing.
#pragma once

#include <QAbstractSpinBox>
#include <cstdint>
#include <functional>

namespace kelvane {

class TCSpinEdit : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit TCSpinEdit(QWidget* parent = nullptr);

  std::int32_t Value();
  void SetValue(std::int32_t value);

  std::int32_t MinValue() const { return minValue_; }
  std::int32_t MaxValue() const { return maxValue_; }
  void SetMinValue(std::int32_t value) { minValue_ = value; }
  void SetMaxValue(std::int32_t value) { maxValue_ = value; }

  std::int32_t Increment() const { return increment_; }
  void SetIncrement(std::int32_t value) { increment_ = value; }

  QString Text() const;
  void SetText(const QString& text);

  // Runs after every change of the text.
  std::function<void()> OnChange;

  // Where the up or down arrow is drawn, in the control's own pixels.
  QRect ArrowRect(bool up) const;

  void stepBy(int steps) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  StepEnabled stepEnabled() const override;

 private:
  std::int32_t Clamped(std::int64_t value) const;
  void TextChanged();

  std::int32_t minValue_ = 0;
  std::int32_t maxValue_ = 0;
  std::int32_t increment_ = 1;
  bool settingText_ = false;  // the program, not the user, is changing the text
  bool typing_ = false;       // OnChange runs for a change the user typed
};

}  // namespace kelvane
