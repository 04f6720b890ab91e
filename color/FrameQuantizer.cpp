#include "color/FrameQuantizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "color/BitmapStream.h"
#include "color/MedianCutReduce.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace kelvane {

namespace {

// Passes of k-means: later passes move the entries by a level or two at most.
constexpr int kFramePasses = 2;
constexpr int kFilmPasses = 48;
constexpr int kScenePasses = 8;
// Following the drift: one pixel in kDriftGrid x kDriftGrid of each sample kept, kDriftTries
// samples measured, and how many times further than from its own palette a later sample may
// lie from the first sample's (the drift) before the film is taken for one that drifts. On
// the quality bench's films at 100 frames: a hue turning 69 degrees under grain 216, a camera
// panning over a test picture 14, moving gradients under grain 15, fractal zooms 2, still
// pictures 1.
constexpr int kDriftGrid = 8;
constexpr std::size_t kDriftTries = 8;
// The drift past which a palette made every frame from what the frame changes serves better
// than one for the film: at 50 frames the camera clip measures 10.8 and the turning hue 9.7
// (34 degrees), a test picture that moves 2.1, fractal zooms 1.7 or less, screens, cartoons
// and grain 0.
// On the camera clip at quality 80 that palette gave butteraugli 1.204 in 2,128,267 bytes
// against the film palette's 1.306 in 2,132,964, on the turning hue 0.861 in 9,445,645 with
// 2.8 % of its still pixels flickering against 0.862 in 8,616,305 with 63 %.
constexpr double kChangingFilm = 5;
// Pictures smaller than this keep the film palette however they drift: a palette a frame is a
// table of up to 768 bytes in every frame, a large share of a small picture's frame, and a
// search for a size that scales the picture down could never get under it.
constexpr std::int64_t kChangesLeastPixels = 256 * 256;
constexpr double kGrain = 12;
// A palette of the changes: passes in OkLab, then one in RGB for the RGB search that maps.
constexpr int kChangesOkLabPasses = 2;

std::uint32_t Packed(const RGBQuad& q) {
  return (std::uint32_t{q.rgbRed} << 16) | (std::uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
}

// Fills the table up to entries with colours that are in it nowhere else, so that any unused
// entry can stand for "transparent" by its colour alone.
void PadWithUnusedColours(std::vector<RGBQuad>& palette, std::size_t entries) {
  std::unordered_set<std::uint32_t> present;
  for (const RGBQuad& q : palette)
    present.insert(Packed(q));
  std::uint32_t candidate = 0;
  while (palette.size() < entries) {
    while (present.count(candidate))
      ++candidate;
    RGBQuad q;
    q.rgbRed = static_cast<std::uint8_t>(candidate >> 16);
    q.rgbGreen = static_cast<std::uint8_t>(candidate >> 8);
    q.rgbBlue = static_cast<std::uint8_t>(candidate);
    palette.push_back(q);
    present.insert(candidate);
  }
}

// The median-cut reduction of the frame to at most colors colours.
IndexedFrame MedianCutFrame(const TBitmap& source, int colors) {
  const std::vector<std::uint8_t> dib = DibImage(source, nullptr, pf24bit);
  BitmapInfoHeader header;
  std::memcpy(&header, dib.data() + 14, sizeof header);
  std::uint32_t offset = 0;
  std::memcpy(&offset, dib.data() + 10, sizeof offset);
  std::vector<std::uint8_t> rows(dib.begin() + offset, dib.end());
  std::array<RGBQuad, 256> table{};
  int count = colors;
  MedianCutReduce(header, rows.data(), rows.data(), table, count);
  IndexedFrame f;
  f.Width = header.biWidth;
  f.Height = header.biHeight;
  f.Palette.assign(table.begin(), table.begin() + std::max(count, 1));
  const std::size_t stride = (static_cast<std::size_t>(f.Width) + 3) & ~std::size_t{3};
  f.Indices.resize(static_cast<std::size_t>(f.Width) * static_cast<std::size_t>(f.Height));
  for (int y = 0; y < f.Height; ++y) {
    const std::uint8_t* row = rows.data() + static_cast<std::size_t>(f.Height - 1 - y) * stride;
    std::copy(row, row + f.Width, f.Indices.begin() + static_cast<std::ptrdiff_t>(y) * f.Width);
  }
  return f;
}

// One pixel in four on a diagonal lattice, so that every row and every column has some: the
// pixels whose x + y is a multiple of 4, in the rows y = 4k + part (part 0 to 3).
PixelView LatticePart(const PixelView& view, int part) {
  const int firstColumn = (4 - part) % 4;
  if (view.Height <= part || view.Width <= firstColumn)
    return PixelView{};
  PixelView v = view;
  v.Height = (view.Height - part + 3) / 4;
  v.Width = (view.Width - firstColumn + 3) / 4;
  v.First = view.First + view.Stride * part + view.Step * firstColumn;
  v.Stride = view.Stride * 4;
  v.Step = view.Step * 4;
  return v;
}

// Adds a quarter of the picture's pixels to histogram, and then all of them when the
// histogram still has no more than colors colours: those can each have an entry of their own
// (so how often each is counted does not matter), and a colour that only the other pixels
// have would be lost.
void AddLattice(ColorHistogram& histogram, const PixelView& view, int colors) {
  for (int part = 0; part < 4; ++part)
    histogram.Add(LatticePart(view, part));
  if (histogram.Exact() && histogram.Size() <= static_cast<std::size_t>(colors))
    histogram.Add(view);
}

// Adds the flagged pixels of the view to histogram as AddLattice adds a picture's: a quarter
// of them, then all when the histogram still has room for each colour.
void AddFlagged(ColorHistogram& histogram,
                const PixelView& view,
                std::span<const std::uint8_t> flags,
                int colors,
                std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  for (int y = 0; y < view.Height; ++y) {
    const std::uint8_t* p = view.Row(y);
    const std::uint8_t* f = flags.data() + static_cast<std::size_t>(y) * view.Width;
    for (int x = 0; x < view.Width; ++x, p += view.Step) {
      if (f[x])
        buffer.insert(buffer.end(), p, p + 3);
    }
  }
  PixelView flagged;
  flagged.First = buffer.data();
  flagged.Step = 3;
  flagged.Height = buffer.empty() ? 0 : 1;
  flagged.Width = static_cast<int>(buffer.size() / 3);
  PixelView quarter = flagged;
  quarter.Step = 12;
  quarter.Width = (flagged.Width + 3) / 4;
  histogram.Add(quarter);
  if (histogram.Exact() && histogram.Size() <= static_cast<std::size_t>(colors)) {
    histogram.Clear();
    histogram.Add(flagged);
  }
}

}  // namespace

int IndexedBits(std::size_t entries) {
  return entries <= 2 ? 1 : entries <= 16 ? 4 : 8;
}

int TableEntriesFor(int colors) {
  return colors <= 2 ? 2 : colors <= 16 ? 16 : 256;
}

PixelView ViewOf(const TBitmap& bitmap) {
  PixelView v;
  v.Width = bitmap.Width();
  v.Height = bitmap.Height();
  const int bits = bitmap.BitsPerPixel();
  if (bits != 24 && bits != 32)
    throw EInvalidGraphicOperation("A frame to reduce must be a true-colour picture");
  v.Step = bits / 8;
  if (v.Height > 0) {
    v.First = bitmap.ScanLine(0).data();
    v.Stride = v.Height > 1 ? bitmap.ScanLine(1).data() - v.First : 0;
  }
  return v;
}

TBitmap IndexedBitmap(const IndexedFrame& frame, int left, int top, int width, int height) {
  const int bits = IndexedBits(frame.Palette.size());
  TBitmap bitmap(width, height, bits == 1 ? pf1bit : bits == 4 ? pf4bit : pf8bit);
  bitmap.SetPalette(frame.Palette);
  for (int y = 0; y < height; ++y) {
    const std::span<std::uint8_t> row = bitmap.ScanLine(y);
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = frame.At(left + x, top + y);
      if (bits == 8) {
        row[static_cast<std::size_t>(x)] = v;
      } else if (bits == 4) {
        row[static_cast<std::size_t>(x / 2)] |=
            static_cast<std::uint8_t>((v & 15) << ((x & 1) ? 0 : 4));
      } else {
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>((v & 1) << (7 - (x & 7)));
      }
    }
  }
  return bitmap;
}

