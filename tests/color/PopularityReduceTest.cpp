#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <string>

#include "Raster24.h"
#include "color/PopularityReduce.h"

using namespace kelvane;
using namespace kelvane::colortest;

namespace {

const RGBQuad kGrey{128, 128, 128, 0};

// The reduction exactly as it reads when written out plainly: count, and on a full histogram
// drop a mask bit and count the whole image again; pick by repeated maximum search; map by
// probing the hash. The fast implementation must give the same bytes.
void ReferenceReduce(int width,
                     int height,
                     std::array<RGBQuad, 256>& palette,
                     const std::uint8_t* source,
                     std::uint8_t* dest,
                     int wanted,
                     std::uint8_t redMask,
                     std::uint8_t greenMask,
                     std::uint8_t blueMask) {
  struct Entry {
    std::uint8_t b, g, r, index;
    int count;
  };
  std::vector<Entry> entries(2049);
  std::vector<std::uint16_t> slots(5191);
  int used = 0;
  const std::size_t srcStride = (3 * std::size_t(width) + 3) / 4 * 4;
  const std::size_t dstStride = (std::size_t(width) + 3) / 4 * 4;
  auto probe = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    int s = ((r + g) * (g + b) * (b + r)) % 5191;
    while (slots[std::size_t(s)] != 0xFFFF) {
      const Entry& e = entries[slots[std::size_t(s)]];
      if (e.r == r && e.g == g && e.b == b)
        break;
      s = (s + 1) % 5191;
    }
    return s;
  };
  for (;;) {
    used = 0;
    std::fill(slots.begin(), slots.end(), 0xFFFF);
    bool full = false;
    for (int y = 0; y < height && !full; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = source + srcStride * std::size_t(y) + 3 * std::size_t(x);
        const std::uint8_t b = p[0] & blueMask, g = p[1] & greenMask, r = p[2] & redMask;
        const int s = probe(r, g, b);
        if (slots[std::size_t(s)] != 0xFFFF) {
          ++entries[slots[std::size_t(s)]].count;
        } else if (used == 2049) {
          full = true;
          break;
        } else {
          entries[std::size_t(used)] = {b, g, r, 0, 1};
          slots[std::size_t(s)] = static_cast<std::uint16_t>(used++);
        }
      }
    }
    if (!full)
      break;
    if (redMask < greenMask)
      greenMask = static_cast<std::uint8_t>(greenMask << 1);
    else if (redMask > blueMask)
      redMask = static_cast<std::uint8_t>(redMask << 1);
    else
      blueMask = static_cast<std::uint8_t>(blueMask << 1);
  }
  int i = 0;
  for (; i < wanted && i < used; ++i) {
    int best = 0;
    for (int e = 1; e < used; ++e)
      if (entries[std::size_t(e)].count > entries[std::size_t(best)].count)
        best = e;
    Entry& e = entries[std::size_t(best)];
    e.index = static_cast<std::uint8_t>(i);
    e.count = 0;
    palette[std::size_t(i)] = {e.b, e.g, e.r, 0};
  }
  for (; i < 256; ++i)
    palette[std::size_t(i)] = kGrey;
  for (int k = 0; k < used; ++k) {
    Entry& e = entries[std::size_t(k)];
    if (e.count == 0)
      continue;
    int best = 0x30000, index = 0;
    for (int j = 0; j < wanted; ++j) {
      const RGBQuad& q = palette[std::size_t(j)];
      const int d = (q.rgbBlue - e.b) * (q.rgbBlue - e.b) +
                    (q.rgbGreen - e.g) * (q.rgbGreen - e.g) + (q.rgbRed - e.r) * (q.rgbRed - e.r);
      if (d < best) {
        best = d;
        index = j;
      }
    }
    e.index = static_cast<std::uint8_t>(index);
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = source + srcStride * std::size_t(y) + 3 * std::size_t(x);
      const std::uint8_t b = p[0] & blueMask, g = p[1] & greenMask, r = p[2] & redMask;
      dest[dstStride * std::size_t(y) + std::size_t(x)] =
          entries[slots[std::size_t(probe(r, g, b))]].index;
    }
  }
}

struct Reduced {
  std::array<RGBQuad, 256> Palette{};
  std::vector<std::uint8_t> Rows;
};

