#include "app/cli/CliOutput.h"

#include <unistd.h>

#include "app/road/ConversionSettings.h"
#include "platform/PrintableName.h"

namespace kelvane {

CliOutput CheckOutput(const CliOptions& o, std::FILE* out) {
  CliOutput output;
  const int outFd = ::fileno(out);
  if (o.Output == "-") {
    output.Name = o.Output;
    output.Target = WriteTarget{WriteKind::Descriptor, {}, outFd};
  } else {
    output.Name = o.Output.empty() ? DefaultGifName(o.Film) : o.Output;
    output.Target = ResolveWriteTarget(output.Name);
  }
  output.StandardOutput = output.Target.Kind == WriteKind::Descriptor && output.Target.Fd == outFd;
  if (output.StandardOutput && ::isatty(outFd)) {
    throw CliUsageError("-o " + PrintableName(output.Name) +
                        " writes the GIF to standard output, which is a terminal here; send it "
                        "to a file or a pipe");
  }
  // Writing the GIF over the film would destroy the film the moment the save succeeds: a GIF
  // opened as the film, with the default name in its own folder, or -o naming it.
  if (WouldWriteInto(output.Target, o.Film)) {
    const std::string where =
        output.StandardOutput ? "standard output" : "the output " + PrintableName(output.Name);
    throw CliUsageError(where + " is the film " + PrintableName(o.Film) +
                        " itself, which writing the GIF would destroy; choose another name "
                        "with -o");
  }
  return output;
}

void WriteOutput(const CliOutput& output,
                 std::FILE* out,
                 const std::function<void(TStream&)>& write) {
  if (output.StandardOutput) {
    std::fflush(out);
    WriteToDescriptor(::fileno(out), "standard output", write);
  } else {
    ReplaceFileContents(output.Name, write);
  }
}

std::string WritingLabel(const CliOutput& output) {
  constexpr std::size_t kLongest = 24;  // so that the line fits 80 columns
  if (output.StandardOutput)
    return "writing standard output";
  std::string name = PrintableName(output.Name);
  if (name.size() > kLongest) {
    std::size_t cut = name.size() - (kLongest - 3);
    while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      ++cut;
    name = "..." + name.substr(cut);
  }
  return "writing " + name;
}

}  // namespace kelvane
