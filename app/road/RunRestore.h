// What a run changes outside itself, put back however the run ends.
#pragma once

#include <optional>

#include "media/MediaPlayer.h"
#include "platform/Graphics.h"

namespace kelvane {

// The running flag (set from construction), the frames the decoder reads ahead and where the
// player draws. Declared before everything else the run makes, so that what it puts back
// outlives the run's bitmaps and workers. Restore puts everything back and raises what fails;
// the destructor does the same for a run that raised, and lets any failure go.
class RunRestore {
 public:
  RunRestore(bool& running, TMediaPlayer& player);
  ~RunRestore();
  RunRestore(const RunRestore&) = delete;
  RunRestore& operator=(const RunRestore&) = delete;

  // The decoder reads `frames` ahead on a thread of its own until the run ends.
  void DecodeAhead(int frames);
  // The player draws nowhere until ShowAgain or the run's end.
  void HideDisplay();
  // The player draws into its display again, at once.
  void ShowAgain();
  // The end of a run that went well: everything as it was before.
  void Restore();

 private:
  void RestoreDecodeAhead();

  bool& running_;
  TMediaPlayer& player_;
  std::optional<int> decodeAheadBefore_;
  TBitmap* display_ = nullptr;
  bool hidden_ = false;
};

}  // namespace kelvane
