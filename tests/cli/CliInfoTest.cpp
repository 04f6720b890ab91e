// kelvane-cli info: runs the real executable on small hand-made GIF files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/cli/CliInfo.h"
#include "cli/CliRunner.h"
#include "platform/Graphics.h"
#include "road/RoadFixture.h"

using namespace kelvane;
using namespace kelvane::roadtest;
using namespace kelvane::clitest;
namespace fs = std::filesystem;

namespace {

// Two 1 x 1 frames on a 4 x 4 screen with a four-colour global table, looping forever, with a
// comment that needs escaping (quote, backslash, line break, a control byte and a Latin-1
// byte). Frame 0: 50 ms, leave, transparent index 1. Frame 1 at (1, 2): a local table of two
// colours, interlaced, its data cut off.
fs::path SampleGif() {
  const auto path = TempDir() / "sample.gif";
  const std::string comment = "say \"hi\"\\\n\x01\xE9";
  std::string b = "GIF89a";
  // The explicit lengths here and below keep the zero bytes; a std::string built from the bare
  // literal would end at the first one. In the packed byte 0x81 the top bit announces a global
  // table and the low three bits, 1, give its size: 2^(1+1) = 4 colours, so exactly 12 table bytes
  // must follow.
  b += std::string("\x04\x00\x04\x00\x81\x00\x00", 7);
  b += std::string("\x00\x00\x00\x10\x20\x30\x40\x50\x60\x70\x80\x90", 12);
  b += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  // Packed byte 0x05 holds disposal 1 (0x05 >> 2) and the transparency bit. The delay 05 00 is
  // little-endian in hundredths of a second, so 5 becomes the 50 ms in the reports.
  b += std::string("\x21\xF9\x04\x05\x05\x00\x01\x00", 8);
  // The data 44 01 is read as 3-bit codes from the lowest bit up: 4 clears the table, 0 is the
  // pixel, 5 ends the image. The same 15 bytes serve the other tests as one pixel of colour 0.
  b += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
  // The length byte, 12 here, limits a single sub-block to 255 bytes. The block stands after frame
  // 0's image, so the reports list it under frame 1 and the file's own comment stays empty.
  b += std::string("\x21\xFE", 2) + static_cast<char>(comment.size()) + comment + '\0';
  // 0xC0 sets the local table and interlace bits; size bits of 0 mean 2 colours, the six bytes at
  // the end. No control extension stands between the two images, hence frame 1's delay 0,
  // undefined disposal and no transparent index.
  b += std::string("\x2C\x01\x00\x02\x00\x01\x00\x01\x00\xC0\xAA\xBB\xCC\xDD\xEE\xFF", 16);
  // The sub-block promises 2 bytes but only 0x44 follows, so reading ends inside the image data.
  b += std::string("\x02\x02\x44", 3);
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // a caller starts the executable.
  std::ofstream(path, std::ios::binary) << b;
  return path;
}

}  // namespace

TEST(KelvaneCliInfo, TextReport) {
  const auto gif = SampleGif();
  const auto r = RunCli({"info", gif.string()});
  // A corrupted frame is something to report, not a failure of the run: the exit code stays 0 and
  // the reason is printed under the frame, with nothing on stderr.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The text form escapes the line break and the control byte but passes the quotes, the backslash
  // and the byte E9 through unchanged.
  EXPECT_EQ(r.out, "File: " + gif.string() +
                       "\n"
                       "Version: GIF89a\n"
                       "Screen: 4 x 4\n"
                       "Global colours: 4\n"
                       "Loop: forever\n"
                       "Comment: \n"
                       "Frames: 2\n"
                       "Frame 0: position 0,0 size 1 x 1 delay 50 ms disposal leave transparent 1 "
                       "(#102030) local colours 0 interlaced no corrupted no\n"
                       "Frame 1: position 1,2 size 1 x 1 delay 0 ms disposal undefined transparent "
                       "none local colours 2 interlaced yes corrupted yes\n"
                       "  comment: say \"hi\"\\\\n\\x01\xE9\n"
                       "  error: Stream read error: the file is cut short inside frame 1's "
                       "image data\n");
  EXPECT_EQ(r.err, "");
}

