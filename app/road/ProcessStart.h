// What a process that converts films sets up before anything else: kelvane-cli and the
// desktop app both call it first thing, so that the two run their conversions alike.
#pragma once

namespace kelvane {

// Sets the process-wide state a conversion relies on. Call it once, at the top of main, before
// any thread starts.
void StartConversionProcess();

}  // namespace kelvane
