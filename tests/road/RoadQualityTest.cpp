// The road with the better palettes, dithers and frame differences: whole frames and frame
// differences show the same pictures, a film palette is one global table, and the bytes do
// not depend on how frames are encoded.
#include <gtest/gtest.h>

#include "app/road/ConversionRoad.h"
#include "road/RoadFixture.h"
#include "support/ComposeFrames.h"

using namespace kelvane;
using namespace kelvane::roadtest;

namespace {

struct Choice {
  PaletteKind Palette = PaletteKind::Popularity;
  DitherKind Dither = DitherKind::None;
  bool Optimize = false;
  int Colors = 256;
  bool WhileCapturing = false;
  int Threads = 1;
};

std::vector<std::uint8_t> Convert(const Choice& r, const std::string& name) {
  ConversionSettings s;
  TConversionRoad road(s);
  TRunOptions run;
  run.EncodeWhileCapturing = r.WhileCapturing;
  run.Threads = r.Threads;
  run.Palette = r.Palette;
  run.Dither = r.Dither;
  run.Optimize = r.Optimize;
  road.OpenFilm(MarkedFilm(12));
  s.GifColors = r.Colors;
  road.Convert(run);
  const auto path = TempDir() / (name + ".gif");
  road.Save(path.string());
  return ReadFile(path);
}

}  // namespace

TEST(RoadQuality, FrameDifferencesShowExactlyTheWholeFrames) {
  // The marked film moves its marks every frame and keeps its colour blocks still.
  for (const PaletteKind palette :
       {PaletteKind::Popularity, PaletteKind::Refined, PaletteKind::Film}) {
    for (const DitherKind dither : {DitherKind::None, DitherKind::Diffusion}) {
      for (const int colors : {256, 16}) {
        SCOPED_TRACE(static_cast<int>(palette) * 100 + static_cast<int>(dither) * 10 + colors);
        const auto whole = giflib::Decode(Convert({palette, dither, false, colors}, "whole"));
        const auto diff = giflib::Decode(Convert({palette, dither, true, colors}, "diff"));
        ASSERT_EQ(whole.Frames.size(), 12u);
        ASSERT_EQ(diff.Frames.size(), 12u);
        EXPECT_EQ(giflib::ComposeFrames(diff), giflib::ComposeFrames(whole));
        // Each part is drawn over the frames before it, which stay: disposal "leave".
        for (const giflib::Frame& f : diff.Frames)
          EXPECT_EQ(f.Disposal, 1);
        // With one palette the still colour blocks are not written again. (Per-frame palettes
        // may move every colour a little from one frame to the next.)
        if (palette == PaletteKind::Film) {
          for (std::size_t k = 1; k < diff.Frames.size(); ++k)
            EXPECT_LT(diff.Frames[k].Height, 120) << k;
        }
      }
    }
  }
}

TEST(RoadQuality, FilmPaletteIsOneGlobalTable) {
  for (const bool optimize : {false, true}) {
    const auto gif = giflib::Decode(Convert({PaletteKind::Film, DitherKind::None, optimize},
                                            "film" + std::to_string(optimize)));
    ASSERT_EQ(gif.Frames.size(), 12u);
    EXPECT_EQ(gif.GlobalPalette.size(), 256u);
    for (const giflib::Frame& f : gif.Frames)
      EXPECT_FALSE(f.HasLocalPalette);
  }
}

TEST(RoadQuality, BytesDoNotDependOnTheEncodeThreads) {
  for (const PaletteKind palette : {PaletteKind::Refined, PaletteKind::Film}) {
    const Choice alone{palette, DitherKind::Diffusion, true, 256, false, 1};
    const Choice many{palette, DitherKind::Diffusion, true, 256, true, 3};
    EXPECT_EQ(Convert(alone, "alone"), Convert(many, "many"));
  }
}

