// Replays fuzz inputs without libFuzzer: every file named on the command line, or every file
// inside a directory named there, is fed once to LLVMFuzzerTestOneInput. Used by the tests so
// that each seed and each past finding stays a regression case under GCC and the sanitizers.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) {
          runOne(e.path());
          ++count;
        }
      }
    } else {
      runOne(p);
      ++count;
    }
  }
  std::printf("replayed %d inputs\n", count);
  return 0;
}
