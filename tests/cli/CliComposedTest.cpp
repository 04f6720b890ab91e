// kelvane-cli info --extract DIR --composed: every frame as the player shows it.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/CliRunner.h"
#include "gif/GIFImage.h"
#include "platform/Graphics.h"
#include "road/RoadFixture.h"

using namespace kelvane;
using namespace kelvane::roadtest;
using namespace kelvane::clitest;
namespace fs = std::filesystem;

namespace {

TBitmap Solid(int w, int h, TColor c) {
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
