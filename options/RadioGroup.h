// A captioned group of radio buttons with one chosen item, laid out in columns that fill
// top to bottom; OnClick runs whenever the chosen item changes, by a click or by SetItemIndex.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <functional>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace kelvane {

class RadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  RadioGroup(const QString& caption,
             const QStringList& items,
             int columns = 1,
             QWidget* parent = nullptr);

  // -1 while no item is chosen.
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);

  int Count() const { return static_cast<int>(buttons_.size()); }
  QRadioButton* Button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

  std::function<void()> OnClick;

 private:
  void Chosen(int index);

  QButtonGroup* group_ = nullptr;
  std::vector<QRadioButton*> buttons_;
  int itemIndex_ = -1;
};

}  // namespace kelvane
