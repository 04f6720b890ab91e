// Reads every file of the public GIF corpus (tests/data/corpus/gif, files from independent
// decoders' test suites) and holds the reader to what two independent decoders found in
// them (manifest.tsv and frames.tsv, see the corpus README): where they agree, the frames,
// their settings and their decoded indices must be the same; everything else must fail
// cleanly.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Exceptions.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// ---- a small SHA-256 ------------------------------------------------------------------------

class Sha256 {
 public:
  // Bytes gather in block_ and are folded into h_ each time 64 are in, so a message may come in
  // pieces of any length and give the same digest. Between calls fill_ stays in 0..63; a size of 0
  // changes nothing.
  void Update(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      block_[fill_++] = data[i];
      if (fill_ == 64) {
        Transform();
        fill_ = 0;
      }
    }
    length_ += size;
  }
  // Pads the message through Update itself, which changes block_, length_ and h_. An object
  // therefore gives one digest: a second call would hash the padding as part of the message.
  std::string HexDigest() {
    // Taken before the padding, because Update adds the padding bytes to length_ as well.
    const std::uint64_t bits = length_ * 8;
    const std::uint8_t one = 0x80;
    const std::uint8_t zero = 0;
    Update(&one, 1);
    // Stops with 8 bytes of the block left for the length. A 56-byte message has fill_ at 57 after
    // the 0x80, so the zeros run through the end of that block, fold it, and go on to 56 in a
    // second one.
    while (fill_ != 56)
      Update(&zero, 1);
    // The length goes in highest byte first. Its eighth byte fills the block, so Update runs the
    // last Transform and h_ is final when the loop ends.
    for (int i = 7; i >= 0; --i) {
      const auto b = static_cast<std::uint8_t>(bits >> (8 * i));
      Update(&b, 1);
    }
    std::string hex;
    // Eight hex digits and the closing null.
    char buf[9];
    for (std::uint32_t v : h_) {
      std::snprintf(buf, sizeof buf, "%08x", v);
      hex += buf;
    }
    return hex;
  }

 private:
  // n must lie in 1..31, since a shift by 32 is undefined for a 32-bit value; the calls below pass
  // 2 to 25.
  static std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  // Folds the full block_ into h_. It leaves fill_ alone, so Update has to reset it afterwards.
  void Transform() {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Words are read highest byte first whatever the host's byte order. Each byte is widened to
      // 32 unsigned bits before the large shifts, as a plain int could overflow at 24.
      w[i] = (std::uint32_t{block_[4 * i]} << 24) | (std::uint32_t{block_[4 * i + 1]} << 16) |
             (std::uint32_t{block_[4 * i + 2]} << 8) | block_[4 * i + 3];
    }
    // Each further word draws on words already filled in, so the loop must run upwards: w[16]
    // comes from w[0], w[1], w[9] and w[14].
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                  h = h_[7];
    for (int i = 0; i < 64; ++i) {
      // t1 and t2 are both worked out from the old eight values, before the shift below overwrites
      // them.
      const std::uint32_t t1 =
          h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 =
          (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: the commas run left to right, so each variable takes its neighbour's
      // value before that neighbour changes. e needs the old d, and a is replaced last.
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    // Added to the state from before the block, not put in its place, so that the digest depends
    // on the blocks that went before. The sums wrap at 32 bits.
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e, h_[5] += f, h_[6] += g, h_[7] += h;
  }

  std::array<std::uint32_t, 8> h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, 64> block_{};
  // Where the next byte goes in block_.
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

// Checks the hash itself first, since the corpus comparison rests on it. The empty message is
// padding alone; the second text is 56 bytes long, so its padding spills into a second block.
TEST(CorpusSha256, KnownDigests) {
  Sha256 empty;
  EXPECT_EQ(empty.HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 two;
  two.Update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(two.HexDigest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// ---- the corpus tables --------------------------------------------------------------------

const fs::path kCorpus = fs::path(KELVANE_TEST_DATA) / "corpus" / "gif";

using Row = std::map<std::string, std::string>;

// The first line names the columns and later lines are matched to them by position, so callers
// look fields up by name and columns may be reordered. Fields beyond the header are dropped. A
// file that cannot be opened gives no rows and no error, which the caller has to notice.
std::vector<Row> ReadTable(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> columns;
  {
    std::stringstream header(line);
    std::string name;
    while (std::getline(header, name, '\t'))
      columns.push_back(name);
  }
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    Row row;
    std::string value;
    for (const std::string& name : columns) {
      std::getline(fields, value, '\t');
      row[name] = value;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Where this reader departs on purpose from what both oracles report: the file, the check
// that is relaxed for it, and why. The test also makes sure that each listed difference is
// still there, so the list cannot go stale.
struct Difference {
  // Compared whole with the manifest's path column, so it must be spelled as there.
  const char* path;
  const char* check;  // "read", "decode", "hash", "loop" or "corrupted"
  const char* reason;
};
// Each path stands here once. The check for stale entries at the end of the test relies on that,
// as it records paths and not which check differed.
const Difference kDifferences[] = {
    {"libgd/gif/gif_nocolormaps.gif", "decode",
     "a frame with neither a global nor a local colour table has no colours to make a bitmap "
     "of; decoding refuses it"},
    {"libgd/fuzzing/corpus/gif/gif_nocolormaps.gif", "decode", "no colour table at all"},
    {"pillow/no_palette.gif", "decode", "no colour table at all"},
    {"pillow/no_palette_after_rgb.gif", "decode", "no colour table at all"},
    {"wuffs/artificial-gif/empty-palette.gif", "decode", "no colour table at all"},
    {"libgd/gif/unitialized_memory_read.gif", "hash",
     "decoded indices are masked to the size of the frame's colour table; the oracles keep "
     "indices beyond the table"},
    {"pygif-test-suite/invalid-colors.gif", "hash", "indices beyond the colour table masked"},
    {"pillow/duplicate_number_of_loops.gif", "loop",
     "every loop extension sets the count, so the last one wins; the manifest gives the first"},
    {"wuffs/artificial-gif/multiple-loop-counts.gif", "loop", "the last loop extension wins"},
    {"image-gif/tests/samples/set_hsts.gif", "corrupted",
     "a minimum code size of 1 is decoded as 2 (same pixels) and the frame is marked corrupted"},
    {"pygif-test-suite/extra-pixels.gif", "corrupted",
     "the codes go on past the frame's last pixel instead of ending: the frame is marked "
     "corrupted (its pixels are kept)"},
    {"wuffs/artificial-gif/pixel-data-too-much-bad-lzw.gif", "corrupted",
     "codes go on past the last pixel"},
};

// Both path and check must match, so a file listed for its loop count is still held to the oracles
// in everything else.
bool Relaxed(const std::string& path, const std::string& check) {
  for (const Difference& d : kDifferences) {
    if (path == d.path && check == d.check)
      return true;
  }
  return false;
}

// The frame's decoded palette indices, one byte a pixel, rows from the top, as frames.tsv
// hashes them.
std::string IndexHash(TGIFFrame& frame) {
  // The indices are taken from the frame saved as a bitmap. An error thrown while decoding passes
  // through to the caller, which notes it in place of a hash.
  TMemoryStream bmp;
  frame.SaveToBitmapStream(bmp);
  const std::uint8_t* p = bmp.Memory();
  // Bitmap header fields are little-endian; putting them together byte by byte avoids depending on
  // the host's byte order or alignment.
  const auto u32 = [p](int at) {
    return std::uint32_t{p[at]} | (std::uint32_t{p[at + 1]} << 8) |
           (std::uint32_t{p[at + 2]} << 16) | (std::uint32_t{p[at + 3]} << 24);
  };
  const std::uint32_t rowsAt = u32(10);
  const int width = static_cast<int>(u32(18));
  const int height = static_cast<int>(u32(22));
  const int bits = p[28] | (p[29] << 8);
  // Bitmap rows are padded to 4 bytes: 10 pixels of 1 bit take 4 bytes, 5 pixels of 8 bits take 8.
  const int stride = ((width * bits + 31) / 32) * 4;
  Sha256 sha;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    // The bitmap stores its bottom row first, so y = 0 reads the last stored row.
    const std::uint8_t* src = p + rowsAt + static_cast<std::size_t>(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel sits in the highest bits. With 4 bits, x = 2 starts at bit 8 and shifts
      // byte 1 down by 4, while x = 3 starts at bit 12 and shifts by 0. This holds for 1, 4 and 8
      // bits, where no pixel crosses a byte.
      const int bit = x * bits;
      row[static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>((src[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1));
    }
    // One byte a pixel and no row padding, so the hash does not depend on the bitmap's depth.
    sha.Update(row.data(), row.size());
  }
  return sha.HexDigest();
}

struct Outcome {
  std::string error;  // empty when the file was read
  std::string errorClass;
};

// Reads path; a kelvane error is kept in the outcome, anything else fails the test.
Outcome ReadCorpusFile(const fs::path& path, TGIFImage& image) {
  Outcome outcome;
  TMemoryStream bytes;
  // Outside the try, so that trouble loading the file itself is not taken for the reader's verdict
  // on its contents.
  bytes.LoadFromFile(path.string());
  try {
    image.ReadStream(bytes.Size(), bytes, false);
  } catch (const EInvalidGraphicOperation& e) {
    outcome = {e.Message(), "EInvalidGraphicOperation"};
  } catch (const EReadError& e) {
    outcome = {e.Message(), "EReadError"};
  }
  return outcome;
}

}  // namespace

TEST(GIFCorpus, EveryFileReadsAsTheOraclesSay) {
  const std::vector<Row> manifest = ReadTable(kCorpus / "manifest.tsv");
  // A missing or shortened table would otherwise leave little to compare and pass. The number has
  // to change with the corpus.
  ASSERT_EQ(manifest.size(), 568u);
  std::map<std::string, std::vector<Row>> framesOf;
  // Rows keep their order within a path, and the frame loop below takes row k for frame k.
  for (Row& row : ReadTable(kCorpus / "frames.tsv"))
    framesOf[row["path"]].push_back(std::move(row));

  int agreeing = 0;
  int hashedFrames = 0;
  std::set<std::string> differing;
  for (const Row& file : manifest) {
    const std::string& path = file.at("path");
    SCOPED_TRACE(path);
    TGIFImage image;
    const Outcome outcome = ReadCorpusFile(kCorpus / path, image);

    // Every frame is decoded, whatever the verdict: errors must be ours, never a crash.
    std::vector<std::string> hashes;
    // Adds one entry a frame, "error" included, so that hashes stays in step with the frame
    // numbers.
    for (int k = 0; k < image.Count(); ++k) {
      try {
        hashes.push_back(IndexHash(image.GetFrame(k)));
      } catch (const EInvalidGraphicOperation&) {
        hashes.emplace_back("error");
      } catch (const EReadError&) {
        hashes.emplace_back("error");
      }
    }

    // Where the oracles disagree there is nothing to compare with; reading and decoding without a
    // foreign exception was the whole check.
    if (file.at("oracle") != "agree")
      continue;
    ++agreeing;
    if (Relaxed(path, "read")) {
      if (!outcome.error.empty())
        differing.insert(path);
      continue;
    }
    if (!outcome.error.empty()) {
      ADD_FAILURE() << outcome.errorClass << ": " << outcome.error;
      continue;
    }
    const std::vector<Row>& frames = framesOf[path];
    const int expectedFrames = std::stoi(file.at("frames"));
    // The comparison below pairs frames by number, so a different count ends the work on this
    // file.
    if (image.Count() != expectedFrames) {
      ADD_FAILURE() << image.Count() << " frames read, " << expectedFrames << " expected";
      continue;
    }
    EXPECT_EQ(image.ScreenWidth(), std::stoi(file.at("screen_width")));
    EXPECT_EQ(image.ScreenHeight(), std::stoi(file.at("screen_height")));
    const std::string& loop = file.at("loop");
    EXPECT_EQ(image.Looping(), loop != "-");
    if (loop != "-") {
      // The expected count is capped at 30000: a file that says 65535 must read as 30000.
      const int repeat = std::min(std::stoi(loop), 30000);
      if (!Relaxed(path, "loop"))
        EXPECT_EQ(image.RepeatCount(), repeat);
      else if (image.RepeatCount() != repeat)
        differing.insert(path);
    }
    if (!Relaxed(path, "corrupted"))
      EXPECT_FALSE(image.Corrupted());
    else if (image.Corrupted())
      differing.insert(path);
    for (int k = 0; k < expectedFrames; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const Row& row = frames.at(static_cast<std::size_t>(k));
      TGIFFrame& frame = image.GetFrame(k);
      const TGIFItem& item = frame.SharedRaster();
      EXPECT_EQ(item.RasterSize, (Point{std::stoi(row.at("width")), std::stoi(row.at("height"))}));
      EXPECT_EQ(frame.TopLeft(), (Point{std::stoi(row.at("left")), std::stoi(row.at("top"))}));
      // Without a control block, both the interval and the disposal are expected to be 0. With
      // one, 10 hundredths become 100 ms, and 7000 would be 70000 ms, held at 65535.
      const bool hasControl = row.at("delay_cs") != "-";
      // Delays longer than the 16-bit millisecond interval holds are kept at its largest value.
      EXPECT_EQ(frame.AnimateInterval(),
                hasControl ? std::min(10 * std::stoi(row.at("delay_cs")), 0xFFFF) : 0);
      EXPECT_EQ(static_cast<int>(frame.DisposalMethod()),
                hasControl ? std::stoi(row.at("disposal")) : 0);
      const std::string& transparent = row.at("transparent_index");
      // A transparent index outside the colour table counts as none: with 4 entries, index 4
      // expects clNone.
      ColorValue expected = clNone;
      if (transparent != "-" && std::stoi(transparent) < item.ColorTable.EntryCount)
        expected = EntryToColor(item.ColorTable, std::stoi(transparent));
      EXPECT_EQ(frame.TransparentColor(), expected);
      EXPECT_EQ(frame.IsInterlaced, row.at("interlaced") == "1");
      EXPECT_EQ(frame.HasLocalColors ? item.ColorTable.EntryCount : 0,
                std::stoi(row.at("local_table_size")));
      if (row.at("pixels_sha256") != "-" && item.RasterSize.X * item.RasterSize.Y > 0) {
        const std::string& hash = hashes.at(static_cast<std::size_t>(k));
        // A listed file gets leeway just for frames that do differ; its other frames fall through
        // to the strict comparison and are counted.
        if (Relaxed(path, "decode") && hash == "error") {
          differing.insert(path);
        } else if (Relaxed(path, "hash") && hash != row.at("pixels_sha256")) {
          differing.insert(path);
        } else {
          EXPECT_EQ(hash, row.at("pixels_sha256"));
          ++hashedFrames;
        }
      }
    }
  }
  // An entry whose file now matches the oracles fails here and should be taken off the list.
  for (const Difference& d : kDifferences)
    EXPECT_TRUE(differing.count(d.path)) << d.path << ": the listed difference is gone";
  // Most of the corpus is held to the oracles, not skipped.
  EXPECT_GT(agreeing, 200);
  // Guards against the hash comparison being skipped for most frames, which would otherwise pass
  // unnoticed.
  EXPECT_GT(hashedFrames, 500);
}
