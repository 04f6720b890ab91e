// Frame differences must show exactly the frames they stand for: written whole and written as
// differences, an animation composes to the same pictures in giflib and in our own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "color/FrameQuantizer.h"
#include "gif/FrameDifference.h"
#include "gif/GIFImage.h"
#include "platform/Streams.h"
#include "support/ComposeFrames.h"
#include "support/GiflibOracle.h"

using namespace kelvane;

namespace {

constexpr int kW = 48;
constexpr int kH = 32;

RGBQuad Colour(int r, int g, int b) {
  RGBQuad q;
  q.rgbRed = static_cast<std::uint8_t>(r);
  q.rgbGreen = static_cast<std::uint8_t>(g);
  q.rgbBlue = static_cast<std::uint8_t>(b);
  return q;
}

// A palette of `entries` distinct colours, turned by `shift` so frames can change colours.
std::vector<RGBQuad> Palette(int entries, int shift) {
  std::vector<RGBQuad> p;
  for (int i = 0; i < entries; ++i)
    p.push_back(Colour((i * 7 + shift) & 255, (i * 13) & 255, (i * 29 + 3 * shift) & 255));
  return p;
}

IndexedFrame Frame(int entries, int shift, const std::function<int(int, int)>& index) {
  IndexedFrame f;
  f.Width = kW;
  f.Height = kH;
  f.Palette = Palette(entries, shift);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x)
      f.Indices.push_back(static_cast<std::uint8_t>(index(x, y) % entries));
  }
  return f;
}

// Films of indexed frames: motion, still stretches, colour changes and full palettes.
std::vector<IndexedFrame> Film(const std::string& kind) {
  std::vector<IndexedFrame> frames;
  const auto background = [](int x, int y) { return (x / 6 + y / 4) % 5; };
  if (kind == "moving box") {
    for (int t = 0; t < 6; ++t) {
      frames.push_back(Frame(256, 0, [&](int x, int y) {
        return (x >= 4 * t && x < 4 * t + 10 && y >= t && y < t + 8) ? 200 + t : background(x, y);
      }));
    }
  } else if (kind == "still stretch") {
    // The same picture four times, then a one-pixel change, then the same again.
    for (int t = 0; t < 6; ++t) {
      frames.push_back(Frame(16, 0, [&](int x, int y) {
        return (t >= 4 && x == kW - 1 && y == kH - 1) ? 15 : background(x, y);
      }));
    }
  } else if (kind == "colour change") {
    // Same indices, a new palette each frame (per-frame tables): every pixel changes colour,
    // but colours shared by both palettes stay.
    for (int t = 0; t < 4; ++t)
      frames.push_back(Frame(256, t % 2 == 0 ? 0 : 40, [&](int x, int y) { return x + 48 * y; }));
  } else if (kind == "every entry used") {
    // The changed part uses all 256 entries: no entry is free to stand for transparency.
    for (int t = 0; t < 3; ++t)
      frames.push_back(Frame(256, 0, [&](int x, int y) { return (x + 48 * y + t * 97) % 256; }));
  } else if (kind == "two colours") {
    for (int t = 0; t < 4; ++t)
      frames.push_back(Frame(2, 0, [&](int x, int y) { return (x > 10 * t) ^ (y > 20); }));
  } else if (kind == "shared duplicates") {
    // A popularity-style table: unused entries all grey, and so is the real colour 200. A
    // transparent grey would hide it from a reader that compares colours.
    for (int t = 0; t < 3; ++t) {
      IndexedFrame f = Frame(256, 0, [&](int x, int y) { return x < 20 + t ? 200 : 1 + (y & 3); });
      for (std::size_t i = 0; i < 256; ++i) {
        if (i == 0 || i > 4)
          f.Palette[i] = Colour(128, 128, 128);
      }
      frames.push_back(f);
    }
  } else if (kind == "scrolling stripes") {
    // Stripes three wide move one to the right each frame: two pixels in three keep their
    // colour, scattered all over.
    for (int t = 0; t < 3; ++t)
      frames.push_back(
          Frame(256, 0, [&](int x, int y) { return 1 + ((x + 3 * 100 - t) / 3 + y) % 2; }));
  } else if (kind == "grain") {
    // A gradient under noise that changes every frame, as film grain does: most pixels change
    // a step, some keep their index by chance, scattered all over.
    std::uint32_t seed = 12345;
    for (int t = 0; t < 4; ++t) {
      frames.push_back(Frame(256, 0, [&](int x, int y) {
        seed = seed * 1664525u + 1013904223u;
        return 40 + (x + y) / 8 + static_cast<int>((seed >> 28) % 3);
      }));
    }
  } else if (kind == "one column") {
    // Only column 7 changes, to entry 0, which nothing else uses.
    for (int t = 0; t < 3; ++t) {
      frames.push_back(
          Frame(256, 0, [&](int x, int y) { return (t > 0 && x == 7) ? 0 : 1 + (x + y) % 4; }));
    }
  }
  return frames;
}

