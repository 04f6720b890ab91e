// Reduces the frames of one run to indexed pictures, in frame order, with a chosen palette
// method and dither. The popularity method without dither gives exactly the frames the plain
// road gives; the others trade a little time for pictures much closer to the film.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "color/PaletteRefine.h"
#include "color/SmoothDither.h"
#include "platform/Graphics.h"

namespace kelvane {

enum class PaletteKind : std::uint8_t {
  Popularity,  // the most frequent colours of each frame
  MedianCut,   // each frame's colours cut into boxes
  Refined,     // each frame's colours cut into boxes by their spread, then refined by k-means
  Film,        // one palette for the whole run, from frames sampled across it, refined
  Scenes,      // a refined palette kept while it serves the frames, renewed when they drift
  Changes,     // each frame's refined palette made from the pixels it writes, one entry spare
};

// An indexed picture: Width x Height indices, top row first, into Palette, which has as many
// entries as the GIF colour table will (2, 16 or 256).
struct IndexedFrame {
  int Width = 0;
  int Height = 0;
  std::vector<RGBQuad> Palette;
  std::vector<std::uint8_t> Indices;
  std::uint8_t At(int x, int y) const {
    return Indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) +
                   static_cast<std::size_t>(x)];
  }
};

// Entries of the colour table for a colour count: 2, 16 or 256.
int TableEntriesFor(int colors);

class FrameQuantizer {
 public:
  // colors: 256, 16, 4 or 2.
  FrameQuantizer(PaletteKind palette, DitherKind dither, int colors);

  PaletteKind Palette() const { return palette_; }
  // How the smooth dither works, when it is the one chosen.
  void SetSmoothDither(const SmoothDither& smooth) { smooth_ = smooth; }
  // With the film palette: whether the samples decide between it and the palette of each
  // frame's changes (Changes, which wants frame differences).
  // One palette serves a film whose colours stay a set; a film whose colours move on (a hue
  // that turns, a fade) is served better by palettes that follow it. Set before AddSample.
  void SetFollowDrift(bool follow) { followDrift_ = follow; }
  // The film palette is gathered from frames handed here before the first Quantize.
  void AddSample(const TBitmap& frame);
  // Whether the samples so far hold no more colours than the palette has room for: then each
  // gets an entry of its own, and every frame is worth sampling, so that a colour that shows
  // in a few frames only is not lost.
  bool FewColoursSoFar() const;
  // Builds the film palette from the samples (or, following the drift of a film that has
  // it, turns to Changes: Palette() says which). Its last entry is left unused by every picture
  // when the table is full, so a frame-difference writer always has a transparent index. A
  // film of few colours gets the smallest table that holds them and one entry more: codes of
  // fewer bits make a smaller GIF of the same pictures.
  void FinishSamples();
  const std::vector<RGBQuad>& FilmPalette() const { return filmPalette_; }

  // The next frame of the run, reduced. Frames must come in order: a diffusion dither keeps
  // what did not change since the last frame as it was.
  // writes, for the Changes palette: Width x Height flags, top row first, set on the pixels
  // the frame will write (the rest show earlier frames' colours); empty: all of them. Every
  // pixel is mapped all the same.
  IndexedFrame Quantize(const TBitmap& frame, std::span<const std::uint8_t> writes = {});

  // Reducing frames on several threads at once. Every method but the scenes' and the
  // changes' chooses a frame's palette from that frame alone (or the film's), so a worker of
  // its own can map each frame apart from the others (QuantizeAlone); all a diffusion dither
  // takes from the frame before is which pixels kept their film colour, and those show what
  // that frame showed: Keep, with the frames in order, gives them that. The pictures are
  // those of Quantize.
  bool ReducesApart() const {
    return palette_ != PaletteKind::Scenes && palette_ != PaletteKind::Changes;
  }
  // A quantizer for another thread: the same method, dither and film palette, with buffers
  // and caches of its own.
  std::unique_ptr<FrameQuantizer> Worker();
  // The pixels of a frame reduced alone whose index is left to Keep.
  struct KeptPixels {
    std::vector<std::uint8_t> At;  // 1 for each such pixel, row by row; empty when none
    std::size_t Colours = 0;       // the entries of the frame's palette its pixels map to
  };
  // On a worker: frame reduced apart from the others; before, the frame that comes before it
  // in the run (none for the first).
  IndexedFrame QuantizeAlone(const TBitmap& frame, const TBitmap* before, KeptPixels& kept);
  // On this quantizer, every frame QuantizeAlone reduced, in the run's order.
  void Keep(IndexedFrame& frame, const KeptPixels& kept);

 private:
  double MeasureDrift(int real);
  void Map(const PixelView& view,
           std::span<const RGBQuad> colours,
           TNearestColor& nearest,
           std::vector<std::uint8_t>& indices,
           MappingMemory* memory);

  PaletteKind palette_;
  DitherKind dither_;
  SmoothDither smooth_;
  int colors_;
  ColorHistogram histogram_;
  std::vector<RGBQuad> filmPalette_;
  std::size_t filmColours_ = 0;  // the film palette's entries that pictures use; the rest pad
  std::unique_ptr<TNearestColor> filmNearest_;   // kept for the run: its cache carries over
  std::unique_ptr<TNearestColor> frameNearest_;  // a refined palette's, buffers kept
  MappingMemory memory_;
  // Keep's reading of the last frame: what it showed, and its palette's mapped entries.
  std::vector<std::uint8_t> lastIndices_;
  std::vector<RGBQuad> lastColours_;
  std::size_t mapped_ = 0;             // the entries the last frame mapped was mapped to
  std::vector<std::uint8_t> flagged_;  // the colours of the pixels a frame writes
  // The scenes' palette: its entries (padded to the table), the search, and how far the
  // frame it was made from came out from it (mean squared RGB error on a sample).
  std::vector<RGBQuad> scenePalette_;
  std::size_t sceneColours_ = 0;
  std::unique_ptr<TNearestColor> sceneNearest_;
  double sceneError_ = 0;
  int scenes_ = 0;
  // Following the drift: a sparse grid of each sample's pixels (blue, green, red), for
  // comparing how the film palette and each sample's own serve it.
  bool followDrift_ = false;
  struct Sample {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Pixels;
  };
  std::vector<Sample> samples_;
  std::int64_t samplePixels_ = 0;  // the last sample's
  double drift_ = 0;

 public:
  // What following the drift measured when the samples were finished (0 when not
  // following): the most times further a sample lay from the first sample's palette than
  // from its own (mean squared error, plus a little for grain).
  double Drift() const { return drift_; }
  // How many palettes the scenes have had so far.
  int Scenes() const { return scenes_; }
};

// The pixels of a 24- or 32-bit bitmap.
PixelView ViewOf(const TBitmap& bitmap);

// An indexed bitmap (8, 4 or 1 bits a pixel, by the palette's size) of the part of frame that
// starts at (left, top) and is width x height.
TBitmap IndexedBitmap(const IndexedFrame& frame, int left, int top, int width, int height);
// The bits a pixel IndexedBitmap gives a palette of this many entries: 1, 4 or 8.
int IndexedBits(std::size_t entries);

// The indexed picture held by a 1-, 4- or 8-bit bitmap.
IndexedFrame IndexedFromBitmap(const TBitmap& bitmap);

}  // namespace kelvane
