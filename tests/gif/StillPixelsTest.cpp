// Still pixels kept still: with a stillness, frame differences leave a pixel as the screen
// shows it while its film colour stays within the distance of the colour it was written for,
// so grain does not rewrite still areas; real changes and slow drifts still come through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "color/FrameQuantizer.h"
#include "color/OkLab.h"
#include "gif/FrameDifference.h"
#include "gif/GIFImage.h"
#include "platform/Streams.h"
#include "support/ComposeFrames.h"
#include "support/GiflibOracle.h"

using namespace kelvane;

namespace {

constexpr int kW = 40;
constexpr int kH = 24;

// One film frame: BGR bytes, top row first.
struct FilmFrame {
  std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(kW * kH * 3);
  void Set(int x, int y, int grey) {
    std::uint8_t* p = Bytes.data() + (y * kW + x) * 3;
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(std::clamp(grey, 0, 255));
  }
  int Grey(int x, int y) const { return Bytes[static_cast<std::size_t>((y * kW + x) * 3)]; }
  PixelView View() const {
    PixelView v;
    v.First = Bytes.data();
    v.Stride = kW * 3;
    v.Step = 3;
    v.Width = kW;
    v.Height = kH;
    return v;
  }
};

// Greys every 4 levels, starting at `offset`, padded to 256 distinct entries; with `full`
// every entry is a grey that the frames use.
std::vector<RGBQuad> Greys(int offset, bool full) {
  std::vector<RGBQuad> p;
  for (int i = 0; i < 256; ++i) {
    const int g = full ? i : i < 64 ? std::min(255, offset + 4 * i) : 0;
    RGBQuad q;
    q.rgbRed = q.rgbGreen = q.rgbBlue = static_cast<std::uint8_t>(g);
    if (!full && i >= 64)
      q.rgbRed = static_cast<std::uint8_t>(i);  // padding of colours of their own
    p.push_back(q);
  }
  return p;
}

// The film frame mapped to its nearest grey of the palette.
IndexedFrame Map(const FilmFrame& film, const std::vector<RGBQuad>& palette, bool full) {
  IndexedFrame f;
  f.Width = kW;
  f.Height = kH;
  f.Palette = palette;
  const int entries = full ? 256 : 64;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      int best = 0;
      for (int i = 1; i < entries; ++i) {
        if (std::abs(palette[i].rgbGreen - film.Grey(x, y)) <
            std::abs(palette[best].rgbGreen - film.Grey(x, y)))
          best = i;
      }
      f.Indices.push_back(static_cast<std::uint8_t>(best));
    }
  }
  return f;
}

// A gradient under grain of +-2 levels (left half), a bright box that moves (right half)
// and, in the bottom rows, a patch that brightens by one level a frame.
std::vector<FilmFrame> Film(int frames) {
  std::vector<FilmFrame> film;
  std::uint32_t seed = 99;
  for (int t = 0; t < frames; ++t) {
    FilmFrame f;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = static_cast<int>((seed >> 24) % 5) - 2;
        int grey = 60 + 3 * x + y + grain;
        if (x >= kW / 2 && x >= kW / 2 + 2 * t && x < kW / 2 + 2 * t + 6 && y < 8)
          grey = 250;
        if (y >= kH - 4)
          grey = 100 + t;
        f.Set(x, y, grey);
      }
    }
    film.push_back(f);
  }
  return film;
}

struct Written {
  std::vector<giflib::Screen> Shown;
  std::size_t Bytes = 0;
};

// Appends a change as its own frame, drawn over what the frames before left.
void AddChange(TGIFImage& image, const FrameChange& c) {
  AppendChange(image, c, IndexedBitmap(c.Picture, 0, 0, c.Picture.Width, c.Picture.Height));
}

std::vector<std::uint8_t> Saved(TGIFImage& image) {
  TMemoryStream out;
  image.SaveToStream(out);
  return {out.Memory(), out.Memory() + out.Size()};
}

Written Write(const std::vector<FilmFrame>& film,
              float stillness,
              bool perFramePalettes,
              bool full,
              float lossy = 0) {
  TGIFImage image;
  image.ShareGlobalColors = !perFramePalettes;
  FrameDiffer differ;
  differ.SetStillness(stillness);
  differ.SetLossy(lossy);
  for (std::size_t t = 0; t < film.size(); ++t) {
    const auto palette = Greys(perFramePalettes ? static_cast<int>(t % 3) : 0, full);
    const PixelView view = film[t].View();
    AddChange(image, differ.Next(Map(film[t], palette, full), !perFramePalettes, &view));
  }
  const std::vector<std::uint8_t> bytes = Saved(image);
  return {giflib::ComposeFrames(giflib::Decode(bytes)), bytes.size()};
}

