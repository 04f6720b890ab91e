// Threads whose work can wait for others'.
#pragma once

namespace kelvane {

// Makes the calling thread give way to the process's other threads when they compete for
// the processors: its nice value goes up by steps, to 19 at most. Returns whether the
// system took it; a thread it refuses runs on as before.
bool LowerThisThreadsPriority(int steps);

}  // namespace kelvane
