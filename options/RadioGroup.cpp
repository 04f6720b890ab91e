/*
 * Keeps a captioned set of radio buttons and one stored index in step: a user's click and
 * SetItemIndex both end in Chosen, which stores the index before it calls OnClick, so a handler
 * reads the new choice.
 */
#include "options/RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace kelvane {

RadioGroup::RadioGroup(const QString& caption,
                       const QStringList& items,
                       int columns,
                       QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
  columns = std::max(columns, 1);
  const int count = static_cast<int>(items.size());
  // Rounded up, so 7 items in 3 columns give 3 rows, filled 3, 3 and 1.
  const int perColumn = std::max((count + columns - 1) / columns, 1);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 2, 8, 2);
  grid->setVerticalSpacing(0);
  for (int i = 0; i < count; ++i) {
    auto* button = new QRadioButton(items[i], this);
    buttons_.push_back(button);
    group_->addButton(button, i);
    grid->addWidget(button, i % perColumn, i / perColumn);
  }
  // idClicked comes from the user's clicks and not from setChecked, so SetItemIndex has to call
  // Chosen itself and OnClick runs once.
  QObject::connect(group_, &QButtonGroup::idClicked, this, [this](int id) { Chosen(id); });
}

void RadioGroup::SetItemIndex(int index) {
  if (index < -1 || index >= Count())
    index = -1;
  if (index == itemIndex_)
    return;
  if (index < 0) {
    // An exclusive group will not let its last checked button go.
    group_->setExclusive(false);
    for (auto* button : buttons_)
      button->setChecked(false);
    group_->setExclusive(true);
  } else {
    buttons_[static_cast<std::size_t>(index)]->setChecked(true);
  }
  Chosen(index);
}

void RadioGroup::Chosen(int index) {
  itemIndex_ = index;
  if (OnClick)
    OnClick();
}

}  // namespace kelvane
