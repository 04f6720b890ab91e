/*
 * Hands a failure's message to the progress handler and contains anything it throws.
 */
#include "lzw/CodecProgress.h"

namespace kelvane {

void ReportFailedEnd(const TProgressProc& progress, const std::string& message) {
  if (!progress)
    return;
  try {
    progress(ProgressStage::Ending, 0, message);
  } catch (...) {
  }
}

}  // namespace kelvane
