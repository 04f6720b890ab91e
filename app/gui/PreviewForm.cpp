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

void TForm4::HidePreview() {
  hide();
  GIFAnimator1->setVisible(false);
}

}  // namespace kelvane
