// The GIF stream reader: hand-made streams for the tolerant and the strict cases, and
// streams from the writer read back and written again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GifTestUtil.h"
#include "gif/GIFImage.h"
#include "gif/GIFReader.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"
#include "support/TempFolder.h"

using namespace kelvane;
using ::testing::HasSubstr;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a GIF stream block by block. The screen is 4 x 4 with a global table of four
// colours: entry i is (10 i, 20 i, 30 i).
struct GifBuilder {
  Bytes b;

  explicit GifBuilder(const std::string& signature = "GIF89a") {
    b.assign(signature.begin(), signature.end());
    b.insert(b.end(), {4, 0, 4, 0, 0x81, 0, 0});
    for (int i = 0; i < 4; ++i)
      b.insert(b.end(), {std::uint8_t(10 * i), std::uint8_t(20 * i), std::uint8_t(30 * i)});
  }
  GifBuilder& Raw(std::initializer_list<std::uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
  GifBuilder& Control(std::uint8_t flags, int delay, std::uint8_t index) {
    return Raw({0x21, 0xF9, 4, flags, std::uint8_t(delay), std::uint8_t(delay >> 8), index, 0});
  }
  GifBuilder& Comment(const std::string& text) {
    Raw({0x21, 0xFE, std::uint8_t(text.size())});
    b.insert(b.end(), text.begin(), text.end());
    return Raw({0});
  }
  GifBuilder& Loop(int count, const std::string& id = "NETSCAPE2.0") {
    Raw({0x21, 0xFF, 11});
    b.insert(b.end(), id.begin(), id.end());
    return Raw({3, 1, std::uint8_t(count), std::uint8_t(count >> 8), 0});
  }
  GifBuilder& PlainText() {
    Raw({0x21, 0x01, 12, 0, 0, 0, 0, 4, 0, 4, 0, 8, 8, 1, 0});
    return Raw({2, 'h', 'i', 0});
  }
  // A 1 x 1 image of colour 0 at (x, y): clear, 0, end of information in 3-bit codes.
  GifBuilder& Image(std::uint8_t x = 0, std::uint8_t y = 0) {
    return Raw({0x2C, x, 0, y, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});
  }
  GifBuilder& Trailer() { return Raw({0x3B}); }
};

std::unique_ptr<TGIFImage> Read(const Bytes& bytes, bool decode = false) {
  auto image = std::make_unique<TGIFImage>();
  TMemoryStream stream(bytes);
  image->ReadStream(static_cast<std::int64_t>(bytes.size()), stream, decode);
  return image;
}

// Sets GIFLoadCorrupted for one scope.
struct LoadCorruptedScope {
  explicit LoadCorruptedScope(bool value) { GIFLoadCorrupted = value; }
  ~LoadCorruptedScope() { GIFLoadCorrupted = true; }
};

// ReadStream into an existing image (the image is not copyable).
void ReadInto(TGIFImage& image, const Bytes& bytes, bool decode = false) {
  TMemoryStream stream(bytes);
  image.ReadStream(static_cast<std::int64_t>(bytes.size()), stream, decode);
}

std::string ReadError(const Bytes& bytes) {
  TGIFImage image;
  try {
    ReadInto(image, bytes);
  } catch (const EInvalidGraphicOperation& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace

TEST(GIFReader, SignatureWithoutRegardToCase) {
  const struct {
    const char* signature;
    TGIFVersion version;
  } cases[] = {{"GIF89a", gv89a}, {"GIF87a", gv87a}, {"GIF89A", gv89a}, {"gif87A", gv87a}};
  for (const auto& c : cases) {
    TGIFImage image;
    ReadInto(image, GifBuilder(c.signature).Image().Trailer().b);
    EXPECT_EQ(image.Version(), c.version) << c.signature;
    EXPECT_EQ(image.Count(), 1) << c.signature;
  }
}

TEST(GIFReader, UnknownSignatureOrVersionRefused) {
  for (const char* signature : {"GIF88a", "GIF90A", "GIF8 a", "JIF89a", "\0\0\0\0\0\0"}) {
    EXPECT_THAT(ReadError(GifBuilder(std::string(signature, 6)).Image().Trailer().b),
                HasSubstr("Not a GIF stream"))
        << signature;
  }
}

TEST(GIFReader, ScreenAndGlobalTable) {
  GifBuilder gif;
  gif.b[10] = 0xB1;  // global table, colour resolution 4, 4 entries
  gif.b[11] = 2;     // background index
  gif.b[12] = 49;    // aspect
  TGIFImage image;
  ReadInto(image, gif.Image(1, 2).Trailer().b);
  EXPECT_EQ(image.ScreenWidth(), 4);
  EXPECT_EQ(image.ScreenHeight(), 4);
  EXPECT_EQ(image.GlobalColorCount(), 4);
  EXPECT_EQ(image.SharedData().ColorResolution, 4);
  EXPECT_EQ(image.SharedData().AspectByte, 49);
  EXPECT_EQ(image.BackgroundColor(), RGB(20, 40, 60));
  EXPECT_EQ(image.FrameIndex(), 0);
  TGIFFrame& frame = image.GetFrame(0);
  EXPECT_EQ(frame.TopLeft(), (Point{1, 2}));
  EXPECT_EQ(frame.SharedRaster().RasterSize, (Point{1, 1}));
  EXPECT_FALSE(frame.HasLocalColors);
  EXPECT_EQ(frame.SharedRaster().ColorTable, image.SharedData().ColorTable);
  EXPECT_EQ(frame.GetBitmap().Pixel(0, 0), RGB(0, 0, 0));
}

TEST(GIFReader, ZeroBytesBetweenBlocksSkipped) {
  const auto image =
      Read(GifBuilder().Raw({0, 0}).Image().Raw({0, 0, 0}).Image(2, 3).Raw({0}).Trailer().b);
  ASSERT_EQ(image->Count(), 2);
  EXPECT_EQ(image->GetFrame(1).TopLeft(), (Point{2, 3}));
}

TEST(GIFReader, LoopExtension) {
  const struct {
    int count;
    const char* id;
    int repeat;
  } cases[] = {{0, "NETSCAPE2.0", 0}, {40000, "NETSCAPE2.0", 30000}, {7, "ANIMEXTS1.0", 7}};
  for (const auto& c : cases) {
    const auto image = Read(GifBuilder().Loop(c.count, c.id).Image().Image().Trailer().b);
    EXPECT_TRUE(image->Looping()) << c.count;
    EXPECT_EQ(image->RepeatCount(), c.repeat) << c.count;
  }
  // Another application's extension is dropped without a loop.
  const auto other = Read(GifBuilder().Loop(5, "XMP DataXMP").Image().Trailer().b);
  EXPECT_FALSE(other->Looping());
  EXPECT_TRUE(other->GetFrame(0).ExtensionList.empty());
}

TEST(GIFReader, SeveralGraphicControlExtensions) {
  // First: transparent 0, leave, 50 ms; second: transparent 1, restore background, 200 ms.
  const auto image =
      Read(GifBuilder().Control(0x05, 5, 0).Control(0x09, 20, 1).Image().Trailer().b);
  const TGIFFrame& frame = image->GetFrame(0);
  EXPECT_EQ(frame.AnimateInterval(), 200);
  EXPECT_EQ(frame.DisposalMethod(), dmRestoreBackground);
  EXPECT_EQ(frame.TransparentColor(), RGB(10, 20, 30));
  EXPECT_EQ(frame.ExtensionList.size(), 2u);

  // The longer delay wins whatever the order; a later extension without transparency clears
  // it, and a transparent index outside the table leaves the colour as it was.
  const auto cleared =
      Read(GifBuilder().Control(0x01, 20, 2).Control(0x00, 5, 0).Image().Trailer().b);
  EXPECT_EQ(cleared->GetFrame(0).AnimateInterval(), 200);
  EXPECT_EQ(cleared->GetFrame(0).TransparentColor(), clNone);
  const auto outside =
      Read(GifBuilder().Control(0x01, 0, 2).Control(0x01, 0, 9).Image().Trailer().b);
  EXPECT_EQ(outside->GetFrame(0).TransparentColor(), RGB(20, 40, 60));
}

TEST(GIFReader, LongDelayKeptAtTheLargestInterval) {
  const auto image = Read(GifBuilder().Control(0, 10000, 0).Image().Trailer().b);
  EXPECT_EQ(image->GetFrame(0).AnimateInterval(), 0xFFFF);
}

TEST(GIFReader, CommentsGoToTheFrameOrTheImage) {
  TGIFImage image;
  ReadInto(image, GifBuilder()
                      .Comment("frame note")
                      .Image()
                      .Image()
                      .Comment("first")
                      .Comment("second")
                      .Trailer()
                      .b);
  ASSERT_EQ(image.Count(), 2);
  ASSERT_NE(image.GetFrame(0).FindComment(false), nullptr);
  EXPECT_EQ(*image.GetFrame(0).FindComment(false), (TStringList{"frame note"}));
  EXPECT_EQ(image.GetFrame(1).FindComment(false), nullptr);
  EXPECT_EQ(image.GetComment(), (TStringList{"first", "\r\n\r\n", "second"}));
}

TEST(GIFReader, PlainTextTakesThePrecedingControlExtension) {
  const auto image = Read(GifBuilder().Control(0x09, 50, 1).PlainText().Image().Trailer().b);
  const TGIFFrame& frame = image->GetFrame(0);
  EXPECT_EQ(frame.AnimateInterval(), 0);
  EXPECT_EQ(frame.DisposalMethod(), dmUndefined);
  EXPECT_EQ(frame.TransparentColor(), clNone);
  EXPECT_TRUE(frame.ExtensionList.empty());
}

TEST(GIFReader, ImageDataCutOff) {
  // The sub-block claims two bytes; the input ends after one.
  const Bytes bytes = GifBuilder().Image().Raw({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44}).b;
  {
    const auto image = Read(bytes);
    ASSERT_EQ(image->Count(), 2);
    EXPECT_FALSE(image->GetFrame(0).IsCorrupted);
    EXPECT_TRUE(image->GetFrame(1).IsCorrupted);
    EXPECT_TRUE(image->Corrupted());
  }
  const LoadCorruptedScope strictLoading(false);
  TGIFImage strict;
  EXPECT_THAT([&] { ReadInto(strict, bytes); },
              ::testing::ThrowsMessage<EInvalidGraphicOperation>(
                  "Stream read error: the file is cut short inside frame 1"));
  // What was read before the failure stays.
  EXPECT_EQ(strict.Count(), 1);
}

TEST(GIFReader, AReadNotifiesOnceAndTakesTheStreamsScreen) {
  // An image that held a larger picture: the stream's screen replaces its own.
  TGIFImage image;
  image.AddFrame(test::FilmPicture(40, 30, 0));
  int changes = 0;
  image.OnChange = [&](TPersistent&) { ++changes; };
  GifBuilder gif;
  gif.b[10] = 0x81;  // global table of 4 entries
  gif.b[11] = 2;     // background index
  ReadInto(image, gif.Loop(3).Image().Image(1, 1).Trailer().b);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(image.Count(), 2);
  EXPECT_EQ(image.ScreenWidth(), 4);
  EXPECT_EQ(image.ScreenHeight(), 4);
  EXPECT_EQ(image.BackgroundColor(), RGB(20, 40, 60));
  EXPECT_TRUE(image.Looping());
  EXPECT_EQ(image.RepeatCount(), 3);
  EXPECT_EQ(image.GetFrame(1).StreamIndex(), 1);
}

TEST(GIFReader, EmptyInputStillNotifies) {
  TGIFImage image;
  ReadInto(image, GifBuilder().Image().Trailer().b);
  int changes = 0;
  image.OnChange = [&](TPersistent&) { ++changes; };
  TMemoryStream empty;
  image.ReadStream(0, empty, true);
  EXPECT_EQ(image.Count(), 0);
  EXPECT_EQ(image.Version(), gvUnknown);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(image.PaletteModified());
}

TEST(GIFReader, StrayBytes) {
  // After an image block: reading ends quietly with the frames read so far.
  EXPECT_EQ(Read(GifBuilder().Image().Raw({0x55}).Image().Trailer().b)->Count(), 1);
  // Where a block must begin: after the screen, after an extension run, after trailing
  // comments.
  // comments. The message says which byte stands where, and after which block.
  EXPECT_EQ(ReadError(GifBuilder().Raw({0x55}).Image().Trailer().b),
            "Stream read error: byte 0x55 at offset 25 where a block must begin, after the "
            "logical screen");
  EXPECT_EQ(ReadError(GifBuilder().Image().Control(0, 0, 0).Raw({0x55}).Image().Trailer().b),
            "Stream read error: byte 0x55 at offset 48 where a block must begin, after the "
            "graphic control extension");
  EXPECT_EQ(ReadError(GifBuilder().Image().Comment("x").Raw({0x55, 0x3B}).b),
            "Stream read error: byte 0x55 at offset 45 where a block must begin, after the "
            "comment extension");
  // Input that ends in an extension run ends reading like a trailer.
  const auto ended = Read(GifBuilder().Image().Comment("end").b);
  EXPECT_EQ(ended->GetComment(), (TStringList{"end"}));
}

TEST(GIFReader, UnknownExtensionsArePassedOver) {
  // Labels 0x99 and 0x2A with sub-blocks of their own, one between a graphic control
  // extension and its image: the image keeps what the control extension says.
  const auto image = Read(GifBuilder()
                              .Control(0x05, 7, 2)
                              .Raw({0x21, 0x99, 3, 'a', 'b', 'c', 2, 'd', 'e', 0})
                              .Image()
                              .Raw({0x21, 0x2A, 0})
                              .Image(1, 1)
                              .Trailer()
                              .b);
  ASSERT_EQ(image->Count(), 2);
  EXPECT_EQ(image->GetFrame(0).AnimateInterval(), 70);
  EXPECT_EQ(image->GetFrame(0).TransparentIndex(), 2);
  EXPECT_EQ(image->GetFrame(1).TopLeft(), (Point{1, 1}));
  // Written again, they are gone, as other extensions the model does not keep.
  const Bytes again = test::SaveBytes(*image);
  EXPECT_EQ(std::count(again.begin(), again.end(), 0x99), 0);
}

// Blocks whose size byte says other than the format asks for are read as long as they say,
// then their sub-blocks are passed over: the image after them is read as it stands. A graphic
// control block too short for its fields is dropped; a longer one gives its first four bytes.
TEST(GIFReader, BlocksOfAWrongSizeArePassedOverWithTheirSubBlocks) {
  struct {
    const char* name;
    Bytes block;
    int delayMs;  // of the image after it
  } cases[] = {
      {"graphic control block of size 2", {0x21, 0xF9, 2, 0x00, 9, 0}, 0},
      {"graphic control block of size 5", {0x21, 0xF9, 5, 0x00, 9, 0, 0, 7, 0}, 90},
      {"graphic control block with a sub-block after it",
       {0x21, 0xF9, 4, 0x00, 9, 0, 0, 2, 'x', 'y', 0},
       90},
      {"application block of size 5", {0x21, 0xFF, 5, 'N', 'E', 'T', 'S', 'C', 3, 1, 0, 0, 0}, 0},
      {"plain text block of size 3", {0x21, 0x01, 3, 0, 0, 0, 2, 'h', 'i', 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder g;
    g.b.insert(g.b.end(), c.block.begin(), c.block.end());
    const auto image = Read(g.Image(1, 2).Trailer().b);
    ASSERT_EQ(image->Count(), 1);
    EXPECT_EQ(image->GetFrame(0).TopLeft(), (Point{1, 2}));
    EXPECT_EQ(image->GetFrame(0).AnimateInterval(), c.delayMs);
    EXPECT_FALSE(image->Corrupted());
  }
}

// Input that ends inside an extension, wherever in it: the frames before it stay, the image is
// marked corrupted, and the reader says where the file is cut short.
TEST(GIFReader, AFileCutShortInsideAnExtensionKeepsItsFramesAndSaysSo) {
  struct {
    const char* name;
    Bytes tail;  // after one image
    const char* cutShort;
  } cases[] = {
      {"after the introducer", {0x21}, "an extension after frame 0"},
      {"before the size byte", {0x21, 0xF9}, "the graphic control extension after frame 0"},
      {"inside the fixed bytes", {0x21, 0xF9, 4, 0}, "the graphic control extension after frame 0"},
      {"before the terminator",
       {0x21, 0xF9, 4, 0, 0, 0, 0},
       "the graphic control extension after frame 0"},
      {"inside a comment's sub-block",
       {0x21, 0xFE, 5, 'h', 'e'},
       "the comment extension after frame 0"},
      {"before a comment's terminator",
       {0x21, 0xFE, 2, 'h', 'e'},
       "the comment extension after frame 0"},
      {"inside a loop block",
       {0x21, 0xFF, 11, 'N', 'E', 'T'},
       "the application extension after frame 0"},
      {"inside a plain text's sub-blocks",
       {0x21, 0x01, 12, 0, 0, 0, 0, 4, 0, 4, 0, 8, 8, 1, 0, 5, 'a'},
       "the plain text extension after frame 0"},
      {"inside an unknown extension",
       {0x21, 0x99, 3, 'a'},
       "the extension of label 0x99 after frame 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder g;
    g.Image();
    g.b.insert(g.b.end(), c.tail.begin(), c.tail.end());
    TGIFImage image;
    TMemoryStream stream(g.b);
    GIFStreamReader reader(image, stream);
    EXPECT_TRUE(reader.ReadFrame());
    EXPECT_FALSE(reader.ReadFrame());
    EXPECT_EQ(image.Count(), 1);
    EXPECT_TRUE(image.Corrupted());
    EXPECT_EQ(reader.CutShort(), std::string("inside ") + c.cutShort);
    // Read whole, the same.
    const auto whole = Read(g.b);
    EXPECT_EQ(whole->Count(), 1);
    EXPECT_TRUE(whole->Corrupted());
  }
  // Before the first frame too.
  TGIFImage image;
  TMemoryStream stream(GifBuilder().Raw({0x21, 0xF9, 4}).b);
  GIFStreamReader reader(image, stream);
  EXPECT_FALSE(reader.ReadFrame());
  EXPECT_EQ(reader.CutShort(), "inside the graphic control extension before the first frame");
  // A file that ends where a block may begin is not cut short.
  TMemoryStream whole(GifBuilder().Image().Comment("x").b);
  GIFStreamReader complete(image, whole);
  EXPECT_TRUE(complete.ReadFrame());
  EXPECT_FALSE(complete.ReadFrame());
  EXPECT_EQ(complete.CutShort(), "");
  EXPECT_FALSE(image.Corrupted());
}

// The image keeps a loop count of at most 30000; the reader tells what the file says.
TEST(GIFReader, TheReaderTellsTheLoopCountTheFileGives) {
  for (const int count : {0, 1, 30000, 30001, 65535}) {
    TGIFImage image;
    TMemoryStream stream(GifBuilder().Loop(count).Image().Trailer().b);
    GIFStreamReader reader(image, stream);
    while (reader.ReadFrame()) {
    }
    EXPECT_EQ(reader.LoopCount(), count);
    EXPECT_EQ(image.RepeatCount(), std::min(count, 30000));
  }
  TGIFImage image;
  TMemoryStream stream(GifBuilder().Image().Trailer().b);
  GIFStreamReader reader(image, stream);
  while (reader.ReadFrame()) {
  }
  EXPECT_EQ(reader.LoopCount(), -1);
}

// A table that holds the transparent colour twice, as encoders that pad their palettes with
// the last colour write it: entries 2 and 3 are both (20, 40, 60), and index 3 is the
// transparent one. A 2 x 1 image of indices 2 and 3.
Bytes RepeatedTransparentColour() {
  GifBuilder g;
  g.b[13 + 9] = 20, g.b[13 + 10] = 40, g.b[13 + 11] = 60;  // entry 3 := entry 2
  g.Control(0x01, 0, 3);
  // Codes clear, 2, 3, end in 3 bits.
  return g.Raw({0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0xD4, 0x0A, 0}).Trailer().b;
}

TEST(GIFReader, TransparentIndexIsTheFilesNotTheFirstOfItsColour) {
  const auto image = Read(RepeatedTransparentColour());
  TGIFFrame& frame = image->GetFrame(0);
  EXPECT_EQ(frame.TransparentColor(), RGB(20, 40, 60));
  EXPECT_EQ(frame.TransparentIndex(), 3);

  // Drawn over white: the pixel of entry 2 shows, the one of entry 3 does not.
  TBitmap canvas(2, 1, pf32bit);
  canvas.Canvas().Brush.Color = clWhite;
  canvas.Canvas().FillRect(Rect(0, 0, 2, 1));
  image->Draw(canvas.Canvas(), Rect(0, 0, 2, 1));
  EXPECT_EQ(canvas.Pixel(0, 0), RGB(20, 40, 60));
  EXPECT_EQ(canvas.Pixel(1, 0), clWhite);

  // Written again, the same index is the transparent one.
  const giflib::Image gif = giflib::Decode(test::SaveBytes(*image));
  ASSERT_EQ(gif.Frames.size(), 1u);
  EXPECT_EQ(gif.Frames[0].TransparentIndex, 3);
  EXPECT_EQ(gif.Frames[0].Indices, (Bytes{2, 3}));

  // A colour set by hand finds its first entry again.
  frame.SetTransparentColor(clNone);
  frame.SetTransparentColor(RGB(20, 40, 60));
  EXPECT_EQ(frame.TransparentIndex(), 2);
}

TEST(GIFReader, DamagedImageDataMarksTheFrame) {
  const struct {
    const char* name;
    Bytes data;         // the image data after the descriptor of a 2 x 1 image
    Bytes pixels;       // what the picture shows, as indices
    const char* error;  // raised by decoding, or nullptr
  } cases[] = {
      // Codes clear, 2, end: the second pixel never comes.
      {"end code before the last pixel", {2, 2, 0x54, 0x01, 0}, {2, 0}, nullptr},
      // Codes clear, 2, 7, end: 7 is beyond the next free entry, 6.
      {"code beyond the next free entry", {2, 2, 0xD4, 0x0B, 0}, {2, 0}, nullptr},
      // Codes clear, 2, then the sub-blocks end.
      {"data that ends between sub-blocks",
       {2, 1, 0x14, 0},
       {},
       "Stream read error: the image data of frame 0 ends before its last pixel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder g;
    g.Raw({0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0});
    g.b.insert(g.b.end(), c.data.begin(), c.data.end());
    const auto image = Read(g.Trailer().b);
    TGIFFrame& frame = image->GetFrame(0);
    EXPECT_FALSE(frame.IsCorrupted) << "known only once decoded";
    if (c.error) {
      EXPECT_THAT([&] { frame.GetBitmap(); },
                  ::testing::ThrowsMessage<EInvalidGraphicOperation>(c.error));
    } else {
      const TBitmap& bitmap = frame.GetBitmap();
      for (int x = 0; x < 2; ++x) {
        const int i = c.pixels[static_cast<std::size_t>(x)];
        EXPECT_EQ(bitmap.Pixel(x, 0), RGB(10 * i, 20 * i, 30 * i)) << x;
      }
    }
    EXPECT_TRUE(frame.IsCorrupted);
    EXPECT_TRUE(image->Corrupted());
  }

  // A frame that claims more pixels than its data can hold is damaged too.
  const auto huge =
      Read(GifBuilder().Raw({0x2C, 0, 0, 0, 0, 0, 16, 0, 16, 0, 2, 2, 0x44, 0x01, 0}).Trailer().b);
  EXPECT_THAT(
      [&] { huge->GetFrame(0).GetBitmap(); },
      ::testing::ThrowsMessage<EInvalidGraphicOperation>(HasSubstr("too large for its data")));
  EXPECT_TRUE(huge->GetFrame(0).IsCorrupted);
}

TEST(GIFReader, FilesOfEveryKindAreReadToTheirEnd) {
  const test::TempFolder folder("reader");
  const std::filesystem::path& dir = folder.Path();
  const Bytes gif = GifBuilder().Image().Image(1, 2).Trailer().b;

  // Through a pipe: no size to ask for, the bytes come as the writer sends them.
  const auto fifo = dir / "pipe.gif";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out.write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
  });
  TGIFImage piped;
  piped.LoadFromFile(fifo.string());
  writer.join();
  EXPECT_EQ(piped.Count(), 2);
  EXPECT_EQ(piped.GetFrame(1).TopLeft(), (Point{1, 2}));

  // No byte at all, and bytes that are not a GIF, are errors.
  const auto empty = dir / "empty.gif";
  std::ofstream(empty).close();
  TGIFImage image;
  EXPECT_THAT([&] { image.LoadFromFile(empty.string()); },
              ::testing::ThrowsMessage<EInvalidGraphicOperation>(HasSubstr("is empty")));
  EXPECT_THAT([&] { image.LoadFromFile("/dev/urandom"); },
              ::testing::ThrowsMessage<EInvalidGraphicOperation>(HasSubstr("Not a GIF stream")));
}

TEST(GIFReader, ShortSourceIsAReadError) {
  const Bytes bytes = GifBuilder().Image().Trailer().b;
  TGIFImage image;
  TMemoryStream stream(bytes);
  EXPECT_THROW(image.ReadStream(static_cast<std::int64_t>(bytes.size()) + 1, stream, false),
               EReadError);
  // A size prefix that claims 4 GB costs only what the source holds.
  TMemoryStream lying(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'G', 'I', 'F'});
  EXPECT_THROW(image.ReadData(lying), EReadError);
}

TEST(GIFReader, HostileFrameSizeRefusedWhenDecoded) {
  const struct {
    std::uint8_t width[2];
    std::uint8_t height[2];
    const char* message;
  } cases[] = {
      // 65535 x 65535 would take 4 GB of indices and 16 GB as a device bitmap.
      {{0xFF, 0xFF}, {0xFF, 0xFF}, "too large to decode: 65535 x 65535"},
      // 4000 x 4000 is allowed in itself, but not from 5 bytes of data.
      {{0xA0, 0x0F}, {0xA0, 0x0F}, "too large for its data: 4000 x 4000 pixels from 5 bytes"},
  };
  for (const auto& c : cases) {
    const Bytes bytes =
        GifBuilder()
            .Raw({0x2C, 0, 0, 0, 0, c.width[0], c.width[1], c.height[0], c.height[1], 0})
            .Raw({2, 2, 0x4C, 0x01, 0})
            .Trailer()
            .b;
    TGIFImage image;
    ReadInto(image, bytes);
    ASSERT_EQ(image.Count(), 1);
    EXPECT_THAT([&] { image.DecodeAllFrames(); },
                ::testing::ThrowsMessage<EInvalidGraphicOperation>(HasSubstr(c.message)));
    // Loading with the first frame decoded refuses it and drops the frame.
    TGIFImage loaded;
    TMemoryStream stream(bytes);
    EXPECT_THROW(loaded.LoadFromStream(stream), EInvalidGraphicOperation);
    EXPECT_EQ(loaded.Count(), 0);
  }
}

TEST(GIFReader, WidthZeroTakesTheScreenSize) {
  const auto image =
      Read(GifBuilder().Raw({0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x44, 0x01, 0}).Trailer().b);
  EXPECT_EQ(image->GetFrame(0).SharedRaster().RasterSize, (Point{4, 4}));
}

TEST(GIFReader, LocalTableAndInterlace) {
  GifBuilder gif;
  gif.Raw({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0xC0, 1, 2, 3, 4, 5, 6, 2, 2, 0x44, 0x01, 0}).Trailer();
  const auto image = Read(gif.b);
  const TGIFFrame& frame = image->GetFrame(0);
  EXPECT_TRUE(frame.HasLocalColors);
  EXPECT_TRUE(frame.IsInterlaced);
  EXPECT_EQ(frame.SharedRaster().ColorTable.EntryCount, 2);
  EXPECT_EQ(EntryToColor(frame.SharedRaster().ColorTable, 1), RGB(4, 5, 6));
  EXPECT_EQ(frame.SharedRaster().DescriptorFlags, 0xC0);
}

// ---- writer and reader together -----------------------------------------------------------

namespace {

// Three frames with every setting the writer keeps.
void MakeAnimation(TGIFImage& image) {
  image.EncodeThreads = 1;
  const TPixelFormat formats[] = {pf8bit, pf4bit, pf1bit};
  const TDisposalMethod disposals[] = {dmLeave, dmRestoreBackground, dmRestorePrevious};
  const std::uint16_t delays[] = {100, 250, 30};
  for (int k = 0; k < 3; ++k) {
    image.AddFrame(test::IndexedPicture(23 + k, 17, formats[k], k));
    TGIFFrame& frame = image.GetFrame(k);
    frame.SetAnimateInterval(delays[k]);
    frame.SetDisposalMethod(disposals[k]);
    frame.SetTopLeft(Point{k, 2 * k});
  }
  image.SetLooping(true);
  image.SetRepeatCount(3);
  image.SetComment(TStringList{"made by a test", "second line"});
  image.GetFrame(1).SetComment(TStringList{"frame one"});
  // Transparent colours need the frames' colour tables, which encoding makes.
  test::SaveBytes(image);
  for (int k : {0, 2}) {
    TGIFFrame& frame = image.GetFrame(k);
    frame.SetTransparentColor(EntryToColor(frame.SharedRaster().ColorTable, 1));
  }
}

}  // namespace

TEST(GIFReader, WriterReaderWriterGivesTheSameBytes) {
  TGIFImage original;
  MakeAnimation(original);
  const Bytes first = test::SaveBytes(original);

  TGIFImage loaded;
  TMemoryStream stream(first);
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count(), 3);
  EXPECT_EQ(loaded.Version(), gv89a);
  EXPECT_EQ(loaded.ScreenWidth(), original.ScreenWidth());
  EXPECT_EQ(loaded.ScreenHeight(), original.ScreenHeight());
  EXPECT_TRUE(loaded.Looping());
  EXPECT_EQ(loaded.RepeatCount(), 3);
  EXPECT_EQ(loaded.GetComment(), original.GetComment());
  for (int k = 0; k < 3; ++k) {
    TGIFFrame& a = original.GetFrame(k);
    TGIFFrame& b = loaded.GetFrame(k);
    EXPECT_EQ(b.TopLeft(), a.TopLeft()) << k;
    EXPECT_EQ(b.AnimateInterval(), a.AnimateInterval() / 10 * 10) << k;
    EXPECT_EQ(b.DisposalMethod(), a.DisposalMethod()) << k;
    EXPECT_EQ(b.TransparentColor(), a.TransparentColor()) << k;
    EXPECT_EQ(b.SharedRaster().ColorTable, a.SharedRaster().ColorTable) << k;
    for (int y = 0; y < 17; ++y) {
      for (int x = 0; x < 23 + k; ++x)
        ASSERT_EQ(b.GetBitmap().Pixel(x, y), a.GetBitmap().Pixel(x, y)) << k << " " << x;
    }
  }
  ASSERT_NE(loaded.GetFrame(1).FindComment(false), nullptr);
  EXPECT_EQ(*loaded.GetFrame(1).FindComment(false), (TStringList{"frame one"}));

  EXPECT_EQ(test::SaveBytes(loaded), first);
}

TEST(GIFReader, SizePrefixedFormAndResources) {
  TGIFImage original;
  MakeAnimation(original);
  const Bytes plain = test::SaveBytes(original);
  TMemoryStream prefixed;
  original.WriteData(prefixed);
  prefixed.WriteByte(0x99);  // what follows the stored data is not read
  prefixed.SetPosition(0);

  TGIFImage fromData;
  fromData.ReadData(prefixed);
  EXPECT_EQ(prefixed.Position(), prefixed.Size() - 1);
  EXPECT_EQ(test::SaveBytes(fromData), plain);

  Services().Resources->Add("ANIMATION", "GIF", plain);
  Services().Resources->Add("#7", "GIF", plain);
  TGIFImage byName;
  byName.LoadFromResourceName(0, "animation", "gif");
  EXPECT_EQ(test::SaveBytes(byName), plain);
  TGIFImage byId;
  byId.LoadFromResourceID(0, 7, "GIF");
  EXPECT_EQ(byId.Count(), 3);
  EXPECT_THROW(byId.LoadFromResourceID(0, 8, "GIF"), EResNotFound);
}

TEST(GIFReader, ClipboardRoundTrip) {
  ResetServicesToMemory();
  TGIFImage original;
  MakeAnimation(original);
  unsigned format = 0;
  Bytes data;
  std::vector<RGBQuad> palette;
  original.SaveToClipboardFormat(format, data, palette);
  ASSERT_TRUE(Services().Clipboard->HasFormat(CF_GIF()));

  TGIFImage pasted;
  pasted.LoadFromClipboardFormat(format, data, palette);
  ASSERT_EQ(pasted.Count(), 3);
  EXPECT_EQ(pasted.FrameIndex(), 0);
  EXPECT_EQ(test::SaveBytes(pasted), test::SaveBytes(original));

  // Without a GIF on the clipboard the bitmap becomes a one-frame image.
  Services().Clipboard->Clear();
  TGIFImage fromBitmap;
  fromBitmap.LoadFromClipboardFormat(format, data, palette);
  ASSERT_EQ(fromBitmap.Count(), 1);
  EXPECT_EQ(fromBitmap.GetFrame(0).GetBitmap().Width(), 23);
  ResetServicesToMemory();
}

TEST(GIFReader, RegisteredForTheGifExtensionAndClipboardFormat) {
  const GraphicFactory* byExtension = Services().Pictures->FindByExtension("GIF");
  ASSERT_NE(byExtension, nullptr);
  EXPECT_EQ((*byExtension)()->ClassName(), "TGIFImage");
  const GraphicFactory* byFormat = Services().Pictures->FindByClipboardFormat(CF_GIF());
  ASSERT_NE(byFormat, nullptr);
  EXPECT_EQ((*byFormat)()->ClassName(), "TGIFImage");
}

TEST(GIFReader, LoadFromFile) {
  TGIFImage original;
  MakeAnimation(original);
  const std::string path = ::testing::TempDir() + "reader-load.gif";
  original.SaveToFile(path);
  TGIFImage loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.Count(), 3);
  // The first frame is decoded at once.
  ASSERT_NE(loaded.GetFrame(0).BitmapObject(), nullptr);
  EXPECT_FALSE(loaded.GetFrame(0).BitmapObject()->Empty());
}
