#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Exceptions.h"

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
    s.ReadBuffer(got, 2);
    FAIL() << "a short read must raise";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Size(), 2);
}

TEST(FileStream, OpenErrorsCarryTheReason) {
  try {
    TFileStream f("/nonexistent-dir/x.gif", fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
  const auto dir = std::filesystem::temp_directory_path();
  EXPECT_THROW(TFileStream(dir.string(), fmOpenRead), EFOpenError);
}
