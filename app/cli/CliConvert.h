// What kelvane-cli does with a parsed command line.
#pragma once

#include <cstdio>

#include "app/cli/CliOptions.h"

namespace kelvane {

// Converts options.Film to a GIF along the conversion road and prints the two status texts
// to out. Progress goes to err when showProgress. Raises on any failure; a failure never
// leaves a partial output file and never touches an existing one. On success the process
// ends here, with exit code 0, once out and err are flushed.
[[noreturn]] void RunConvert(const CliOptions& options,
                             std::FILE* out,
                             std::FILE* err,
                             bool showProgress);

}  // namespace kelvane
