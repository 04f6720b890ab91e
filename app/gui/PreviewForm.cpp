#include "app/gui/PreviewForm.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/gui/MainForm.h"
#include "app/gui/VideoForm.h"
#include "gif/GIFImage.h"

namespace kelvane {

TForm4::TForm4(QWidget* parent)
    : CaptionForm(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      GIFAnimator1(new GIFAnimatorWidget(Client())) {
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

// Clear of the other windows where the screen has room: beside the block they make.
void TForm4::Place() {
  QRect avoid;
  QMargins frame;
  const QScreen* where = QGuiApplication::primaryScreen();
  for (QWidget* w : Beside) {
    if (w == nullptr || !w->isVisible())
      continue;
    avoid = avoid.united(w->frameGeometry());
    const QRect inner = w->geometry();
    const QRect outer = w->frameGeometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                     outer.right() - inner.right(), outer.bottom() - inner.bottom());
    if (w->screen() != nullptr)
      where = w->screen();
  }
  if (avoid.isNull() || where == nullptr)
    return;
  const QSize extra(frame.left() + frame.right(),
                    frame.top() + frame.bottom() + GradientCaption1->height());
  // The preview shows the GIF at its own size; only the place is taken from here.
  move(PlaceBeside({ClientWidth(), ClientHeight()}, extra, avoid, where->availableGeometry())
           .TopLeft);
}

void TForm4::ShowImage(const TGIFImage& image, int gifWidth, int gifHeight) {
  SetClientWidth(gifWidth);
  SetClientHeight(gifHeight);
  if (isHidden())
    Place();
  show();
  // The size of the new image comes with SetGifSize.
  name_ = QStringLiteral("Preview");
  bytes_ = 0;
  ShowTitle();
  GIFAnimator1->setVisible(true);
  SetFocus();
  GIFAnimator1->SetImage(image);
}

void TForm4::ShowAgain() {
  if (isHidden())
    Place();
  show();
  GIFAnimator1->setVisible(true);
  SetFocus();
}

void TForm4::SetTitle(const QString& name) {
  name_ = name;
  ShowTitle();
}

void TForm4::SetGifSize(std::uint64_t bytes) {
  bytes_ = bytes;
  ShowTitle();
}

void TForm4::ShowTitle() {
  SetCaption(bytes_ > 0 ? name_ + QStringLiteral(" - ") + GifBytesText(bytes_) : name_);
}

void TForm4::HidePreview() {
  hide();
  GIFAnimator1->setVisible(false);
}

}  // namespace kelvane