int Grey(const giflib::Screen& s, int x, int y) {
  return static_cast<int>(s[static_cast<std::size_t>(y * kW + x)] & 255);
}

float Distance(int a, int b) {
  return std::sqrt(OkDistance2(ToOkLab(a, a, a), ToOkLab(b, b, b)));
}

}  // namespace

TEST(StillPixels, GrainHoldsStillChangesAndDriftsComeThrough) {
  constexpr float kStill = 3.0f;
  const auto film = Film(12);
  struct Case {
    std::string Name;
    bool PerFrame;
    bool Full;
  };
  for (const Case& c : {Case{"one palette", false, false}, Case{"a palette a frame", true, false},
                        Case{"no entry free", false, true}}) {
    SCOPED_TRACE(c.Name);
    const Written still = Write(film, kStill, c.PerFrame, c.Full);
    const Written exact = Write(film, 0, c.PerFrame, c.Full);
    ASSERT_EQ(still.Shown.size(), film.size());
    int grainChanges = 0, exactGrainChanges = 0;
    for (std::size_t t = 0; t < film.size(); ++t) {
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const int shown = Grey(still.Shown[t], x, y);
          const int wanted = film[t].Grey(x, y);
          // Every pixel stays within the stillness (and the palette's half step) of the film.
          EXPECT_LE(Distance(shown, wanted), kStill + Distance(wanted, wanted + 2) + 0.01f)
              << "frame " << t << " at " << x << "," << y;
          // Where the box arrives or leaves, the frame is exact.
          if (t > 0 && std::abs(wanted - film[t - 1].Grey(x, y)) > 20) {
            EXPECT_EQ(shown, Grey(exact.Shown[t], x, y));
          }
          if (t > 0 && x < kW / 2 && y < kH - 4) {
            grainChanges += shown != Grey(still.Shown[t - 1], x, y);
            exactGrainChanges += Grey(exact.Shown[t], x, y) != Grey(exact.Shown[t - 1], x, y);
          }
        }
      }
    }
    // Grain of +-2 levels never moves a pixel 3 units from where it was written.
    if (!c.Full) {
      EXPECT_EQ(grainChanges, 0);
    }
    EXPECT_GT(exactGrainChanges, 100);
    // The patch that brightens a level a frame is rewritten now and then, not every frame.
    int patchUpdates = 0;
    for (std::size_t t = 1; t < film.size(); ++t)
      patchUpdates += Grey(still.Shown[t], 0, kH - 1) != Grey(still.Shown[t - 1], 0, kH - 1);
    EXPECT_GE(patchUpdates, 1);
    if (!c.Full) {
      EXPECT_LT(still.Bytes, exact.Bytes);
    }
  }
}

TEST(StillPixels, LossyPartsStayWithinTheirBound) {
  const auto film = Film(12);
  for (const float stillness : {0.0f, 3.0f}) {
    for (const bool perFrame : {false, true}) {
      SCOPED_TRACE(std::to_string(stillness) + (perFrame ? " a palette a frame" : " one palette"));
      constexpr float kLossy = 2.5f;
      const Written lossy = Write(film, stillness, perFrame, false, kLossy);
      const Written exact = Write(film, stillness, perFrame, false);
      ASSERT_EQ(lossy.Shown.size(), film.size());
      int moved = 0;
      for (std::size_t t = 0; t < film.size(); ++t) {
        for (int y = 0; y < kH; ++y) {
          for (int x = 0; x < kW; ++x) {
            const int shown = Grey(lossy.Shown[t], x, y);
            const int wanted = film[t].Grey(x, y);
            moved += shown != Grey(exact.Shown[t], x, y);
            EXPECT_LE(Distance(shown, wanted),
                      stillness + kLossy + Distance(wanted, wanted + 2) + 0.01f)
                << "frame " << t << " at " << x << "," << y;
          }
        }
      }
      EXPECT_GT(moved, 0);
      EXPECT_LT(lossy.Bytes, exact.Bytes);
    }
  }
}

