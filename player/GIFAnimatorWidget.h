// The Qt face of TGIFAnimator: a widget that a window places, shows what the player paints and
// delivers the player's timer ticks on the Qt event loop.
//
// A window needs only these calls: SetImage (the player takes its own copy, sharing the
// frames' data), SetAnimate, SetLoop, and QWidget's setVisible/show/hide. With AutoSize (the
// default) the widget takes the GIF's screen size and keeps its position.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>
#include <mutex>

#include "player/GIFAnimator.h"

namespace kelvane {

class GIFAnimatorWidget : public QWidget, private ControlHost {
 public:
  // clock: the player's timer clock (the steady clock when none is given; tests pass their own).
  explicit GIFAnimatorWidget(QWidget* parent = nullptr, TimerClock* clock = nullptr);
  ~GIFAnimatorWidget() override;

  // The player, for everything beyond the calls below (Center, Stretch, Transparent,
  // FrameIndex, the events).
  TGIFAnimator& Animator() { return *animator_; }

  // Shows a copy of image (frames and data shared with it through reference counts).
  void SetImage(const TGIFImage& image) { animator_->SetImage(image); }
  TGIFImage& Image() { return animator_->Image(); }
  bool Animate() const { return animator_->Animate(); }
  void SetAnimate(bool value) { animator_->SetAnimate(value); }
  bool Loop() const { return animator_->Loop(); }
  void SetLoop(bool value) { animator_->SetLoop(value); }
  bool AutoSize() const { return animator_->AutoSize(); }
  void SetAutoSize(bool value) { animator_->SetAutoSize(value); }
  // Visible is QWidget's own (setVisible, show, hide, isVisible); the player follows it.
  void setVisible(bool visible) override;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  class QtDispatcher;
  // ControlHost
  bool HandleAllocated() const override;
  ColorValue Color() const override;
  const TBitmap* ParentSurface() const override { return nullptr; }
  void Invalidate(TImageControl& control) override;
  void Repaint(TImageControl& control) override;
  void PaintOnSurface(TImageControl& control, const TBitmap& picture) override;
  void BoundsChanged(TImageControl& control) override;

  std::unique_ptr<QtDispatcher> dispatcher_;
  std::unique_ptr<TGIFAnimator> animator_;
  bool followingPlayer_ = false;
};

}  // namespace kelvane
