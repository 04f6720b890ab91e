#include "color/SmoothDither.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "color/OkLab.h"

namespace kelvane {

namespace {

std::uint32_t Pack(int r, int g, int b) {
  return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
         static_cast<std::uint32_t>(b);
}

// The most error, in levels a channel, a pixel takes from its neighbours: about two steps of
// a full palette where colours crowd. More makes specks; less leaves bands.
constexpr float kMostError = 20.0f;

constexpr int kCacheBits = 16;

}  // namespace

void MapSmooth(const PixelView& view,
               std::span<const RGBQuad> palette,
               TNearestColor& nearest,
               const SmoothDither& dither,
               std::vector<std::uint8_t>& indices,
               MappingMemory* memory) {
  const int w = view.Width;
  const int h = view.Height;
  indices.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  std::vector<OkLab> lab(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i)
    lab[i] = ToOkLab(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue);
  const float close2 = dither.Close * dither.Close;
  const float strength = std::clamp(dither.Strength, 0.0f, 1.0f);

  const KeptFrame last(memory, palette, w, h);
  // Each colour's nearest entry and its distance, which most pixels of a film repeat from
  // frame to frame: kept with the memory while the palette stays.
  OkLabCache labs;
  SmoothCache own;
  SmoothCache& cache = memory ? memory->Smooth : own;
  if (cache.Keys.empty() || !memory || !SamePalette(palette, memory->Palette)) {
    cache.Keys.assign(std::size_t{1} << kCacheBits, 0xFFFFFFFFu);
    cache.Own.assign(cache.Keys.size(), 0);
    cache.Distance.assign(cache.Keys.size(), 0.0f);
  }
  // Errors of this row and the next, three channels a pixel, one pixel of margin each side.
  std::vector<float> cur(static_cast<std::size_t>(w + 2) * 3), next(cur.size());
  for (int y = 0; y < h; ++y) {
    std::fill(next.begin(), next.end(), 0.0f);
    const bool ltr = (y & 1) == 0;
    const std::uint8_t* row = view.Row(y);
    std::uint8_t* out = indices.data() + static_cast<std::size_t>(y) * w;
    for (int i = 0; i < w; ++i) {
      const int x = ltr ? i : w - 1 - i;
      const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * view.Step;
      const std::size_t at = static_cast<std::size_t>(y) * w + x;
      if (last.Shows(at, Pack(p[2], p[1], p[0]), nearest, out[x]))
        continue;
      const std::uint32_t colour = Pack(p[2], p[1], p[0]);
      const std::size_t slot = (colour * 2654435761u) >> (32 - kCacheBits);
      if (cache.Keys[slot] != colour) {
        const int found = nearest.FindCached(p[2], p[1], p[0]);
        cache.Keys[slot] = colour;
        cache.Own[slot] = static_cast<std::uint8_t>(found);
        cache.Distance[slot] = OkDistance2(labs.Of(colour), lab[static_cast<std::size_t>(found)]);
      }
      const int own = cache.Own[slot];
      const float ownDistance = cache.Distance[slot];
      if (ownDistance <= close2) {
        // Shown as it is: nothing to pass on, and what came in stops here.
        out[x] = static_cast<std::uint8_t>(own);
        continue;
      }
      const std::size_t e = static_cast<std::size_t>(x + 1) * 3;
      const float wanted[3] = {p[2] + std::clamp(cur[e + 0], -kMostError, kMostError),
                               p[1] + std::clamp(cur[e + 1], -kMostError, kMostError),
                               p[0] + std::clamp(cur[e + 2], -kMostError, kMostError)};
      int k = nearest.FindCached(std::clamp(static_cast<int>(std::lround(wanted[0])), 0, 255),
                                 std::clamp(static_cast<int>(std::lround(wanted[1])), 0, 255),
                                 std::clamp(static_cast<int>(std::lround(wanted[2])), 0, 255));
      if (k != own) {
        // Only an entry on the far side of the pixel from its nearest one, where the two
        // mix to the pixel's colour: one further out, past the nearest, would be a speck.
        const float d = OkDistance2(labs.Of(colour), lab[static_cast<std::size_t>(k)]);
        const float between =
            OkDistance2(lab[static_cast<std::size_t>(own)], lab[static_cast<std::size_t>(k)]);
        if (std::sqrt(d) > std::sqrt(between) + dither.Close)
          k = own;
      }
      out[x] = static_cast<std::uint8_t>(k);
      const RGBQuad& c = palette[static_cast<std::size_t>(k)];
      const float err[3] = {(wanted[0] - c.rgbRed) * strength, (wanted[1] - c.rgbGreen) * strength,
                            (wanted[2] - c.rgbBlue) * strength};
      const std::size_t ahead = ltr ? e + 3 : e - 3;
      const std::size_t behind = ltr ? e - 3 : e + 3;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        cur[ahead + ch] += err[ch] * (7.0f / 16);
        next[behind + ch] += err[ch] * (3.0f / 16);
        next[e + ch] += err[ch] * (5.0f / 16);
        next[ahead + ch] += err[ch] * (1.0f / 16);
      }
    }
    std::swap(cur, next);
  }

  if (memory)
    memory->Remember(view, indices, palette);
}

}  // namespace kelvane
