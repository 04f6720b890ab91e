// kelvane-cli: turns a film into an animated GIF without windows.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/Exceptions.h"

namespace {

constexpr const char* kVersion = "2.1.0";

void printHelp() {
  std::puts(
      "Usage: kelvane-cli FILM [options]\n"
      "Turns a video film into an animated GIF.\n"
      "\n"
      "  -h, --help      show this help\n"
      "      --version   show the version");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      printHelp();
      return 2;
    }
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
      printHelp();
      return 0;
    }
    if (first == "--version") {
      std::printf("kelvane-cli %s\n", kVersion);
      return 0;
    }
    std::fprintf(stderr, "kelvane-cli: converting films is not available in this build yet\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane-cli: %s\n", kelvane::ExceptionMessage(e).c_str());
    return 1;
  }
}
