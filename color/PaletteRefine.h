// Better palettes than popularity alone, and the mapping of pixels onto them with or without
// dithering.
//
// A palette is refined by k-means: every colour of the picture goes to its nearest entry and
// every entry moves to the mean of its colours, a few passes over. The colours are gathered in
// a histogram first, so a pass costs one nearest search per distinct colour, not per pixel.
//
// Distances are squared differences in plain RGB: what people measure a GIF by (PSNR, and the
// eye on flat areas) is error in RGB, and a perceptual space bought nothing measurable there.
// The one exception is RefinePaletteInOkLab, for palettes made anew every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/NearestColor.h"
#include "platform/Types.h"

namespace kelvane {

// Pixels of blue, green, red bytes, Step bytes apart (3 or 4); row y starts at First + y *
// Stride, top row first.
struct PixelView {
  const std::uint8_t* First = nullptr;
  std::ptrdiff_t Stride = 0;
  int Step = 4;
  int Width = 0;
  int Height = 0;
  const std::uint8_t* Row(int y) const { return First + Stride * y; }
};

// Colours gathered from one or more pictures. While there are few distinct colours they are
// counted exactly; past kExactColours they are folded into cells of 6 bits a component that
// keep the sums of their true colours, so the work stays bounded on grainy pictures.
class ColorHistogram {
 public:
  static constexpr std::size_t kExactColours = 32768;

  ColorHistogram();
  // Adds every pixel of the view.
  void Add(const PixelView& view);
  void Clear();
  bool Empty() const { return used_.empty() && touched_.empty(); }
  // Whether the points are the exact colours (not cells).
  bool Exact() const { return exact_; }
  // The number of distinct colours (or occupied cells).
  std::size_t Size() const { return exact_ ? used_.size() : touched_.size(); }

  // The exact colour, or the cell's mean colour, with its count.
  using Point = ColorPoint;
  // The distinct colours in the order first added, or the occupied cells in ascending order.
  std::vector<Point> Points() const;

 private:
  struct Cell {
    std::uint64_t Red = 0, Green = 0, Blue = 0, Count = 0;
  };
  void AddToCell(std::uint32_t colour, std::uint64_t count);
  void FoldIntoCells();

  bool exact_ = true;
  std::vector<std::uint32_t> keys_;  // open addressing over packed 0xRRGGBB colours
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint32_t> used_;  // slots in use
  std::vector<Cell> cells_;
  std::vector<std::uint32_t> touched_;
};

// The points themselves when there are few; otherwise merged into cells of 5 bits a component
// (each the mean of its colours, with their count), in the order of the cells.
std::vector<ColorHistogram::Point> CoarsePoints(const std::vector<ColorHistogram::Point>& points);

// The palette that refinement (RefinePalette) starts from, for the refined, film and scenes
// palettes: at most `wanted` colours cut from the points by splitting, again and again, the
// box whose colours are spread most (count times variance) at the weighted median of its
// widest axis. Returns fewer entries when there are fewer points. The cut only has to be
// roughly right, so many colours are best merged first (CoarsePoints).
std::vector<RGBQuad> PaletteToRefine(const std::vector<ColorHistogram::Point>& points, int wanted);

// Moves every entry to the mean of the colours nearest to it, `passes` times or until nothing
// moves; an entry that no colour chose takes over the colour that is worst served. The result
// has as many entries as palette. nearest, when given, receives for each point the entry it
// went to in the last pass: a close guess at its nearest entry in the result.
void RefinePalette(const std::vector<ColorHistogram::Point>& points,
                   std::vector<RGBQuad>& palette,
                   int passes,
                   std::vector<int>* nearest = nullptr);

// The same refinement measured in OkLab: each colour goes to the entry that looks nearest
// and each entry moves to the OkLab mean of its colours, so that entries crowd where
// differences show (dark colours) rather than where RGB is widest (bright greens). Without the
// nearest guesses: an RGB pass after it gives them, and settles the entries for the RGB
// search that maps the pixels. On camera footage under a palette a frame it came out a little
// better by butteraugli at a little fewer bytes.
void RefinePaletteInOkLab(const std::vector<ColorHistogram::Point>& points,
                          std::vector<RGBQuad>& palette,
                          int passes);

enum class DitherKind : std::uint8_t {
  None,
  Ordered,
  Diffusion,
  Smooth,  // a diffusion that leaves flat areas clean and still ones still (SmoothDither.h)
};

// What the mapping of the previous frame left, so that areas that did not change between two
// frames come out the same: a diffusion dither would otherwise carry a different error into
// them each frame and make them shimmer.
// The smooth dither's colours met, by a hash of 0xRRGGBB (SmoothDither.cpp).
struct SmoothCache {
  std::vector<std::uint32_t> Keys;
  std::vector<std::uint8_t> Own;
  std::vector<float> Distance;
};

struct MappingMemory {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Source;  // packed 0xRRGGBB, top row first
  std::vector<std::uint8_t> Rows;     // the pixels' bytes as the view held them, row by row
  std::vector<std::uint8_t> Indices;
  std::vector<RGBQuad> Palette;
  SmoothCache Smooth;
  // Set for a frame mapped apart from the one before it (on another thread): Source then holds
  // the last frame's film colours but nobody here knows what it showed, so a diffusion dither
  // marks each pixel of the same colour here (1) and leaves its index to whoever maps the
  // frames in order (FrameQuantizer::Keep).
  std::vector<std::uint8_t>* Kept = nullptr;