TEST(KelvaneCliInfo, JsonReport) {
  const auto gif = SampleGif();
  const auto r = RunCli({"info", gif.string(), "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"file\":" + JsonString(gif.string()) +
                ",\"version\":\"GIF89a\",\"screen\":{\"width\":4,\"height\":4},"
                "\"global_colors\":4,\"loop\":0,\"comment\":\"\",\"corrupted\":true,\"frames\":["
                "{\"index\":0,\"left\":0,\"top\":0,\"width\":1,\"height\":1,\"delay_ms\":50,"
                "\"disposal\":\"leave\",\"transparent_index\":1,\"local_colors\":0,"
                "\"interlaced\":false,\"corrupted\":false,\"comment\":\"\",\"error\":null},"
                "{\"index\":1,\"left\":1,\"top\":2,\"width\":1,\"height\":1,\"delay_ms\":0,"
                "\"disposal\":\"undefined\",\"transparent_index\":null,\"local_colors\":2,"
                "\"interlaced\":true,\"corrupted\":true,"
                "\"comment\":\"say \\\"hi\\\"\\\\\\n\\u0001\\u00e9\","
                "\"error\":\"Stream read error: the file is cut short inside frame 1's image "
                "data\"}],\"cut_short\":null}\n");
}

TEST(KelvaneCliInfo, JsonStringEscapes) {
  // Bytes that do not form valid UTF-8 are escaped one by one by their own value, so the three
  // bytes of the overlong form give three escapes.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\r\n\t\x1F\x7F", "\"\\r\\n\\t\\u001f\\u007f\""},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},  // valid UTF-8 stays
      {"\xC3", "\"\\u00c3\""},                           // cut-off sequence
      {"\xE0\x80\x80", "\"\\u00e0\\u0080\\u0080\""},     // overlong form
      {std::string("\0", 1), "\"\\u0000\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JsonString(c.in), c.out);
}

TEST(KelvaneCliInfo, ExtractWritesEveryFrameAsBmp) {
  // Frame 1 of the sample cannot be decoded, so a file of three good frames is used.
  const auto gif = TempDir() / "three.gif";
  std::string b = "GIF87a";
  b += std::string("\x03\x00\x01\x00\x81\x00\x00", 7);
  b += std::string("\x00\x00\x00\x10\x20\x30\x40\x50\x60\x70\x80\x90", 12);
  for (int x = 0; x < 3; ++x) {
    b += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    // The block just added is 15 bytes long, so size() - 14 is the byte after its 0x2C, the low
    // byte of the left position. The frames land at 0, 1 and 2 on the 3 x 1 screen.
    b[b.size() - 14] = static_cast<char>(x);  // left
  }
  b += ';';
  std::ofstream(gif, std::ios::binary) << b;
  const auto dir = TempDir() / "extract" / "nested";
  // Removing the parent as well makes the run create both levels, and keeps bitmaps of an earlier
  // run from satisfying the checks below.
  fs::remove_all(TempDir() / "extract");

  const auto r = RunCli({"info", gif.string(), "--extract", dir.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* name : {"frame-000.bmp", "frame-001.bmp", "frame-002.bmp"}) {
    TBitmap bitmap;
    bitmap.LoadFromFile((dir / name).string());
    // A width of 1 on a screen 3 wide shows that the frame's own rectangle is written, not the
    // composed screen.
    EXPECT_EQ(bitmap.Width(), 1) << name;
    EXPECT_EQ(bitmap.Pixel(0, 0), RGB(0, 0, 0)) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "frame-003.bmp"));

  // A frame that cannot be decoded stops the extraction with its reason.
  const auto bad = RunCli({"info", SampleGif().string(), "--extract", dir.string()});
  // Plain info exits 0 on this same file; extraction needs the pixels, so here the damage is
  // fatal.
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err,
            "kelvane-cli: Stream read error: the file is cut short inside frame 1's image data\n");
}

TEST(KelvaneCliInfo, FailuresSayWhyOnOneLine) {
  const auto dir = TempDir() / "info-bad";
  fs::create_directories(dir);
  const auto notGif = dir / "film.gif";
  std::ofstream(notGif) << "RIFF....AVI not a gif";
  // The signature is whole but only one of the seven screen descriptor bytes follows, so this
  // fails later than the file above, whose signature is wrong.
  const auto truncated = dir / "short.gif";
  std::ofstream(truncated) << "GIF89a\x04";
  // A regular file stands where --extract would need a directory, so "file/sub" cannot be created.
  const auto blocker = dir / "file";
  std::ofstream(blocker) << "x";

  const struct {
    std::vector<std::string> args;
    std::string wantInError;
  } cases[] = {
      {{"info", (dir / "missing.gif").string()}, "missing.gif"},
      {{"info", notGif.string()}, "Not a GIF stream"},
      {{"info", truncated.string()}, "Stream read error"},
      {{"info", SampleGif().string(), "--extract", (blocker / "sub").string()}, "file"},
  };
  for (const auto& c : cases) {
    const auto r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[1];
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.err.rfind("kelvane-cli: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.wantInError), std::string::npos) << r.err;
    // The first line break must also be the last byte. Empty text would give npos on both sides,
    // so this check relies on the prefix test above.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

// What the file says, as it says it: a loop count above what the model keeps, every comment
// before a frame, a block of a wrong size passed over, and a file cut short inside an
// extension (its frames listed, exit 0 as for a file cut inside an image, and said so).
TEST(KelvaneCliInfo, ReportsWhatTheFileSays) {
  // Packed byte 0x80 means a global table of 2 colours, the six bytes added after the 13-byte
  // header.
  const std::string head = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) +
                           std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  const std::string image =
      std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
  const std::string loop = std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\xFF\xFF\x00", 19);
  // Two separate extensions of 7 bytes each; the report joins their texts with an empty line,
  // "\r\n\r\n".
  const std::string comments = std::string("\x21\xFE\x03one\x00\x21\xFE\x03two\x00", 14);
  // A graphic control block normally has 4 data bytes. This one has 2 and a proper terminator, so
  // the reader can find the image after it and the frame keeps its default values.
  const std::string control2 = std::string("\x21\xF9\x02\x00\x00\x00", 6);
  // Shared by each row, since none of the added blocks may change a field of the frame.
  const std::string frame0 =
      "Frame 0: position 0,0 size 1 x 1 delay 0 ms disposal undefined transparent none local "
      "colours 0 interlaced no corrupted no\n";
  const struct {
    const char* name;
    std::string gif;
    std::string lines;  // the report after "Comment: \n"
    std::string json;   // a part of the JSON report
  } cases[] = {
      {"loop count 65535", head + loop + image + ";", "Frames: 1\n" + frame0, "\"loop\":65535,"},
      {"two comments before a frame", head + comments + image + ";",
       "Frames: 1\n" + frame0 + "  comment: one\\r\\n\\r\\ntwo\n",
       "\"comment\":\"one\\r\\n\\r\\ntwo\""},
      {"a control block of size 2", head + control2 + image + ";", "Frames: 1\n" + frame0,
       "\"cut_short\":null}"},
      {"cut inside a comment", head + image + std::string("\x21\xFE\x05he", 5),
       "Frames: 1\n" + frame0 + "Cut short: inside the comment extension after frame 0\n",
       "\"corrupted\":true,\"frames\":[{\"index\":0"},
      {"cut inside a control block", head + image + std::string("\x21\xF9\x04\x00", 4),
       "Frames: 1\n" + frame0 + "Cut short: inside the graphic control extension after frame 0\n",
       "\"cut_short\":\"inside the graphic control extension after frame 0\"}"},
  };
  for (const auto& c : cases) {
    const auto gif = TempDir() / "says.gif";
    std::ofstream(gif, std::ios::binary) << c.gif;
    const auto r = RunCli({"info", gif.string()});
    EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    // The capital letter keeps this from matching a frame's "  comment: " line. Finding it
    // directly followed by a line break also proves the file's own comment is empty.
    const auto at = r.out.find("Comment: \n");
    ASSERT_NE(at, std::string::npos) << c.name << ": " << r.out;
    // 10 is the length of "Comment: \n". The comparison runs to the end of the report, so an
    // unexpected extra line fails; the loop count is printed earlier and is checked only through
    // the JSON.
    EXPECT_EQ(r.out.substr(at + 10), c.lines) << c.name;
    const auto json = RunCli({"info", gif.string(), "--json"});
    EXPECT_NE(json.out.find(c.json), std::string::npos) << c.name << ": " << json.out;
  }
}