IndexedFrame IndexedFromBitmap(const TBitmap& bitmap) {
  IndexedFrame f;
  f.Width = bitmap.Width();
  f.Height = bitmap.Height();
  const int bits = bitmap.BitsPerPixel();
  if (bits != 1 && bits != 4 && bits != 8)
    throw EInvalidGraphicOperation("An indexed picture must have 1, 4 or 8 bits a pixel");
  f.Palette = bitmap.Palette();
  f.Palette.resize(std::size_t{1} << bits);
  f.Indices.resize(static_cast<std::size_t>(f.Width) * static_cast<std::size_t>(f.Height));
  for (int y = 0; y < f.Height; ++y) {
    const std::span<const std::uint8_t> row = bitmap.ScanLine(y);
    std::uint8_t* out = f.Indices.data() + static_cast<std::size_t>(y) * f.Width;
    for (int x = 0; x < f.Width; ++x) {
      const std::uint8_t b = row[static_cast<std::size_t>(x * bits / 8)];
      out[x] = bits == 8   ? b
               : bits == 4 ? static_cast<std::uint8_t>((x & 1) ? (b & 15) : (b >> 4))
                           : static_cast<std::uint8_t>((b >> (7 - (x & 7))) & 1);
    }
  }
  return f;
}

FrameQuantizer::FrameQuantizer(PaletteKind palette, DitherKind dither, int colors)
    : palette_(palette), dither_(dither), colors_(std::clamp(colors, 2, 256)) {}

