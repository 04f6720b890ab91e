// What kelvane-cli does with a parsed command line.
#pragma once

#include <cstdio>
#include <functional>

#include "app/cli/CliOptions.h"

namespace kelvane {

// Converts options.Film to a GIF along the conversion road and prints the two status texts
// to out. Progress goes to err when showProgress. Raises on any failure; a failure never
// leaves a partial output file and never touches an existing one. written, when set, is
// called once the GIF is whole and the texts are out, before the film and the road are let
// go (kelvane-cli ends the process there).
void RunConvert(const CliOptions& options,
                std::FILE* out,
                std::FILE* err,
                bool showProgress,
                const std::function<void()>& written = {});

}  // namespace kelvane
