// The video window: shows the film as the media player draws it, at the film's own size, and
// is the surface on which the capture rectangle is dragged after Pick Window.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <optional>

#include "app/gui/GradientCaption.h"

namespace kelvane {

class TConversionRoad;

class TForm3 : public TCaptionForm {
 public:
  explicit TForm3(TConversionRoad& road, QWidget* parent = nullptr);

  // A film was opened: titled with its name, shown, its client area sized to the picture.
  void ShowFilm(const QString& filmName, int width, int height);

  // The player drew a new frame into the surface.
  void DisplayChanged();
  // Picking is armed (the options dialog closed through Pick Window): the window takes the
  // focus and shows a cross-hair until the drag ends.
  void ArmPicking();

  // The client area was exposed (shown, uncovered, resized): show the frame after the film's
  // first, as the player draws it after a rewind and one step. Never during a run, which
  // would then capture from the film's start again, nor while the film plays.
  void FormPaint();
  // Mouse handlers, in client pixels; the mouse button does not matter.
  void FormMouseDown(int X, int Y);
  void FormMouseMove(int X, int Y);
  void FormMouseUp(int X, int Y);

  bool Dragging = false;

  // What the window shows: the surface, with the pick outline drawn over it.
  const QImage& Canvas();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class TVideoSurface;
  friend class TVideoSurface;

  void RebuildCanvas();
  void SetOutline(std::optional<QRect> outline);
  void PaintClient(class QPainter& painter);
  bool Busy() const;

  TConversionRoad& road_;
  TVideoSurface* surface_;
  QImage canvas_;
  bool canvasDirty_ = true;
  // The pick outline on show, drawn over the surface each time the canvas is made, so that a
  // new frame or a repaint in the middle of a drag cannot leave a stale outline behind.
  std::optional<QRect> outline_;
  bool exposed_ = false;
  bool inFormPaint_ = false;
  bool watchingWindow_ = false;
};

}  // namespace kelvane
