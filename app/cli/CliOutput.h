// Where kelvane-cli writes the GIF. The name is checked before the run, so that a folder, a
// missing folder or the film itself is refused at once rather than after the whole film.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "app/cli/CliOptions.h"
#include "platform/ReplaceFile.h"
#include "platform/Streams.h"

namespace kelvane {

struct CliOutput {
  std::string Name;  // -o, or the default name
  WriteTarget Target;
  bool StandardOutput = false;  // the GIF's bytes own standard output: "-o -", /dev/stdout
};

// The output of a conversion: -o NAME, "-o -" for standard output (out), or the default
// name beside nothing but the film's base name. Raises CliUsageError when the GIF would go to
// a terminal or over the film, EFCreateError when nothing can be written under the name.
CliOutput CheckOutput(const CliOptions& options, std::FILE* out);

// Writes the GIF, which write puts out, to output as ReplaceFileContents writes a file.
void WriteOutput(const CliOutput& output,
                 std::FILE* out,
                 const std::function<void(TStream&)>& write);

// What the progress line says of the run: "writing NAME", a long name cut at the front.
std::string WritingLabel(const CliOutput& output);

}  // namespace kelvane
