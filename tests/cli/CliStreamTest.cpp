// kelvane-cli writes the GIF while it captures: a pipe, a FIFO and a file get the same bytes,
// and a run that ends early leaves the old file as it was and no temporary file, or, when it
// is killed outright, a temporary file that the next run of the same output removes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "cli/CliRunner.h"
#include "road/RoadFixture.h"

using namespace kelvane;
using namespace kelvane::roadtest;
using namespace kelvane::clitest;
namespace fs = std::filesystem;

namespace {

// The temporary file beside the output once the run has written into it; empty when the run
// is over before.
fs::path TemporaryFileWrittenInto(const fs::path& dir, pid_t pid) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0)
      return {};
    for (const auto& e : fs::directory_iterator(dir)) {
      std::error_code ec;
      if (e.path().filename().string().ends_with('~') && fs::file_size(e.path(), ec) > 0)
        return e.path();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

// Waits for the process to end; false, with it killed, when it is still there after a minute.
bool EndsSoon(pid_t pid, int& status) {
  const auto start = std::chrono::steady_clock::now();
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Starts kelvane-cli with args in dir, all three standard streams on /dev/null.
pid_t StartCli(const fs::path& dir, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv = {const_cast<char*>(KELVANE_CLI)};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::chdir(dir.c_str()) == 0)
      ::execv(KELVANE_CLI, argv.data());
    ::_exit(127);
  }
  return pid;
}

// A GIF of count 1 x 1 frames of colour 0.
std::string ManyFrameGif(int count) {
  std::string b = std::string("GIF87a\x01\x00\x01\x00\x81\x00\x00", 13);
  b += std::string("\x00\x00\x00\x10\x20\x30\x40\x50\x60\x70\x80\x90", 12);
  for (int k = 0; k < count; ++k)
    b += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
  return b + ';';
}

}  // namespace

TEST(KelvaneCliStream, PipeFifoAndFileGetTheSameBytes) {
  const auto dir = FreshDir("stream-same");
  const std::string args = Quote(MarkedFilm()) + " --colors 16 --loop --delay film -q";
  const std::string cli = Quote(KELVANE_CLI);
  ASSERT_EQ(::mkfifo((dir / "fifo.gif").c_str(), 0600), 0);
  const std::string line = "cd " + Quote(dir.string()) + " && (" + cli + " " + args +
                           " -o file.gif && " + cli + " " + args + " -o - | cat > piped.gif && " +
                           "(cat fifo.gif > from-fifo.gif & " + cli + " " + args +
                           " -o fifo.gif; wait)) </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0);
  const std::string file = Slurp(dir / "file.gif");
  EXPECT_EQ(giflib::Decode(ReadFile(dir / "file.gif")).Frames.size(), 20u);
  EXPECT_TRUE(Slurp(dir / "piped.gif") == file);
  EXPECT_TRUE(Slurp(dir / "from-fifo.gif") == file);
}

TEST(KelvaneCliStream, AnInterruptedRunLeavesTheOldFileAndNoTemporary) {
  const std::string film = MarkedFilm(60);
  const std::string older = "GIF89a the user's earlier GIF";
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const auto dir = FreshDir("stream-interrupted");
    std::ofstream(dir / "out.gif") << older;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Large frames, so that the run is still going once the first megabyte is written.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(dir.c_str()) == 0) {
        ::execl(KELVANE_CLI, KELVANE_CLI, film.c_str(), "--size", "3200x2400", "-o", "out.gif",
                static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    const fs::path temporary = TemporaryFileWrittenInto(dir, pid);
    ASSERT_FALSE(temporary.empty()) << "the run ended before it was interrupted";
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"out.gif"});
    EXPECT_EQ(Slurp(dir / "out.gif"), older);
  }
}

TEST(KelvaneCliStream, SignalsDuringExtractionLeaveNoTemporary) {
  // Each frame is a file of its own: a signal at any moment of any of them.
  const auto dir = FreshDir("extract-interrupted");
  std::ofstream(dir / "many.gif", std::ios::binary) << ManyFrameGif(3000);
  std::mt19937 random(11);
  for (int run = 0; run < 24; ++run) {
    const int sig = std::vector<int>{SIGINT, SIGTERM, SIGHUP}[run % 3];
    SCOPED_TRACE(std::to_string(run) + ": " + strsignal(sig));
    fs::remove_all(dir / "frames");
    const pid_t pid = StartCli(dir, {"info", "many.gif", "--extract", "frames"});
    while (!fs::exists(dir / "frames" / "frame-010.bmp") && ::waitpid(pid, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(pid, sig);
    int status = 0;
    ASSERT_TRUE(EndsSoon(pid, status)) << "the run hangs in the signal";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal";
    EXPECT_EQ(WTERMSIG(status), sig);
    for (const auto& name : Names(dir / "frames"))
      EXPECT_FALSE(name.ends_with('~')) << name;
  }
}

TEST(KelvaneCliStream, TheTemporaryOfAKilledRunGoesWithTheNextRun) {
  const auto dir = FreshDir("stream-killed");
  std::ofstream(dir / "out.gif") << "the user's earlier GIF";
  const pid_t pid = StartCli(dir, {MarkedFilm(60), "--size", "3200x2400", "-o", "out.gif"});
  const fs::path temporary = TemporaryFileWrittenInto(dir, pid);
  ASSERT_FALSE(temporary.empty()) << "the run ended before it was killed";
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  // Nothing could clean up: the temporary file says whose it was.
  const std::string name = temporary.filename().string();
  EXPECT_EQ(name.rfind("out.gif." + std::to_string(pid) + "-", 0), 0u) << name;
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"out.gif", name}));

  // Another output leaves it; the next run of the same output removes it.
  const auto other = RunCli({MarkedFilm(), "--frames", "0:2", "-o", "other.gif"}, dir);
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_TRUE(fs::exists(temporary));
  const auto again = RunCli({MarkedFilm(), "--frames", "0:2", "-o", "out.gif"}, dir);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"other.gif", "out.gif"}));
}
