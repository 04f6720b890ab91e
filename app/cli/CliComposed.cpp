#include "app/cli/CliComposed.h"

#include <cstdio>
#include <filesystem>

#include "platform/Exceptions.h"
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

void ExtractComposedFrames(const TGIFImage& image, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    throw EFCreateError("Cannot create the directory " + dir + ": " + ec.message());
  // Nothing plays: the player only paints, frame by frame, on this thread.
  TQueueDispatcher queue;
  TWhiteParent parent;
  TGIFAnimator player(queue);
  player.SetParent(&parent);
  player.SetTransparent(false);
  player.SetImage(image);  // AutoSize: the control takes the screen's size
  for (int k = 0; k < player.Image().Count(); ++k) {
    player.SetFrameIndex(k);
    player.Paint();
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03d.bmp", k);
    TBitmap picture(player.Surface());
    picture.SaveToFile((fs::path(dir) / name).string());
  }
}

}  // namespace kelvane
