/*
 * Styles a label as a link and turns a left click, Space, Return or Enter into one OnClick call,
 * passing other keys on to QLabel.
 */
#include "options/LinkLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace kelvane {

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  QFont linkFont = font();
  linkFont.setUnderline(true);
  setFont(linkFont);
  QPalette linkPalette = palette();
  linkPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
  setPalette(linkPalette);
  setCursor(Qt::PointingHandCursor);
  // Reachable by Tab as well, so that the keyboard can follow the link with Space or Enter.
  setFocusPolicy(Qt::TabFocus);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // As with a button, a press that is dragged off the label before the release does not count.
  // pressed_ is cleared before OnClick runs, so the callback starts with no press pending.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
  pressed_ = false;
  event->accept();
  if (click && OnClick)
    OnClick();
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
      event->key() == Qt::Key_Enter) {
    event->accept();
    if (OnClick)
      OnClick();
    return;
  }
  QLabel::keyPressEvent(event);
}

}  // namespace kelvane
