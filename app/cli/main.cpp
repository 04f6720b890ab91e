// kelvane-cli: turns a film into an animated GIF without windows.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/cli/CliConvert.h"
#include "app/cli/CliInfo.h"
#include "app/cli/CliOptions.h"
#include "app/road/ProcessStart.h"
#include "platform/Exceptions.h"
#include "platform/Version.h"

int main(int argc, char** argv) {
  using namespace kelvane;
  StartConversionProcess();  // before any thread starts
  try {
    const CliOptions options = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.Command) {
      case CliCommand::Help:
        std::fputs(CliHelpText().c_str(), stdout);
        return argc < 2 ? 2 : 0;
      case CliCommand::InfoHelp:
        std::fputs(CliInfoHelpText().c_str(), stdout);
        return 0;
      case CliCommand::Version:
        std::printf("kelvane-cli %s\n", kVersion);
        return 0;
      case CliCommand::Convert:
        RunConvert(options, stdout, stderr, !options.Quiet && isatty(STDERR_FILENO) != 0, [] {
          // The GIF is on disk and the texts are out. Taking the decoder and its threads, the
          // frames and the hundred-odd libraries FFmpeg brings apart one by one takes longer
          // than the system needs to end the process, so it ends here.
          std::fflush(stdout);
          std::fflush(stderr);
          std::_Exit(0);
        });
        return 0;
      case CliCommand::Info:
        RunInfo(options, stdout, stderr);
        return 0;
    }
    return 1;
  } catch (const CliUsageError& e) {
    std::fprintf(stderr, "kelvane-cli: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane-cli: %s\n", ExceptionMessage(e).c_str());
    return 1;
  }
}
