// kelvane-cli and the files it reads and writes: outputs that are no plain file, the film as
// its own output, limits, standard input and output, extraction into a used folder, links
// and names from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/CliRunner.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "road/RoadFixture.h"

using namespace kelvane;
using namespace kelvane::roadtest;
using namespace kelvane::clitest;
namespace fs = std::filesystem;

namespace {

// Runs a shell command line in cwd with standard output and error caught; $K is kelvane-cli.
Result RunShell(const std::string& line, const fs::path& cwd) {
  // Both names are fixed and overwritten by each call, so the text is read into the result before
  // returning.
  const auto out = TempDir() / "shell.out";
  const auto err = TempDir() / "shell.err";
  // The parentheses make the redirections cover the whole line, with its pipes and background
  // jobs. Input comes from /dev/null, so a command that reads it meets the end at once instead of
  // waiting; a line can still redirect its own input. The line goes in as it is, so callers quote
  // their paths.
  const std::string cmd = "cd " + Quote(cwd.string()) + " && K=" + Quote(KELVANE_CLI) + " && (" +
                          line + ") >" + Quote(out.string()) + " 2>" + Quote(err.string()) +
                          " </dev/null";
  const int status = std::system(cmd.c_str());
  Result r;
  // A shell ended by a signal gives -1. A command killed inside it usually shows as 128 plus the
  // signal number, so neither passes for an ordinary exit code of 1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// The header and global table of a 3 x 1 GIF, and one 1 x 1 frame of colour 0 at x.
std::string GifHeader() {
  return std::string("GIF87a\x03\x00\x01\x00\x81\x00\x00", 13) +
         std::string("\x00\x00\x00\x10\x20\x30\x40\x50\x60\x70\x80\x90", 12);
}
std::string GifFrame(int x) {
  std::string b("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
  b[1] = static_cast<char>(x % 3);
  return b;
}

// Three 1 x 1 frames of colour 0.
std::string ThreeFrameGif() {
  return GifHeader() + GifFrame(0) + GifFrame(1) + GifFrame(2) + ';';
}

// Waits until path is there; false after a minute.
bool AppearsSoon(const fs::path& path) {
  const auto start = std::chrono::steady_clock::now();
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Whether text holds an escape character as it is, which a terminal would act on.
bool HoldsRawEscape(const std::string& text) {
  return text.find('\x1B') != std::string::npos;
}

}  // namespace

TEST(KelvaneCliOutput, StandardOutputDevicesPipesAndLinks) {
  const auto dir = FreshDir("outputs");
  const std::string film = MarkedFilm();

  // -o - : the GIF on standard output, what is said on standard error.
  const auto piped = RunShell("$K " + Quote(film) + " --frames 0:2 -o - | cat", dir);
  // A pipeline reports the status of its last command, here cat, so the frames and the exact
  // messages below are what speak for kelvane-cli.
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(
      giflib::Decode(std::vector<std::uint8_t>(piped.out.begin(), piped.out.end())).Frames.size(),
      2u);
  EXPECT_EQ(piped.err,
            "Film : 160 x 120 pixels - 20 frames\n"
            "Gif : 160 x 120 pixels - 2 frames\n");
  // ... but not onto a terminal.
  const auto terminal =
      RunShell("script -qec \"$K " + Quote(film) + " --frames 0:2 -o -\" /dev/null", dir);
  // script runs the command on a pseudo-terminal and, with -e, passes its exit code on. Both
  // outputs of the command go to that terminal, so the message is looked for in out, not in err.
  EXPECT_EQ(terminal.exitCode, 2);
  EXPECT_NE(terminal.out.find("terminal"), std::string::npos) << terminal.out;

  // Devices stay devices.
  EXPECT_EQ(RunCli({film, "--frames", "0:2", "-o", "/dev/null"}, dir).exitCode, 0);
  // Writing a new file and renaming it over the name would turn the device into a plain file; this
  // check would notice.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // Writes to /dev/full fail as if the disk had no room, which tests a failed write without
  // filling a real one.
  const auto full = RunCli({film, "--frames", "0:2", "-o", "/dev/full"}, dir);
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  // A FIFO's reader gets the GIF; a link's target is replaced and the link stays.
  ASSERT_EQ(::mkfifo((dir / "pipe.gif").c_str(), 0600), 0);
  // The reader starts in the background because opening a FIFO for writing blocks until someone
  // reads. The wait lets cat finish got.gif before the test decodes it.
  const auto fifo = RunShell(
      "cat pipe.gif > got.gif & $K " + Quote(film) + " --frames 0:2 -o pipe.gif; wait", dir);
  EXPECT_EQ(fifo.exitCode, 0) << fifo.err;
  EXPECT_EQ(giflib::Decode(ReadFile(dir / "got.gif")).Frames.size(), 2u);
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.gif"));
  std::ofstream(dir / "target.gif") << "older";
  // A relative target is looked up from the link's own folder, so this points at dir/target.gif.
  fs::create_symlink("target.gif", dir / "link.gif");
  EXPECT_EQ(RunCli({film, "--frames", "0:2", "-o", "link.gif"}, dir).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.gif"));
  EXPECT_EQ(giflib::Decode(ReadFile(dir / "target.gif")).Frames.size(), 2u);
  // The full list also shows that no temporary file stays behind.
  EXPECT_EQ(Names(dir),
            (std::vector<std::string>{"got.gif", "link.gif", "pipe.gif", "target.gif"}));
}

TEST(KelvaneCliOutput, TheFilmIsNeverItsOwnOutput) {
  const auto dir = FreshDir("same");
  ASSERT_EQ(RunCli({MarkedFilm(), "--frames", "0:3", "-o", "clip.gif"}, dir).exitCode, 0);
  // Kept to prove that the refusals come before the file is opened for writing, which would
  // already have emptied it.
  const std::string before = Slurp(dir / "clip.gif");
  fs::create_symlink("clip.gif", dir / "alias.gif");
  const std::vector<std::string> outputs[] = {
      {},                    // the default name: clip.gif here
      {"-o", "./clip.gif"},  // another spelling
      {"-o", "alias.gif"},   // a link to it
  };
  for (const auto& extra : outputs) {
    std::vector<std::string> args = {"clip.gif"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunCli(args, dir);
    // Code 2 stands for a request that is refused, code 1 for a failure while reading or writing,
    // as the other tests here show.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("is the film clip.gif itself"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(dir / "clip.gif"), before);
  // Another name is fine: a GIF is a film like any other.
  EXPECT_EQ(RunCli({"clip.gif", "-o", "again.gif"}, dir).exitCode, 0);
}

TEST(KelvaneCliOutput, AFileSizeLimitIsAnErrorNotASignal) {
  const auto dir = FreshDir("limit");
  std::ofstream(dir / "big.gif") << "older";
  // The limit holds only inside the parentheses RunShell adds. Going over it normally kills a
  // process with SIGXFSZ; only when that signal does not end the program does the write fail with
  // the error expected below.
  const auto r = RunShell("ulimit -f 4; $K " + Quote(MarkedFilm()) + " -o big.gif", dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("kelvane-cli: Cannot write file \"big.gif\". File too large"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Names(dir), std::vector<std::string>{"big.gif"}) << "no temporary file left";
  // The older contents survive, so the new GIF must not replace the file before it has been
  // written in full.
  EXPECT_EQ(Slurp(dir / "big.gif"), "older");
}

TEST(KelvaneCliOutput, LoopCountsBeyondWhatTheImageKeepsAreRefused) {
  // 30001 is the first value past the upper limit.
  const auto r = RunCli({MarkedFilm(), "--loop=30001", "-o", "x.gif"});
  EXPECT_EQ(r.exitCode, 2);
  // Compares all of standard error, so the refusal has to come before the film's size is
  // announced.
  EXPECT_EQ(r.err, "kelvane-cli: --loop COUNT must be between 0 and 30000\n");
}

TEST(KelvaneCliInfoFiles, StandardInputEmptyAndNonGifInput) {
  const auto dir = FreshDir("info-input");
  std::ofstream(dir / "three.gif", std::ios::binary) << ThreeFrameGif();
  const auto piped = RunShell("cat three.gif | $K info -", dir);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_NE(piped.out.find("Frames: 3\n"), std::string::npos) << piped.out;

  // Opening and closing the stream is enough to create a file of no bytes.
  std::ofstream(dir / "empty.gif").close();
  const struct {
    std::string line;
    std::string err;
  } cases[] = {
      {"$K info empty.gif", "kelvane-cli: Not a GIF stream: empty.gif is empty\n"},
      {"$K info - < empty.gif", "kelvane-cli: Not a GIF stream: standard input is empty\n"},
      {"$K info /dev/urandom",
       "kelvane-cli: Not a GIF stream: the header is neither GIF87a nor GIF89a\n"},
  };
  // The /dev/urandom case never reaches an end of input, so it finishes only if the header is
  // judged before the rest is read. A random header that matches by chance is too unlikely to
  // matter.
  for (const auto& c : cases) {
    const auto r = RunShell(c.line, dir);
    EXPECT_EQ(r.exitCode, 1) << c.line;
    EXPECT_EQ(r.err, c.err) << c.line;
  }

  const auto help = RunCli({"info", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  // rfind with position 0 can match only at the start, so this tests that the text begins with the
  // usage line.
  EXPECT_EQ(help.out.rfind("Usage: kelvane-cli info FILE.gif", 0), 0u) << help.out;
}

TEST(KelvaneCliInfoFiles, ExtractionIntoAUsedFolder) {
  const auto dir = FreshDir("info-extract");
  std::ofstream(dir / "three.gif", std::ios::binary) << ThreeFrameGif();
  fs::create_directories(dir / "frames");
  // A link planted under a frame's name, and frames of an earlier, longer run.
  std::ofstream(dir / "precious") << "keep";
  ASSERT_EQ(::chmod((dir / "precious").c_str(), 04755), 0);
  fs::create_symlink("../precious", dir / "frames" / "frame-001.bmp");
  for (const char* name : {"frame-003.bmp", "frame-004.bmp", "frame-1000.bmp"})
    std::ofstream(dir / "frames" / name) << "old";
  std::ofstream(dir / "frames" / "notes.txt") << "mine";
  // And the temporary file of a frame whose run was killed.
  const pid_t ended = ::fork();
  if (ended == 0)
    ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  std::ofstream(dir / "frames" / ("frame-002.bmp." + std::to_string(ended) + "-0badf00d~"))
      << "part of a frame";

  const auto r = RunCli({"info", "three.gif", "--extract", "frames"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Slurp(dir / "precious"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "frames" / "frame-001.bmp"));
  EXPECT_EQ(Slurp(dir / "frames" / "frame-001.bmp").substr(0, 2), "BM");
  // The new frame lends nothing of the link's target: its mode is a new file's.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "frames" / "frame-001.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(r.err,
            "kelvane-cli: note: frames still holds 3 frames of an earlier run (frame-003.bmp to "
            "frame-1000.bmp) that this file does not have; --force removes them\n");

  const auto forced = RunCli({"info", "three.gif", "--extract", "frames", "--force"}, dir);
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(Names(dir / "frames"), (std::vector<std::string>{"frame-000.bmp", "frame-001.bmp",
                                                             "frame-002.bmp", "notes.txt"}));
}

TEST(KelvaneCliInfoFiles, WhatTheReaderMends) {
  // A table with entries 2 and 3 both (20, 40, 60), index 3 transparent; a frame whose end
  // code comes after its first pixel; an extension of an unknown label before the last frame.
  std::string b = "GIF89a";
  b += std::string("\x04\x00\x04\x00\x81\x00\x00", 7);
  b += std::string("\x00\x00\x00\x0A\x14\x1E\x14\x28\x3C\x14\x28\x3C", 12);
  // The opening bytes shared by all three images; only the pixel data after them differs.
  const std::string image = std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00", 10);
  // In GIF such a block applies to the next image only, so the second frame is expected to have no
  // transparent index.
  b += std::string("\x21\xF9\x04\x01\x00\x00\x03\x00", 8);
  b += image + std::string("\x02\x02\xD4\x0A\x00", 5);  // indices 2, 3
  b += image + std::string("\x02\x02\x54\x01\x00", 5);  // index 2, then the end code
  b += std::string("\x21\x99\x02xy\x00", 6);
  b += image + std::string("\x02\x02\xD4\x0A\x00", 5);
  b += ';';
  const auto dir = FreshDir("info-mends");
  std::ofstream(dir / "mends.gif", std::ios::binary) << b;

  const auto r = RunCli({"info", "mends.gif"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Index 3 has to be reported as stored: a search by colour would find entry 2 first, since both
  // are #14283C, that is 20, 40, 60. The short second frame is marked corrupted but still listed
  // with exit code 0, and the third is reached past the unknown extension.
  EXPECT_NE(r.out.find("Frames: 3\n"
                       "Frame 0: position 0,0 size 2 x 1 delay 0 ms disposal undefined "
                       "transparent 3 (#14283C) local colours 0 interlaced no corrupted no\n"
                       "Frame 1: position 0,0 size 2 x 1 delay 0 ms disposal undefined "
                       "transparent none local colours 0 interlaced no corrupted yes\n"
                       "Frame 2: "),
            std::string::npos)
      << r.out;
  const auto json = RunCli({"info", "mends.gif", "--json"}, dir);
  // This flag stands before the frame list and so speaks for the whole file; one damaged frame is
  // enough to set it.
  EXPECT_NE(json.out.find("\"corrupted\":true,\"frames\""), std::string::npos) << json.out;
}

TEST(KelvaneCliInfoFiles, AFolderSwappedForALinkWhileFramesAreExtracted) {
  // The GIF comes through a FIFO, so the folder can be swapped after the first frame.
  const auto dir = FreshDir("info-swap");
  fs::create_directories(dir / "frames");
  std::ofstream(dir / "frames" / "frame-007.bmp") << "of an earlier run";  // --force removes it
  fs::create_directories(dir / "elsewhere");
  for (const char* name : {"frame-001.bmp", "frame-007.bmp"})
    std::ofstream(dir / "elsewhere" / name) << "theirs";
  ASSERT_EQ(::mkfifo((dir / "in.gif").c_str(), 0600), 0);
  Result r;
  std::thread run([&] { r = RunCli({"info", "in.gif", "--extract", "frames", "--force"}, dir); });
  const int fifo = ::open((dir / "in.gif").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  const auto send = [fifo](const std::string& bytes) {
    return ::write(fifo, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  };
  // A frame is known to be whole once the next one begins.
  EXPECT_TRUE(send(GifHeader() + GifFrame(0) + GifFrame(1)));
  EXPECT_TRUE(AppearsSoon(dir / "frames" / "frame-000.bmp"));
  fs::rename(dir / "frames", dir / "moved");
  fs::create_directory_symlink("elsewhere", dir / "frames");
  EXPECT_TRUE(send(GifFrame(2) + ";"));
  ::close(fifo);
  run.join();

  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Names(dir / "moved"),
            (std::vector<std::string>{"frame-000.bmp", "frame-001.bmp", "frame-002.bmp"}));
  EXPECT_EQ(Names(dir / "elsewhere"), (std::vector<std::string>{"frame-001.bmp", "frame-007.bmp"}));
  EXPECT_EQ(Slurp(dir / "elsewhere" / "frame-001.bmp"), "theirs");
  EXPECT_EQ(Slurp(dir / "elsewhere" / "frame-007.bmp"), "theirs");
}

TEST(KelvaneCliOutput, NamesThatCannotBeWrittenFailBeforeTheRun) {
  const auto dir = FreshDir("wrong-outputs");
  fs::create_directories(dir / "adir" / "sub");
  // Another user's link in a folder that all may write to (as /tmp), to a file of ours.
  fs::create_directories(dir / "shared");
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
  std::ofstream(dir / "secret") << "mine alone";
  ASSERT_EQ(::chmod((dir / "secret").c_str(), 0600), 0);
  fs::create_symlink(dir / "secret", dir / "shared" / "x.gif");
  ASSERT_EQ(::lchown((dir / "shared" / "x.gif").c_str(), 12345, 12345), 0);

  const struct {
    std::string output;
    std::string reason;
  } cases[] = {
      {"adir", "It is a folder"},
      {"adir/", "It is a folder"},
      {"/", "It is a folder"},
      {"missing/x.gif", "No such file or directory"},
      {"shared/x.gif",
       "It is a symbolic link of another user in shared, a folder that all may write to, and "
       "such a link is not followed"},
  };
  for (const auto& c : cases) {
    const auto r = RunCli({MarkedFilm(), "--frames", "0:2", "-o", c.output}, dir);
    EXPECT_EQ(r.exitCode, 1) << c.output;
    EXPECT_EQ(r.err, "kelvane-cli: Cannot create file \"" + c.output + "\". " + c.reason + "\n");
    EXPECT_EQ(r.out, "") << "refused before the film is opened";
  }
  EXPECT_EQ(Slurp(dir / "secret"), "mine alone");
  EXPECT_EQ(Names(dir / "shared"), std::vector<std::string>{"x.gif"});
  EXPECT_EQ(Names(dir / "adir"), std::vector<std::string>{"sub"});

  // The longest name the folder takes is written, the temporary file's name cut to fit.
  const std::string longest = std::string(251, 'n') + ".gif";
  const auto r = RunCli({MarkedFilm(), "--frames", "0:2", "-o", "adir/" + longest}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Names(dir / "adir"), (std::vector<std::string>{longest, "sub"}));
}

TEST(KelvaneCliOutput, DescriptorsOfTheProcessAreWrittenInto) {
  const auto dir = FreshDir("descriptors");
  const std::string film = Quote(MarkedFilm());
  // /dev/stdout into a pipe is standard output: the GIF alone goes there.
  const auto piped = RunShell("$K " + film + " --frames 0:2 -o /dev/stdout | cat > got.gif", dir);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(giflib::Decode(ReadFile(dir / "got.gif")).Frames.size(), 2u);
  EXPECT_EQ(piped.err,
            "Film : 160 x 120 pixels - 20 frames\n"
            "Gif : 160 x 120 pixels - 2 frames\n");
  // A descriptor open on a file that has been deleted: the file gets the GIF, and no file is
  // made under the name the system shows for it.
  const auto deleted =
      RunShell("exec 3>gone.gif 4<gone.gif; rm gone.gif; $K " + film +
                   " --frames 0:3 -q -o /proc/self/fd/3 && cat <&4 > got-deleted.gif",
               dir);
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_EQ(giflib::Decode(ReadFile(dir / "got-deleted.gif")).Frames.size(), 3u);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"got-deleted.gif", "got.gif"}));
}

TEST(KelvaneCliOutput, TheProgressLineSaysWhichFileIsWritten) {
  // The default name cuts at the first dot: clip.1.avi and clip.2.avi both give clip.gif.
  const auto dir = FreshDir("progress-name");
  fs::copy_file(MarkedFilm(), dir / "clip.1.avi");
  const auto r = RunShell("script -qec \"$K clip.1.avi\" /dev/null", dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("writing clip.gif ["), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir / "clip.gif"));
}

TEST(KelvaneCliNames, OutsideNamesAreEscapedInEveryMessage) {
  const auto dir = FreshDir("escapes");
  const std::string esc = "\x1B[2J";
  std::ofstream(dir / "three.gif", std::ios::binary) << ThreeFrameGif();
  std::ofstream(dir / ("empty" + esc + ".gif")).close();
  std::ofstream(dir / ("file" + esc)).close();
  fs::create_directories(dir / ("frames" + esc));
  std::ofstream(dir / ("frames" + esc) / "frame-009.bmp") << "old";
  ASSERT_EQ(RunCli({MarkedFilm(), "--frames", "0:2", "-o", "clip" + esc + ".gif"}, dir).exitCode,
            0);

  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{MarkedFilm(), "-o", "missing/out" + esc + ".gif"},
       "Cannot create file \"missing/out\\x1B[2J.gif\""},
      {{"info", "missing" + esc + ".gif"}, "Cannot open file \"missing\\x1B[2J.gif\""},
      {{"info", "empty" + esc + ".gif"}, "Not a GIF stream: empty\\x1B[2J.gif is empty"},
      {{"info", "three.gif", "--extract", "frames" + esc},
       "frames\\x1B[2J still holds 1 frame of an earlier run"},
      {{"info", "three.gif", "--extract", "file" + esc + "/frames"},
       "Cannot create the directory file\\x1B[2J/frames"},
      {{MarkedFilm(), "--bad" + esc}, "unknown option --bad\\x1B[2J"},
      {{MarkedFilm(), "--frames", "0:x" + esc}, "needs a whole number, not \"x\\x1B[2J\""},
      {{MarkedFilm(), "second" + esc}, "\"second\\x1B[2J\" is a second one"},
      {{"clip" + esc + ".gif"}, "the output clip\\x1B[2J.gif is the film clip\\x1B[2J.gif itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const auto r = RunCli(c.args, dir);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(HoldsRawEscape(r.err)) << r.err;
    EXPECT_FALSE(HoldsRawEscape(r.out)) << r.out;
  }
}

TEST(KelvaneCliInput, StillPicturesWhoseNamesLookLikePatterns) {
  // The picture reader would take these for numbered sequences or patterns of other names.
  const auto dir = FreshDir("pattern-names");
  TBitmap picture(8, 6, pf24bit);
  TMemoryStream bmp;
  picture.SaveToStream(bmp);
  for (const std::string name : {"a%d.bmp", "b?.bmp", "c*.bmp", "d[1].bmp", "e%03d.bmp"}) {
    SCOPED_TRACE(name);
    bmp.SaveToFile((dir / name).string());
    const auto r = RunCli({name, "-o", "out.gif"}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Film : 8 x 6 pixels - 1 frames");
  }
}
