// kelvane-cli info --extract DIR --composed: every frame as the player shows it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/CliRunner.h"
#include "gif/GIFImage.h"
#include "platform/Graphics.h"
#include "player/PlayerFixture.h"
#include "road/RoadFixture.h"

using namespace kelvane;
using namespace kelvane::roadtest;
using namespace kelvane::clitest;
namespace fs = std::filesystem;

namespace {

TBitmap Solid(int w, int h, ColorValue c) {
  TBitmap b(w, h);
  b.Canvas().Brush.Color = c;
  b.Canvas().FillRect(Rect(0, 0, w, h));
  return b;
}

// Frame 0: 4 x 3 red with a blue top-left pixel. Frame 1 at (1, 1): lime and a transparent
// fuchsia pixel, through which frame 0 shows.
fs::path OverlayGif() {
  TGIFImage image;
  TBitmap first = Solid(4, 3, clRed);
  first.SetPixel(0, 0, clBlue);
  image.AddFrame(first);
  TBitmap second = Solid(2, 1, clLime);
  second.SetPixel(1, 0, clFuchsia);
  image.AddFrame(second);
  image.GetFrame(1).SetTopLeft({1, 1});
  image.GetFrame(1).SetTransparentColor(clFuchsia);
  const auto path = TempDir() / "overlay.gif";
  image.SaveToFile(path.string());
  return path;
}

// Frame 0 covers only the top-left 3 x 1 of a 4 x 3 screen, its third pixel transparent
// (black); frame 1 is the bottom-right pixel.
fs::path SparseGif() {
  TGIFImage image;
  TBitmap first = Solid(3, 1, clRed);
  first.SetPixel(2, 0, clBlack);
  image.AddFrame(first);
  image.GetFrame(0).SetTransparentColor(clBlack);
  image.AddFrame(Solid(1, 1, clBlue));
  image.GetFrame(1).SetTopLeft({3, 2});
  const auto path = TempDir() / "sparse.gif";
  image.SaveToFile(path.string());
  return path;
}

TBitmap Load(const fs::path& path) {
  TBitmap b;
  b.LoadFromFile(path.string());
  return b;
}

}  // namespace

