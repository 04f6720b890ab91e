// Replays fuzz inputs without libFuzzer: every file named on the command line, or every file
// inside a directory named there, is fed once to LLVMFuzzerTestOneInput. Used by the tests so
// that each seed and each past finding stays a regression case under GCC and the sanitizers.
// With --min-inputs N it fails when it replayed fewer than N inputs, and always when it
// replayed none: a test that looked at nothing has shown nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
void runOne(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}
}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  long minimum = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--min-inputs" && i + 1 < argc) {
      minimum = std::max(1L, std::strtol(argv[++i], nullptr, 10));
      continue;
    }
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) {
          runOne(e.path());
          ++count;
        }
      }
    } else if (std::filesystem::is_regular_file(p)) {
      runOne(p);
      ++count;
    } else {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
    }
  }
  std::printf("replayed %d inputs\n", count);
  if (count < minimum) {
    std::fprintf(stderr, "replayed %d inputs, expected at least %ld\n", count, minimum);
    return 1;
  }
  return 0;
}
