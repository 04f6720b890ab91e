#include "player/GIFAnimator.h"

#include <algorithm>
#include <utility>

#include "platform/Exceptions.h"

namespace kelvane {

namespace {

// The control's lock for a scope.
class ControlLock {
 public:
  explicit ControlLock(TImageControl& control) : control_(control) { control_.Lock(); }
  ~ControlLock() { control_.Unlock(); }
  ControlLock(const ControlLock&) = delete;
  ControlLock& operator=(const ControlLock&) = delete;

 private:
  TImageControl& control_;
};

}  // namespace

TGIFAnimator::TGIFAnimator(UiDispatcher& dispatcher, TimerClock* clock)
    : TImageControl(dispatcher), alive_(std::make_shared<TGIFAnimator*>(this)) {
  timer_ = std::make_unique<TThreadedTimer>(dispatcher, clock);
  timer_->SetInterval(1000);
  // Set once: the timer's thread reads it, and the timer's enabled state says whether ticks
  // come at all.
  timer_->OnTimer = [this](TPersistent& sender) { TimerExpired(sender); };
  image_ = std::make_unique<TGIFImage>();
  image_->OnChange = [this](TPersistent& sender) { ImageChanged(sender); };
}

TGIFAnimator::~TGIFAnimator() {
  SetDestroying();
  {
    // A tick on the timer's thread reads the events under the lock.
    ControlLock lock(*this);
    alive_.reset();
    OnChange = nullptr;
    OnFrameChanged = nullptr;
    OnStart = nullptr;
    OnStop = nullptr;
  }
  SetAnimate(false);
  // The timer's thread ends first: a tick that runs on it right now finishes before the image
  // and the cache go away. The timer object itself stays until then, since that tick uses it.
  timer_->Shutdown();
  composer_.Clear();
  image_->OnChange = nullptr;
  image_.reset();
}

// ---- properties ---------------------------------------------------------------------------

void TGIFAnimator::SetImage(const TGIFImage& value) {
  // The copy fires the image's change notification, which runs ImageChanged.
  ControlLock lock(*this);
  image_->Assign(value);
}

void TGIFAnimator::SetAnimate(bool value) {
  if (value == animate_.load())
    return;
  if (value) {
    ++playCycle_;
    timer_->SetEnabled(true);
    animate_.store(timer_->Enabled());
    Start();
  } else {
    timer_->SetEnabled(false);
    animate_.store(false);
    Stop();
    PictureChanged();
  }
}

void TGIFAnimator::SetAutoSize(bool value) {
  if (value == autoSize_.load())
    return;
  autoSize_.store(value);
  PictureChanged();
}

void TGIFAnimator::SetAsyncDrawing(bool value) {
  if (value == asyncDrawing_.load())
    return;
  ControlLock lock(*this);
  if (value) {
    // What the timer's thread will draw into: the control's surface and the composed screen.
    Canvas().Bitmap().SetDrawnOnAnotherThread();
    composer_.Picture().SetDrawnOnAnotherThread();
  }
  timer_->SetSyncEvent(!value);
  asyncDrawing_.store(value);
}

void TGIFAnimator::SetCenter(bool value) {
  if (value == center_.load())
    return;
  {
    ControlLock lock(*this);
    center_.store(value);
  }
  RepaintIfAnimating();
}

void TGIFAnimator::SetStretch(bool value) {
  if (value == stretch_.load())
    return;
  {
    ControlLock lock(*this);
    stretch_.store(value);
  }
  RepaintIfAnimating();
}

void TGIFAnimator::SetTransparent(bool value) {
  if (value == transparent_.load())
    return;
  {
    ControlLock lock(*this);
    transparent_.store(value);
  }
  RepaintIfAnimating();
}

void TGIFAnimator::RepaintIfAnimating() {
  PictureChanged();
  if (Animate())
    DoPaintControl();
}

void TGIFAnimator::SetFrameIndex(int value) {
  {
    ControlLock lock(*this);
    if (value == frameIndex_.load() || value < 0 || value >= image_->Count())
      return;
    frameIndex_.store(value);
    timer_->SetInterval(GetDelayTime(value));
  }
  FrameChanged();
  PictureChanged();
}

// ---- timing -------------------------------------------------------------------------------

int TGIFAnimator::GetDelayTime(int index) {
  if (index < 0 || index >= image_->Count() || image_->Count() < 2)
    return 0;
  return std::clamp(static_cast<int>(image_->GetFrame(index).AnimateInterval()), kMinDelay,
                    kMaxDelay);
}

void TGIFAnimator::ImageChanged(TPersistent&) {
  {
    ControlLock lock(*this);
    DropCache();
    frameIndex_.store(image_->FrameIndex());
    if (frameIndex_.load() >= 0 && image_->Count() > 0)
      timer_->SetInterval(GetDelayTime(frameIndex_.load()));
  }
  PictureChanged();
  Change();
}

void TGIFAnimator::TimerExpired(TPersistent&) {
  const ControlHost* host = Parent();
  if (PaintingCopy() || !Visible() || !host || !host->HandleAllocated())
    return;
  ControlLock lock(*this);
  // Counted under the lock: on the timer's thread the image may be changing otherwise.
  const int count = image_->Count();
  if (count < 2)
    return;
  const bool async = AsyncDrawing();
  int index = frameIndex_.load() + 1;
  if (index >= count || index < 0)
    index = 0;
  frameIndex_.store(index);
  {
    try {
      const CanvasLock lock(Canvas());
      if (async && OnFrameChanged)
        timer_->Synchronize([alive = std::weak_ptr<TGIFAnimator*>(alive_)] {
          if (auto self = alive.lock())
            (*self)->FrameChanged();
        });
      else
        FrameChanged();
      DoPaintControl();
    } catch (...) {
      timer_->SetInterval(GetDelayTime(frameIndex_.load()));
      throw;
    }
    if (frameIndex_.load() >= 0 && frameIndex_.load() < count)
      timer_->SetInterval(GetDelayTime(frameIndex_.load()));
  }
  if (!Loop() && frameIndex_.load() == 0) {
    if (async) {
      // No further tick may show frame 1 before the UI thread gets to the stop; and a stop
      // that arrives after the player was started again belongs to the old cycle.
      timer_->SetEnabled(false);
      timer_->Synchronize(
          [alive = std::weak_ptr<TGIFAnimator*>(alive_), cycle = playCycle_.load()] {
            if (auto self = alive.lock(); self && (*self)->playCycle_.load() == cycle)
              (*self)->TimerDeactivate();
          });
    } else {
      TimerDeactivate();
    }
  }
}

void TGIFAnimator::TimerDeactivate() {
  SetAnimate(false);
}

// ---- painting -----------------------------------------------------------------------------

std::vector<RGBQuad> TGIFAnimator::GetPalette() {
  if (image_->Empty())
    return {};
  return image_->GetPalette();
}

void TGIFAnimator::Paint() {
  PaintImage();
  if (image_->Transparent() || image_->Empty())
    PaintDesignRect();
}

void TGIFAnimator::AdjustSize() {
  if (Loading() || !AutoSize() || image_->Empty())
    return;
  const int width = image_->ScreenWidth();
  const int height = image_->ScreenHeight();
  if (width == Width() && height == Height())
    return;
  // A screen too large to compose is refused when it is painted; the control's own surface
  // is not made that large first.
  if (std::int64_t{width} * height > kMaxFramePixels)
    return;
  SetBounds(Left(), Top(), width, height);
  if (ControlHost* host = Parent())
    host->BoundsChanged(*this);
}

void TGIFAnimator::WMSize() {
  TImageControl::WMSize();
}

void TGIFAnimator::DoPaintImage() {
  BitmapCanvas& canvas = Canvas();
  if (image_->Transparent() || image_->Empty())
    CopyParentImage(*this, canvas);
  if (image_->Empty() || image_->ScreenWidth() < 1 || image_->ScreenHeight() < 1)
    return;
  ColorValue transparentColor = clNone;
  TBitmap& bitmap = GetFrameBitmap(frameIndex_.load(), transparentColor);
  CanvasLock bitmapLock(bitmap.Canvas());
  Rect dest;
  if (Stretch()) {
    dest = ClientRect();
  } else if (Center()) {
    // Integer division rounds toward zero: a frame larger than the control is cut evenly.
    const int x = (Width() - bitmap.Width()) / 2;
    const int y = (Height() - bitmap.Height()) / 2;
    dest = Rect(x, y, x + bitmap.Width(), y + bitmap.Height());
  } else {
    dest = Rect(0, 0, bitmap.Width(), bitmap.Height());
  }
  const Rect whole = Rect(0, 0, bitmap.Width(), bitmap.Height());
  // What no frame drew lets what is behind the control show; the brush is there otherwise.
  if (Transparent() && composer_.AnyUndrawn())
    StretchBitmapRectMasked(canvas, dest.Left, dest.Top, dest.Width(), dest.Height(), whole, bitmap,
                            composer_.Undrawn());
  else
    StretchBlt(canvas.Bitmap(), dest, bitmap, whole);
}

// ---- composition --------------------------------------------------------------------------

void TGIFAnimator::DropCache() {
  cacheIndex_ = -1;
  composer_.Clear();
  cacheColor_ = clNone;
}

TBitmap& TGIFAnimator::GetFrameBitmap(int index, ColorValue& transparentColor) {
  TGIFImage& image = *image_;
  const int count = image.Count();
  if (count == 0) {
    // Nothing to compose: an empty screen.
    DropCache();
    return composer_.Picture();
  }
  // A negative index shows the first frame, as the tick's advance from "no frame" does.
  index = std::clamp(index, 0, count - 1);

  if (cacheIndex_ >= 0 && cacheIndex_ == index) {
    // The same frame again (a repaint): the picture is there already.
    transparentColor = cacheColor_;
    return composer_.Picture();
  }
  try {
    if (cacheIndex_ >= 0 && cacheIndex_ == index - 1) {
      // The next frame: drawn over the one before, which the composer has undone already
      // where its disposal asks for it.
      cacheIndex_ = -1;
      composer_.Add(image.GetFrame(index));
    } else {
      cacheIndex_ = -1;
      cacheColor_ = clNone;
      ComposeFromStart(index);
    }
  } catch (...) {
    // A half-drawn picture is no base for the next frame.
    DropCache();
    throw;
  }
  cacheIndex_ = index;
  transparentColor = cacheColor_;
  return composer_.Picture();
}

void TGIFAnimator::ComposeFromStart(int index) {
  TGIFImage& image = *image_;
  const int count = image.Count();
  // The brush: the colour that stands for "nothing drawn here yet". Where it shows is kept as
  // the composer's mask, never by this colour: a frame may draw it, opaquely.
  const int current = image.FrameIndex();
  const ColorValue currentTransparent =
      current >= 0 && current < count ? image.GetFrame(current).TransparentColor() : clNone;
  ColorValue brush;
  if (currentTransparent != clNone) {
    cacheColor_ = composer_.Picture().Canvas().NearestColor(ColorToRGB(currentTransparent));
    brush = PaletteColor(cacheColor_);
  } else if (image.BackgroundColor() != clNone && image.Transparent()) {
    brush = PaletteColor(image.BackgroundColor());
  } else {
    brush = PaletteColor(clWindow);
  }
  // The surface is true colour, so the image's palette needs no selecting: every colour
  // shows as it is.
  composer_.Reset(image.ScreenWidth(), image.ScreenHeight(), brush);

  // The start frame: the latest frame that hides everything before it.
  const int screenWidth = image.ScreenWidth();
  const int screenHeight = image.ScreenHeight();
  int start = 0;
  for (int i = index; i >= 1; --i) {
    TGIFFrame& frame = image.GetFrame(i);
    // Covering the screen takes its size and its place: a frame of the screen's size
    // pushed aside leaves part of what is behind it showing.
    if (frame.GetWidth() != screenWidth || frame.GetHeight() != screenHeight ||
        frame.TopLeft() != Point{})
      continue;
    const TDisposalMethod disposal = frame.DisposalMethod();
    // A frame that restores the previous picture hides nothing of it once it has gone.
    if (i < index && disposal == dmRestorePrevious)
      continue;
    if (frame.TransparentColor() == clNone || (disposal == dmRestoreBackground && i < index)) {
      start = i;
      break;
    }
  }
  for (int j = start; j <= index; ++j)
    composer_.Add(image.GetFrame(j));
}

// ---- events -------------------------------------------------------------------------------

void TGIFAnimator::Change() {
  if (OnChange)
    OnChange(*this);
}

void TGIFAnimator::FrameChanged() {
  if (OnFrameChanged)
    OnFrameChanged(*this);
}

void TGIFAnimator::Start() {
  if (OnStart)
    OnStart(*this);
}

void TGIFAnimator::Stop() {
  if (OnStop)
    OnStop(*this);
}

}  // namespace kelvane
