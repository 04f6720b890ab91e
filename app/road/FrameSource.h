// The second piece of a run: the film's frames, one capture bitmap each. The player steps
// through the plan's positions and each picture is copied out of the video surface (or drawn
// straight into its bitmap) at the GIF's size.
#pragma once

#include <cstdint>
#include <deque>

#include "app/road/ConversionSettings.h"
#include "app/road/RunPlan.h"
#include "app/road/RunRestore.h"
#include "color/FrameQuantizer.h"
#include "media/MediaPlayer.h"
#include "platform/Graphics.h"

namespace kelvane {

class FrameSource {
 public:
  // Sets the film to the plan's first frame. frameBitmap ends
  // each capture holding the frame (the road's FrameBitmap); mostCaptures: the capture
  // bitmaps that may be alive at once, those the encoders still hold and the one drawn into.
  // pictures: the frames go out as the film's pictures (TakePicture, see TakesWholePictures);
  // frameBitmap is then given the last of them at Finish.
  FrameSource(TMediaPlayer& player,
              TBitmap& surface,
              TBitmap& frameBitmap,
              const ConversionSettings& settings,
              const RunPlan& plan,
              RunRestore& restore,
              std::size_t mostCaptures,
              bool pictures = false);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Moves on to the next frame of the range: false once the range has ended, or the film,
  // which then cannot go on to the position (rather than take its last frame again).
  bool Next();
  // The position Next moved to.
  std::int64_t Position() const { return position_; }
  // Captures the frame at Position() into the frame bitmap and returns it.
  TBitmap& Take();
  // The film's picture at Position(), held for the thread that draws it, where the frames go
  // out as pictures.
  TDecodedPicture TakePicture();
  // After the last frame: lets the spare capture bitmaps go, before the player draws into the
  // surface again; where the frames went out as pictures, the frame bitmap and the surface
  // are given the last one.
  void Finish();

 private:
  TBitmap& Target();

  TMediaPlayer& player_;
  TBitmap& surface_;
  TBitmap& frameBitmap_;
  const ConversionSettings& settings_;
  const RunPlan& plan_;
  std::size_t mostCaptures_;
  bool reuseCaptures_;
  bool drawIntoCaptures_;
  bool pictures_;
  bool started_ = false;
  std::int64_t position_;
  std::deque<TBitmap> captures_;
  TDecodedPicture last_;  // the last picture taken
  int surfaceWidth_ = 0;  // the surface's size, while it holds no picture
  int surfaceHeight_ = 0;
};

// Whether each frame of the run is the film's whole picture at its own size, which nobody
// watches during the run: it can be drawn straight into its capture bitmap, or handed out as
// the film's picture (FrameSource's pictures).
bool TakesWholePictures(const TMediaPlayer& player, const TBitmap& surface, const RunPlan& plan);

// The decoder runs ahead of the capture on a thread of its own, on every film, until the run
// ends: decoding and everything after it then keep two cores busy also where the codec
// decodes on one thread.
void DecodeAheadOfTheRun(const TBitmap& surface, RunRestore& restore);

// Steps through the plan's range once before the capture, handing evenly spaced captures to
// quantizer, and builds its film palette: the first frame written must already know it. The
// player draws nowhere meanwhile, and only the sampled frames are converted.
void SampleFilmPalette(TMediaPlayer& player,
                       const TBitmap& surface,
                       const RunPlan& plan,
                       RunRestore& restore,
                       FrameQuantizer& quantizer);

}  // namespace kelvane
