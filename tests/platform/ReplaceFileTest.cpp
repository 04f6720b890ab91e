// File replacement: which names are followed and which are not, the temporary file's name,
// what is left of writes that were killed, and a folder that is swapped while it is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/ReplaceFile.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own under the temporary directory, named after the process
// and the test, so that test processes running side by side do not meet. SetUp empties it and
// TearDown removes it. The helpers read, write and list files there without the code under test.
class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelvane-replace-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same number would add names to the listings, so
    // it goes first. Removing one that is not there does nothing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Put(const fs::path& path, const std::string& text) {
    // The unnamed stream is closed at the end of the statement, so the text is in the file when
    // Put returns.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      names.push_back(e.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    // The list includes temporaries, so comparing it with an exact list also shows that none was
    // left.
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
  }

  fs::path dir_;
};

// A user who is not the one running the tests. Giving files to this user and becoming it in a
// child both need root's rights.
constexpr uid_t kOtherUser = 12345;

TEST_F(ReplaceFile, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
  // The system's own rule for links in sticky folders that all may write to (/tmp): a link is
  // followed only when it belongs to the one who follows it or to the folder's owner.
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  };
  // The first row is the one refusal: sticky, writable by all, and a link that belongs neither to
  // the caller nor to the folder's owner. The other rows change one of these conditions.
  const Case cases[] = {
      {"another user's link in a shared folder", 01777, 0, kOtherUser, false},
      {"the caller's own link there", 01777, 0, ::geteuid(), true},
      {"the folder owner's link there", 01777, kOtherUser, kOtherUser, true},
      {"a folder that is not sticky", 0777, 0, kOtherUser, true},
      {"a sticky folder that not all may write to", 01775, 0, kOtherUser, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path shared = dir_ / "shared";
    fs::remove_all(shared);
    fs::create_directory(shared);
    // The mode is set apart from the creation, because the umask would take bits from a new
    // folder's mode.
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, 0), 0);
    Put(dir_ / "secret", "the administrator's file");
    ::chmod((dir_ / "secret").c_str(), 0600);
    fs::create_symlink(dir_ / "secret", shared / "out.gif");
    // lchown changes the link itself; chown would follow it and give the target away.
    ASSERT_EQ(::lchown((shared / "out.gif").c_str(), c.linkOwner, 0), 0);

    const std::string out = (shared / "out.gif").string();
    if (c.followed) {
      // The new content lands in the target and the link stays a link, so the rename must happen
      // at the end of the link, not over it.
      ReplaceFileContents(out, Bytes("GIF89a"));
      EXPECT_EQ(Slurp(dir_ / "secret"), "GIF89a");
      EXPECT_TRUE(fs::is_symlink(shared / "out.gif"));
    } else {
      try {
        ReplaceFileContents(out, Bytes("GIF89a"));
        ADD_FAILURE() << "followed";
      } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file \"" + out +
                                   "\". It is a symbolic link of another user in " +
                                   shared.string() +
                                   ", a folder that all may write to, and such a link is not "
                                   "followed");
      }
      EXPECT_EQ(Slurp(dir_ / "secret"), "the administrator's file");
      // The refusal comes without leftovers: the link is still the one entry, with no temporary
      // beside it.
      EXPECT_EQ(Names(shared), std::vector<std::string>{"out.gif"});
    }
  }
}

TEST_F(ReplaceFile, NamesUpToTheLongestTheFolderTakes) {
  // The temporary file's name must fit too, whatever the name's length; a character of
  // several bytes is cut whole.
  const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // four times e acute
  // Linux takes names of up to 255 bytes, and the temporary's name adds a dot, the process number,
  // a dash, eight hex digits and a tilde. With a seven-digit number that is 18 bytes, so 237 is
  // the longest name that fits beside them uncut.
  for (const std::size_t length : {std::size_t{12}, std::size_t{237}, std::size_t{238},
                                   std::size_t{246}, std::size_t{254}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    for (const std::string& start : {std::string(), accents}) {
      // The length counts bytes: the accents take 8 and ".gif" takes 4. At length 12 with accents
      // no 'n' is left, which is why no smaller length is listed.
      const std::string name = start + std::string(length - start.size() - 4, 'n') + ".gif";
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      ReplaceFileContents(PathOf(name), Bytes("first"));
      // The first write makes a new file and the second replaces one that is there, so both ways
      // are tried at each length.
      ReplaceFileContents(PathOf(name), Bytes("second"));
      EXPECT_EQ(Slurp(dir_ / name), "second");
      EXPECT_EQ(Names(dir_), std::vector<std::string>{name});
    }
  }

  // Where the cut falls inside a character, the character is left out of the temporary's name.
  const std::string name = std::string(236, 'n') + "\xC3\xA9" + std::string(13, 'n') + ".gif";
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  std::vector<std::string> during;
  // The callback runs while the temporary exists and before the target does, so the listing shows
  // the temporary alone. The name is 236 + 2 + 13 + 4 = 255 bytes, and a cut at 237 would keep
  // just the first byte of the accent. The dot therefore has to follow the 236th 'n'.
  ReplaceFileContents(PathOf(name), [&](TStream&) { during = Names(dir_); });
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].substr(0, 237), std::string(236, 'n') + ".") << during[0];
}

