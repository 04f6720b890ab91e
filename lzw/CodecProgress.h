// What both codecs tell a progress handler when a run fails.
#pragma once

#include <string>

#include "platform/Classes.h"

namespace kelvane {

// The ending stage of a failed run (0 and the failure's message), when a handler listens.
// Whatever the handler raises then is swallowed: the failure already under way is the one the
// caller must see.
void ReportFailedEnd(const TProgressProc& progress, const std::string& message);

}  // namespace kelvane
