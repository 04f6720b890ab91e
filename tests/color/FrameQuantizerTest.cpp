// The better palettes and the dithers: within their colour counts, the same every time, closer
// to the picture than popularity, and still where the picture is still.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "color/FrameQuantizer.h"
#include "color/OkLab.h"
#include "color/PaletteRefine.h"

using namespace kelvane;

namespace {

// A 32-bit picture like a film frame: gradients, a few hard-edged shapes and some noise. A
// box of another colour sits at (boxX, 40).
TBitmap Picture(int width, int height, int boxX, unsigned seed = 1) {
  TBitmap b(width, height, pfDevice);
  std::mt19937 noise(seed);
  for (int y = 0; y < height; ++y) {
    auto row = b.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      int r = x * 255 / width, g = y * 255 / height, bl = 128 + (x - y) / 3;
      // The shapes are 20-pixel squares on a diagonal pattern. They replace red and green but keep
      // the blue gradient, so even a square is not one flat colour.
      if ((x / 20 + y / 20) % 3 == 0) {
        r = 220;
        g = 40;
      }
      // The box is drawn last and covers gradient and squares alike, 16 by 16 pixels.
      if (x >= boxX && x < boxX + 16 && y >= 40 && y < 56) {
        r = 20;
        g = 200;
        bl = 240;
      }
      // Noise from -4 to 4, the same for all three channels. One number is drawn per pixel whether
      // or not the pixel is in the box, so two pictures with the same size and seed differ only
      // where their boxes are. The dither test depends on this.
      const int n = static_cast<int>(noise() % 9) - 4;
      row[static_cast<std::size_t>(x) * 4 + 0] =
          static_cast<std::uint8_t>(std::clamp(bl + n, 0, 255));
      row[static_cast<std::size_t>(x) * 4 + 1] =
          static_cast<std::uint8_t>(std::clamp(g + n, 0, 255));
      row[static_cast<std::size_t>(x) * 4 + 2] =
          static_cast<std::uint8_t>(std::clamp(r + n, 0, 255));
    }
  }
  return b;
}

double MeanSquaredError(const TBitmap& source, const IndexedFrame& f) {
  double sum = 0;
  for (int y = 0; y < f.Height; ++y) {
    const auto row = source.ScanLine(y);
    for (int x = 0; x < f.Width; ++x) {
      const RGBQuad& c = f.Palette[f.At(x, y)];
      const auto* p = row.data() + static_cast<std::size_t>(x) * 4;
      sum += (p[0] - c.rgbBlue) * (p[0] - c.rgbBlue) + (p[1] - c.rgbGreen) * (p[1] - c.rgbGreen) +
             (p[2] - c.rgbRed) * (p[2] - c.rgbRed);
    }
  }
  return sum / (3.0 * f.Width * f.Height);
}

std::vector<IndexedFrame> Reduce(PaletteKind kind,
                                 DitherKind dither,
                                 int colors,
                                 const std::vector<TBitmap>& frames) {
  FrameQuantizer q(kind, dither, colors);
  if (kind == PaletteKind::Film) {
    for (const TBitmap& f : frames)
      q.AddSample(f);
    q.FinishSamples();
  }
  std::vector<IndexedFrame> out;
  for (const TBitmap& f : frames)
    out.push_back(q.Quantize(f));
  return out;
}

const char* Name(PaletteKind k) {
  switch (k) {
    case PaletteKind::Popularity:
      return "popularity";
    case PaletteKind::MedianCut:
      return "median-cut";
    case PaletteKind::Refined:
      return "refined";
    case PaletteKind::Film:
      return "film";
    case PaletteKind::Scenes:
      return "scenes";
    case PaletteKind::Changes:
      return "changes";
  }
  return "";
}

}  // namespace

