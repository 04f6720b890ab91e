// Frames reduced apart from each other, by workers of their own and in any order, then kept
// in order, come out exactly as the frames reduced one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "color/FrameQuantizer.h"

using namespace kelvane;

namespace {

// A film of `count` frames: a still background of gradients and fixed noise, a box that moves
// across it, and one frame (the fourth) whose noise is all new, so that nothing of it is
// still. The box leaves the background it covered as it was.
std::vector<TBitmap> Film(int count) {
  constexpr int kWidth = 64, kHeight = 48;
  std::vector<TBitmap> frames;
  for (int k = 0; k < count; ++k) {
    TBitmap b(kWidth, kHeight, pfDevice);
    std::mt19937 noise(k == 3 ? 99 : 1);
    for (int y = 0; y < kHeight; ++y) {
      auto row = b.ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        int r = x * 255 / kWidth, g = y * 255 / kHeight, bl = 128 + (x - y) / 3;
        if (x >= 4 + 7 * k && x < 16 + 7 * k && y >= 10 && y < 30) {
          r = 20 + 30 * k;
          g = 200;
          bl = 240 - 10 * k;
        }
        const int n = static_cast<int>(noise() % 9) - 4;
        row[static_cast<std::size_t>(x) * 4 + 0] =
            static_cast<std::uint8_t>(std::clamp(bl + n, 0, 255));
        row[static_cast<std::size_t>(x) * 4 + 1] =
            static_cast<std::uint8_t>(std::clamp(g + n, 0, 255));
        row[static_cast<std::size_t>(x) * 4 + 2] =
            static_cast<std::uint8_t>(std::clamp(r + n, 0, 255));
      }
    }
    frames.push_back(b);
  }
  return frames;
}

FrameQuantizer MadeFor(PaletteKind kind,
                       DitherKind dither,
                       int colors,
                       const std::vector<TBitmap>& frames) {
  FrameQuantizer q(kind, dither, colors);
  if (kind == PaletteKind::Film) {
    for (const TBitmap& f : frames)
      q.AddSample(f);
    q.FinishSamples();
  }
  return q;
}

}  // namespace

TEST(QuantizeApart, FramesReducedOutOfOrderThenKeptMatchTheFramesReducedInOrder) {
  const std::vector<TBitmap> frames = Film(6);
  // Two workers take the frames in a scrambled order, as threads would.
  const std::vector<std::size_t> order = {5, 3, 1, 0, 2, 4};
  for (const PaletteKind kind :
       {PaletteKind::Popularity, PaletteKind::MedianCut, PaletteKind::Refined, PaletteKind::Film}) {
    for (const DitherKind dither :
         {DitherKind::None, DitherKind::Ordered, DitherKind::Diffusion, DitherKind::Smooth}) {
      for (const int colors : {256, 16}) {
        SCOPED_TRACE("palette " + std::to_string(static_cast<int>(kind)) + ", dither " +
                     std::to_string(static_cast<int>(dither)) + ", " + std::to_string(colors) +
                     " colours");
        FrameQuantizer inOrder = MadeFor(kind, dither, colors, frames);
        std::vector<IndexedFrame> expected;
        for (const TBitmap& f : frames)
          expected.push_back(inOrder.Quantize(f));

        FrameQuantizer run = MadeFor(kind, dither, colors, frames);
        ASSERT_TRUE(run.ReducesApart());
        const std::unique_ptr<FrameQuantizer> workers[2] = {run.Worker(), run.Worker()};
        std::vector<IndexedFrame> apart(frames.size());
        std::vector<FrameQuantizer::KeptPixels> kept(frames.size());
        for (std::size_t n = 0; n < order.size(); ++n) {
          const std::size_t k = order[n];
          apart[k] =
              workers[n % 2]->QuantizeAlone(frames[k], k > 0 ? &frames[k - 1] : nullptr, kept[k]);
        }
        std::size_t keptPixels = 0;
        for (std::size_t k = 0; k < frames.size(); ++k) {
          keptPixels +=
              static_cast<std::size_t>(std::count(kept[k].At.begin(), kept[k].At.end(), 1));
          run.Keep(apart[k], kept[k]);
          EXPECT_EQ(apart[k].Palette, expected[k].Palette) << "frame " << k;
          EXPECT_EQ(apart[k].Indices, expected[k].Indices) << "frame " << k;
        }
        // The diffusion dithers leave the still background to Keep; the others need nothing
        // of the frame before.
        const bool diffuses = dither == DitherKind::Diffusion || dither == DitherKind::Smooth;
        EXPECT_EQ(keptPixels > 1000, diffuses) << keptPixels;
      }
    }
  }
}

TEST(QuantizeApart, OnlyTheScenesPaletteFollowsTheFramesBefore) {
  for (const PaletteKind kind : {PaletteKind::Popularity, PaletteKind::MedianCut,
                                 PaletteKind::Refined, PaletteKind::Film, PaletteKind::Scenes}) {
    EXPECT_EQ(FrameQuantizer(kind, DitherKind::Diffusion, 256).ReducesApart(),
              kind != PaletteKind::Scenes);
  }
}