Reduced Reduce(const Raster24& image,
               int wanted = 256,
               std::uint8_t rm = 255,
               std::uint8_t gm = 255,
               std::uint8_t bm = 255) {
  Reduced out;
  out.Rows.assign(Stride8(image.Width) * std::size_t(image.Height), 0xCD);
  PopularityReduce(image.Header(), out.Palette, image.Bytes.data(), out.Rows.data(), wanted, rm, gm,
                   bm);
  return out;
}

Reduced ReduceByReference(const Raster24& image,
                          int wanted = 256,
                          std::uint8_t rm = 255,
                          std::uint8_t gm = 255,
                          std::uint8_t bm = 255) {
  Reduced out;
  out.Rows.assign(Stride8(image.Width) * std::size_t(image.Height), 0xCD);
  ReferenceReduce(image.Width, image.Height, out.Palette, image.Bytes.data(), out.Rows.data(),
                  wanted, rm, gm, bm);
  return out;
}

// Picture makers for the comparison with the reference.
using Maker = Raster24 (*)(std::mt19937& rng, int w, int h);

std::uint8_t Clamp8(int v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

Raster24 Noise(std::mt19937& rng, int w, int h) {
  Raster24 r(w, h);
  for (auto& b : r.Bytes)
    b = static_cast<std::uint8_t>(rng());
  return r;
}

// n random colours, drawn with a skewed frequency.
Raster24 FewColours(std::mt19937& rng, int w, int h, int n) {
  std::vector<Rgb> colours(static_cast<std::size_t>(n));
  for (auto& c : colours)
    c = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
         static_cast<std::uint8_t>(rng())};
  std::geometric_distribution<int> pick(4.0 / (n + 4));
  Raster24 r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      r.Set(x, y, colours[std::size_t(pick(rng) % n)]);
  return r;
}

Raster24 Palette300(std::mt19937& rng, int w, int h) {
  return FewColours(rng, w, h, 1 + int(rng() % 300));
}
Raster24 Palette3000(std::mt19937& rng, int w, int h) {
  return FewColours(rng, w, h, 1500 + int(rng() % 1500));
}

Raster24 Gradient(std::mt19937& rng, int w, int h) {
  const int a = 1 + int(rng() % 6), b = 1 + int(rng() % 6), c = int(rng() % 4);
  Raster24 r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      r.Set(x, y, {Clamp8(a * x), Clamp8(b * y), Clamp8(c * (x + y))});
  return r;
}

// Few colours at coarse precision, thousands at full: only the lowest bits are noisy.
Raster24 LowBitNoise(std::mt19937& rng, int w, int h) {
  Raster24 r(w, h);
  const int bits = 1 + int(rng() % 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int n = int(rng() % (1u << bits));
      r.Set(x, y, {Clamp8(((x * 4) & 0xE0) | n), Clamp8(((y * 4) & 0xE0) | n), Clamp8(n << 1)});
    }
  return r;
}

// Gradients, a few shapes and mild noise: many thousands of colours.
Raster24 PictureLike(std::mt19937& rng, int w, int h) {
  Raster24 r(w, h);
  std::normal_distribution<double> noise(0.0, 3.0);
  const int cx = int(rng() % std::uint32_t(w)), cy = int(rng() % std::uint32_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int red = 255 * x / w, green = 255 * y / h, blue = 128 + (x - y) / 3;
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < w * h / 10) {
        red = 220 - red / 2;
        green /= 3;
      }
      if ((x / 8 + y / 8) % 5 == 0)
        blue = 40 + (x * y) % 50;
      r.Set(x, y,
            {Clamp8(red + int(noise(rng))), Clamp8(green + int(noise(rng))),
             Clamp8(blue + int(noise(rng)))});
    }
  return r;
}

