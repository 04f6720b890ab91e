/*
 * Checks the streams over memory, files and descriptors: what a read or write returns, where it
 * leaves the position and which error it raises. ReadBuffer must deliver the full count or raise,
 * while Read returns the number of bytes it got. The file tests go by size and error text, and the
 * pipe test feeds a stream from a second thread.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

using namespace kelvane;

TEST(MemoryStream, WritesReadsAndRefusesShortReads) {
  TMemoryStream s;
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
  s.WriteBuffer(bytes, 5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(1);
  std::uint8_t got[3] = {};
  s.ReadBuffer(got, 3);
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[2], 4);
  try {
    // The read from position 1 ended at 4 of 5 bytes, so one is left and two cannot be had.
    s.ReadBuffer(got, 2);
    FAIL() << "a short read must raise";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  s.SetSize(2);
  // Shrinking below the position pulls it back to the new end.
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Size(), 2);
}

TEST(FileStream, OpenErrorsCarryTheReason) {
  try {
    FileStream f("/nonexistent-dir/x.gif", FileMode::OpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
  const auto dir = std::filesystem::temp_directory_path();
  // The system lets a folder be opened for reading, so the stream has to refuse it itself.
  EXPECT_THROW(FileStream(dir.string(), FileMode::OpenRead), EFOpenError);
}

TEST(FileStream, EachModeOpensTheFileForItsOwnAccess) {
  const auto path =
      std::filesystem::temp_directory_path() / ("kelvane-modes-" + std::to_string(::getpid()));
  struct Case {
    FileMode mode;
    std::int64_t read;   // of the three bytes in the file
    std::int64_t wrote;  // of one byte
    std::int64_t size;   // afterwards
  };
  const Case cases[] = {
      {FileMode::OpenRead, 3, 0, 3},
      {FileMode::OpenWrite, 0, 1, 3},  // writes over the first byte
      {FileMode::OpenReadWrite, 3, 1, 4},
      {FileMode::Create, 0, 1, 1},  // empties the file first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.mode));
    {
      FileStream seed(path.string(), FileMode::Create);
      seed.WriteBuffer("abc", 3);
    }
    {
      FileStream f(path.string(), c.mode);
      char got[4] = {};
      EXPECT_EQ(f.Read(got, 4), c.read);
      // In OpenReadWrite the read has moved to the end, so this byte is added and the size becomes
      // 4.
      EXPECT_EQ(f.Write("x", 1), c.wrote);
    }
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)), c.size);
  }
  std::filesystem::remove(path);
}

TEST(InputStream, ReadsAPipeToItsEndWithoutSeeking) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than the stream's buffer holds, written in pieces while it reads.
  std::vector<std::uint8_t> sent(200000);
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<std::uint8_t>(i * 7);
  // A pipe normally holds less than these 200000 bytes, so the writer blocks until the stream
  // reads; on one thread this would hang.
  std::thread writer([&] {
    for (std::size_t at = 0; at < sent.size(); at += 30000)
      (void)!::write(fds[1], sent.data() + at, std::min<std::size_t>(30000, sent.size() - at));
    ::close(fds[1]);
  });
  InputStream in(fds[0], "the pipe");
  std::vector<std::uint8_t> got(sent.size());
  EXPECT_FALSE(in.AtEnd());
  in.ReadBuffer(got.data(), 5);
  EXPECT_EQ(in.Position(), 5);
  // Five bytes are already taken, so 199995 come back: Read goes on over several pieces until the
  // pipe ends.
  EXPECT_EQ(in.Read(got.data() + 5, static_cast<std::int64_t>(got.size())),
            static_cast<std::int64_t>(got.size()) - 5);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(got, sent);
  EXPECT_THROW(in.SetPosition(0), EStreamError);
  EXPECT_THROW(in.Size(), EStreamError);
  writer.join();
  ::close(fds[0]);
  EXPECT_THROW(InputStream("/nonexistent-dir/x.gif"), EFOpenError);
}
