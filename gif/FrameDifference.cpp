#include "gif/FrameDifference.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "color/LossyBound.h"
#include "lzw/LzwEncoder.h"

namespace kelvane {

namespace {

std::uint32_t Packed(const RGBQuad& q) {
  return (std::uint32_t{q.rgbRed} << 16) | (std::uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
}

// Whether no other entry has the colour of entry i: a transparent colour names the entry
// that has it, and a reader that compares colours must not hide any other entry with it.
bool OnlyEntryOfItsColour(const std::vector<RGBQuad>& palette, std::size_t i) {
  for (std::size_t k = 0; k < palette.size(); ++k) {
    if (k != i && palette[k] == palette[i])
      return false;
  }
  return true;
}

// The entry to stand for "leave as shown": the first that no changed pixel uses and whose
// colour no other entry has, or -1. Where every unused entry shares its colour with another
// and the palette may change, the last unused one is given a colour of its own: nothing in
// the part shows it, so the picture does not change.
int TransparentEntry(std::vector<RGBQuad>& palette,
                     const std::array<bool, 256>& used,
                     bool fixedPalette) {
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (!used[i] && OnlyEntryOfItsColour(palette, i))
      return static_cast<int>(i);
  }
  if (fixedPalette)
    return -1;
  for (std::size_t i = palette.size(); i-- > 0;) {
    if (used[i])
      continue;
    std::unordered_set<std::uint32_t> present;
    for (const RGBQuad& q : palette)
      present.insert(Packed(q));
    std::uint32_t c = 0;
    while (present.count(c))
      ++c;
    palette[i].rgbRed = static_cast<std::uint8_t>(c >> 16);
    palette[i].rgbGreen = static_cast<std::uint8_t>(c >> 8);
    palette[i].rgbBlue = static_cast<std::uint8_t>(c);
    return static_cast<int>(i);
  }
  return -1;
}

// The first place, from the left, where two rows of n indices differ; n when nowhere.
int FirstDifference(const std::uint8_t* a, const std::uint8_t* b, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, a + x, 8);
    std::memcpy(&v, b + x, 8);
    if (u != v)
      return x + std::countr_zero(u ^ v) / 8;
  }
  while (x < n && a[x] == b[x])
    ++x;
  return x;
}

// The last place where two rows of n indices differ; -1 when nowhere.
int LastDifference(const std::uint8_t* a, const std::uint8_t* b, int n) {
  int x = n;
  for (; x >= 8; x -= 8) {
    std::uint64_t u, v;
    std::memcpy(&u, a + x - 8, 8);
    std::memcpy(&v, b + x - 8, 8);
    if (u != v)
      return x - 1 - std::countl_zero(u ^ v) / 8;
  }
  while (x > 0 && a[x - 1] == b[x - 1])
    --x;
  return x - 1;
}

// Whether the changed part compresses smaller in another form (plain: width x height indices,
// rows `stride` apart; as mapped, or with fewer pixels transparent) than with its unchanged
// pixels transparent (clear). The changes of index from pixel to pixel in each form (breaks)
// settle it where one form has clearly fewer; in between they mislead (noisy films, where a
// transparent index among the noise breaks more strings than it saves), so a sample of the
// part is compressed both ways.
bool WritePlain(const std::vector<std::uint8_t>& clear,
                const std::uint8_t* plain,
                std::size_t stride,
                int width,
                int height,
                std::size_t entries,
                std::size_t breaksClear,
                std::size_t breaksPlain) {
  if (breaksPlain * 5 < breaksClear * 4)
    return true;
  if (breaksClear * 5 <= breaksPlain * 4)
    return false;
  // At most about kMostSampled pixels a form, in kBands bands of up to eight rows spread over
  // the part, and no more than a quarter of its rows.
  constexpr std::size_t kMostSampled = 32768;
  constexpr int kBands = 8;
  const int rows = static_cast<int>(
      std::clamp<std::size_t>(kMostSampled / (kBands * static_cast<std::size_t>(width)), 1, 8));
  const int bands = std::min(kBands, (height + 4 * rows - 1) / (4 * rows));
  std::vector<std::uint8_t> clearRows, plainRows;
  for (int b = 0; b < bands; ++b) {
    const int first = b * height / bands;
    for (int y = first; y < std::min(height, first + rows); ++y) {
      const auto* c = clear.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      const auto* p = plain + static_cast<std::size_t>(y) * stride;
      clearRows.insert(clearRows.end(), c, c + width);
      plainRows.insert(plainRows.end(), p, p + width);
    }
  }
  const int bits = IndexedBits(entries);
  return CompressedBytes(plainRows, bits) < CompressedBytes(clearRows, bits);
}