// Long runs of a few colours and of their neighbours in the low bits, as in colour bars,
// cartoons and screen recordings, with now and then a row of texture.
Raster24 Runs(std::mt19937& rng, int w, int h) {
  std::vector<Rgb> colours(2 + rng() % 60);
  for (auto& c : colours)
    c = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
         static_cast<std::uint8_t>(rng())};
  std::geometric_distribution<int> runLength(1.0 / 30);
  Raster24 r(w, h);
  Rgb colour = colours[0];
  int left = 0;
  for (int y = 0; y < h; ++y) {
    const bool texture = rng() % 6 == 0;
    for (int x = 0; x < w; ++x) {
      if (texture || left-- <= 0) {
        colour = colours[rng() % colours.size()];
        if (rng() % 3 == 0)
          colour.B ^= static_cast<std::uint8_t>(rng() % 8);
        left = runLength(rng);
      }
      r.Set(x, y, colour);
    }
  }
  return r;
}

std::string Describe(const Reduced& a, const Reduced& b) {
  for (int i = 0; i < 256; ++i)
    if (!(a.Palette[std::size_t(i)] == b.Palette[std::size_t(i)]))
      return "palette entry " + std::to_string(i) + " differs";
  for (std::size_t i = 0; i < a.Rows.size(); ++i)
    if (a.Rows[i] != b.Rows[i])
      return "row byte " + std::to_string(i) + " differs";
  return "";
}

struct MaskSet {
  std::uint8_t r, g, b;
};

// The reduction of image against the reference, the indices written elsewhere, in place over the
// source rows, and read from 32-bit rows stored top row first and scanned bottom up, whose
// fourth bytes (which must not count) come from fourth. Empty when all three agree with it.
template <class FourthByte>
std::string AgainstReference(const Raster24& image, int wanted, MaskSet m, FourthByte fourth) {
  const int w = image.Width, h = image.Height;
  const Reduced want = ReduceByReference(image, wanted, m.r, m.g, m.b);
  if (const std::string d = Describe(Reduce(image, wanted, m.r, m.g, m.b), want); !d.empty())
    return "24-bit rows: " + d;

  Reduced inPlace;
  Raster24 rows = image;
  PopularityReduce(image.Header(), inPlace.Palette, rows.Bytes.data(), rows.Bytes.data(), wanted,
                   m.r, m.g, m.b);
  inPlace.Rows.assign(want.Rows.size(), 0xCD);  // padding as Reduce leaves it
  for (int y = 0; y < h; ++y)
    std::copy_n(rows.Bytes.begin() + std::ptrdiff_t(Stride8(w) * std::size_t(y)), w,
                inPlace.Rows.begin() + std::ptrdiff_t(Stride8(w) * std::size_t(y)));
  if (const std::string d = Describe(inPlace, want); !d.empty())
    return "in place: " + d;

  const std::size_t stride32 = 4 * std::size_t(w) + 8;
  std::vector<std::uint8_t> device(stride32 * std::size_t(h), 0xA5);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      const Rgb c = image.Get(x, row);
      std::uint8_t* p = &device[stride32 * std::size_t(h - 1 - row) + 4 * std::size_t(x)];
      p[0] = c.B;
      p[1] = c.G;
      p[2] = c.R;
      p[3] = fourth();
    }
  Reduced from32;
  from32.Rows.assign(want.Rows.size(), 0xCD);
  PopularityReduce(w, h, from32.Palette,
                   PixelRows{h > 0 ? &device[stride32 * std::size_t(h - 1)] : device.data(),
                             -static_cast<std::ptrdiff_t>(stride32), 4},
                   from32.Rows.data(), wanted, m.r, m.g, m.b);
  if (const std::string d = Describe(from32, want); !d.empty())
    return "32-bit rows: " + d;
  return "";
}

}  // namespace

TEST(PopularityReduce, TwoPixelsRedThenBlue) {
  const Raster24 image = Raster24::FromPixels(2, 1, {{255, 0, 0}, {0, 0, 255}});
  const Reduced out = Reduce(image);
  EXPECT_EQ(out.Palette[0], (RGBQuad{0, 0, 255, 0}));
  EXPECT_EQ(out.Palette[1], (RGBQuad{255, 0, 0, 0}));
  for (int i = 2; i < 256; ++i)
    EXPECT_EQ(out.Palette[std::size_t(i)], kGrey) << i;
  EXPECT_EQ(out.Rows[0], 0);
  EXPECT_EQ(out.Rows[1], 1);
}

