#include "player/GIFAnimatorWidget.h"

#include <QApplication>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <cstring>
#include <exception>

namespace kelvane {

namespace {

bool OnGuiThread() {
  return QCoreApplication::instance() &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

ColorValue ToColor(const QColor& c) {
  return RGB(static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
             static_cast<std::uint8_t>(c.blue()));
}

// The player's surface (device format: blue, green, red, unused) as a Qt image.
QImage ToQImage(const TBitmap& surface) {
  QImage image(surface.Width(), surface.Height(), QImage::Format_RGB32);
  if (surface.PixelFormat() == pfDevice || surface.PixelFormat() == pf32bit) {
    const std::size_t bytes = static_cast<std::size_t>(surface.Width()) * 4;
    for (int y = 0; y < surface.Height(); ++y)
      std::memcpy(image.scanLine(y), surface.ScanLine(y).data(), bytes);
    return image;
  }
  for (int y = 0; y < surface.Height(); ++y)
    for (int x = 0; x < surface.Width(); ++x) {
      const ColorValue c = surface.Pixel(x, y);
      image.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
  return image;
}

}  // namespace

// Runs the player's queued work on the Qt event loop. The context object dies with the
// widget, and Qt drops what is still queued for it then.
class GIFAnimatorWidget::QtDispatcher : public UiDispatcher {
 public:
  void Post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(
        &context_,
        [fn = std::move(fn)] {
          try {
            fn();
          } catch (const std::exception& e) {
            // An event handler must not throw into Qt's event loop.
            qWarning("GIF player: %s", e.what());
          }
        },
        Qt::QueuedConnection);
  }
  bool IsMainThread() const override { return OnGuiThread(); }

 private:
  QObject context_;
};

GIFAnimatorWidget::GIFAnimatorWidget(QWidget* parent, TimerClock* clock)
    : QWidget(parent), dispatcher_(std::make_unique<QtDispatcher>()) {
  animator_ = std::make_unique<TGIFAnimator>(*dispatcher_, clock);
  animator_->SetParent(this);
  // The player paints every pixel of its area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(animator_->Width(), animator_->Height());
}

GIFAnimatorWidget::~GIFAnimatorWidget() {
  // The player (and its timer thread) goes before the dispatcher it posts to.
  animator_.reset();
}

void GIFAnimatorWidget::setVisible(bool visible) {
  QWidget::setVisible(visible);
  animator_->SetVisible(visible);
}

QSize GIFAnimatorWidget::sizeHint() const {
  return QSize(animator_->Width(), animator_->Height());
}

void GIFAnimatorWidget::paintEvent(QPaintEvent*) {
  QImage picture;
  try {
    const CanvasLock lock(animator_->Canvas());
    animator_->Paint();
    picture = ToQImage(animator_->Surface());
  } catch (const std::exception& e) {
    qWarning("GIF player: %s", e.what());
  }
  QPainter painter(this);
  if (picture.isNull())
    painter.fillRect(rect(), palette().color(QPalette::Window));
  else
    painter.drawImage(0, 0, picture);
}

void GIFAnimatorWidget::resizeEvent(QResizeEvent*) {
  if (!followingPlayer_)
    animator_->SetBounds(x(), y(), width(), height());
}

void GIFAnimatorWidget::moveEvent(QMoveEvent*) {
  if (!followingPlayer_)
    animator_->SetBounds(x(), y(), width(), height());
}

bool GIFAnimatorWidget::HandleAllocated() const {
  return true;
}

ColorValue GIFAnimatorWidget::Color() const {
  return ToColor(palette().color(QPalette::Window));
}

void GIFAnimatorWidget::Invalidate(TImageControl&) {
  if (OnGuiThread())
    update();
  else
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void GIFAnimatorWidget::Repaint(TImageControl&) {
  repaint();
}

void GIFAnimatorWidget::PaintOnSurface(TImageControl& control, const TBitmap&) {
  // The widget paints from the player's current state; the picture just painted on the
  // timer's thread is in the player's cache, so the repaint only copies it.
  Invalidate(control);
}

void GIFAnimatorWidget::BoundsChanged(TImageControl& control) {
  if (!OnGuiThread()) {
    QMetaObject::invokeMethod(
        this, [this, &control] { BoundsChanged(control); }, Qt::QueuedConnection);
    return;
  }
  followingPlayer_ = true;
  setGeometry(control.Left(), control.Top(), control.Width(), control.Height());
  followingPlayer_ = false;
  updateGeometry();
}

}  // namespace kelvane