TEST(RoadQuality, PalettesOfTheChangesLeaveStillAreasUnwrittenAndShowTheFrames) {
  // The marked film's colour blocks hold still while its marks move. Written with frame
  // differences under palettes of what each frame changes, the blocks are written once and
  // every frame looks as the whole frame does, within a level or two: a still pixel shows
  // its colour under an earlier palette.
  const auto diff = giflib::Decode(Convert({PaletteKind::Changes, DitherKind::None, true}, "ch"));
  const auto whole =
      giflib::Decode(Convert({PaletteKind::Changes, DitherKind::None, false}, "chw"));
  ASSERT_EQ(diff.Frames.size(), 12u);
  ASSERT_EQ(whole.Frames.size(), 12u);
  for (std::size_t k = 1; k < diff.Frames.size(); ++k) {
    EXPECT_TRUE(diff.Frames[k].HasLocalPalette) << k;
    EXPECT_GE(diff.Frames[k].TransparentIndex, 0) << k;
    EXPECT_LT(diff.Frames[k].Height, 120) << k;
  }
  const auto shown = giflib::ComposeFrames(diff);
  const auto wanted = giflib::ComposeFrames(whole);
  for (std::size_t k = 0; k < shown.size(); ++k) {
    double sum = 0;
    for (std::size_t i = 0; i < shown[k].size(); ++i) {
      for (const int shift : {0, 8, 16})
        sum += std::abs(static_cast<int>((shown[k][i] >> shift) & 255) -
                        static_cast<int>((wanted[k][i] >> shift) & 255));
    }
    EXPECT_LT(sum / (3.0 * static_cast<double>(shown[k].size())), 1.5) << k;
  }
}

TEST(RoadQuality, BytesDoNotDependOnTheThreadsThatReduceTheFrames) {
  // Frames are reduced on workers and settled in order whatever their number: one worker
  // takes the frames in order, several out of it. The table has a mode of each path: the
  // diffusion dithers keep still pixels, per-frame palettes keep them by colour, the
  // scenes' palettes and the changes' follow the frames, still pixels and lossy parts carry
  // the screen in order.
  struct Mode {
    PaletteKind Palette;
    DitherKind Dither;
    bool Optimize;
    float Stillness;
    float Lossy;
  };
  const Mode modes[] = {
      {PaletteKind::Film, DitherKind::None, true, 0, 0},
      {PaletteKind::Film, DitherKind::Ordered, true, 0, 0},
      {PaletteKind::Film, DitherKind::Diffusion, true, 0, 0},
      {PaletteKind::Film, DitherKind::Smooth, false, 0, 0},
      {PaletteKind::Film, DitherKind::Smooth, true, 1.0f, 3.0f},
      {PaletteKind::Refined, DitherKind::Diffusion, true, 0, 0},
      {PaletteKind::Refined, DitherKind::None, false, 0, 3.0f},
      {PaletteKind::MedianCut, DitherKind::Smooth, true, 0, 0},
      {PaletteKind::Scenes, DitherKind::Diffusion, true, 0, 0},
      {PaletteKind::Scenes, DitherKind::Smooth, true, 1.0f, 0},
      {PaletteKind::Changes, DitherKind::Diffusion, true, 0, 0},
      {PaletteKind::Changes, DitherKind::None, false, 0, 0},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(std::to_string(static_cast<int>(m.Palette)) + " " +
                 std::to_string(static_cast<int>(m.Dither)) + " " + std::to_string(m.Optimize) +
                 " " + std::to_string(m.Stillness) + " " + std::to_string(m.Lossy));
    std::vector<std::uint8_t> first;
    for (const int threads : {1, 2, 5}) {
      ConversionSettings s;
      TConversionRoad road(s);
      TRunOptions run;
      run.Threads = threads;
      run.EncodeWhileCapturing = true;
      run.Palette = m.Palette;
      run.Dither = m.Dither;
      run.Optimize = m.Optimize;
      run.Stillness = m.Stillness;
      run.Lossy = m.Lossy;
      road.OpenFilm(MarkedFilm(12));
      road.Convert(run);
      EXPECT_EQ(s.CapturedCount, 12);
      const auto path = TempDir() / ("threads" + std::to_string(threads) + ".gif");
      ASSERT_TRUE(road.Save(path.string()));
      const std::vector<std::uint8_t> bytes = ReadFile(path);
      if (first.empty()) {
        first = bytes;
        // The marks move every frame: no frame may come out as the one before.
        const auto shown = giflib::ComposeFrames(giflib::Decode(bytes));
        ASSERT_EQ(shown.size(), 12u);
        for (std::size_t k = 1; k < shown.size(); ++k)
          EXPECT_NE(shown[k], shown[k - 1]) << "frame " << k;
      } else {
        EXPECT_TRUE(bytes == first) << threads << " threads";
      }
    }
  }
}