TEST(KelvaneCliInfo, ComposedFramesAreTheWholeScreenAsThePlayerShowsIt) {
  const auto dir = TempDir() / "composed";
  fs::remove_all(dir);
  const auto r = RunCli({"info", OverlayGif().string(), "--extract", dir.string(), "--composed"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const TBitmap first = Load(dir / "frame-000.bmp");
  const TBitmap second = Load(dir / "frame-001.bmp");
  ASSERT_EQ(second.Width(), 4);
  ASSERT_EQ(second.Height(), 3);
  EXPECT_EQ(first.Pixel(0, 0), clBlue);
  EXPECT_EQ(first.Pixel(1, 1), clRed);
  EXPECT_EQ(second.Pixel(0, 0), clBlue);
  EXPECT_EQ(second.Pixel(1, 1), clLime);
  EXPECT_EQ(second.Pixel(2, 1), clRed);  // frame 0 through the transparent pixel
  EXPECT_EQ(second.Pixel(3, 2), clRed);
  EXPECT_FALSE(fs::exists(dir / "frame-002.bmp"));

  // Without --composed each frame is its own picture, as before.
  const auto plain = TempDir() / "plain";
  fs::remove_all(plain);
  ASSERT_EQ(RunCli({"info", OverlayGif().string(), "--extract", plain.string()}).exitCode, 0);
  EXPECT_EQ(Load(plain / "frame-001.bmp").Width(), 2);
}

TEST(KelvaneCliInfo, ComposedFramesShowWhiteWhereNothingIsDrawn) {
  const auto dir = TempDir() / "composed-sparse";
  fs::remove_all(dir);
  const auto r = RunCli({"info", SparseGif().string(), "--extract", dir.string(), "--composed"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const TBitmap first = Load(dir / "frame-000.bmp");
  const TBitmap second = Load(dir / "frame-001.bmp");
  EXPECT_EQ(first.Pixel(0, 0), clRed);
  EXPECT_EQ(first.Pixel(2, 0), clWhite);  // transparent
  EXPECT_EQ(first.Pixel(3, 0), clWhite);  // not covered
  EXPECT_EQ(first.Pixel(3, 2), clWhite);
  EXPECT_EQ(second.Pixel(1, 0), clRed);
  EXPECT_EQ(second.Pixel(3, 2), clBlue);
  EXPECT_EQ(second.Pixel(0, 2), clWhite);
}

TEST(KelvaneCliInfo, ComposedNeedsExtract) {
  const auto r = RunCli({"info", SparseGif().string(), "--composed"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--composed"), std::string::npos) << r.err;
}

// The composed frames show what each frame draws, whatever its colour, and white wherever no
// frame drew: a later frame drawing the colour of frame 0's transparent entry, opaque black
// beside a transparent entry that is black too, an area restored to a black background.
TEST(KelvaneCliInfo, ComposedFramesShowEveryDrawnPixelAndWhiteWhereNothingIsDrawn) {
  const ColorValue magenta = RGB(255, 0, 255);
  const struct {
    const char* name;
    std::array<ColorValue, 4> table;
    int background;
    std::vector<test::TinyFrame> frames;
    std::vector<std::vector<ColorValue>> composed;  // each frame's row
  } cases[] = {
      {"a later frame draws the colour of frame 0's transparent entry",
       {clRed, magenta, clBlue, clLime},
       0,
       {{0, 0, 2, 1, {0, 1}, 1}, {0, 0, 2, 1, {1, 1}}},
       {{clRed, clWhite}, {magenta, magenta}}},
      {"opaque black beside a black transparent entry",
       {clBlack, clRed, clBlack, clBlue},
       1,
       {{0, 0, 3, 1, {0, 2, 1}, 2}},
       {{clBlack, clWhite, clRed}}},
      {"an area restored to a black background",
       {clBlack, clRed, clBlue, clLime},
       0,
       {{0, 0, 3, 1, {1, 1, 1}, -1, dmRestoreBackground}, {0, 0, 1, 1, {2}, 3}},
       {{clRed, clRed, clRed}, {clBlue, clWhite, clWhite}}},
  };
  for (const auto& c : cases) {
    const auto gif = TempDir() / "keyed.gif";
    const auto bytes =
        test::TinyGif(static_cast<int>(c.composed[0].size()), 1, c.table, c.background, c.frames);
    std::ofstream(gif, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const auto dir = TempDir() / "keyed";
    fs::remove_all(dir);
    const auto r = RunCli({"info", gif.string(), "--extract", dir.string(), "--composed"});
    ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    for (std::size_t k = 0; k < c.composed.size(); ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "frame-%03zu.bmp", k);
      EXPECT_EQ(test::Pixels(Load(dir / name)), c.composed[k]) << c.name << ", frame " << k;
    }
  }
}

// A file of 36 bytes that declares a 65535 x 65535 screen: composing it is refused before
// anything of that size is made, after the report.
TEST(KelvaneCliInfo, AScreenTooLargeToComposeIsRefused) {
  const auto gif = TempDir() / "huge-screen.gif";
  std::ofstream(gif, std::ios::binary) << std::string(
      "GIF89a\xff\xff\xff\xff\x80\x00\x00\x00\x00\x00\xff\xff\xff\x2c\x00\x00\x00\x00\x02\x00"
      "\x02\x00\x00\x02\x03\x44\x02\x05\x00\x3b",
      36);
  const auto dir = TempDir() / "huge";
  fs::remove_all(dir);
  const auto r = RunCli({"info", gif.string(), "--extract", dir.string(), "--composed"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "kelvane-cli: The GIF screen is too large to show: 65535 x 65535 pixels (at most " +
                std::to_string(kMaxFramePixels) + " pixels)\n");
  EXPECT_NE(r.out.find("Screen: 65535 x 65535"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "frame-000.bmp"));
}