TEST(FrameQuantizer, EveryPaletteStaysWithinItsColoursAndIsTheSameEveryTime) {
  const std::vector<TBitmap> frames = {Picture(96, 72, 10), Picture(96, 72, 30, 2)};
  for (const PaletteKind kind : {PaletteKind::MedianCut, PaletteKind::Refined, PaletteKind::Film,
                                 PaletteKind::Scenes, PaletteKind::Changes}) {
    for (const DitherKind dither :
         {DitherKind::None, DitherKind::Ordered, DitherKind::Diffusion, DitherKind::Smooth}) {
      for (const int colors : {256, 16, 4, 2}) {
        SCOPED_TRACE(std::string(Name(kind)) + " " + std::to_string(static_cast<int>(dither)) +
                     " " + std::to_string(colors));
        const auto first = Reduce(kind, dither, colors, frames);
        const auto again = Reduce(kind, dither, colors, frames);
        for (std::size_t k = 0; k < first.size(); ++k) {
          const IndexedFrame& f = first[k];
          ASSERT_EQ(f.Palette.size(), static_cast<std::size_t>(TableEntriesFor(colors)));
          ASSERT_EQ(f.Indices.size(), 96u * 72u);
          std::set<std::uint32_t> shown;
          for (const std::uint8_t i : f.Indices) {
            ASSERT_LT(i, f.Palette.size());
            const RGBQuad& c = f.Palette[i];
            shown.insert((c.rgbRed << 16) | (c.rgbGreen << 8) | c.rgbBlue);
          }
          EXPECT_LE(shown.size(), static_cast<std::size_t>(colors));
          EXPECT_EQ(f.Indices, again[k].Indices);
          EXPECT_EQ(f.Palette, again[k].Palette);
        }
        if (kind == PaletteKind::Film) {
          EXPECT_EQ(first[0].Palette, first[1].Palette);  // one palette for every frame
        }
        if (kind == PaletteKind::Film || kind == PaletteKind::Changes) {
          // A full table keeps its last entry free.
          if (colors == 256 || colors == 16) {
            for (const auto& f : first) {
              for (const std::uint8_t i : f.Indices)
                ASSERT_NE(i, colors - 1);
            }
          }
        }
      }
    }
  }
}

TEST(FrameQuantizer, AFilmOfFewColoursGetsTheSmallestTableWithOneEntrySpare) {
  // Vertical stripes of `shown` colours far apart: each keeps an entry of its own, exactly.
  struct Case {
    int shown, colors;
    std::size_t entries;
  };
  for (const Case c : {Case{1, 256, 2}, Case{2, 256, 16}, Case{15, 256, 16}, Case{16, 256, 256},
                       Case{3, 16, 16}, Case{2, 2, 2}, Case{1, 4, 2}}) {
    SCOPED_TRACE(std::to_string(c.shown) + " of " + std::to_string(c.colors));
    TBitmap picture(64, 8, pfDevice);
    std::vector<RGBQuad> stripes;
    for (int i = 0; i < c.shown; ++i) {
      RGBQuad q;
      q.rgbRed = static_cast<std::uint8_t>(i * 17);
      q.rgbGreen = static_cast<std::uint8_t>(255 - i * 17);
      q.rgbBlue = static_cast<std::uint8_t>((i & 1) * 200);
      stripes.push_back(q);
    }
    for (int y = 0; y < 8; ++y) {
      auto row = picture.ScanLine(y);
      for (int x = 0; x < 64; ++x) {
        const RGBQuad& q = stripes[static_cast<std::size_t>(x % c.shown)];
        row[static_cast<std::size_t>(x) * 4 + 0] = q.rgbBlue;
        row[static_cast<std::size_t>(x) * 4 + 1] = q.rgbGreen;
        row[static_cast<std::size_t>(x) * 4 + 2] = q.rgbRed;
      }
    }
    const IndexedFrame f = Reduce(PaletteKind::Film, DitherKind::Diffusion, c.colors, {picture})[0];
    ASSERT_EQ(f.Palette.size(), c.entries);
    std::set<std::uint8_t> used;
    for (int x = 0; x < 64; ++x) {
      const RGBQuad& want = stripes[static_cast<std::size_t>(x % c.shown)];
      const RGBQuad& got = f.Palette[f.At(x, 3)];
      EXPECT_EQ(got.rgbRed, want.rgbRed);
      EXPECT_EQ(got.rgbGreen, want.rgbGreen);
      EXPECT_EQ(got.rgbBlue, want.rgbBlue);
      used.insert(f.At(x, 3));
    }
    if (c.shown < c.colors || c.colors > 2) {
      EXPECT_LT(used.size(), f.Palette.size()) << "an entry is free for transparency";
    }
  }
}

