/*
 * Grows one folder tree step by step, first without a manual, then with the source tree's, then
 * with the installed one too, and asks FindManual after each step, so the order of steps proves
 * the preference.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/AppFixture.h"
#include "app/gui/QtServices.h"

using namespace kelvane;

TEST(Manual, FoundBesideTheInstalledProgramFirstThenInTheSourceTree) {
  namespace fs = std::filesystem;
  const fs::path root = apptest::TempDir() / "manual";
  const fs::path exeDir = root / "usr" / "bin";
  const fs::path installed = root / "usr" / "share" / "doc" / "kelvane" / "index.html";
  const fs::path source = root / "src";
  const fs::path inSource = source / "docs" / "help" / "index.html";
  // An index.html left by an earlier pass would spoil the empty answer below.
  fs::remove_all(root);
  fs::create_directories(exeDir);
  EXPECT_EQ(FindManual(exeDir.string(), source.string()), "");

  fs::create_directories(inSource.parent_path());
  // The temporary stream closes at the semicolon, so the file is complete before the search.
  std::ofstream(inSource) << "<html></html>";
  EXPECT_EQ(FindManual(exeDir.string(), source.string()), inSource.string());

  fs::create_directories(installed.parent_path());
  std::ofstream(installed) << "<html></html>";
  EXPECT_EQ(FindManual(exeDir.string(), source.string()), installed.string());
  EXPECT_EQ(ManualCandidates(exeDir.string(), "").size(), 1u);
}