TEST(PopularityReduce, HistogramHolds2049ColoursButNot2050) {
  struct Case {
    int colours;
    bool fits;
  };
  for (const Case c : {Case{2049, true}, Case{2050, false}}) {
    SCOPED_TRACE(c.colours);
    // Pairs of colours that differ only in the lowest blue bit.
    Raster24 image(c.colours, 1);
    for (int i = 0; i < c.colours; ++i)
      image.Set(i, 0, {Clamp8(i / 2 % 256), Clamp8(i / 512 * 16), Clamp8(i % 2 + 100)});
    ColorCounts counts;
    counts.Clear();
    EXPECT_EQ(CountColors(counts, image.Header(), image.Bytes.data()), c.fits);
    EXPECT_EQ(counts.EntryCount, 2049);

    const Reduced out = Reduce(image);
    std::set<int> blues;
    for (const RGBQuad& q : out.Palette)
      blues.insert(q.rgbBlue);
    // At full precision both blue values make it into the palette; at mask 254 only 100.
    EXPECT_EQ(blues.count(101), c.fits ? 1u : 0u);
    for (const int b : blues)
      EXPECT_TRUE(c.fits || b % 2 == 0) << b;
  }
}

TEST(PopularityReduce, CoarserBlueMaskMergesNeighbours) {
  // 2051 colours: pairs that differ only in the lowest blue bit, and one more. The first pair
  // has 3 + 3 pixels and beats the 4 pixels of 7, 7, 7 only once that bit is dropped.
  std::vector<Rgb> pixels;
  for (int i = 0; i < 2050; ++i)
    pixels.push_back({Clamp8(i / 2 % 256), Clamp8(i / 512 * 16), Clamp8(i % 2 + 10)});
  for (int i = 0; i < 2; ++i)
    pixels.push_back({0, 0, 10}), pixels.push_back({0, 0, 11});
  for (int i = 0; i < 4; ++i)
    pixels.push_back({7, 7, 7});
  const Raster24 image = Raster24::FromPixels(int(pixels.size()), 1, pixels);
  const Reduced out = Reduce(image);
  EXPECT_EQ(ToRgb(out.Palette[0]), (Rgb{0, 0, 10}));
  EXPECT_EQ(ToRgb(out.Palette[1]), (Rgb{7, 7, 6}));
}

TEST(PopularityReduce, ColourBetweenTwoChosenGoesToTheLowerIndex) {
  // 256 chosen colours; one left over, exactly between two of them.
  struct Case {
    int countA, countB;
    int wantIndex;  // A or B's palette index, whichever is lower
  };
  for (const Case c : {Case{300, 299, 0}, Case{299, 300, 0}}) {
    std::vector<Rgb> pixels;
    const Rgb a{100, 100, 100}, b{100, 100, 110}, middle{100, 100, 105};
    pixels.push_back(middle);
    pixels.insert(pixels.end(), std::size_t(c.countA), a);
    pixels.insert(pixels.end(), std::size_t(c.countB), b);
    for (int k = 0; k < 254; ++k)
      pixels.insert(pixels.end(), 2, Rgb{Clamp8(k), 255, 0});
    const Raster24 image = Raster24::FromPixels(int(pixels.size()), 1, pixels);
    const Reduced out = Reduce(image);
    EXPECT_EQ(ToRgb(out.Palette[0]), c.countA > c.countB ? a : b);
    EXPECT_EQ(out.Rows[0], c.wantIndex);
    EXPECT_EQ(Describe(out, ReduceByReference(image)), "");
  }
}

TEST(PopularityReduce, FifteenHundredColoursKeepFullPrecision) {
  std::vector<Rgb> pixels;
  for (int i = 0; i < 1500; ++i) {
    const Rgb c{Clamp8(i % 256), Clamp8(255 - i % 256), Clamp8(i / 256 * 41 + 1)};
    pixels.insert(pixels.end(), std::size_t(1 + (i * 7919) % 13), c);
  }
  const Raster24 image = Raster24::FromPixels(int(pixels.size()), 1, pixels);
  const Reduced out = Reduce(image);
  const std::set<std::uint32_t> colours = [&] {
    std::set<std::uint32_t> s;
    for (const Rgb& c : pixels)
      s.insert(RGB(c.R, c.G, c.B));
    return s;
  }();
  bool oddRed = false, oddGreen = false, oddBlue = false;
  for (const RGBQuad& q : out.Palette) {
    EXPECT_TRUE(colours.count(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue))) << int(q.rgbRed);
    oddRed |= q.rgbRed % 2 == 1;
    oddGreen |= q.rgbGreen % 2 == 1;
    oddBlue |= q.rgbBlue % 2 == 1;
  }
  EXPECT_TRUE(oddRed && oddGreen && oddBlue);
}