TEST(FrameQuantizer, RefinedPalettesComeCloserThanPopularity) {
  const std::vector<TBitmap> frames = {Picture(160, 120, 50)};
  for (const int colors : {256, 16}) {
    const double popularity = MeanSquaredError(
        frames[0], Reduce(PaletteKind::Popularity, DitherKind::None, colors, frames)[0]);
    const double refined = MeanSquaredError(
        frames[0], Reduce(PaletteKind::Refined, DitherKind::None, colors, frames)[0]);
    const double film =
        MeanSquaredError(frames[0], Reduce(PaletteKind::Film, DitherKind::None, colors, frames)[0]);
    EXPECT_LT(refined, popularity * 0.8) << colors;
    EXPECT_LT(film, popularity * 0.8) << colors;
  }
}

TEST(FrameQuantizer, DitherLeavesUnchangedAreasAsTheyWere) {
  // The box moves; everything else is the same picture. With one palette for both frames,
  // every pixel outside the box's two places must get the same entry in both.
  const std::vector<TBitmap> frames = {Picture(96, 72, 10), Picture(96, 72, 40)};
  for (const DitherKind dither : {DitherKind::Ordered, DitherKind::Diffusion, DitherKind::Smooth}) {
    for (const int colors : {256, 16}) {
      SCOPED_TRACE(static_cast<int>(dither) * 1000 + colors);
      const auto out = Reduce(PaletteKind::Film, dither, colors, frames);
      int same = 0, checked = 0;
      for (int y = 0; y < 72; ++y) {
        for (int x = 0; x < 96; ++x) {
          const bool inBox = y >= 40 && y < 56 && ((x >= 10 && x < 26) || (x >= 40 && x < 56));
          if (inBox)
            continue;
          ++checked;
          same += out[0].At(x, y) == out[1].At(x, y);
        }
      }
      EXPECT_EQ(same, checked);
      // And the dither did something: neighbours in a flat area differ somewhere.
      std::set<std::uint8_t> used(out[0].Indices.begin(), out[0].Indices.end());
      EXPECT_GT(used.size(), 1u);
    }
  }
}

TEST(FrameQuantizer, MappingFromTheFrameBeforeGivesTheIndicesOfAFreshMapping) {
  // Pixels that kept their colour take their index from the frame before, whole rows at
  // once; that must be exactly what a search of their own would give.
  const std::vector<TBitmap> frames = {Picture(96, 72, 10), Picture(96, 72, 40),
                                       Picture(96, 72, 40, 2), Picture(96, 72, 40, 2)};
  std::vector<RGBQuad> palette;
  for (int i = 0; i < 255; ++i) {
    RGBQuad q;
    q.rgbRed = static_cast<std::uint8_t>(i * 37);
    q.rgbGreen = static_cast<std::uint8_t>(i * 11);
    q.rgbBlue = static_cast<std::uint8_t>(i * 71);
    palette.push_back(q);
  }
  for (const DitherKind dither : {DitherKind::None, DitherKind::Ordered}) {
    SCOPED_TRACE(static_cast<int>(dither));
    TNearestColor kept(palette);
    kept.KeepEveryColour();
    MappingMemory memory;
    for (const TBitmap& frame : frames) {
      std::vector<std::uint8_t> withMemory, fresh;
      MapPixels(ViewOf(frame), palette, kept, dither, withMemory, &memory);
      TNearestColor own(palette);
      MapPixels(ViewOf(frame), palette, own, dither, fresh, nullptr);
      ASSERT_EQ(withMemory, fresh);
    }
  }
}