// The number of a process that has ended.
pid_t EndedProcess() {
  const pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // The wait has collected the child, so its number no longer stands for a process. Uncollected,
  // it would stay as a zombie that still counts as existing.
  return pid;
}

TEST_F(ReplaceFile, TemporariesOfKilledWritesGoWithTheNextWriteOfTheirName) {
  const pid_t ended = EndedProcess();
  const auto temporary = [](const std::string& name, pid_t pid) {
    return name + "." + std::to_string(pid) + "-0123abcd~";
  };
  // Of the five files made below, this is the one that must go: right name, right pattern, maker
  // ended, no lock held.
  const std::string stale = temporary("out.gif", ended);
  const std::string living = temporary("out.gif", ::getppid());  // its maker still runs
  const std::string otherName = temporary("other.gif", ended);
  const std::string held = temporary("out.gif", ended) + "x";  // not of the pattern
  const std::string locked = "out.gif." + std::to_string(ended) + "-89abcdef~";
  for (const std::string& name : {stale, living, otherName, held, locked})
    Put(dir_ / name, "part of a GIF");
  Put(dir_ / "out.gif", "older");
  // A maker whose process number means nothing here (another container) holds its lock.
  const int lockFd = ::open(PathOf(locked).c_str(), O_WRONLY | O_CLOEXEC);
  // The lock belongs to this open descriptor and lasts until it is closed, so it must stay open
  // across the write that follows.
  ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);

  ReplaceFileContents(PathOf("out.gif"), Bytes("new"));
  ::close(lockFd);
  EXPECT_EQ(Slurp(dir_ / "out.gif"), "new");
  std::vector<std::string> left = {living, otherName, held, locked, "out.gif"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Names(dir_), left);

  // A write going on holds that lock itself: another process tells it from a killed one so.
  bool lockedWhileWritten = false;
  // The flag starts false and is set just for a name beginning with "new.gif.", so the test also
  // fails when no temporary is found.
  ReplaceFileContents(PathOf("new.gif"), [&](TStream&) {
    for (const std::string& name : Names(dir_)) {
      if (name.rfind("new.gif.", 0) != 0)
        continue;
      const int fd = ::open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC);
      // Opening the file anew gives a separate lock holder, even within one process. A shared lock
      // is refused only while another holder has an exclusive one, and LOCK_NB turns the wait into
      // EWOULDBLOCK.
      lockedWhileWritten = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
    }
  });
  EXPECT_TRUE(lockedWhileWritten);
}

TEST_F(ReplaceFile, AFolderSwappedForALinkMeanwhileKeepsWhatIsWrittenAndRemoved) {
  fs::create_directory(dir_ / "frames");
  fs::create_directory(dir_ / "elsewhere");
  Put(dir_ / "elsewhere" / "frame-001.bmp", "not ours");
  Put(dir_ / "elsewhere" / "frame-002.bmp", "not ours");
  Put(dir_ / "frames" / "frame-002.bmp", "ours");
  // The handle is taken before the swap. After it, the path "frames" leads to "elsewhere", while
  // the handle must go on meaning the folder now called "moved".
  const FolderHandle folder(PathOf("frames"));
  fs::rename(dir_ / "frames", dir_ / "moved");
  fs::create_directory_symlink("elsewhere", dir_ / "frames");

  folder.ReplaceEntry(
      "frame-001.bmp", [](TStream& out) { out.WriteBuffer("BM", 2); }, "frames/frame-001.bmp");
  EXPECT_TRUE(folder.Remove("frame-002.bmp", "frames/frame-002.bmp"));
  // The entry went with the first call, so the second finds nothing and reports false instead of
  // raising.
  EXPECT_FALSE(folder.Remove("frame-002.bmp", "frames/frame-002.bmp"));
  EXPECT_EQ(Slurp(dir_ / "moved" / "frame-001.bmp"), "BM");
  EXPECT_EQ(Names(dir_ / "moved"), std::vector<std::string>{"frame-001.bmp"});
  EXPECT_EQ(Slurp(dir_ / "elsewhere" / "frame-001.bmp"), "not ours");
  EXPECT_EQ(Slurp(dir_ / "elsewhere" / "frame-002.bmp"), "not ours");
}