// Any picture of at most 256 colours comes out exactly: the palette from the most to the least
// frequent colour, ties in the order first met from the bottom-left pixel, the rest grey.
TEST(PopularityReduce, FewColoursComeOutExactlyInOrderOfFrequency) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 40);
    const int n = 1 + int(rng() % 256);
    const Raster24 image = FewColours(rng, w, h, n);
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(n));

    std::map<std::uint32_t, std::pair<int, int>> seen;  // colour -> (count, first position)
    const std::vector<Rgb> pixels = image.Pixels();
    for (int i = 0; i < int(pixels.size()); ++i) {
      auto [it, added] = seen.try_emplace(
          RGB(pixels[std::size_t(i)].R, pixels[std::size_t(i)].G, pixels[std::size_t(i)].B), 0, i);
      ++it->second.first;
    }
    std::vector<std::pair<std::uint32_t, std::pair<int, int>>> order(seen.begin(), seen.end());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return a.second.first != b.second.first ? a.second.first > b.second.first
                                              : a.second.second < b.second.second;
    });
    std::map<std::uint32_t, int> indexOf;
    for (int i = 0; i < int(order.size()); ++i)
      indexOf[order[std::size_t(i)].first] = i;

    const Reduced out = Reduce(image);
    for (int i = 0; i < 256; ++i) {
      const RGBQuad want = i < int(order.size())
                               ? RGBQuad{GetBValue(order[std::size_t(i)].first),
                                         GetGValue(order[std::size_t(i)].first),
                                         GetRValue(order[std::size_t(i)].first), 0}
                               : kGrey;
      ASSERT_EQ(out.Palette[std::size_t(i)], want) << "entry " << i;
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb c = image.Get(x, y);
        ASSERT_EQ(IndexAt(out.Rows, w, x, y), indexOf[RGB(c.R, c.G, c.B)]);
      }
  }
}

// The counted-once implementation against the plain one, over many kinds of pictures, masks,
// wanted counts and in place.
TEST(PopularityReduce, SameBytesAsCountingAgainAfterEveryFailedPass) {
  struct Kind {
    const char* name;
    Maker make;
  };
  const Kind kinds[] = {
      {"noise", Noise},       {"300 colours", Palette300},    {"3000 colours", Palette3000},
      {"gradient", Gradient}, {"low-bit noise", LowBitNoise}, {"picture", PictureLike},
      {"runs", Runs}};
  // Full masks twice as often; masks whose last step above 16 bits drops a blue (248, 255,
  // 255) or a green bit (248, 255, 248); masks of 16 bits or fewer; masks that are not top bits.
  const MaskSet masks[] = {{255, 255, 255}, {255, 255, 255}, {248, 255, 255}, {248, 255, 248},
                           {248, 252, 248}, {240, 255, 254}, {127, 255, 255}, {0x55, 0xF3, 0xFF}};
  std::mt19937 rng(777);
  int compared = 0;
  for (const Kind& kind : kinds) {
    for (int round = 0; round < 60; ++round) {
      const int w = 1 + int(rng() % 120), h = 1 + int(rng() % 90);
      const Raster24 image = kind.make(rng, w, h);
      const MaskSet m = masks[rng() % std::size(masks)];
      const int wanted = round % 5 == 0 ? 1 + int(rng() % 256) : 256;
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                   " masks " + std::to_string(m.r) + "," + std::to_string(m.g) + "," +
                   std::to_string(m.b) + " wanted " + std::to_string(wanted));
      ASSERT_EQ(AgainstReference(image, wanted, m, [&rng] { return std::uint8_t(rng()); }), "");
      ++compared;
    }
  }
  // Full-size frames, where the count at 16 bits decides the masks.
  for (int i = 0; i < 3; ++i) {
    const Raster24 image = PictureLike(rng, 640, 480);
    ASSERT_EQ(Describe(Reduce(image), ReduceByReference(image)), "") << "frame " << i;
  }
  // Thousands of colours that fit the histogram at 16 bits, the same picture small and large:
  // a small picture's colours are counted one by one, a large one's through slots for every
  // colour its 16-bit colours allow. Both must choose the same masks.
  for (const Kind& kind : {Kind{"3000 colours", Palette3000}, Kind{"low-bit noise", LowBitNoise}}) {
    for (const auto& [w, h] : {std::pair{160, 120}, std::pair{560, 420}}) {
      const Raster24 image = kind.make(rng, w, h);
      ASSERT_EQ(Describe(Reduce(image), ReduceByReference(image)), "")
          << kind.name << " " << w << "x" << h;
    }
  }
  EXPECT_EQ(compared, 420);
}