// A film whose colours turn from red to blue, a step a frame, then hold: the scenes' palette
// is renewed while they drift (each frame stays about as close to the film as the first) and
// kept while they hold or only grain changes.
TEST(FrameQuantizer, ScenesRenewThePaletteWhenTheFilmDriftsFromIt) {
  const auto frame = [](int hue, unsigned seed) {
    TBitmap b(64, 48, pfDevice);
    std::mt19937 noise(seed);
    for (int y = 0; y < 48; ++y) {
      auto row = b.ScanLine(y);
      for (int x = 0; x < 64; ++x) {
        const int n = static_cast<int>(noise() % 5) - 2;
        const int shade = x * 3 + y;
        row[static_cast<std::size_t>(x) * 4 + 0] =
            static_cast<std::uint8_t>(std::clamp(hue * 20 + shade / 4 + n, 0, 255));
        row[static_cast<std::size_t>(x) * 4 + 1] =
            static_cast<std::uint8_t>(std::clamp(shade + n, 0, 255));
        row[static_cast<std::size_t>(x) * 4 + 2] =
            static_cast<std::uint8_t>(std::clamp(255 - hue * 20 - shade / 4 + n, 0, 255));
      }
    }
    return b;
  };
  std::vector<TBitmap> frames;
  for (int t = 0; t < 12; ++t)
    frames.push_back(frame(std::min(t, 8), static_cast<unsigned>(t)));
  FrameQuantizer q(PaletteKind::Scenes, DitherKind::None, 16);
  std::vector<double> errors;
  std::vector<int> scenes;
  for (const TBitmap& f : frames) {
    errors.push_back(MeanSquaredError(f, q.Quantize(f)));
    scenes.push_back(q.Scenes());
  }
  EXPECT_EQ(scenes.front(), 1);
  // Renewed along the drift, not at every frame of it and not once it holds.
  EXPECT_GT(scenes[8], 2);
  EXPECT_EQ(scenes.back(), scenes[8]);
  for (std::size_t t = 0; t < errors.size(); ++t)
    EXPECT_LT(errors[t], errors[0] * 2.0 + 4.0) << t;
  // One palette for the whole film serves the end badly: that is what the renewal is for.
  FrameQuantizer once(PaletteKind::Scenes, DitherKind::None, 16);
  const IndexedFrame first = once.Quantize(frames[0]);
  IndexedFrame stale = first;
  TNearestColor nearest(std::span(first.Palette).first(15));
  MapPixels(ViewOf(frames.back()), std::span(first.Palette).first(15), nearest, DitherKind::None,
            stale.Indices, nullptr);
  EXPECT_GT(MeanSquaredError(frames.back(), stale), errors.back() * 3.0);
}