  // What a frame just mapped leaves for the next: its size, film colours, indices and palette.
  void Remember(const PixelView& view,
                const std::vector<std::uint8_t>& indices,
                std::span<const RGBQuad> palette);
};

// The previous frame as a diffusion dither keeps it: a pixel whose film colour is the one it had
// there shows what it showed then, and no dither error goes out of it, so still areas do not
// shimmer.
class KeptFrame {
 public:
  // Nothing is kept unless memory holds a frame of this size.
  KeptFrame(const MappingMemory* memory, std::span<const RGBQuad> palette, int width, int height);
  bool Kept() const { return kept_; }
  bool SamePalette() const { return samePalette_; }
  // Whether the pixel at `at` (row by row) still has the film colour rgb (0xRRGGBB); then
  // index is what it showed: its index under the same palette, else the entry nearest the
  // colour it showed.
  bool Shows(std::size_t at, std::uint32_t rgb, TNearestColor& nearest, std::uint8_t& index) const {
    if (!kept_ || memory_->Source[at] != rgb)
      return false;
    if (memory_->Kept) {
      (*memory_->Kept)[at] = 1;
      index = 0;
      return true;
    }
    const std::uint8_t before = memory_->Indices[at];
    if (samePalette_) {
      index = before;
    } else {
      const RGBQuad& c = memory_->Palette[before];
      index = static_cast<std::uint8_t>(nearest.FindCached(c.rgbRed, c.rgbGreen, c.rgbBlue));
    }
    return true;
  }

 private:
  const MappingMemory* memory_;
  bool kept_;
  bool samePalette_;
};

// Whether palette is the one memory's frame was mapped with.
bool SamePalette(std::span<const RGBQuad> a, const std::vector<RGBQuad>& b);

// Maps every pixel of view to an entry of palette (the first `colors` entries), top row first,
// into indices (Width x Height). memory, when given, holds the previous frame and receives this
// one: with the same palette, a pixel whose colour is the same as in the previous frame keeps
// the previous frame's index, which without diffusion is the index it would get anyway, and
// with diffusion keeps unchanged areas from shimmering.
// nearest must search that same palette; it may be kept from frame to frame with it.
void MapPixels(const PixelView& view,
               std::span<const RGBQuad> palette,
               TNearestColor& nearest,
               DitherKind dither,
               std::vector<std::uint8_t>& indices,
               MappingMemory* memory);

}  // namespace kelvane