// Starts the change of the rectangle from (left, top) to (right, bottom), both included: its
// place, its size (a pixel at the corner when nothing changed: a frame must still be written
// to keep its place and delay), room for its indices and the frame's palette, with the entry
// that stands for "leave as shown" (TransparentEntry), which it returns.
int BeginChange(FrameChange& change,
                const IndexedFrame& frame,
                const std::array<bool, 256>& used,
                bool fixedPalette,
                int left,
                int top,
                int right,
                int bottom) {
  if (right < 0)
    left = top = right = bottom = 0;
  change.Left = left;
  change.Top = top;
  change.Picture.Width = right - left + 1;
  change.Picture.Height = bottom - top + 1;
  change.Picture.Indices.resize(static_cast<std::size_t>(change.Picture.Width) *
                                static_cast<std::size_t>(change.Picture.Height));
  change.Picture.Palette = frame.Palette;
  return TransparentEntry(change.Picture.Palette, used, fixedPalette);
}

// The first index of the part at (left, top) of a frame width pixels wide.
const std::uint8_t* PartOf(const std::vector<std::uint8_t>& indices, int width, int left, int top) {
  return indices.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(left);
}

}  // namespace

std::vector<std::uint8_t> LossyPart(const IndexedFrame& part,
                                    const PixelView& film,
                                    int left,
                                    int top,
                                    float distance,
                                    int fixed,
                                    OkLabCache& lab) {
  LossyPoints points;
  LossyPointsOf(film, left, top, part.Width, part.Height, part.Palette, distance, lab, points);
  LossyBound bound;
  bound.Targets = points.Targets;
  bound.Allowed2 = points.Allowed2;
  bound.Entries = points.Entries;
  bound.Fixed = fixed;
  return LossyPixels(part.Indices, IndexedBits(part.Palette.size()), bound);
}

TGIFFrame& AppendChange(TGIFImage& image, const FrameChange& change, const TBitmap& picture) {
  TGIFFrame& frame = image.GetFrame(image.AddFrame(picture));
  frame.SetTopLeft(Point{change.Left, change.Top});
  frame.SetDisposalMethod(dmLeave);
  if (change.TransparentIndex >= 0) {
    const RGBQuad& c = change.Picture.Palette[static_cast<std::size_t>(change.TransparentIndex)];
    frame.SetTransparentColor(
        static_cast<ColorValue>(c.rgbRed | (c.rgbGreen << 8) | (c.rgbBlue << 16)));
  }
  return frame;
}

void FrameDiffer::Restart(IndexedFrame& frame, const PixelView* film) {
  if (lossy_ > 0) {
    if (film && film->Width == frame.Width && film->Height == frame.Height) {
      frame.Indices = LossyPart(frame, *film, 0, 0, lossy_, -1, lab_);
    } else {
      // Without its film picture the frame as mapped stands for it.
      std::vector<std::uint8_t> shown(frame.Indices.size() * 3);
      for (std::size_t i = 0; i < frame.Indices.size(); ++i) {
        const RGBQuad& c = frame.Palette[frame.Indices[i]];
        shown[i * 3 + 0] = c.rgbBlue;
        shown[i * 3 + 1] = c.rgbGreen;
        shown[i * 3 + 2] = c.rgbRed;
      }
      PixelView view;
      view.First = shown.data();
      view.Step = 3;
      view.Stride = static_cast<std::ptrdiff_t>(frame.Width) * 3;
      view.Width = frame.Width;
      view.Height = frame.Height;
      frame.Indices = LossyPart(frame, view, 0, 0, lossy_, -1, lab_);
    }
  }
  width_ = frame.Width;
  height_ = frame.Height;
  lastIndices_ = frame.Indices;
  lastPalette_ = frame.Palette;
  movingFor_ = nullptr;
  screen_.clear();
  taken_.clear();
  takenLab_.clear();
  if (!film || !Follows() || film->Width != width_ || film->Height != height_)
    return;
  const std::size_t n = frame.Indices.size();
  screen_.resize(n);
  taken_.resize(n);
  takenLab_.resize(n);
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* p = film->Row(y);
    for (int x = 0; x < width_; ++x, p += film->Step) {
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                            static_cast<std::size_t>(x);
      screen_[i] = Packed(frame.Palette[frame.Indices[i]]);
      taken_[i] = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      takenLab_[i] = lab_.Of((std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]);
    }
  }
}

