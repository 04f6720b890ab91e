#include "app/gui/PreviewForm.h"

#include "gif/GIFImage.h"

namespace kelvane {

TForm4::TForm4(QWidget* parent)
    : TCaptionForm(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      GIFAnimator1(new TGIFAnimatorWidget(Client())) {
  SetCaption(QStringLiteral("Preview"));
  SetClientWidth(237);
  SetClientHeight(145);
  move(486, 363);
  GIFAnimator1->move(0, 0);
  GIFAnimator1->setVisible(false);
  GIFAnimator1->SetAnimate(true);
  GIFAnimator1->SetLoop(true);
  GIFAnimator1->Animator().OnFrameChanged = [this](TPersistent&) { DropDecodedFrames(); };
}

// The player draws a frame that holds only its compressed data straight from it; a frame
// that holds a decoded picture as well (the first one, which reading decodes, or one decoded
// by someone else) lets the picture go once another frame is on screen (the player keeps what
// it has composed), so a long film's preview never holds every picture at once.
void TForm4::DropDecodedFrames() {
  TGIFImage& image = GIFAnimator1->Image();
  const int shown = GIFAnimator1->Animator().FrameIndex();
  for (int i = 0; i < image.Count(); ++i) {
    TGIFFrame& frame = image.GetFrame(i);
    if (i != shown && frame.BitmapObject() != nullptr)
      frame.ReleaseBitmap();
  }
}

void TForm4::ShowImage(const TGIFImage& image, int gifWidth, int gifHeight) {
  show();
  SetClientWidth(gifWidth);
  SetClientHeight(gifHeight);
  SetCaption(QStringLiteral("Preview"));
  GIFAnimator1->setVisible(true);
  SetFocus();
  GIFAnimator1->SetImage(image);
}

void TForm4::ShowAgain() {
  show();
  GIFAnimator1->setVisible(true);
  SetFocus();
}

void TForm4::HidePreview() {
  hide();
  GIFAnimator1->setVisible(false);
}

}  // namespace kelvane
