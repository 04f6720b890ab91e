// The GIF animation player: plays a TGIFImage frame by frame with the frames' delays,
// composing every frame over the ones before it by their disposal methods and transparent
// colours, and draws the result plain, centred or stretched.
//
// Qt-free: it paints on its off-screen surface (TImageControl) and shows through its host.
// GIFAnimatorWidget (GIFAnimatorWidget.h) is the Qt widget that places one in a window.
//
// Threads. By default (AsyncDrawing false) the timer's thread only waits and every tick runs
// on the UI thread. With AsyncDrawing the advance, the composition and the painting run on
// the timer's thread under the control's lock and canvas lock; OnFrameChanged and the stop at
// the end of a non-looping cycle are queued to the UI thread, never waited for, so neither
// thread ever waits for the other while holding a lock the other takes. Lock order: the
// control's lock, the control's canvas lock, the frame bitmap's canvas lock.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "player/Dispatcher.h"
#include "player/FrameComposer.h"
#include "player/ImageControl.h"
#include "player/ThreadedTimer.h"

namespace kelvane {

class TGIFAnimator : public TImageControl {
 public:
  // Frame delays are clamped to this range (ms).
  static constexpr int kMinDelay = 50;
  static constexpr int kMaxDelay = 10000;

  // Ticks reach the UI thread through dispatcher (which must outlive the player); clock is
  // the timer's (the steady clock when none is given).
  explicit TGIFAnimator(UiDispatcher& dispatcher, TimerClock* clock = nullptr);
  ~TGIFAnimator() override;
  std::string ClassName() const override { return "TGIFAnimator"; }

  // ---- properties --------------------------------------------------------------------
  // The player's own image. SetImage copies the given one (frames and data are shared with
  // it through reference counts, so the copy is cheap); later changes of the given image do
  // not reach the player. The current frame becomes the image's FrameIndex.
  TGIFImage& Image() { return *image_; }
  void SetImage(const TGIFImage& value);

  // Playing: frames advance with their delays. Setting true on a player that plays changes
  // nothing; setting true fires OnStart, false fires OnStop. The current frame stays on
  // screen for one interval before the first tick.
  bool Animate() const { return animate_.load(); }
  void SetAnimate(bool value);
  // true: after the last frame comes frame 0 again, for as long as Animate is true. false:
  // the tick that wraps to frame 0 shows it and stops the player (Animate false, OnStop).
  // A plain value: a change takes effect at the next wrap.
  bool Loop() const { return loop_.load(); }
  void SetLoop(bool value) { loop_.store(value); }
  // true (the default): the control takes the image's screen size, keeping its left and top.
  bool AutoSize() const { return autoSize_.load(); }
  void SetAutoSize(bool value);
  bool AsyncDrawing() const { return asyncDrawing_.load(); }
  void SetAsyncDrawing(bool value);
  // Centre the frame in the control; Stretch (which wins over Center) fills the control.
  bool Center() const { return center_.load(); }
  void SetCenter(bool value);
  bool Stretch() const { return stretch_.load(); }
  void SetStretch(bool value);
  // Leave the transparent colour's pixels unpainted, so the parent shows through.
  bool Transparent() const { return transparent_.load(); }
  void SetTransparent(bool value);
  // The frame shown. Values outside the frames, and the current value, are ignored.
  int FrameIndex() const { return frameIndex_.load(); }
  void SetFrameIndex(int value);

  // ---- events (sender: the player) ---------------------------------------------------
  NotifyEvent OnChange;        // the image changed
  NotifyEvent OnFrameChanged;  // another frame is shown
  NotifyEvent OnStart;         // Animate became true
  NotifyEvent OnStop;          // Animate became false

  // ---- operations --------------------------------------------------------------------
  // The delay of frame index in ms, clamped to kMinDelay..kMaxDelay; 0 when index is not a
  // frame or the image has fewer than 2 frames.
  int GetDelayTime(int index);
  // The whole logical screen as it shows at frame index (clamped to the last frame), composed
  // over the frames before it. transparentColor comes back as the brush colour that stands for
  // "no picture" when it is the current frame's transparent colour (clNone otherwise); which
  // pixels show no picture is Composition().Undrawn(), since frames may draw that colour too.
  // The bitmap is the player's cache: valid until the next composition or image change, to be
  // read under the player's lock (or on the UI thread while nothing ticks on another thread).
  TBitmap& GetFrameBitmap(int index, ColorValue& transparentColor);
  // The composition GetFrameBitmap made last, with its mask of the pixels no frame drew.
  const FrameComposer& Composition() const { return composer_; }
  std::vector<RGBQuad> GetPalette() override;

  // The image's change notification.
  void ImageChanged(TPersistent& sender);
  // The timer's tick and the stop at the end of a non-looping cycle.
  void TimerExpired(TPersistent& sender);
  void TimerDeactivate();

  void Paint() override;
  void AdjustSize() override;

  TThreadedTimer& Timer() { return *timer_; }

 protected:
  void DoPaintImage() override;
  void WMSize() override;
  virtual void Change();
  virtual void FrameChanged();
  virtual void Start();
  virtual void Stop();

 private:
  void DropCache();
  // Composes frame index in full: from the latest frame that hides everything before it.
  void ComposeFromStart(int index);
  void RepaintIfAnimating();

  std::unique_ptr<TThreadedTimer> timer_;
  std::unique_ptr<TGIFImage> image_;
  std::atomic<int> frameIndex_ = 0;
  std::atomic<bool> animate_ = false;
  std::atomic<bool> loop_ = true;
  std::atomic<bool> autoSize_ = true;
  std::atomic<bool> asyncDrawing_ = false;
  std::atomic<bool> center_ = false;
  std::atomic<bool> stretch_ = false;
  std::atomic<bool> transparent_ = true;
  // The composition cache: the screen as the composer left it, the frame it shows (-1 for
  // none) and the transparent colour it was composed with.
  FrameComposer composer_;
  int cacheIndex_ = -1;
  ColorValue cacheColor_ = clNone;
  // Counts the starts, so that an end-of-cycle stop queued by an earlier cycle is void.
  std::atomic<unsigned> playCycle_ = 0;
  // Lets events queued to the UI thread find out that the player is gone.
  std::shared_ptr<TGIFAnimator*> alive_;
};

}  // namespace kelvane