// Pictures whose rows repeat the row above, as colour bars, cartoons and screen recordings have
// them, rows in storage order.
Raster24 FromRows(const std::vector<std::vector<Rgb>>& rows) {
  const int w = rows.empty() ? 0 : int(rows[0].size());
  Raster24 r(w, int(rows.size()));
  for (int y = 0; y < r.Height; ++y)
    for (int x = 0; x < w; ++x)
      r.Set(x, y, rows[std::size_t(y)][std::size_t(x)]);
  return r;
}

// A row of bars of the given colours.
std::vector<Rgb> Bars(int w, const std::vector<Rgb>& colours) {
  std::vector<Rgb> row;
  for (int x = 0; x < w; ++x)
    row.push_back(colours[std::size_t(x) * colours.size() / std::size_t(w)]);
  return row;
}

// Rows of colours drawn from `bases` colours whose low bits (those that masks of 16 kept bits
// drop) are zero, with the bits of noise (packed red, green, blue) drawn at random; each row
// comes one to four times.
std::vector<std::vector<Rgb>> NoisyRows(std::mt19937& rng,
                                        int w,
                                        int distinct,
                                        int bases,
                                        std::uint32_t noise) {
  std::vector<std::uint32_t> base(static_cast<std::size_t>(bases));
  for (auto& c : base)
    c = rng() & 0xF8FCF8;
  std::vector<std::vector<Rgb>> rows;
  for (int y = 0; y < distinct; ++y) {
    std::vector<Rgb> row;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = base[rng() % base.size()] | (rng() & noise);
      row.push_back({std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
    }
    rows.insert(rows.end(), 1 + rng() % 4, row);
  }
  return rows;
}

// A row equal to the row above adds to the count what that row added and has its indices:
// pictures of such rows, whole or in part, at the picture's start and end, and pictures whose
// colours overflow the histogram somewhere down the rows, against the plain reduction. In the
// 32-bit rows a fourth byte of zero keeps the rows equal; one at random makes them all differ.
TEST(PopularityReduce, RowsThatRepeatTheRowAbove) {
  const std::vector<Rgb> top{{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                             {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  const std::vector<Rgb> bottom{{0, 33, 76}, {255, 255, 255}, {50, 0, 106}, {19, 19, 19}};
  struct Case {
    const char* name;
    Raster24 (*make)(std::mt19937& rng,
                     const std::vector<Rgb>& top,
                     const std::vector<Rgb>& bottom);
  };
  const Case cases[] = {
      {"bars with a box moving over them",
       [](std::mt19937&, const auto& top, const auto& bottom) {
         std::vector<std::vector<Rgb>> rows(30, Bars(75, top));
         rows.insert(rows.end(), 18, Bars(75, bottom));
         for (int y = 12; y < 18; ++y)
           for (int x = 9; x < 15; ++x)
             rows[std::size_t(y)][std::size_t(x)] = {255, 255, 255};
         return FromRows(rows);
       }},
      {"bars, every other row differs in one pixel",
       [](std::mt19937&, const auto& top, const auto&) {
         std::vector<std::vector<Rgb>> rows(40, Bars(61, top));
         for (int y = 1; y < 40; y += 2)
           rows[std::size_t(y)][std::size_t(y * 7 % 61)] = {Clamp8(y), 1, 2};
         return FromRows(rows);
       }},
      {"first rows repeated",
       [](std::mt19937& rng, const auto&, const auto&) {
         Raster24 r = Runs(rng, 50, 30);
         for (int y = 1; y < 6; ++y)
           std::copy_n(r.Bytes.begin(), Stride24(50),
                       r.Bytes.begin() + std::ptrdiff_t(Stride24(50) * std::size_t(y)));
         return r;
       }},
      {"last rows repeated",
       [](std::mt19937& rng, const auto&, const auto&) {
         Raster24 r = Runs(rng, 50, 30);
         for (int y = 25; y < 30; ++y)
           std::copy_n(r.Bytes.begin() + std::ptrdiff_t(Stride24(50) * 24), Stride24(50),
                       r.Bytes.begin() + std::ptrdiff_t(Stride24(50) * std::size_t(y)));
         return r;
       }},
      {"one colour, rows of whole groups",
       [](std::mt19937&, const auto&, const auto&) {
         return FromRows(std::vector<std::vector<Rgb>>(20, std::vector<Rgb>(64, {9, 8, 7})));
       }},
      {"one colour, rows of 13",
       [](std::mt19937&, const auto&, const auto&) {
         return FromRows(std::vector<std::vector<Rgb>>(20, std::vector<Rgb>(13, {9, 8, 7})));
       }},
      {"repeated rows of noise, too many colours at 16 bits",
       [](std::mt19937& rng, const auto&, const auto&) {
         return FromRows(NoisyRows(rng, 100, 40, 4000, 0x070307));
       }},
      {"repeated rows, too many colours at 17 bits only",
       [](std::mt19937& rng, const auto&, const auto&) {
         return FromRows(NoisyRows(rng, 120, 40, 1500, 0x070307));
       }},
      {"repeated rows, too many colours at 24 bits only",
       [](std::mt19937& rng, const auto&, const auto&) {
         return FromRows(NoisyRows(rng, 120, 40, 40, 0x030307));
       }},
      {"bars, then repeated rows that overflow at 24 bits",
       [](std::mt19937& rng, const auto& top, const auto&) {
         std::vector<std::vector<Rgb>> rows(20, Bars(120, top));
         const auto noisy = NoisyRows(rng, 120, 40, 40, 0x030307);
         rows.insert(rows.end(), noisy.begin(), noisy.end());
         rows.insert(rows.end(), 10, rows.back());
         return FromRows(rows);
       }},
  };
  const MaskSet masks[] = {{255, 255, 255}, {248, 255, 248}, {248, 252, 248}, {127, 255, 255}};
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    const Raster24 image = c.make(rng, top, bottom);
    for (const MaskSet& m : masks)
      for (const int wanted : {256, 20}) {
        SCOPED_TRACE(std::string(c.name) + " masks " + std::to_string(m.r) + "," +
                     std::to_string(m.g) + "," + std::to_string(m.b) + " wanted " +
                     std::to_string(wanted));
        EXPECT_EQ(AgainstReference(image, wanted, m, [] { return std::uint8_t{0}; }), "");
        EXPECT_EQ(AgainstReference(image, wanted, m, [&rng] { return std::uint8_t(rng()); }), "");
      }
  }
}

TEST(PopularityReduce, EmptyPictureGivesAGreyPalette) {
  const Raster24 image(0, 0);
  Reduced out;
  PopularityReduce(image.Header(), out.Palette, image.Bytes.data(), nullptr, 256, 255, 255, 255);
  for (const RGBQuad& q : out.Palette)
    EXPECT_EQ(q, kGrey);
}

TEST(PopularityReduce, ColorHashIsSymmetricAndBounded) {
  EXPECT_EQ(ColorHash(1, 2, 3), (3 * 5 * 4) % 5191);
  EXPECT_EQ(ColorHash(3, 1, 2), ColorHash(1, 2, 3));
  EXPECT_EQ(ColorHash(255, 255, 255), (510 * 510 * 510) % 5191);
  ColorCounts counts;
  // Blue, then red, then green.
  for (const auto& [r, g, b] : {std::array{255, 255, 255}, std::array{255, 255, 254},
                                std::array{254, 255, 254}, std::array{254, 254, 254}}) {
    EXPECT_EQ(counts.RedMask, r);
    EXPECT_EQ(counts.GreenMask, g);
    EXPECT_EQ(counts.BlueMask, b);
    counts.CoarsenMasks();
  }
}
