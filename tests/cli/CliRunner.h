// Runs the real kelvane-cli executable and collects its exit code and both outputs.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "road/RoadFixture.h"

namespace kelvane::clitest {

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs kelvane-cli with args in cwd, with no standard input.
inline Result RunCli(const std::vector<std::string>& args,
                     const std::filesystem::path& cwd = roadtest::TempDir()) {
  const auto out = roadtest::TempDir() / "cli.out";
  const auto err = roadtest::TempDir() / "cli.err";
  std::string cmd = "cd " + Quote(cwd.string()) + " && " + Quote(KELVANE_CLI);
  for (const auto& a : args)
    cmd += " " + Quote(a);
  cmd += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
  const int status = std::system(cmd.c_str());
  Result r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// An empty folder of that name in the test folder.
inline std::filesystem::path FreshDir(const std::string& name) {
  const auto dir = roadtest::TempDir() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The names in a folder, sorted.
inline std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelvane::clitest
