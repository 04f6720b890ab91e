// Saving never destroys the user's file: the new GIF replaces the old one only once it is
// complete on disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "GifTestUtil.h"
#include "gif/GIFImage.h"
#include "platform/Exceptions.h"
#include "platform/ReplaceFile.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Exercises saving a GIF over existing files, through links, into a FIFO and into devices, and
// checks what is left behind. Each test gets its own scratch directory, writes a known old file
// there, saves, then compares the bytes and the directory listing. The listing is what reveals a
// forgotten temporary file. Disk-full errors are provoked with a file-size limit, and cases that
// end or limit the whole process run in a forked child whose wait status carries the result.
class SaveToFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelvane-gif-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids get reused, so a run that ended before TearDown may have left a directory of the
    // same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // A file that cannot be opened reads as empty, so a lost file shows up as a failed comparison
  // and not as an exception.
  static Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Names of direct children only, dot files included. They are sorted because directory_iterator
  // gives no fixed order.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// While alive, files may not grow beyond a few bytes: writes fail as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, so it has
    // to be in place before the limit is lowered.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit moves. The hard limit stays, so the destructor may raise the soft one
    // again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit goes back first, so the default signal action never meets the lowered limit.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST_F(SaveToFile, WritesTheStreamAndKeepsThePermissions) {
  const std::string path = PathOf("film.gif");
  WriteFile(path, "an older GIF");
  ::chmod(path.c_str(), 0640);

  TGIFImage image;
  image.AddFrame(test::IndexedPicture(12, 12, pf4bit, 0));
  image.AddFrame(test::IndexedPicture(12, 12, pf4bit, 1));
  image.SaveToFile(path);

  // The expected bytes come from a second object, so the image under test is saved just once
  // before the comparison.
  TGIFImage same;
  same.Assign(image);
  EXPECT_EQ(ReadFile(path), test::SaveBytes(same));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. Mode 0640 is neither the usual 0644 nor a private 0600, so
  // it can only match if it was carried over from the old file.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"film.gif"});
  test::ExpectGiflibAgreesWithModel(giflib::Decode(ReadFile(path)), image);
}