std::vector<std::uint8_t> Write(const std::vector<IndexedFrame>& frames,
                                bool optimize,
                                bool fixedPalette) {
  TGIFImage image;
  image.ShareGlobalColors = fixedPalette;
  FrameDiffer differ;
  for (const IndexedFrame& f : frames) {
    if (!optimize) {
      image.AddFrame(IndexedBitmap(f, 0, 0, f.Width, f.Height));
      continue;
    }
    const FrameChange c = differ.Next(f, fixedPalette);
    AppendChange(image, c, IndexedBitmap(c.Picture, 0, 0, c.Picture.Width, c.Picture.Height));
  }
  TMemoryStream out;
  image.SaveToStream(out);
  return {out.Memory(), out.Memory() + out.Size()};
}

// The pictures as our own reader decodes and composes them: transparency by colour.
std::vector<giflib::Screen> ReadBack(const std::vector<std::uint8_t>& bytes) {
  TMemoryStream in;
  in.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  in.SetPosition(0);
  TGIFImage image;
  image.LoadFromStream(in);
  giflib::Screen screen(static_cast<std::size_t>(image.ScreenWidth()) * image.ScreenHeight(), 0);
  std::vector<giflib::Screen> shown;
  for (int k = 0; k < image.Count(); ++k) {
    TGIFFrame& f = image.GetFrame(k);
    const TBitmap& b = f.GetBitmap();
    const ColorValue transparent = f.TransparentColor();
    for (int y = 0; y < b.Height(); ++y) {
      for (int x = 0; x < b.Width(); ++x) {
        const ColorValue c = b.Pixel(x, y);
        if (c == transparent)
          continue;
        screen[static_cast<std::size_t>(f.TopLeft().Y + y) * image.ScreenWidth() + f.TopLeft().X +
               x] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
      }
    }
    shown.push_back(screen);
  }
  return shown;
}

}  // namespace

TEST(FrameDifference, ComposesToExactlyTheWholeFrames) {
  for (const std::string kind :
       {"moving box", "still stretch", "colour change", "every entry used", "two colours",
        "shared duplicates", "one column", "scrolling stripes", "grain"}) {
    SCOPED_TRACE(kind);
    const auto frames = Film(kind);
    const auto whole = Write(frames, false, false);
    const auto optimised = Write(frames, true, false);
    const auto expected = giflib::ComposeFrames(giflib::Decode(whole));
    ASSERT_EQ(expected.size(), frames.size());
    EXPECT_EQ(giflib::ComposeFrames(giflib::Decode(optimised)), expected);
    EXPECT_EQ(ReadBack(optimised), expected);
    if (kind != "colour change" && kind != "every entry used" && kind != "scrolling stripes" &&
        kind != "grain") {
      EXPECT_LT(optimised.size(), whole.size());
    }
    // Never larger than the whole frames, beyond the few bytes a frame's transparency and
    // disposal take.
    EXPECT_LE(optimised.size(), whole.size() + 8 * frames.size());
  }
}