void FrameQuantizer::AddSample(const TBitmap& frame) {
  const PixelView view = ViewOf(frame);
  AddLattice(histogram_, view, colors_);
  samplePixels_ = std::int64_t{view.Width} * view.Height;
  if (followDrift_ && palette_ == PaletteKind::Film) {
    Sample s;
    s.Width = (view.Width + kDriftGrid - 1) / kDriftGrid;
    s.Height = (view.Height + kDriftGrid - 1) / kDriftGrid;
    s.Pixels.reserve(static_cast<std::size_t>(s.Width) * static_cast<std::size_t>(s.Height) * 3);
    for (int y = 0; y < view.Height; y += kDriftGrid) {
      const std::uint8_t* p = view.Row(y);
      for (int x = 0; x < view.Width; x += kDriftGrid, p += view.Step * kDriftGrid)
        s.Pixels.insert(s.Pixels.end(), p, p + 3);
    }
    samples_.push_back(std::move(s));
  }
}

double FrameQuantizer::MeasureDrift(int real) {
  if (samples_.size() < 2)
    return 0;
  const auto error = [](const PixelView& view, std::span<const RGBQuad> palette) {
    TNearestColor nearest(palette);
    std::uint64_t sum = 0;
    for (int y = 0; y < view.Height; ++y) {
      const std::uint8_t* p = view.Row(y);
      for (int x = 0; x < view.Width; ++x, p += view.Step) {
        const RGBQuad& c = palette[static_cast<std::size_t>(nearest.FindCached(p[2], p[1], p[0]))];
        const int r = p[2] - c.rgbRed, g = p[1] - c.rgbGreen, b = p[0] - c.rgbBlue;
        sum += static_cast<std::uint64_t>(r * r + g * g + b * b);
      }
    }
    return static_cast<double>(sum) /
           std::max(1.0, static_cast<double>(view.Width) * static_cast<double>(view.Height));
  };
  // A few samples spread over the run, each mapped to a palette made from it alone, as a
  // scene's is, and to the palette of the first of them: how much further the later ones lie
  // from the first's says how far the colours move on. A camera that pans comes back to
  // colours it showed; a hue that turns does not. Two levels of every channel (kGrain, in
  // squared error) count for nothing either way, so that frames their own palettes hold
  // exactly do not make any error look large.
  const std::size_t n = samples_.size();
  const std::size_t tries = std::min<std::size_t>(n, kDriftTries);
  std::vector<RGBQuad> first;
  double most = 0, filmError = 0, ownError = 0;
  const std::span<const RGBQuad> film = std::span<const RGBQuad>(filmPalette_).first(filmColours_);
  for (std::size_t t = 0; t < tries; ++t) {
    const Sample& s = samples_[(2 * t + 1) * n / (2 * tries)];
    PixelView view;
    view.First = s.Pixels.data();
    view.Step = 3;
    view.Stride = static_cast<std::ptrdiff_t>(s.Width) * 3;
    view.Width = s.Width;
    view.Height = s.Height;
    ColorHistogram h;
    h.Add(view);
    const auto coarse = CoarsePoints(h.Points());
    std::vector<RGBQuad> own = PaletteToRefine(coarse, real);
    if (own.empty())
      return 0;
    RefinePalette(coarse, own, kScenePasses);
    const double ownNow = error(view, own);
    ownError += ownNow;
    filmError += error(view, film);
    if (t == 0) {
      first = own;
      continue;
    }
    most = std::max(most, (error(view, first) + kGrain) / (ownNow + kGrain));
  }
  // Where the film palette serves the samples about as well as their own palettes would (by
  // the measure that renews a scene's palette), as for a film of few colours that come and
  // go, palettes of their own have nothing to gain and cost a table each.
  if (filmError <= 1.2 * ownError + 3.0 * static_cast<double>(tries))
    return 0;
  return most;
}