// Following the drift, the film palette gives way to the palette of each frame's changes only
// for a film whose colours move on: a hue that turns under grain, not a camera that pans over
// a colourful picture and back, not a still picture under grain, not a few colours that come
// and go (one palette holds them), not a picture so small that a table a frame costs more
// than it brings; and never unless asked.
TEST(FrameQuantizer, FollowingTheDriftTakesThePaletteOfTheChangesOnlyWhenTheColoursMoveOn) {
  const auto pixel = [](TBitmap& b, int x, int y, int red, int green, int blue) {
    auto row = b.ScanLine(y);
    row[static_cast<std::size_t>(x) * 4 + 0] = static_cast<std::uint8_t>(std::clamp(blue, 0, 255));
    row[static_cast<std::size_t>(x) * 4 + 1] = static_cast<std::uint8_t>(std::clamp(green, 0, 255));
    row[static_cast<std::size_t>(x) * 4 + 2] = static_cast<std::uint8_t>(std::clamp(red, 0, 255));
  };
  // A gradient whose colour turns from red through green to blue as t goes from 0 to 1.
  // Each picture is drawn at kW x kH (large enough for a palette a frame to pay) as its
  // 128 x 96 pixels would be, scaled.
  constexpr int kW = 256, kH = 256;
  const auto turning = [&](double t, unsigned seed, int w, int h) {
    TBitmap b(w, h, pfDevice);
    std::mt19937 noise(seed);
    for (int row = 0; row < h; ++row) {
      for (int column = 0; column < w; ++column) {
        const int x = column * 128 / w, y = row * 96 / h;
        const int n = static_cast<int>(noise() % 7) - 3;
        const int shade = x + y / 2;
        const double r = std::max(0.0, 1 - 2 * t), g = 1 - std::abs(1 - 2 * t),
                     bl = std::max(0.0, 2 * t - 1);
        pixel(b, column, row, static_cast<int>(r * (80 + shade)) + n,
              static_cast<int>(g * (80 + shade)) + n, static_cast<int>(bl * (80 + shade)) + n);
      }
    }
    return b;
  };
  // A window on a wide picture of colour bars, moved right by `offset`.
  const auto panning = [&](int offset, unsigned seed) {
    TBitmap b(kW, kH, pfDevice);
    std::mt19937 noise(seed);
    for (int row = 0; row < kH; ++row) {
      for (int column = 0; column < kW; ++column) {
        const int x = column * 128 / kW, y = row * 96 / kH;
        const int n = static_cast<int>(noise() % 7) - 3;
        const int bar = ((x + offset) / 16) % 8;
        pixel(b, column, row, (bar & 1 ? 220 : 30) + y / 2 + n, (bar & 2 ? 220 : 30) + y / 2 + n,
              (bar & 4 ? 220 : 30) + y / 2 + n);
      }
    }
    return b;
  };
  // Blocks of a few flat colours, recoloured every frame: the colours change, but one
  // palette holds them all.
  const auto recoloured = [&](int k) {
    TBitmap b(kW, kH, pfDevice);
    for (int row = 0; row < kH; ++row) {
      for (int column = 0; column < kW; ++column) {
        const int x = column * 128 / kW, y = row * 96 / kH;
        const int c = (x / 32 + y / 48 * 4 + k) % 12;
        pixel(b, column, row, 20 * c, 240 - 20 * c, (c * 85) % 256);
      }
    }
    return b;
  };
  struct Case {
    const char* film;
    bool follow;
    PaletteKind expected;
  };
  const Case cases[] = {
      {"turning", true, PaletteKind::Changes},    {"turning", false, PaletteKind::Film},
      {"small turning", true, PaletteKind::Film}, {"panning", true, PaletteKind::Film},
      {"still", true, PaletteKind::Film},         {"recoloured", true, PaletteKind::Film},
  };
  for (const Case& c : cases) {
    std::vector<TBitmap> frames;
    for (int k = 0; k < 32; ++k) {
      const unsigned seed = static_cast<unsigned>(k);
      if (std::string(c.film) == "turning")
        frames.push_back(turning(k / 31.0, seed, kW, kH));
      else if (std::string(c.film) == "small turning")
        frames.push_back(turning(k / 31.0, seed, 128, 96));
      else if (std::string(c.film) == "panning")
        frames.push_back(panning(k < 16 ? k * 8 : (31 - k) * 8, seed));
      else if (std::string(c.film) == "recoloured")
        frames.push_back(recoloured(k));
      else
        frames.push_back(panning(0, seed));
    }
    FrameQuantizer q(PaletteKind::Film, DitherKind::None, 256);
    q.SetFollowDrift(c.follow);
    for (const TBitmap& f : frames)
      q.AddSample(f);
    q.FinishSamples();
    EXPECT_EQ(q.Palette(), c.expected) << c.film << " drift " << q.Drift();
    // Either way the frames come out close to the film, the last as well as the first.
    for (const TBitmap* f : {&frames.front(), &frames.back()})
      EXPECT_LT(MeanSquaredError(*f, q.Quantize(*f)), 60.0) << c.film;
  }
}