const std::vector<std::uint8_t>& FrameDiffer::Moving(const PixelView& film) {
  moving_.clear();
  movingFor_ = nullptr;
  if (screen_.empty() || film.Width != width_ || film.Height != height_)
    return moving_;
  const float most = stillness_ * stillness_;
  moving_.resize(screen_.size());
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* p = film.Row(y);
    std::uint8_t* out =
        moving_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    for (int x = 0; x < width_; ++x, p += film.Step) {
      const std::uint32_t c = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      const std::size_t i = row + static_cast<std::size_t>(x);
      out[x] = c != taken_[i] && OkDistance2(lab_.Of(c), takenLab_[i]) >= most;
    }
  }
  movingFor_ = film.First;
  return moving_;
}

FrameChange FrameDiffer::NextKeepingStill(const IndexedFrame& frame,
                                          bool fixedPalette,
                                          const PixelView& film) {
  const int w = frame.Width;
  const int h = frame.Height;
  std::vector<std::uint32_t> colour(frame.Palette.size());
  for (std::size_t i = 0; i < colour.size(); ++i)
    colour[i] = Packed(frame.Palette[i]);
  const float most = stillness_ * stillness_;

  // Which pixels change on the screen: those whose film colour moved past the stillness and
  // whose new colour is not the one shown. kept marks those left as shown although their
  // mapped colour differs: they must not be written.
  std::vector<std::uint8_t> changed(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  std::vector<std::uint8_t> kept(changed.size());
  std::array<bool, 256> used{};
  int left = w, top = h, right = -1, bottom = -1;
  const bool measured = movingFor_ == film.First && moving_.size() == changed.size();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = film.Row(y);
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x, p += film.Step) {
      const std::size_t i = row + static_cast<std::size_t>(x);
      const std::uint32_t now = colour[frame.Indices[i]];
      const std::uint32_t c = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      if (c != taken_[i]) {
        const OkLab lab = lab_.Of(c);
        if (measured ? moving_[i] != 0 : OkDistance2(lab, takenLab_[i]) >= most) {
          taken_[i] = c;
          takenLab_[i] = lab;
        } else if (now != screen_[i]) {
          kept[i] = 1;
          continue;
        }
      } else if (now != screen_[i]) {
        kept[i] = 1;
        continue;
      }
      if (now == screen_[i])
        continue;
      changed[i] = 1;
      used[frame.Indices[i]] = true;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = y;
    }
  }
  FrameChange change;
  int transparent = BeginChange(change, frame, used, fixedPalette, left, top, right, bottom);
  std::vector<RGBQuad>& palette = change.Picture.Palette;
  left = change.Left;
  top = change.Top;
  const int cw = change.Picture.Width;
  const int ch = change.Picture.Height;
  for (int y = 0; y < ch; ++y) {
    const std::size_t row = static_cast<std::size_t>(top + y) * static_cast<std::size_t>(w) +
                            static_cast<std::size_t>(left);
    std::uint8_t* out = change.Picture.Indices.data() + static_cast<std::size_t>(y) * cw;
    for (int x = 0; x < cw; ++x) {
      const std::size_t i = row + static_cast<std::size_t>(x);
      // Without a transparent entry every pixel of the part is written as mapped, a kept one
      // too.
      out[x] = transparent >= 0 && !changed[i] ? static_cast<std::uint8_t>(transparent)
                                               : frame.Indices[i];
    }
  }
  // Under a palette made from the changed pixels alone, a still pixel's mapped colour may be
  // far from the film, and a new colour each frame where it showed one: still pixels are
  // never written as mapped. Those whose mapped colour is the one shown may be written
  // though, which shows the same: under grain, where moved and still pixels mix, their own
  // index breaks fewer strings than the transparent one. The part is written so where a
  // sample of it compresses smaller that way.
  if (transparent >= 0 && follow_) {
    std::vector<std::uint8_t> same = change.Picture.Indices;
    std::size_t breaksClear = 0, breaksSame = 0;
    for (int y = 0; y < ch; ++y) {
      const std::size_t row = static_cast<std::size_t>(top + y) * static_cast<std::size_t>(w) +
                              static_cast<std::size_t>(left);
      const std::uint8_t* out = change.Picture.Indices.data() + static_cast<std::size_t>(y) * cw;
      std::uint8_t* alt = same.data() + static_cast<std::size_t>(y) * cw;
      for (int x = 0; x < cw; ++x) {
        const std::size_t i = row + static_cast<std::size_t>(x);
        if (out[x] == transparent && colour[frame.Indices[i]] == screen_[i])
          alt[x] = frame.Indices[i];
      }
      for (int x = 1; x < cw; ++x) {
        breaksClear += out[x] != out[x - 1];
        breaksSame += alt[x] != alt[x - 1];
      }
    }
    if (WritePlain(change.Picture.Indices, same.data(), static_cast<std::size_t>(cw), cw, ch,
                   palette.size(), breaksClear, breaksSame)) {
      change.Picture.Indices = std::move(same);
    }
  }
  // Where the part as mapped compresses smaller than with its still pixels transparent (a
  // zoom or a pan under grain, where nearly every pixel moves a little), it is written so:
  // the still pixels then take their mapped colours, which are as close to the film.
  if (transparent >= 0 && !follow_) {
    std::size_t breaksClear = 0, breaksPlain = 0;
    for (int y = 0; y < ch; ++y) {
      const std::uint8_t* out = change.Picture.Indices.data() + static_cast<std::size_t>(y) * cw;
      const std::uint8_t* in = frame.Indices.data() +
                               static_cast<std::size_t>(top + y) * static_cast<std::size_t>(w) +
                               static_cast<std::size_t>(left);
      for (int x = 1; x < cw; ++x) {
        breaksClear += out[x] != out[x - 1];
        breaksPlain += in[x] != in[x - 1];
      }
    }
    if (WritePlain(change.Picture.Indices, PartOf(frame.Indices, w, left, top), w, cw, ch,
                   palette.size(), breaksClear, breaksPlain)) {
      for (int y = 0; y < ch; ++y) {
        std::memcpy(change.Picture.Indices.data() + static_cast<std::size_t>(y) * cw,
                    frame.Indices.data() +
                        static_cast<std::size_t>(top + y) * static_cast<std::size_t>(w) +
                        static_cast<std::size_t>(left),
                    static_cast<std::size_t>(cw));
      }
      transparent = -1;
    }
  }
  if (lossy_ > 0)
    change.Picture.Indices = LossyPart(change.Picture, film, left, top, lossy_, transparent, lab_);
  // The screen takes what the part shows, and a kept pixel written after all its film
  // colour now.
  for (int y = 0; y < ch; ++y) {
    const std::size_t row = static_cast<std::size_t>(top + y) * static_cast<std::size_t>(w) +
                            static_cast<std::size_t>(left);
    const std::uint8_t* out = change.Picture.Indices.data() + static_cast<std::size_t>(y) * cw;
    for (int x = 0; x < cw; ++x) {
      if (out[x] == transparent)
        continue;
      const std::size_t i = row + static_cast<std::size_t>(x);
      if (kept[i]) {
        const std::uint8_t* p =
            film.Row(top + y) + static_cast<std::ptrdiff_t>(left + x) * film.Step;
        taken_[i] = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        takenLab_[i] = lab_.Of((std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]);
      }
      screen_[i] = Packed(palette[out[x]]);
    }
  }
  change.TransparentIndex = transparent;
  lastIndices_ = frame.Indices;
  lastPalette_ = frame.Palette;
  movingFor_ = nullptr;
  return change;
}

