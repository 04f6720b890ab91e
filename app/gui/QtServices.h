// The desktop services on Qt: message boxes, the manual, opening addresses, the clipboard and
// pumping pending events. The app installs them at start-up; tests keep the in-memory ones.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// Installs the Qt implementations into Services(). Needs a QApplication.
void InstallQtServices();
// The Qt event pump alone (the workflow tests pair it with the in-memory services).
class IMessagePump;
IMessagePump& QtMessagePump();

// Where the HTML manual is looked for, in order: beside the installed program
// (<exe dir>/../share/doc/kelvane/index.html), then in the source tree's docs/help/ for a
// run from the build tree.
std::vector<std::string> ManualCandidates(const std::string& executableDir,
                                          const std::string& sourceDir);
// The first candidate that exists, or "" when none does.
std::string FindManual(const std::string& executableDir, const std::string& sourceDir);

}  // namespace kelvane