bool FrameQuantizer::FewColoursSoFar() const {
  return histogram_.Exact() && histogram_.Size() < static_cast<std::size_t>(colors_);
}

void FrameQuantizer::FinishSamples() {
  // A full table keeps its last entry for transparency; a 2-colour table cannot spare one.
  int real = colors_;
  if (colors_ == TableEntriesFor(colors_) && colors_ > 2)
    --real;
  const auto points = histogram_.Points();
  filmPalette_ = PaletteToRefine(CoarsePoints(points), real);
  RefinePalette(points, filmPalette_, kFilmPasses);
  if (filmPalette_.empty())
    filmPalette_.push_back(RGBQuad{});
  filmColours_ = filmPalette_.size();
  const int used = static_cast<int>(std::min<std::size_t>(filmColours_ + 1, 256));
  PadWithUnusedColours(filmPalette_,
                       static_cast<std::size_t>(TableEntriesFor(std::min(colors_, used))));
  histogram_.Clear();
  if (followDrift_ && palette_ == PaletteKind::Film) {
    drift_ = MeasureDrift(real);
    samples_.clear();
    samples_.shrink_to_fit();
    if (drift_ > kChangingFilm && samplePixels_ >= kChangesLeastPixels)
      palette_ = PaletteKind::Changes;
  }
}

void FrameQuantizer::Map(const PixelView& view,
                         std::span<const RGBQuad> colours,
                         TNearestColor& nearest,
                         std::vector<std::uint8_t>& indices,
                         MappingMemory* memory) {
  mapped_ = colours.size();
  if (dither_ == DitherKind::Smooth)
    MapSmooth(view, colours, nearest, smooth_, indices, memory);
  else
    MapPixels(view, colours, nearest, dither_, indices, memory);
}

