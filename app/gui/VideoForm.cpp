#include "app/gui/VideoForm.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "app/road/ConversionRoad.h"
#include "options/PagesDlg.h"

namespace kelvane {

// The client area: paints the canvas and hands the mouse to the window's handlers.
class TForm3::TVideoSurface : public QWidget {
 public:
  explicit TVideoSurface(TForm3& form) : form_(form) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves reach the handler with or without a button down, as the handler expects.
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (form_.exposed_) {
      form_.exposed_ = false;
      form_.FormPaint();
    }
    QPainter p(this);
    form_.PaintClient(p);
  }
  void resizeEvent(QResizeEvent*) override { form_.exposed_ = true; }
  void mousePressEvent(QMouseEvent* e) override {
    const QPoint at = e->position().toPoint();
    form_.FormMouseDown(at.x(), at.y());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const QPoint at = e->position().toPoint();
    form_.FormMouseMove(at.x(), at.y());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const QPoint at = e->position().toPoint();
    form_.FormMouseUp(at.x(), at.y());
  }

 private:
  TForm3& form_;
};

TForm3::TForm3(TConversionRoad& road, QWidget* parent)
    : TCaptionForm(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      road_(road),
      surface_(new TVideoSurface(*this)) {
  SetClient(surface_);
  SetClientWidth(235);
  SetClientHeight(147);
  move(195, 153);
}

bool TForm3::Busy() const {
  return road_.Running() || (road_.Player().IsOpen() && road_.Player().Mode() == mpPlaying);
}

void TForm3::ShowFilm(const QString& filmName, int width, int height) {
  SetCaption(filmName);
  show();
  SetClientHeight(height);
  SetClientWidth(width);
  canvasDirty_ = true;
  surface_->update();
}

void TForm3::showEvent(QShowEvent* event) {
  // The window system tells the window, not the widget, when a covered part comes to light.
  if (!watchingWindow_ && windowHandle() != nullptr) {
    windowHandle()->installEventFilter(this);
    watchingWindow_ = true;
  }
  exposed_ = true;
  TCaptionForm::showEvent(event);
}

bool TForm3::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && windowHandle() != nullptr && windowHandle()->isExposed()) {
    exposed_ = true;
  }
  return TCaptionForm::eventFilter(watched, event);
}

void TForm3::DisplayChanged() {
  canvasDirty_ = true;
  // The last outline of a finished drag stays until the device draws the next frame.
  if (!Dragging)
    outline_.reset();
  if (!inFormPaint_)
    surface_->update();
}

void TForm3::FormPaint() {
  if (!road_.FilmLoaded() || !road_.Player().IsOpen() || Busy())
    return;
  inFormPaint_ = true;
  try {
    TMediaPlayer& player = road_.Player();
    player.SetFrames(1);
    player.Rewind();
    player.Step();
  } catch (...) {
    inFormPaint_ = false;
    throw;
  }
  inFormPaint_ = false;
}

void TForm3::RebuildCanvas() {
  canvasDirty_ = false;
  const TBitmap& surface = road_.Surface();
  const int w = surface.Width();
  const int h = surface.Height();
  if (w <= 0 || h <= 0 || surface.Empty()) {
    canvas_ = QImage();
    return;
  }
  if (canvas_.width() != w || canvas_.height() != h)
    canvas_ = QImage(w, h, QImage::Format_RGB32);
  if (surface.BitsPerPixel() == 32) {
    for (int y = 0; y < h; ++y)
      std::memcpy(canvas_.scanLine(y), surface.ScanLine(y).data(), std::size_t(w) * 4);
  } else {
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(canvas_.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const TColor c = surface.Pixel(x, y);
        row[x] = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
      }
    }
  }
  if (outline_) {
    // Dotted, one pixel on and one off, each pixel turned into its inverse: the outline
    // shows on any picture.
    QPainter p(&canvas_);
    p.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    QPen pen(Qt::black, 0, Qt::CustomDashLine);
    pen.setDashPattern({1, 1});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(*outline_);
  }
}

const QImage& TForm3::Canvas() {
  if (canvasDirty_)
    RebuildCanvas();
  return canvas_;
}

void TForm3::PaintClient(QPainter& painter) {
  const QImage& canvas = Canvas();
  painter.fillRect(surface_->rect(), Qt::black);
  if (!canvas.isNull())
    painter.drawImage(0, 0, canvas);
}

// The outline of a pick rectangle, corners in any order, right and bottom exclusive.
static std::optional<QRect> OutlineOf(int left, int top, int right, int bottom) {
  const int x1 = std::min(left, right);
  const int x2 = std::max(left, right) - 1;
  const int y1 = std::min(top, bottom);
  const int y2 = std::max(top, bottom) - 1;
  if (x2 < x1 || y2 < y1)
    return std::nullopt;
  return QRect(x1, y1, x2 - x1, y2 - y1);
}

void TForm3::SetOutline(std::optional<QRect> outline) {
  outline_ = outline;
  canvasDirty_ = true;
  surface_->update();
}

void TForm3::ArmPicking() {
  surface_->setCursor(Qt::CrossCursor);
  SetFocus();
}

void TForm3::FormMouseDown(int X, int Y) {
  ConversionSettings& s = road_.Settings();
  // A finished drag opens the options dialog, which must not change what a run reads.
  if (!s.PickMode || road_.Running())
    return;
  s.PickRect.Left = X;
  s.PickRect.Top = Y;
  s.PickRect.Right = kNoOutline;
  Dragging = true;
}

void TForm3::FormMouseMove(int X, int Y) {
  if (!Dragging)
    return;
  // The outline follows the mouse: the one drawn before goes, the new one shows.
  TRect& r = road_.Settings().PickRect;
  r.Right = X;
  r.Bottom = Y;
  SetOutline(OutlineOf(r.Left, r.Top, X, Y));
}

void TForm3::FormMouseUp(int X, int Y) {
  ConversionSettings& s = road_.Settings();
  if (!s.PickMode || road_.Running())
    return;
  Dragging = false;
  s.PickMode = false;
  surface_->unsetCursor();
  TRect& r = s.PickRect;
  r.Right = X;
  r.Bottom = Y;
  // A drag up or to the left gives the same rectangle as the drag the other way; the dialog
  // and the run need its edges in order.
  if (r.Right < r.Left)
    std::swap(r.Left, r.Right);
  if (r.Bottom < r.Top)
    std::swap(r.Top, r.Bottom);
  ShowOptions();
}

}  // namespace kelvane