TEST(FrameQuantizer, ChangesTakeTheirPaletteFromThePixelsTheFrameWrites) {
  // The left half holds far more colours than a table; the right half, the part written, 200
  // colours of its own. Made from the right half alone, the palette maps it exactly, which a
  // palette of the whole frame cannot.
  constexpr int kW = 64, kH = 50;
  TBitmap frame(kW, kH, pfDevice);
  std::vector<std::uint8_t> writes(static_cast<std::size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y) {
    auto row = frame.ScanLine(y);
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 4;
      if (x < kW / 2) {
        p[2] = static_cast<std::uint8_t>(x * 8);
        p[1] = static_cast<std::uint8_t>(y * 5);
        p[0] = static_cast<std::uint8_t>((x * y) % 256);
      } else {
        const int k = ((x - kW / 2) + y * (kW / 2)) % 200;
        p[2] = static_cast<std::uint8_t>(40 + k);
        p[1] = static_cast<std::uint8_t>(250 - k);
        p[0] = static_cast<std::uint8_t>(k % 2 ? 30 : 200);
        writes[static_cast<std::size_t>(y) * kW + x] = 1;
      }
    }
  }
  const auto rightError = [&](const IndexedFrame& f) {
    int worst = 0;
    for (int y = 0; y < kH; ++y) {
      const auto row = frame.ScanLine(y);
      for (int x = kW / 2; x < kW; ++x) {
        const std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 4;
        const RGBQuad& c = f.Palette[f.At(x, y)];
        worst = std::max({worst, std::abs(p[2] - c.rgbRed), std::abs(p[1] - c.rgbGreen),
                          std::abs(p[0] - c.rgbBlue)});
      }
    }
    return worst;
  };
  FrameQuantizer changes(PaletteKind::Changes, DitherKind::None, 256);
  const IndexedFrame f = changes.Quantize(frame, writes);
  ASSERT_EQ(f.Palette.size(), 256u);
  EXPECT_EQ(rightError(f), 0);
  // Every pixel is mapped, the left half too, and none to the spare last entry.
  ASSERT_EQ(f.Indices.size(), writes.size());
  for (const std::uint8_t i : f.Indices)
    ASSERT_NE(i, 255);
  FrameQuantizer whole(PaletteKind::Changes, DitherKind::None, 256);
  EXPECT_GT(rightError(whole.Quantize(frame)), 0);
  FrameQuantizer refined(PaletteKind::Refined, DitherKind::None, 256);
  EXPECT_GT(rightError(refined.Quantize(frame)), 0);
}

TEST(OkLab, BackToSrgbGivesTheColourAgainAndClipsWhatLiesOutside) {
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 5) {
        const RGBQuad q = FromOkLab(ToOkLab(r, g, b));
        ASSERT_EQ(q.rgbRed, r) << r << "," << g << "," << b;
        ASSERT_EQ(q.rgbGreen, g) << r << "," << g << "," << b;
        ASSERT_EQ(q.rgbBlue, b) << r << "," << g << "," << b;
      }
    }
  }
  // Lighter than white, and a green past what sRGB shows: the nearest that it shows.
  const RGBQuad white = FromOkLab({1.2f, 0, 0});
  EXPECT_EQ(white.rgbRed + white.rgbGreen + white.rgbBlue, 3 * 255);
  const RGBQuad green = FromOkLab({0.87f, -0.4f, 0.2f});
  EXPECT_EQ(green.rgbRed, 0);
  EXPECT_EQ(green.rgbGreen, 255);
}

TEST(PaletteRefine, InOkLabEntriesSettleOnTheOkLabMeansOfTheirColours) {
  // Four pairs of colours far from each other, each a dark and a light shade of one hue,
  // starting from the pairs' RGB means: each entry settles on its pair's OkLab mean, which is
  // not the RGB mean an RGB refinement keeps.
  const int pairs[4][2][3] = {{{10, 10, 10}, {90, 90, 90}},
                              {{150, 0, 0}, {255, 60, 60}},
                              {{0, 150, 0}, {60, 255, 60}},
                              {{0, 0, 150}, {60, 60, 255}}};
  std::vector<ColorHistogram::Point> points;
  std::vector<RGBQuad> start, wanted;
  for (const auto& pair : pairs) {
    OkLab mean;
    for (const auto& c : pair) {
      points.push_back({c[0], c[1], c[2], 3});
      const OkLab lab = ToOkLab(c[0], c[1], c[2]);
      mean.L += lab.L / 2;
      mean.A += lab.A / 2;
      mean.B += lab.B / 2;
    }
    wanted.push_back(FromOkLab(mean));
    RGBQuad q;
    q.rgbRed = static_cast<std::uint8_t>((pair[0][0] + pair[1][0]) / 2);
    q.rgbGreen = static_cast<std::uint8_t>((pair[0][1] + pair[1][1]) / 2);
    q.rgbBlue = static_cast<std::uint8_t>((pair[0][2] + pair[1][2]) / 2);
    start.push_back(q);
  }
  std::vector<RGBQuad> ok = start, rgb = start;
  RefinePaletteInOkLab(points, ok, 10);
  RefinePalette(points, rgb, 10);
  EXPECT_EQ(ok, wanted);
  EXPECT_NE(rgb, wanted);  // the fixture tells the two measures apart
}

