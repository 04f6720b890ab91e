// Composes the frames of a GIF into the picture of its whole logical screen, one frame after
// the other, by their disposal methods. It keeps no frame: each is drawn when it is added, and
// what its disposal asks for (its area back to the background, or back to what was there
// before it) is done when the next one is added. Composing thus costs one screen (and the
// area a restore-previous frame covers), however many frames there are.
//
// Beside the picture it keeps which pixels no frame drew: those never drawn, those the frames
// left transparent, and those restored to the background. That mask is the composed screen's
// transparency; the picture shows the brush there. It is a mask and not a colour because a
// frame may well draw, opaquely, the very colour that stands for "nothing" elsewhere.
//
// Qt-free and timer-free: the animation player and kelvane-cli's composed frames both use it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Graphics.h"

namespace kelvane {

class FrameComposer {
 public:
  FrameComposer();
  FrameComposer(const FrameComposer&) = delete;
  FrameComposer& operator=(const FrameComposer&) = delete;

  // A new screen of width x height, all brush and all undrawn; no frame added yet. A screen
  // of more than kMaxFramePixels pixels (the largest frame the reader decodes) is refused
  // with EInvalidGraphicOperation before anything is allocated.
  void Reset(int width, int height, ColorValue brush);
  // Gives the memory back; the picture becomes empty.
  void Clear();

  // Does what the frame added before asks of its area, then draws frame over the screen,
  // leaving its transparent pixels out. Raises what decoding the frame raises; the screen is
  // then half drawn and only good for a Reset.
  void Add(TGIFFrame& frame);

  // Frames added since the last Reset.
  int Added() const { return added_; }
  ColorValue Brush() const { return brush_; }
  // The composed screen (true colour, rows from the top).
  TBitmap& Picture() { return picture_; }
  // One byte a pixel of Picture, rows from the top: non-zero where no frame drew.
  std::span<const std::uint8_t> Undrawn() const { return undrawn_; }
  // Whether any pixel of the screen is undrawn.
  bool AnyUndrawn() const;

 private:
  // The part of rect that lies on the screen.
  Rect OnScreen(const Rect& rect) const;
  void SetUndrawn(const Rect& area, std::uint8_t value);
  // Draws frame, marking its opaque pixels as drawn.
  void Draw(TGIFFrame& frame);
  bool DrawFromIndices(TGIFFrame& frame);
  void DrawFromPicture(TGIFFrame& frame);

  TBitmap picture_;
  std::vector<std::uint8_t> undrawn_;
  int width_ = 0;
  int height_ = 0;
  ColorValue brush_ = clNone;
  int added_ = 0;
  // What the frame added last asks for before the next is drawn, and where.
  TDisposalMethod pending_ = dmUndefined;
  Rect pendingArea_{};
  // The screen under a restore-previous frame, as it was before the frame was drawn: the
  // rows of pendingArea_ (4 bytes a pixel) and their undrawn marks.
  std::vector<std::uint8_t> savedPixels_;
  std::vector<std::uint8_t> savedUndrawn_;
};

}  // namespace kelvane
