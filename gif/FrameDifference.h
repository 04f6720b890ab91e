// Frame differences for smaller animations: each frame after the first is cut to the rectangle
// in which it differs from what is already on the screen, and inside it every pixel that
// already shows the right colour becomes transparent. Every frame leaves its pixels in place
// (dmLeave), so the screen after each frame is exactly the full frame.
#pragma once

#include <cstdint>
#include <vector>

#include "color/FrameQuantizer.h"
#include "color/OkLab.h"
#include "gif/GIFImage.h"

namespace kelvane {

struct FrameChange {
  int Left = 0;
  int Top = 0;
  // The part to write: Picture.Width x Picture.Height pixels, with its own palette.
  IndexedFrame Picture;
  // The palette entry that stands for "leave as shown", or -1. No other entry has its colour,
  // so it can be named by its colour.
  int TransparentIndex = -1;
};

// The pixels of `part` (the part at (left, top) of a frame whose film picture is `film`) as
// lossy compression may write them: each within `distance` (OkLab, less where the film is
// flat: LossyPointsOf) of its film colour, chosen for longer strings (LossyPixels). The entry
// `fixed` (or -1) stays where it is and goes nowhere else.
std::vector<std::uint8_t> LossyPart(const IndexedFrame& part,
                                    const PixelView& film,
                                    int left,
                                    int top,
                                    float distance,
                                    int fixed,
                                    OkLabCache& lab);

// Appends the change to image as a frame of its own, picture being its part
// (IndexedBitmap of change.Picture): drawn at the part's place over what the frames before
// left, which stays (dmLeave), its transparent entry leaving pixels as shown.
TGIFFrame& AppendChange(TGIFImage& image, const FrameChange& change, const TBitmap& picture);

class FrameDiffer {
 public:
  // The change from the screen as the previous frames left it to frame. With fixedPalette the
  // palette is written unchanged (it is the global table); otherwise an entry that the part
  // does not use may be given a colour of its own to serve as the transparent one.
  // film, when given with a stillness set, is the picture frame was reduced from.
  FrameChange Next(const IndexedFrame& frame, bool fixedPalette, const PixelView* film = nullptr);
  // The change to film (a 24- or 32-bit picture) reduced by quantizer, which takes the frames
  // in order. A palette of the changes is made from the pixels the change will write, and
  // still pixels are then told by their film colour alone, even at stillness 0: under
  // palettes made anew every frame one film colour rarely maps to the colour it showed
  // before, so a pixel is rewritten only when its film colour changes.
  FrameChange Next(FrameQuantizer& quantizer, const TBitmap& film, bool fixedPalette);

  // Keeps still pixels still: a pixel whose film colour moved less than `distance` (in
  // OkLab, as OkDistance2 measures, not squared) since the screen last took a colour for it
  // is left as the screen shows it, transparent in the part written. Camera grain and codec
  // noise then no longer rewrite areas that hold still, and a slow drift still comes through
  // once it adds up to the distance. 0 (the default) keeps every frame exact.
  void SetStillness(float distance) { stillness_ = distance; }
  // Lossy compression: each written part's pixels may be changed to entries within
  // `distance` (OkLab) of their own where that makes longer strings (LossyPixels); the
  // screen is kept as those pixels show it. 0 (the default) writes the pixels as mapped.
  void SetLossy(float distance) { lossy_ = distance; }

  // Whether each change depends on nothing but the frame before it (no stillness, no lossy
  // compression, not following the film for a palette of the changes, which Next with a
  // quantizer starts once it meets one): then Between gives it, for frames in any order, on
  // any thread.
  bool Exact() const { return !Follows(); }
  // The change an exact differ's Next gives for frame after before (none for the first frame).
  static FrameChange Between(const IndexedFrame* before,
                             const IndexedFrame& frame,
                             bool fixedPalette);

 private:
  FrameChange NextKeepingStill(const IndexedFrame& frame, bool fixedPalette, const PixelView& film);
  void Restart(IndexedFrame& frame, const PixelView* film);
  // The change from the frame before (its indices in its palette, the screen it left) to frame.
  static FrameChange Change(const std::vector<std::uint8_t>& lastIndices,
                            const std::vector<RGBQuad>& lastPalette,
                            const IndexedFrame& frame,
                            bool fixedPalette);
  // Which pixels of the next frame, film, will be written: Width x Height flags, top row
  // first, set where the film colour moved past the stillness since the screen took a colour
  // for the pixel (those not set stay as shown). Empty when the next frame is written whole
  // (the first, one of another size, or a differ that does not follow the film).
  const std::vector<std::uint8_t>& Moving(const PixelView& film);

  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> lastIndices_;  // the frame before, whole: what the screen shows
  std::vector<RGBQuad> lastPalette_;
  bool Follows() const { return stillness_ > 0 || lossy_ > 0 || follow_; }

  float stillness_ = 0;
  float lossy_ = 0;
  bool follow_ = false;  // the film is followed at stillness 0 too (palettes of the changes)
  // Moving's answer, and the film picture it was for: the next frame's pass takes it rather
  // than measuring again.
  std::vector<std::uint8_t> moving_;
  const std::uint8_t* movingFor_ = nullptr;
  // With a stillness: what the screen shows (0xRRGGBB), and the film colour each pixel had
  // when the screen last took a colour for it, packed and in OkLab.
  std::vector<std::uint32_t> screen_;
  std::vector<std::uint32_t> taken_;
  std::vector<OkLab> takenLab_;
  OkLabCache lab_;
};

}  // namespace kelvane