TEST(PaletteRefine, InOkLabEachColourGoesToTheEntryThatLooksNearest) {
  // One pass from entries that are some of the colours themselves (so each is chosen by one
  // at least): every entry becomes the OkLab mean of the colours a plain search over all
  // entries finds nearest (the lower index on a tie).
  std::mt19937 random(11);
  std::vector<ColorHistogram::Point> points;
  std::set<std::uint32_t> seen;
  while (points.size() < 600) {
    const int r = static_cast<int>(random() % 256), g = static_cast<int>(random() % 256),
              b = static_cast<int>(random() % 256);
    if (seen.insert((r << 16) | (g << 8) | b).second)
      points.push_back({r, g, b, 1 + random() % 5});
  }
  std::vector<RGBQuad> palette;
  for (std::size_t k = 0; k < 48; ++k) {
    RGBQuad q;
    q.rgbRed = static_cast<std::uint8_t>(points[k * 12].Red);
    q.rgbGreen = static_cast<std::uint8_t>(points[k * 12].Green);
    q.rgbBlue = static_cast<std::uint8_t>(points[k * 12].Blue);
    palette.push_back(q);
  }
  struct Sum {
    double L = 0, A = 0, B = 0, Count = 0;
  };
  std::vector<Sum> sums(palette.size());
  for (const auto& p : points) {
    const OkLab c = ToOkLab(p.Red, p.Green, p.Blue);
    std::size_t best = 0;
    for (std::size_t k = 1; k < palette.size(); ++k) {
      const RGBQuad& e = palette[k];
      const RGBQuad& o = palette[best];
      if (OkDistance2(c, ToOkLab(e.rgbRed, e.rgbGreen, e.rgbBlue)) <
          OkDistance2(c, ToOkLab(o.rgbRed, o.rgbGreen, o.rgbBlue)))
        best = k;
    }
    const double n = static_cast<double>(p.Count);
    sums[best].L += n * c.L;
    sums[best].A += n * c.A;
    sums[best].B += n * c.B;
    sums[best].Count += n;
  }
  std::vector<RGBQuad> wanted;
  for (const Sum& s : sums) {
    ASSERT_GT(s.Count, 0);
    wanted.push_back(
        FromOkLab({static_cast<float>(s.L / s.Count), static_cast<float>(s.A / s.Count),
                   static_cast<float>(s.B / s.Count)}));
  }
  RefinePaletteInOkLab(points, palette, 1);
  EXPECT_EQ(palette, wanted);
}

TEST(FrameQuantizer, ChangesOfFewColoursTakeTheSmallestTableWithOneEntrySpare) {
  // A picture of many colours whose written pixels are `shown` colours far apart: written
  // with every frame, the palette takes the smallest table that holds them and one entry
  // more, and they come out exactly.
  struct Case {
    int shown;
    std::size_t entries;
  };
  for (const Case c : {Case{1, 2}, Case{5, 16}, Case{15, 16}, Case{16, 256}, Case{40, 256}}) {
    SCOPED_TRACE(c.shown);
    constexpr int kW = 80, kH = 20;
    TBitmap frame = Picture(kW, kH, 10);
    std::vector<std::uint8_t> writes(static_cast<std::size_t>(kW) * kH);
    for (int x = 0; x < c.shown; ++x) {
      auto row = frame.ScanLine(3);
      std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 4;
      p[2] = static_cast<std::uint8_t>(x * 6);
      p[1] = static_cast<std::uint8_t>(255 - x * 6);
      p[0] = static_cast<std::uint8_t>((x & 1) * 250);
      writes[static_cast<std::size_t>(3 * kW + x)] = 1;
    }
    FrameQuantizer q(PaletteKind::Changes, DitherKind::None, 256);
    const IndexedFrame f = q.Quantize(frame, writes);
    EXPECT_EQ(f.Palette.size(), c.entries);
    std::set<int> used;
    for (int x = 0; x < c.shown; ++x) {
      const RGBQuad& e = f.Palette[f.At(x, 3)];
      EXPECT_EQ(e.rgbRed, x * 6);
      EXPECT_EQ(e.rgbGreen, 255 - x * 6);
      used.insert(f.At(x, 3));
    }
    for (const std::uint8_t i : f.Indices)
      used.insert(i);
    EXPECT_LT(used.size(), f.Palette.size());
  }
}