FrameChange FrameDiffer::Next(FrameQuantizer& quantizer, const TBitmap& film, bool fixedPalette) {
  const PixelView view = ViewOf(film);
  if (quantizer.Palette() != PaletteKind::Changes)
    return Next(quantizer.Quantize(film), fixedPalette, &view);
  follow_ = true;
  return Next(quantizer.Quantize(film, Moving(view)), fixedPalette, &view);
}

FrameChange FrameDiffer::Next(const IndexedFrame& frame, bool fixedPalette, const PixelView* film) {
  const int w = frame.Width;
  const int h = frame.Height;
  FrameChange change;
  if (w != width_ || h != height_ || lastIndices_.empty()) {
    // The first frame (or one of another size) is written whole.
    change.Picture = frame;
    Restart(change.Picture, film);
    return change;
  }
  if (!screen_.empty()) {
    if (film && film->Width == w && film->Height == h)
      return NextKeepingStill(frame, fixedPalette, *film);
    // Without its film picture a frame cannot tell still pixels from changed ones: it is
    // written whole, as the screen may differ from the frame before anywhere.
    change.Picture = frame;
    Restart(change.Picture, film);
    return change;
  }

  change = Change(lastIndices_, lastPalette_, frame, fixedPalette);
  lastIndices_ = frame.Indices;
  lastPalette_ = frame.Palette;
  return change;
}

FrameChange FrameDiffer::Between(const IndexedFrame* before,
                                 const IndexedFrame& frame,
                                 bool fixedPalette) {
  if (!before || before->Width != frame.Width || before->Height != frame.Height ||
      before->Indices.empty()) {
    FrameChange change;
    change.Picture = frame;
    return change;
  }
  return Change(before->Indices, before->Palette, frame, fixedPalette);
}

