// The animation player as the preview window places it. The player's widget is built with
// the GUI; until it is, a still stand-in with the same calls keeps the windows building.
#pragma once

#if KELVANE_HAVE_PLAYER_WIDGET
#include "player/GIFAnimatorWidget.h"

namespace kelvane {
using TPreviewAnimator = TGIFAnimatorWidget;
}  // namespace kelvane

#else
#include <QWidget>
#include <memory>

#include "gif/GIFImage.h"

namespace kelvane {

class TPreviewAnimator : public QWidget {
 public:
  explicit TPreviewAnimator(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetImage(const TGIFImage& image) {
    image_ = std::make_unique<TGIFImage>();
    image_->Assign(image);
    resize(image_->Width(), image_->Height());
  }
  TGIFImage* Image() { return image_.get(); }
  bool Animate() const { return animate_; }
  void SetAnimate(bool value) { animate_ = value; }
  bool Loop() const { return loop_; }
  void SetLoop(bool value) { loop_ = value; }

 private:
  std::unique_ptr<TGIFImage> image_;
  bool animate_ = false;
  bool loop_ = true;
};

}  // namespace kelvane
#endif