TEST_F(ReplaceFile, AnEntryReplacedOverALinkTakesNothingFromItsTarget) {
  Put(dir_ / "program", "#!/bin/sh");
  // The set-user-ID bit makes a mistake visible: a mode copied through the link would give the new
  // frame 04755.
  ASSERT_EQ(::chmod(PathOf("program").c_str(), 04755), 0);
  fs::create_symlink("program", dir_ / "frame-000.bmp");
  Put(dir_ / "frame-001.bmp", "an earlier frame");
  ASSERT_EQ(::chmod(PathOf("frame-001.bmp").c_str(), 0640), 0);
  const FolderHandle folder(dir_.string());
  for (const char* name : {"frame-000.bmp", "frame-001.bmp"})
    folder.ReplaceEntry(
        name, [](TStream& out) { out.WriteBuffer("BM", 2); }, name);

  // The umask can be read only by setting it, so it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  // lstat looks at the entry itself. stat would follow a link that was still there and show the
  // program's mode.
  ASSERT_EQ(::lstat(PathOf("frame-000.bmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // With a umask of 022, for example, this is 0644.
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "a new file's mode, from the umask";
  ASSERT_EQ(::stat(PathOf("frame-001.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a file that was there keeps its mode";
  ASSERT_EQ(::stat(PathOf("program").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_EQ(Slurp(dir_ / "program"), "#!/bin/sh");
}

TEST_F(ReplaceFile, WhereANameLeads) {
  fs::create_directory(dir_ / "adir");
  Put(dir_ / "file.gif", "x");
  fs::create_symlink("file.gif", dir_ / "link.gif");
  fs::create_symlink("adir", dir_ / "dirlink");
  // The two links point at each other. A link may be made before its target exists, so the order
  // does not matter.
  fs::create_symlink("loop2", dir_ / "loop1");
  fs::create_symlink("loop1", dir_ / "loop2");
  struct Case {
    std::string name;
    std::string error;  // empty: no error
    WriteKind kind;
    std::string path;
  };
  const std::string d = dir_.string() + "/";
  const Case cases[] = {
      {d + "file.gif", "", WriteKind::Replace, d + "file.gif"},
      {d + "new.gif", "", WriteKind::Replace, d + "new.gif"},
      {d + "link.gif", "", WriteKind::Replace, d + "file.gif"},
      {"/dev/null", "", WriteKind::Straight, "/dev/null"},
      {d + "adir", "It is a folder", {}, {}},
      {d + "adir/", "It is a folder", {}, {}},
      {d + "dirlink", "It is a folder", {}, {}},
      {"/", "It is a folder", {}, {}},
      {d + "missing/x.gif", "No such file or directory", {}, {}},
      {d + "file.gif/x.gif", "Not a directory", {}, {}},
      {d + "loop1", "Too many levels of symbolic links", {}, {}},
      {"", "No such file or directory", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outcomes are checked against the same field: a name that resolves must have an empty
    // error, and one that raises must give exactly the listed reason.
    try {
      const WriteTarget t = ResolveWriteTarget(c.name);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(t.Kind, c.kind);
      EXPECT_EQ(t.Path, c.path);
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), "Cannot create file \"" + c.name + "\". " + c.error);
    }
  }

  // A folder the caller may not write to, as another user sees it.
  fs::create_directory(dir_ / "closed");
  // Giving up the user's identity cannot be undone, so a child does it. Its exit code tells the
  // parent what happened: 0 the right message, 2 no change of user, 3 another message, 4 no error.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since after the change of user the right to change it is gone.
    if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      ::_exit(2);
    try {
      ResolveWriteTarget(d + "closed/x.gif");
    } catch (const EFCreateError& e) {
      ::_exit(e.Message() == "Cannot create file \"" + d + "closed/x.gif\". Permission denied" ? 0
                                                                                               : 3);
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // This process's descriptors: the link text names no file ("pipe:[N]", or a deleted
  // file's old name with " (deleted)"); the descriptor itself is written into.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The open descriptor keeps the file alive after its name is removed, so its content can still
  // be written and read.
  const int deleted = ::open(PathOf("gone.gif").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ::unlink(PathOf("gone.gif").c_str());
  for (const int fd : {pipeFds[1], deleted}) {
    for (const std::string& name :
         {"/proc/self/fd/" + std::to_string(fd), "/dev/fd/" + std::to_string(fd)}) {
      SCOPED_TRACE(name);
      const WriteTarget t = ResolveWriteTarget(name);
      EXPECT_EQ(t.Kind, WriteKind::Descriptor);
      EXPECT_EQ(t.Fd, fd);
    }
  }
  ReplaceFileContents("/proc/self/fd/" + std::to_string(deleted), Bytes("GIF89a"));
  char got[8] = {};
  // pread reads from offset 0 wherever the write left the descriptor. The buffer starts as zeros,
  // so the six bytes read are followed by an end for the string comparison.
  EXPECT_EQ(::pread(deleted, got, sizeof got, 0), 6);
  EXPECT_STREQ(got, "GIF89a");
  // No file was made under a descriptor's link text, and no temporary stayed.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"adir", "closed", "dirlink", "file.gif",
                                                   "link.gif", "loop1", "loop2"}));
  ::close(deleted);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  // The same file by another name or through a link, and not another file.
  EXPECT_TRUE(WouldWriteInto(ResolveWriteTarget(d + "link.gif"), d + "file.gif"));
  EXPECT_TRUE(WouldWriteInto(ResolveWriteTarget(d + "./file.gif"), d + "link.gif"));
  EXPECT_FALSE(WouldWriteInto(ResolveWriteTarget(d + "new.gif"), d + "file.gif"));
  // A second name that does not exist gives false, not an error.
  EXPECT_FALSE(WouldWriteInto(ResolveWriteTarget(d + "file.gif"), d + "missing.avi"));
}

TEST_F(ReplaceFile, NamesInMessagesCannotRewriteTheTerminal) {
  // The escape sequence would clear a terminal's screen and the line feed would break the line.
  // The missing folder makes the write fail, so that the name gets into a message.
  const std::string name = PathOf("missing/a\x1B[2Jb\nc.gif");
  try {
    ReplaceFileContents(name, Bytes("x"));
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + dir_.string() +
                               "/missing/a\\x1B[2Jb\\x0Ac.gif\". No such file or directory");
  }
}

// Waits for the process to end; false, with it killed, when it is still there after a minute.
bool EndsSoon(pid_t pid, int& status) {
  for (int waited = 0; waited < 60000; ++waited) {
    // With WNOHANG the call returns 0 while the process still runs, so the loop polls about once a
    // millisecond, 60000 times at most.
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return true;
    ::usleep(1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

// Writes one small file after another into the folder until a signal ends the process.
[[noreturn]] void WriteUntilEnded(const fs::path& dir) {
  const FolderHandle folder(dir.string());
  for (int i = 0;; ++i) {
    // The names repeat after 50 files, so the signal can fall on a write that replaces a file as
    // well as on one that makes it.
    const std::string name = "frame-" + std::to_string(i % 50) + ".bmp";
    folder.ReplaceEntry(
        name, [](TStream& out) { out.WriteBuffer("BM", 2); }, name);
  }
}

TEST_F(ReplaceFile, AnEndingSignalAtAnyMomentLeavesNoTemporaryFile) {
  // However the signal falls between making the temporary file and renaming it.
  std::mt19937 random(7);
  for (int run = 0; run < 60; ++run) {
    // Each signal gets 20 of the 60 runs.
    const int sig = std::vector<int>{SIGINT, SIGTERM, SIGHUP}[run % 3];
    SCOPED_TRACE(std::to_string(run) + ": " + strsignal(sig));
    const fs::path dir = dir_ / std::to_string(run);
    fs::create_directory(dir);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
      WriteUntilEnded(dir);
    // Until the writer is well under way, then at a moment of its loop left to chance.
    while (!fs::exists(dir / "frame-5.bmp"))
      ::usleep(100);
    ::usleep(random() % 2000);
    ::kill(pid, sig);
    int status = 0;
    ASSERT_TRUE(EndsSoon(pid, status)) << "the writer hangs in the signal";
    // The writer must end by the signal itself: cleaning up and then exiting normally would hide
    // from the parent why it ended.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    for (const std::string& name : Names(dir))
      EXPECT_FALSE(name.ends_with('~')) << name;
  }
}

}  // namespace
}  // namespace kelvane
