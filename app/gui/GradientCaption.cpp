/*
 * Paints the gradient title strip and stacks it above a client widget, whose fixed size drives the
 * window's own through the layout. The size setters therefore change the client, never the window,
 * and SetClient hands the old client's size to its replacement.
 */
#include "app/gui/GradientCaption.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace kelvane {

TGradientCaption::TGradientCaption(QWidget* parent) : QWidget(parent) {
  QFont f = font();
  f.setBold(true);
  setFont(f);
  // An ignored width keeps the strip's 100-pixel hint from widening a narrower window; a title too
  // long for the strip is elided.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(sizeHint().height());
}

void TGradientCaption::SetCaption(const QString& text) {
  if (text == caption_)
    return;
  caption_ = text;
  update();
}

QSize TGradientCaption::sizeHint() const {
  return {100, fontMetrics().height() + 6};
}

void TGradientCaption::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // At width 0 both ends of the gradient would coincide, hence the minimum of 1.
  QLinearGradient g(0, 0, std::max(1, width()), 0);
  g.setColorAt(0, StartColor);
  g.setColorAt(1, EndColor);
  p.fillRect(rect(), g);
  p.setPen(Qt::white);
  const QRect text = rect().adjusted(5, 0, -3, 0);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(caption_, Qt::ElideRight, text.width()));
}

CaptionForm::CaptionForm(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), GradientCaption1(new TGradientCaption(this)), client_(new QWidget) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The window follows its client area's size, as the program sets it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(GradientCaption1);
  layout->addWidget(client_);
}

void CaptionForm::SetCaption(const QString& text) {
  setWindowTitle(text);
  GradientCaption1->SetCaption(text);
}

void CaptionForm::SetClient(QWidget* client) {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  client->setFixedSize(client_->size());
  layout->replaceWidget(client_, client);
  // Controls already placed in the old client are deleted with it, so a subclass calls this before
  // adding its own.
  delete client_;
  client_ = client;
}

void CaptionForm::SetClientWidth(int width) {
  client_->setFixedWidth(std::max(0, width));
  // Applies the new size now rather than at the next layout event, so the window's size is current
  // on return.
  layout()->activate();
}

void CaptionForm::SetClientHeight(int height) {
  client_->setFixedHeight(std::max(0, height));
  layout()->activate();
}

void CaptionForm::SetFocus() {
  raise();
  activateWindow();
}

}  // namespace kelvane