IndexedFrame FrameQuantizer::Quantize(const TBitmap& source, std::span<const std::uint8_t> writes) {
  const std::size_t entries = static_cast<std::size_t>(TableEntriesFor(colors_));
  if (palette_ == PaletteKind::Scenes) {
    const PixelView view = ViewOf(source);
    // How well the palette serves this frame, on one pixel in sixteen.
    const PixelView sample = LatticePart(view, 0);
    const auto meanError = [&](TNearestColor& nearest, const std::vector<RGBQuad>& palette) {
      std::uint64_t sum = 0, count = 0;
      for (int y = 0; y < sample.Height; ++y) {
        const std::uint8_t* p = sample.Row(y);
        for (int x = 0; x < sample.Width; ++x, p += sample.Step) {
          const RGBQuad& c =
              palette[static_cast<std::size_t>(nearest.FindCached(p[2], p[1], p[0]))];
          const int r = p[2] - c.rgbRed, g = p[1] - c.rgbGreen, b = p[0] - c.rgbBlue;
          sum += static_cast<std::uint64_t>(r * r + g * g + b * b);
          ++count;
        }
      }
      return count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
    };
    // A palette is renewed when the frame comes out clearly further from it than the frame it
    // was made from did: by half again, and by more than a level or two of every channel,
    // so that grain alone does not renew it.
    const bool renew =
        !sceneNearest_ || meanError(*sceneNearest_, scenePalette_) > 1.2 * sceneError_ + 3.0;
    if (renew) {
      int real = colors_;
      if (colors_ == TableEntriesFor(colors_) && colors_ > 2)
        --real;
      histogram_.Clear();
      AddLattice(histogram_, view, colors_);
      const auto points = histogram_.Points();
      const auto coarse = CoarsePoints(points);
      scenePalette_ = PaletteToRefine(coarse, real);
      if (scenePalette_.empty())
        scenePalette_.push_back(RGBQuad{});
      RefinePalette(coarse, scenePalette_, kScenePasses);
      histogram_.Clear();
      sceneColours_ = scenePalette_.size();
      sceneNearest_ =
          std::make_unique<TNearestColor>(std::span(scenePalette_).first(sceneColours_));
      sceneNearest_->KeepEveryColour();
      sceneError_ = meanError(*sceneNearest_, scenePalette_);
      PadWithUnusedColours(scenePalette_, entries);
      ++scenes_;
    }
    IndexedFrame f;
    f.Width = view.Width;
    f.Height = view.Height;
    f.Palette = scenePalette_;
    Map(view, std::span(f.Palette).first(sceneColours_), *sceneNearest_, f.Indices, &memory_);
    return f;
  }
  if (palette_ == PaletteKind::Film) {
    if (filmPalette_.empty())
      FinishSamples();
    IndexedFrame f;
    f.Width = source.Width();
    f.Height = source.Height();
    f.Palette = filmPalette_;
    // Only the real colours are mapped to; the padding stays free.
    const auto colours = std::span(f.Palette).first(filmColours_);
    if (!filmNearest_) {
      filmNearest_ = std::make_unique<TNearestColor>(colours);
      filmNearest_->KeepEveryColour();
    }
    Map(ViewOf(source), colours, *filmNearest_, f.Indices, &memory_);
    return f;
  }

  IndexedFrame f;
  const PixelView view = ViewOf(source);
  std::vector<RGBQuad> colours;
  std::unique_ptr<TNearestColor> ownNearest;
  TNearestColor* nearest = nullptr;
  if (palette_ == PaletteKind::Refined || palette_ == PaletteKind::Changes) {
    // Cut by the spread of the frame's colours, then refined: from there a couple of passes
    // come closer than many passes from the most frequent colours.
    f.Width = view.Width;
    f.Height = view.Height;
    histogram_.Clear();
    int wanted = colors_;
    if (palette_ == PaletteKind::Changes) {
      // The colours of the pixels the frame writes: the others keep what earlier palettes
      // gave them. A full table keeps an entry free for them to be transparent.
      if (colors_ == TableEntriesFor(colors_) && colors_ > 2)
        --wanted;
      if (writes.size() == static_cast<std::size_t>(view.Width) * view.Height)
        AddFlagged(histogram_, view, writes, wanted, flagged_);
      else
        AddLattice(histogram_, view, wanted);
    } else {
      AddLattice(histogram_, view, colors_);
    }
    const auto points = histogram_.Points();
    // The palette is cut and refined on the colours merged into cells when there are many:
    // the entries come out nearly where the true colours would put them, at a fraction of
    // the searches; every pixel is then mapped by its own colour.
    const auto coarse = CoarsePoints(points);
    colours = PaletteToRefine(coarse, wanted);
    if (colours.empty())
      colours.push_back(RGBQuad{});
    std::vector<int> guesses;
    if (palette_ == PaletteKind::Changes) {
      RefinePaletteInOkLab(coarse, colours, kChangesOkLabPasses);
      RefinePalette(coarse, colours, 1, &guesses);
    } else {
      RefinePalette(coarse, colours, kFramePasses, &guesses);
    }
    // The search and its cache are kept from frame to frame only for their buffers.
    if (!frameNearest_)
      frameNearest_ = std::make_unique<TNearestColor>(colours);
    else
      frameNearest_->SetPalette(colours);
    nearest = frameNearest_.get();
    nearest->SetGuesses(coarse, guesses);
    if (histogram_.Exact() && dither_ != DitherKind::Diffusion && dither_ != DitherKind::Smooth) {
      // The colours met are searched now from their cell's entry, and each pixel of them
      // then finds its colour in the cache.
      for (const auto& p : points)
        nearest->Warm(p.Red, p.Green, p.Blue, -1);
    }
    histogram_.Clear();
  } else {
    if (palette_ == PaletteKind::MedianCut) {
      f = MedianCutFrame(source, colors_);
      PadWithUnusedColours(f.Palette, entries);
    } else {
      // Popularity is the reduction the plain road has always used.
      TBitmap copy = source;
      const std::unique_ptr<TMemoryStream> stream = BitmapToMemory(copy, colors_);
      TBitmap reduced;
      reduced.LoadFromStream(*stream);
      f = IndexedFromBitmap(reduced);
      f.Palette.resize(entries);
    }
    if (dither_ == DitherKind::None)
      return f;
    colours.assign(f.Palette.begin(), f.Palette.begin() + std::min<std::size_t>(colors_, entries));
    ownNearest = std::make_unique<TNearestColor>(colours);
    nearest = ownNearest.get();
  }
  Map(view, colours, *nearest, f.Indices,
      dither_ == DitherKind::Diffusion || dither_ == DitherKind::Smooth ? &memory_ : nullptr);
  f.Palette = colours;
  // A palette of the changes is written with every frame: one of few colours (what a cartoon
  // or a screen recording changes) takes the smallest table that holds them and the spare.
  PadWithUnusedColours(f.Palette, palette_ == PaletteKind::Changes
                                      ? static_cast<std::size_t>(TableEntriesFor(std::min(
                                            colors_, static_cast<int>(colours.size()) + 1)))
                                      : entries);
  return f;
}