namespace {

// A film for palettes that follow it: the left half a still picture of more colours than a
// table holds (under grain of +-`grain` levels), the right half 192 colours of a hue that
// turns every frame, so every one of its pixels changes.
std::vector<TBitmap> TurningFilm(int frames, int grain) {
  std::vector<TBitmap> film;
  std::uint32_t seed = 5;
  for (int t = 0; t < frames; ++t) {
    TBitmap b(kW, kH, pfDevice);
    for (int y = 0; y < kH; ++y) {
      auto row = b.ScanLine(y);
      for (int x = 0; x < kW; ++x) {
        std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 4;
        if (x < kW / 2) {
          seed = seed * 1664525u + 1013904223u;
          const int n = grain ? static_cast<int>((seed >> 24) % (2 * grain + 1)) - grain : 0;
          p[2] = static_cast<std::uint8_t>(std::clamp(20 + x * 11 + n, 0, 255));
          p[1] = static_cast<std::uint8_t>(std::clamp(30 + y * 9 + n, 0, 255));
          p[0] = static_cast<std::uint8_t>(std::clamp(10 + (x * 7 + y * 13) % 230 + n, 0, 255));
        } else {
          const int k = (x - kW / 2) + (y % 8) * (kW / 2);  // 8 rows of 20: 160 colours
          p[2] = static_cast<std::uint8_t>((40 + k + 37 * t) % 256);
          p[1] = static_cast<std::uint8_t>((200 - k + 11 * t) % 256);
          p[0] = static_cast<std::uint8_t>((k * 3 + 90 * t) % 256);
        }
      }
    }
    film.push_back(std::move(b));
  }
  return film;
}

std::uint32_t FilmColour(const TBitmap& b, int x, int y) {
  const std::uint8_t* p = b.ScanLine(y).data() + static_cast<std::size_t>(x) * 4;
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

struct Followed {
  giflib::Image Gif;
  std::vector<giflib::Screen> Shown;
};

// The film written as the road writes it, with frame differences and a palette a frame.
Followed WriteFollowing(const std::vector<TBitmap>& film, PaletteKind palette, float stillness) {
  FrameQuantizer quantizer(palette, DitherKind::None, 256);
  FrameDiffer differ;
  differ.SetStillness(stillness);
  TGIFImage image;
  image.ShareGlobalColors = false;
  for (const TBitmap& frame : film)
    AddChange(image, differ.Next(quantizer, frame, false));
  Followed f;
  f.Gif = giflib::Decode(Saved(image));
  f.Shown = giflib::ComposeFrames(f.Gif);
  return f;
}

}  // namespace

TEST(StillPixels, PalettesOfTheChangesFitWhatChangesAndLeaveStillPixelsAsShown) {
  struct Case {
    int Grain;
    float Stillness;
  };
  const auto distance = [](std::uint32_t a, std::uint32_t b) {
    return std::sqrt(OkDistance2(ToOkLab(a), ToOkLab(b)));
  };
  for (const Case c : {Case{0, 0.0f}, Case{2, 2.5f}}) {
    SCOPED_TRACE("grain " + std::to_string(c.Grain));
    const auto film = TurningFilm(8, c.Grain);
    const Followed changes = WriteFollowing(film, PaletteKind::Changes, c.Stillness);
    const Followed refined = WriteFollowing(film, PaletteKind::Refined, c.Stillness);
    ASSERT_EQ(changes.Shown.size(), film.size());
    int stillChanged = 0, refinedStillChanged = 0, turningMissed = 0, refinedTurningMissed = 0;
    for (std::size_t t = 1; t < film.size(); ++t) {
      const giflib::Frame& f = changes.Gif.Frames[t];
      // Only the turning half is written, its still neighbours through the spare entry.
      EXPECT_GE(f.Left, kW / 2) << t;
      EXPECT_GE(f.TransparentIndex, 0) << t;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x);
          if (x < kW / 2) {
            stillChanged += changes.Shown[t][i] != changes.Shown[t - 1][i];
            refinedStillChanged += refined.Shown[t][i] != refined.Shown[t - 1][i];
            EXPECT_LE(distance(changes.Shown[t][i], changes.Shown[0][i]), c.Stillness + 6.0f);
          } else {
            turningMissed += changes.Shown[t][i] != FilmColour(film[t], x, y);
            refinedTurningMissed += refined.Shown[t][i] != FilmColour(film[t], x, y);
          }
        }
      }
    }
    EXPECT_EQ(stillChanged, 0);
    // The 160 colours that change get an entry each, exactly.
    EXPECT_EQ(turningMissed, 0);
    // A palette of the whole frame shares its entries with the still half, and (unless a
    // stillness keeps them) moves those entries every frame: the fixture tells the two apart.
    if (c.Stillness == 0) {
      EXPECT_GT(refinedStillChanged, 0);
    }
    EXPECT_GT(refinedTurningMissed, 0);
  }
}
