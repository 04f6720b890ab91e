#include "app/cli/CliComposed.h"

#include "player/Dispatcher.h"
#include "player/GIFAnimator.h"

namespace kelvane {

namespace {

// The player's parent: a white window, always there, that nobody repaints.
class TWhiteParent : public TControlHost {
 public:
  bool HandleAllocated() const override { return true; }
  TColor Color() const override { return clWhite; }
  const TBitmap* ParentSurface() const override { return nullptr; }
  void Invalidate(TImageControl&) override {}
  void Repaint(TImageControl&) override {}
  void PaintOnSurface(TImageControl&, const TBitmap&) override {}
  void BoundsChanged(TImageControl&) override {}
};

}  // namespace

void ForEachComposedFrame(const TGIFImage& image,
                          const std::function<void(int index, TBitmap& picture)>& each) {
  // Nothing plays: the player only paints, frame by frame, on this thread.
  TQueueDispatcher queue;
  TWhiteParent parent;
  TGIFAnimator player(queue);
  player.SetParent(&parent);
  // Transparent stays on: where the frames leave the screen transparent the white parent
  // shows. Off, the player would fill it with the first frame's transparent colour instead,
  // often black, and the frames would not stand on white.
  player.SetImage(image);  // AutoSize: the control takes the screen's size
  for (int k = 0; k < player.Image().Count(); ++k) {
    player.SetFrameIndex(k);
    player.Paint();
    TBitmap picture(player.Surface());
    each(k, picture);
  }
}

}  // namespace kelvane
