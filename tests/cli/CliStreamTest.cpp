// kelvane-cli writes the GIF while it captures: a pipe, a FIFO and a file get the same bytes,
// and a run that ends early leaves the old file as it was and no temporary file.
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
