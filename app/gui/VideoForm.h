// The video window: shows the film as the media player draws it, at the film's own size (or
// scaled down to fit the screen), and is the surface on which the capture rectangle is dragged
// after Pick Window.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <optional>

#include "app/gui/GradientCaption.h"

namespace kelvane {

class TConversionRoad;

class TForm3 : public CaptionForm {
 public:
  explicit TForm3(TConversionRoad& road, QWidget* parent = nullptr);

  // A film was opened: titled with its name, its client area sized to the picture (scaled
  // down where the screen beside the main window has no room for it), placed and shown.
  void ShowFilm(const QString& filmName, int width, int height);
  // Shows the window again after it was hidden or closed, placed as ShowFilm places it.
  void ShowAgain();

  // The window the video window is placed beside and never over (the main window).
  QWidget* Beside = nullptr;
  // The share of the film's size that the client area shows: 1, or less for a film larger
  // than the room on the screen. Picking maps the mouse back to film pixels.
  double DisplayScale() const;

  // The player drew a new frame into the surface.
  void DisplayChanged();
  // Picking is armed (the options dialog closed through Pick Window): the window takes the
  // focus and shows a cross-hair until the drag ends.
  void ArmPicking();
  // Any other action ends an armed pick, and a drag under way: no later click on the window
  // picks anything until Pick Window is chosen again.
  void DisarmPicking();

  // The client area was exposed (shown, uncovered, resized): show the frame after the film's
  // first, as the player draws it after a rewind and one step. Never during a run, which
  // would then capture from the film's start again, nor while the film plays.
  void FormPaint();
  // Mouse handlers, in client pixels; the mouse button does not matter. PickRect is in film
  // pixels, whatever the window's scale.
  void FormMouseDown(int X, int Y);
  void FormMouseMove(int X, int Y);
  void FormMouseUp(int X, int Y);

  bool Dragging = false;

  // What the window shows: the surface, with the pick outline drawn over it.
  const QImage& Canvas();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class VideoSurface;
  friend class VideoSurface;

  void RebuildCanvas();
  void Place();
  QPoint ToFilm(int x, int y) const;
  void SetOutline(std::optional<QRect> outline);
  void PaintClient(class QPainter& painter);
  bool Busy() const;

  TConversionRoad& road_;
  VideoSurface* surface_;
  QImage canvas_;
  // The picture scaled to the client area, when the film is shown smaller than its size.
  QImage scaled_;
  int filmWidth_ = 0;
  int filmHeight_ = 0;
  bool canvasDirty_ = true;
  // The pick outline on show, drawn over the surface each time the canvas is made, so that a
  // new frame or a repaint in the middle of a drag cannot leave a stale outline behind.
  std::optional<QRect> outline_;
  bool exposed_ = false;
  bool inFormPaint_ = false;
  bool watchingWindow_ = false;
};

// Where a window goes so that it stays clear of another: to the right of `avoid`, else below,
// to the left or above, inside `area` (all in screen pixels, `avoid` with its frame). `client`
// is the picture's size, `extra` what the window adds round it (frame, caption). The scale
// (at most 1) is the largest at which the picture fits there; when no side has room at full
// size, the side that shows it largest is taken.
struct Placement {
  QPoint TopLeft;  // of the window with its frame
  double Scale = 1;
};
Placement PlaceBeside(QSize client, QSize extra, QRect avoid, QRect area);

}  // namespace kelvane
