// The tests' own temporary folders go with everything they hold, so that test runs leave
// nothing behind in the temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TempFolder.h"

namespace kelvane::test {
namespace {

TEST(TempFolder, GoesWithEverythingItHolds) {
  std::filesystem::path kept;
  {
    const TempFolder folder("probe");
    kept = folder.Path();
    ASSERT_TRUE(std::filesystem::is_directory(kept));
    std::filesystem::create_directories(kept / "inner");
    std::ofstream(kept / "inner" / "film.avi") << "frames";
    std::ofstream(kept / "out.gif") << "GIF89a";
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace kelvane::test