FrameChange FrameDiffer::Change(const std::vector<std::uint8_t>& lastIndices,
                                const std::vector<RGBQuad>& lastPalette,
                                const IndexedFrame& frame,
                                bool fixedPalette) {
  const int w = frame.Width;
  const int h = frame.Height;
  std::vector<std::uint32_t> colour(frame.Palette.size());
  for (std::size_t i = 0; i < colour.size(); ++i)
    colour[i] = Packed(frame.Palette[i]);
  FrameChange change;
  // Every frame leaves the screen showing it whole, so the screen is the frame before: its
  // indices in its palette. A pixel is unchanged when it shows the same colour. In the same
  // palette with no colour twice, that is the same index, and whole runs of pixels are
  // compared at once.
  std::array<std::uint32_t, 256> was{};
  for (std::size_t i = 0; i < lastPalette.size() && i < was.size(); ++i)
    was[i] = Packed(lastPalette[i]);
  const bool samePalette = frame.Palette == lastPalette;
  bool byIndex = samePalette;
  if (byIndex) {
    std::vector<std::uint32_t> sorted = colour;
    std::sort(sorted.begin(), sorted.end());
    byIndex = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }
  const auto same = [&](std::uint8_t now, std::uint8_t before) {
    return byIndex ? now == before : colour[now] == was[before];
  };

  // The rectangle of the pixels whose colour changes, and the entries those pixels use:
  // those cannot stand for transparency.
  std::array<bool, 256> used{};
  int left = w, top = h, right = -1, bottom = -1;
  for (int y = 0; y < h; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    const std::uint8_t* in = frame.Indices.data() + row;
    const std::uint8_t* last = lastIndices.data() + row;
    int first = 0;
    int end = w - 1;
    if (byIndex) {
      first = FirstDifference(in, last, w);
      if (first == w)
        continue;
      end = LastDifference(in, last, w);
    } else {
      while (first < w && same(in[first], last[first]))
        ++first;
      if (first == w)
        continue;
      while (same(in[end], last[end]))
        --end;
    }
    for (int x = first; x <= end; ++x) {
      if (!same(in[x], last[x]))
        used[in[x]] = true;
    }
    left = std::min(left, first);
    right = std::max(right, end);
    top = std::min(top, y);
    bottom = y;
  }
  int transparent = BeginChange(change, frame, used, fixedPalette, left, top, right, bottom);
  std::vector<RGBQuad>& palette = change.Picture.Palette;
  left = change.Left;
  top = change.Top;
  const int cw = change.Picture.Width;
  const int ch = change.Picture.Height;
  // Transparent pixels scattered among changed ones break the runs the compression lives on;
  // the part is written as it is where that comes out smaller. It shows the same either way.
  std::size_t breaksClear = 0;
  std::size_t breaksPlain = 0;
  for (int y = 0; y < ch; ++y) {
    const std::size_t row = static_cast<std::size_t>(top + y) * static_cast<std::size_t>(w) +
                            static_cast<std::size_t>(left);
    const std::uint8_t* in = frame.Indices.data() + row;
    const std::uint8_t* last = lastIndices.data() + row;
    std::uint8_t* out = change.Picture.Indices.data() + static_cast<std::size_t>(y) * cw;
    if (transparent < 0) {
      std::memcpy(out, in, static_cast<std::size_t>(cw));
      continue;
    }
    const auto t = static_cast<std::uint8_t>(transparent);
    if (byIndex) {
      for (int x = 0; x < cw; ++x)
        out[x] = in[x] == last[x] ? t : in[x];
    } else {
      for (int x = 0; x < cw; ++x)
        out[x] = same(in[x], last[x]) ? t : in[x];
    }
    for (int x = 1; x < cw; ++x) {
      breaksClear += out[x] != out[x - 1];
      breaksPlain += in[x] != in[x - 1];
    }
  }
  if (transparent >= 0 && WritePlain(change.Picture.Indices, PartOf(frame.Indices, w, left, top), w,
                                     cw, ch, palette.size(), breaksClear, breaksPlain)) {
    for (int y = 0; y < ch; ++y) {
      const std::size_t row = static_cast<std::size_t>(top + y) * static_cast<std::size_t>(w) +
                              static_cast<std::size_t>(left);
      std::memcpy(change.Picture.Indices.data() + static_cast<std::size_t>(y) * cw,
                  frame.Indices.data() + row, static_cast<std::size_t>(cw));
    }
    transparent = -1;
  }
  change.TransparentIndex = transparent;
  return change;
}

}  // namespace kelvane
