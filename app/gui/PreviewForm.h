// The preview window: plays the GIF of the last run with the animation player.
#pragma once

#include <cstdint>
#include <vector>

#include "app/gui/GradientCaption.h"
#include "player/GIFAnimatorWidget.h"

namespace kelvane {

class TGIFImage;

class TForm4 : public CaptionForm {
 public:
  explicit TForm4(QWidget* parent = nullptr);

  // After a run: shown at the GIF's size, titled "Preview", playing a copy of image.
  void ShowImage(const TGIFImage& image, int gifWidth, int gifHeight);
  // Retry or Repeat after the window was closed with the window manager's close box: shown
  // again with the image it holds.
  void ShowAgain();
  // The title: the GIF's name ("Preview", or the name it was saved as), then its exact size.
  void SetTitle(const QString& name);
  void SetGifSize(std::uint64_t bytes);
  // Open Film and Clear: hidden, the player invisible.
  void HidePreview();

  GIFAnimatorWidget* GIFAnimator1;
  // The windows the preview is placed beside when it comes up (the main and video windows).
  std::vector<QWidget*> Beside;

 private:
  void DropDecodedFrames();
  void Place();
  void ShowTitle();

  QString name_ = QStringLiteral("Preview");
  std::uint64_t bytes_ = 0;
};

}  // namespace kelvane
