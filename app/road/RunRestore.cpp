#include "app/road/RunRestore.h"

#include <utility>

namespace kelvane {

RunRestore::RunRestore(bool& running, TMediaPlayer& player) : running_(running), player_(player) {
  running_ = true;
}

RunRestore::~RunRestore() {
  // Reached with the run's failure on its way, often out of memory. Showing the display again
  // draws the film's picture into it, which takes a picture's room once more; a failure that
  // left a destructor would end the process, before the run's failure is reported and its
  // temporary file removed. The run has failed anyway: what fails here is let go.
  try {
    ShowAgain();
  } catch (...) {
  }
  try {
    RestoreDecodeAhead();
  } catch (...) {
  }
  running_ = false;
}

void RunRestore::DecodeAhead(int frames) {
  if (!decodeAheadBefore_)
    decodeAheadBefore_ = player_.DecodeAhead();
  player_.SetDecodeAhead(frames);
}

void RunRestore::HideDisplay() {
  if (!hidden_) {
    display_ = player_.Display();
    hidden_ = true;
  }
  player_.SetDisplay(nullptr);
}

void RunRestore::ShowAgain() {
  if (std::exchange(hidden_, false))
    player_.SetDisplay(display_);
}

void RunRestore::RestoreDecodeAhead() {
  if (decodeAheadBefore_)
    player_.SetDecodeAhead(*std::exchange(decodeAheadBefore_, std::nullopt));
}

void RunRestore::Restore() {
  ShowAgain();
  RestoreDecodeAhead();
  running_ = false;
}

}  // namespace kelvane