TEST_F(SaveToFile, FailuresLeaveTheOldFileAndNoLitter) {
  struct Case {
    const char* what;
    void (*build)(TGIFImage&);
    bool fullDisk;
  };
  const Case cases[] = {
      {"no frames", [](TGIFImage&) {}, false},
      {"an empty frame", [](TGIFImage& i) { i.AddFrame(TBitmap()); }, false},
      {"abort from the progress handler",
       [](TGIFImage& i) {
         i.AddFrame(test::FilmPicture(40, 40, 0));
         i.OnProgress = [](TPersistent&, ProgressStage stage, std::uint8_t, const std::string&) {
           if (stage == ProgressStage::Running)
             throw EAbort();
         };
       },
       false},
      {"a full disk", [](TGIFImage& i) { i.AddFrame(test::FilmPicture(64, 64, 0)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathOf("film.gif");
    // Written afresh for each case and before any limit applies, so one case cannot affect the
    // next.
    WriteFile(path, "an older GIF");
    TGIFImage image;
    c.build(image);
    if (c.fullDisk) {
      // The limit covers the whole process, so it lives only around this save. The GIF must exceed
      // 100 bytes for the case to fail as intended.
      FileSizeLimit limit(100);
      EXPECT_THROW(image.SaveToFile(path), EStreamError);
    } else {
      EXPECT_ANY_THROW(image.SaveToFile(path));
    }
    EXPECT_EQ(ReadFile(path), (Bytes{'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'G', 'I', 'F'}));
    EXPECT_EQ(Entries(), std::vector<std::string>{"film.gif"});
  }
}

TEST_F(SaveToFile, UnwritablePlacesReportWhy) {
  TGIFImage image;
  image.AddFrame(test::IndexedPicture(4, 4, pf1bit, 0));
  EXPECT_THROW(image.SaveToFile(PathOf("missing/film.gif")), EFCreateError);
  fs::create_directory(dir_ / "taken.gif");  // a directory where the file should go
  EXPECT_THROW(image.SaveToFile(PathOf("taken.gif")), EFCreateError);
  EXPECT_EQ(Entries(), std::vector<std::string>{"taken.gif"});
}

TEST_F(SaveToFile, OutputsThatAreNoPlainFile) {
  TGIFImage image;
  image.AddFrame(test::IndexedPicture(8, 8, pf4bit, 0));
  const Bytes gif = test::SaveBytes(image);

  // A symbolic link: its target gets the GIF, the link stays a link.
  fs::create_directory(dir_ / "real");
  WriteFile(PathOf("real/out.gif"), "older");
  // The relative target is resolved from the link's own directory, not from the working directory.
  fs::create_symlink("real/out.gif", dir_ / "link.gif");
  image.SaveToFile(PathOf("link.gif"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.gif"));
  EXPECT_EQ(ReadFile(PathOf("real/out.gif")), gif);
  // A link to a file not there yet makes that file.
  fs::create_symlink("real/new.gif", dir_ / "dangling.gif");
  image.SaveToFile(PathOf("dangling.gif"));
  EXPECT_EQ(ReadFile(PathOf("real/new.gif")), gif);

  // A FIFO: its reader gets the bytes and it stays a FIFO.
  ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0600), 0);
  Bytes piped;
  // Opening a FIFO blocks until the other end is open too, so the reader needs its own thread. It
  // finishes at end of file, once the save closes its end, and the join makes piped ready to read.
  std::thread reader([&] { piped = ReadFile(PathOf("pipe")); });
  image.SaveToFile(PathOf("pipe"));
  reader.join();
  EXPECT_EQ(piped, gif);
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));

  // Devices stay devices: /dev/null swallows the GIF, /dev/full says why it cannot.
  image.SaveToFile("/dev/null");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  try {
    image.SaveToFile("/dev/full");
    ADD_FAILURE() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Cannot write file \"/dev/full\". No space left on device");
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dangling.gif", "link.gif", "pipe", "real"}));
}

// Runs body in a child process and returns its wait status.
template <class Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it never returns into the test, where TearDown would delete
  // the parent's directory. A body that returns normally yields exit status 0.
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(SaveToFile, SignalsDuringTheSaveLeaveNoTemporaryFile) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const std::string path = PathOf("film.gif");
    WriteFile(path, "an older GIF");
    const int status = InChild([&] {
      ReplaceFileContents(path, [sig](TStream& out) {
        out.WriteBuffer(Bytes(3 << 20, 7));  // well on the disk already
        ::raise(sig);
      });
    });
    // Had the save swallowed the signal, the child would have exited with 0 and this would fail.
    // The next check wants death by that same signal, even if a handler cleaned up first.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Entries(), std::vector<std::string>{"film.gif"});
    EXPECT_EQ(ReadFile(path).size(), 12u);
  }
}

TEST_F(SaveToFile, AFileSizeLimitIsAWriteError) {
  const std::string path = PathOf("film.gif");
  WriteFile(path, "an older GIF");
  // The signal a file-size limit sends keeps its default here, which would end the process.
  const int status = InChild([&] {
    // Set explicitly because an ignored signal is inherited across fork and exec. Both this and
    // the limit stay confined to the child.
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      // 1 << 20 is 1048576 bytes, far past the 4096 allowed. Exit code 0 means the right message,
      // 3 another message and 4 no exception at all.
      ReplaceFileContents(path, Bytes(1 << 20, 7));
    } catch (const EStreamError& e) {
      ::_exit(e.Message() == "Cannot write file \"" + path + "\". File too large" ? 0 : 3);
    }
    ::_exit(4);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Entries(), std::vector<std::string>{"film.gif"});
}

}  // namespace
}  // namespace kelvane
