#include "app/gui/VideoForm.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/road/ConversionRoad.h"
#include "options/PagesDlg.h"

namespace kelvane {

// The client area: paints the canvas and hands the mouse to the window's handlers.
class TForm3::VideoSurface : public QWidget {
 public:
  explicit VideoSurface(TForm3& form) : form_(form) {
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
    : CaptionForm(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      road_(road),
      surface_(new VideoSurface(*this)) {
  SetClient(surface_);
  SetClientWidth(235);
  SetClientHeight(147);
  move(195, 153);
}

bool TForm3::Busy() const {
  return road_.Running() ||
         (road_.Player().IsOpen() && road_.Player().Mode() == PlayerMode::Playing);
}

Placement PlaceBeside(QSize client, QSize extra, QRect avoid, QRect area) {
  constexpr int kGap = 8;
  struct Side {
    QRect room;
    bool horizontal;  // beside (right or left) rather than below or above
    bool after;       // right or below
  };
  const Side sides[] = {
      {QRect(QPoint(avoid.right() + 1 + kGap, area.top()), area.bottomRight()), true, true},
      {QRect(QPoint(area.left(), avoid.bottom() + 1 + kGap), area.bottomRight()), false, true},
      {QRect(area.topLeft(), QPoint(avoid.left() - 1 - kGap, area.bottom())), true, false},
      {QRect(area.topLeft(), QPoint(area.right(), avoid.top() - 1 - kGap)), false, false},
  };
  auto scaleIn = [&](const QRect& room) {
    if (client.width() <= 0 || client.height() <= 0)
      return 1.0;
    const double sx = double(room.width() - extra.width()) / client.width();
    const double sy = double(room.height() - extra.height()) / client.height();
    return std::min({1.0, sx, sy});
  };
  const Side* best = nullptr;
  double bestScale = 0;
  for (const Side& side : sides) {
    const double scale = scaleIn(side.room);
    if (scale > bestScale + 1e-9) {
      best = &side;
      bestScale = scale;
    }
    if (scale >= 1.0)
      break;
  }
  if (best == nullptr) {
    // The other window fills the screen: the whole screen, then, since there is no side.
    const double scale = std::max(0.01, scaleIn(area));
    return {area.topLeft(), scale};
  }
  const QSize outer(int(std::floor(client.width() * bestScale)) + extra.width(),
                    int(std::floor(client.height() * bestScale)) + extra.height());
  const QRect& room = best->room;
  auto along = [](int want, int low, int high) { return std::max(low, std::min(want, high)); };
  QPoint at;
  if (best->horizontal) {
    at.setX(best->after ? room.left() : room.right() + 1 - outer.width());
    at.setY(along(avoid.top(), room.top(), room.bottom() + 1 - outer.height()));
  } else {
    at.setX(along(avoid.left(), room.left(), room.right() + 1 - outer.width()));
    at.setY(best->after ? room.top() : room.bottom() + 1 - outer.height());
  }
  return {at, bestScale};
}

double TForm3::DisplayScale() const {
  if (filmWidth_ <= 0 || ClientWidth() <= 0)
    return 1;
  return double(ClientWidth()) / filmWidth_;
}

void TForm3::Place() {
  const QScreen* where = Beside != nullptr && Beside->screen() != nullptr
                             ? Beside->screen()
                             : QGuiApplication::primaryScreen();
  if (where == nullptr || filmWidth_ <= 0 || filmHeight_ <= 0)
    return;
  const QRect area = where->availableGeometry();
  // What the window manager adds round a window is known only once a window is up; the main
  // window's frame tells what this one's will be.
  QMargins frame;
  QRect avoid(area.topLeft(), QSize(0, 0));
  if (Beside != nullptr && Beside->isVisible()) {
    const QRect outer = Beside->frameGeometry();
    const QRect inner = Beside->geometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                     outer.right() - inner.right(), outer.bottom() - inner.bottom());
    avoid = outer;
  }
  const QSize extra(frame.left() + frame.right(),
                    frame.top() + frame.bottom() + GradientCaption1->height());
  const Placement place = PlaceBeside({filmWidth_, filmHeight_}, extra, avoid, area);
  SetClientWidth(std::max(1, int(std::floor(filmWidth_ * place.Scale))));
  SetClientHeight(std::max(1, int(std::floor(filmHeight_ * place.Scale))));
  move(place.TopLeft);
}

void TForm3::ShowFilm(const QString& filmName, int width, int height) {
  SetCaption(filmName);
  filmWidth_ = width;
  filmHeight_ = height;
  Place();
  show();
  canvasDirty_ = true;
  surface_->update();
}

void TForm3::ShowAgain() {
  if (!isHidden())
    return;
  Place();
  show();
  canvasDirty_ = true;
  surface_->update();
}

void TForm3::hideEvent(QHideEvent* event) {
  // A pick armed on a window nobody sees would catch the first click after it comes back.
  if (!event->spontaneous())
    DisarmPicking();
  CaptionForm::hideEvent(event);
}

void TForm3::showEvent(QShowEvent* event) {
  // The window system tells the window, not the widget, when a covered part comes to light.
  if (!watchingWindow_ && windowHandle() != nullptr) {
    windowHandle()->installEventFilter(this);
    watchingWindow_ = true;
  }
  exposed_ = true;
  CaptionForm::showEvent(event);
}

bool TForm3::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && windowHandle() != nullptr && windowHandle()->isExposed()) {
    exposed_ = true;
  }
  return CaptionForm::eventFilter(watched, event);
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
  // The rectangle is picked on the picture that was shown when picking began; a repaint in
  // between (the options dialog uncovering the window) must not change it under the mouse.
  if (road_.Settings().PickMode || Dragging)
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
  scaled_ = QImage();
  if (canvas_.width() != w || canvas_.height() != h)
    canvas_ = QImage(w, h, QImage::Format_RGB32);
  if (surface.BitsPerPixel() == 32) {
    for (int y = 0; y < h; ++y)
      std::memcpy(canvas_.scanLine(y), surface.ScanLine(y).data(), std::size_t(w) * 4);
  } else {
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(canvas_.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const ColorValue c = surface.Pixel(x, y);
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
  if (canvas.isNull())
    return;
  const QSize client = surface_->size();
  if (canvas.size() == client) {
    painter.drawImage(0, 0, canvas);
    return;
  }
  // Scaled down to fit the screen: smooth, with the outline drawn at the window's own scale
  // so that its dots stay one pixel apart.
  if (scaled_.size() != client) {
    QImage plain = canvas;
    if (outline_) {
      // The outline is drawn with an inverting pen: drawing it again takes it off.
      QPainter undo(&plain);
      undo.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
      QPen pen(Qt::black, 0, Qt::CustomDashLine);
      pen.setDashPattern({1, 1});
      undo.setPen(pen);
      undo.setBrush(Qt::NoBrush);
      undo.drawRect(*outline_);
    }
    scaled_ = plain.scaled(client, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  painter.drawImage(0, 0, scaled_);
  if (outline_) {
    const double sx = double(client.width()) / canvas.width();
    const double sy = double(client.height()) / canvas.height();
    const QRect r = *outline_;
    const QRect shown(QPoint(int(r.left() * sx), int(r.top() * sy)),
                      QPoint(int((r.right() + 1) * sx) - 1, int((r.bottom() + 1) * sy) - 1));
    painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    QPen pen(Qt::black, 0, Qt::CustomDashLine);
    pen.setDashPattern({1, 1});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(shown);
  }
}

QPoint TForm3::ToFilm(int x, int y) const {
  // Client pixel x covers film pixels from x * film / client on; the right and bottom edges
  // of the client area are the film's.
  const int cw = std::max(1, ClientWidth());
  const int ch = std::max(1, ClientHeight());
  if (filmWidth_ <= 0 || filmHeight_ <= 0 || (cw == filmWidth_ && ch == filmHeight_))
    return {x, y};
  auto map = [](int v, int film, int client) { return int(std::floor(double(v) * film / client)); };
  return {map(x, filmWidth_, cw), map(y, filmHeight_, ch)};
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
  // Nothing to pick on without a film; a window hidden or closed comes back first.
  if (!road_.Player().IsOpen()) {
    DisarmPicking();
    return;
  }
  ShowAgain();
  surface_->setCursor(Qt::CrossCursor);
  SetFocus();
}

void TForm3::DisarmPicking() {
  road_.Settings().PickMode = false;
  surface_->unsetCursor();
  if (Dragging) {
    Dragging = false;
    SetOutline(std::nullopt);
  }
}

void TForm3::FormMouseDown(int X, int Y) {
  ConversionSettings& s = road_.Settings();
  // A finished drag opens the options dialog, which must not change what a run reads.
  if (!s.PickMode || road_.Running())
    return;
  const QPoint at = ToFilm(X, Y);
  s.PickRect.Left = at.x();
  s.PickRect.Top = at.y();
  s.PickRect.Right = kNoOutline;
  Dragging = true;
}

void TForm3::FormMouseMove(int X, int Y) {
  if (!Dragging)
    return;
  // The outline follows the mouse: the one drawn before goes, the new one shows.
  const QPoint at = ToFilm(X, Y);
  Rect& r = road_.Settings().PickRect;
  r.Right = at.x();
  r.Bottom = at.y();
  SetOutline(OutlineOf(r.Left, r.Top, r.Right, r.Bottom));
}

void TForm3::FormMouseUp(int X, int Y) {
  ConversionSettings& s = road_.Settings();
  if (!s.PickMode || road_.Running())
    return;
  Dragging = false;
  s.PickMode = false;
  surface_->unsetCursor();
  const QPoint at = ToFilm(X, Y);
  Rect& r = s.PickRect;
  r.Right = at.x();
  r.Bottom = at.y();
  // A drag up or to the left gives the same rectangle as the drag the other way; the dialog
  // and the run need its edges in order.
  if (r.Right < r.Left)
    std::swap(r.Left, r.Right);
  if (r.Bottom < r.Top)
    std::swap(r.Top, r.Bottom);
  ShowOptions();
}

}  // namespace kelvane