TEST(FrameDifference, WritesOnlyTheChangedRectangle) {
  const auto frames = Film("moving box");
  const auto gif = giflib::Decode(Write(frames, true, false));
  ASSERT_EQ(gif.Frames.size(), 6u);
  EXPECT_EQ(gif.Frames[0].Width, kW);
  // The box moves 4 right and 1 down: old and new places together.
  const giflib::Frame& f = gif.Frames[2];
  EXPECT_EQ(f.Left, 4);
  EXPECT_EQ(f.Top, 1);
  EXPECT_EQ(f.Width, 14);
  EXPECT_EQ(f.Height, 9);
  EXPECT_EQ(f.Disposal, 1);

  // A frame that changes nothing is still a frame, one transparent pixel.
  const auto still = giflib::Decode(Write(Film("still stretch"), true, false));
  EXPECT_EQ(still.Frames[1].Width, 1);
  EXPECT_EQ(still.Frames[1].Height, 1);
  EXPECT_EQ(still.Frames[1].Indices[0], still.Frames[1].TransparentIndex);

  // Unchanged pixels scattered among changed ones: transparent, they would break every run
  // of one colour, so the part is written as the frame has it.
  const auto stripes = giflib::Decode(Write(Film("scrolling stripes"), true, false));
  EXPECT_GT(stripes.Frames[1].Width, kW / 2);
  EXPECT_LT(stripes.Frames[1].TransparentIndex, 0);
}

TEST(FrameDifference, FixedPaletteWritesOneGlobalTable) {
  // Frames of one palette, each of which leaves an entry free.
  std::vector<IndexedFrame> frames;
  for (int t = 0; t < 4; ++t)
    frames.push_back(
        Frame(256, 0, [&](int x, int y) { return (x / 8 + y / 8 + (x > 8 * t)) % 255; }));
  for (const bool optimise : {false, true}) {
    const auto bytes = Write(frames, optimise, true);
    const auto gif = giflib::Decode(bytes);
    ASSERT_EQ(gif.GlobalPalette.size(), 256u);
    for (const giflib::Frame& f : gif.Frames)
      EXPECT_FALSE(f.HasLocalPalette);
    EXPECT_EQ(giflib::ComposeFrames(gif),
              giflib::ComposeFrames(giflib::Decode(Write(frames, false, false))));
  }
}

TEST(FrameDifference, AnExactChangeNeedsOnlyTheFrameBefore) {
  // Between, for the frames taken in any order, gives what Next gives them in order.
  for (const std::string kind :
       {"moving box", "still stretch", "colour change", "every entry used", "two colours",
        "shared duplicates", "one column", "scrolling stripes", "grain"}) {
    for (const bool fixedPalette : {false, true}) {
      SCOPED_TRACE(kind + (fixedPalette ? ", fixed palette" : ""));
      const auto frames = Film(kind);
      FrameDiffer differ;
      ASSERT_TRUE(differ.Exact());
      std::vector<FrameChange> inOrder;
      for (const IndexedFrame& f : frames)
        inOrder.push_back(differ.Next(f, fixedPalette));
      for (std::size_t k = frames.size(); k-- > 0;) {
        const FrameChange c =
            FrameDiffer::Between(k > 0 ? &frames[k - 1] : nullptr, frames[k], fixedPalette);
        EXPECT_EQ(c.Left, inOrder[k].Left) << k;
        EXPECT_EQ(c.Top, inOrder[k].Top) << k;
        EXPECT_EQ(c.TransparentIndex, inOrder[k].TransparentIndex) << k;
        EXPECT_EQ(c.Picture.Width, inOrder[k].Picture.Width) << k;
        EXPECT_EQ(c.Picture.Height, inOrder[k].Picture.Height) << k;
        EXPECT_EQ(c.Picture.Palette, inOrder[k].Picture.Palette) << k;
        EXPECT_EQ(c.Picture.Indices, inOrder[k].Picture.Indices) << k;
      }
    }
  }
  // Still pixels and lossy parts carry what the screen shows from frame to frame.
  FrameDiffer still;
  still.SetStillness(0.5f);
  FrameDiffer lossy;
  lossy.SetLossy(2.0f);
  EXPECT_FALSE(still.Exact());
  EXPECT_FALSE(lossy.Exact());
}