std::unique_ptr<FrameQuantizer> FrameQuantizer::Worker() {
  if (palette_ == PaletteKind::Film && filmPalette_.empty())
    FinishSamples();
  auto worker = std::make_unique<FrameQuantizer>(palette_, dither_, colors_);
  worker->smooth_ = smooth_;
  worker->filmPalette_ = filmPalette_;
  worker->filmColours_ = filmColours_;
  if (palette_ == PaletteKind::Film) {
    // One table of every colour's entry for the run, which each worker's search fills.
    const auto colours = std::span(filmPalette_).first(filmColours_);
    if (!filmNearest_) {
      filmNearest_ = std::make_unique<TNearestColor>(colours);
      filmNearest_->KeepEveryColour();
    }
    worker->filmNearest_ = std::make_unique<TNearestColor>(colours);
    worker->filmNearest_->ShareEveryColour(*filmNearest_);
  }
  return worker;
}

namespace {

bool Diffuses(DitherKind dither) {
  return dither == DitherKind::Diffusion || dither == DitherKind::Smooth;
}

}  // namespace

IndexedFrame FrameQuantizer::QuantizeAlone(const TBitmap& frame,
                                           const TBitmap* before,
                                           KeptPixels& kept) {
  kept.At.clear();
  if (Diffuses(dither_)) {
    // The memory as the frame before would have left it, but for what that frame showed:
    // the dither marks the pixels that kept their film colour, which then show that.
    memory_.Width = 0;
    memory_.Height = 0;
    memory_.Kept = nullptr;
    if (before) {
      const PixelView b = ViewOf(*before);
      if (b.Width == frame.Width() && b.Height == frame.Height()) {
        const std::size_t w = static_cast<std::size_t>(b.Width);
        memory_.Source.resize(w * static_cast<std::size_t>(b.Height));
        for (int y = 0; y < b.Height; ++y) {
          const std::uint8_t* p = b.Row(y);
          std::uint32_t* s = memory_.Source.data() + static_cast<std::size_t>(y) * w;
          for (std::size_t x = 0; x < w; ++x, p += b.Step)
            s[x] = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        }
        memory_.Width = b.Width;
        memory_.Height = b.Height;
        kept.At.assign(memory_.Source.size(), 0);
        memory_.Kept = &kept.At;
      }
    }
  }
  struct Unmark {
    MappingMemory& Memory;
    ~Unmark() { Memory.Kept = nullptr; }
  } unmark{memory_};
  IndexedFrame f = Quantize(frame);
  kept.Colours = mapped_;
  return f;
}

void FrameQuantizer::Keep(IndexedFrame& frame, const KeptPixels& kept) {
  if (!Diffuses(dither_))
    return;
  const auto colours = std::span<const RGBQuad>(frame.Palette).first(kept.Colours);
  if (!kept.At.empty() && lastIndices_.size() == kept.At.size() &&
      frame.Indices.size() == kept.At.size()) {
    // Under the same palette a kept pixel has its index; under another the entry nearest the
    // colour it showed.
    const bool same = SamePalette(colours, lastColours_);
    std::unique_ptr<TNearestColor> nearest;
    if (!same)
      nearest = std::make_unique<TNearestColor>(colours);
    for (std::size_t at = 0; at < kept.At.size(); ++at) {
      if (!kept.At[at])
        continue;
      const std::uint8_t before = lastIndices_[at];
      if (same) {
        frame.Indices[at] = before;
      } else {
        const RGBQuad& c = lastColours_[before];
        frame.Indices[at] =
            static_cast<std::uint8_t>(nearest->FindCached(c.rgbRed, c.rgbGreen, c.rgbBlue));
      }
    }
  }
  lastIndices_ = frame.Indices;
  lastColours_.assign(colours.begin(), colours.end());
}

}  // namespace kelvane
