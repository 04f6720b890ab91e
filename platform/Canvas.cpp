// Drawing on a bitmap: fills, outlines, and the stretching copies between surfaces.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/BitmapImage.h"
#include "platform/Graphics.h"

namespace kelvane {

namespace {

Rect Normalized(const Rect& r) {
  return Rect(std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
              std::max(r.Top, r.Bottom));
}

Rect Intersect(const Rect& a, const Rect& b) {
  Rect r = Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                std::min(a.Bottom, b.Bottom));
  if (r.Right < r.Left)
    r.Right = r.Left;
  if (r.Bottom < r.Top)
    r.Bottom = r.Top;
  return r;
}

// The stored value that shows color on image.
std::uint32_t RawOf(const BitmapImage& image, ColorValue color) {
  if (image.Indexed())
    return static_cast<std::uint32_t>(std::max(NearestPaletteIndex(image.palette, color), 0));
  return image.EncodeTrue(QuadOf(color));
}

// The bits of a stored value that a not-xor may change: the colour bits of true colour (the
// fourth byte of a 32-bit pixel stays), every bit of an index.
std::uint32_t ValueMask(const BitmapImage& image) {
  if (image.bits == 32)
    return image.format == pfCustom
               ? (image.masks[0].mask | image.masks[1].mask | image.masks[2].mask)
               : 0xFFFFFF;
  return (std::uint32_t{1} << image.bits) - 1;
}

// One axis of a stretching copy: for every target position the source positions it takes
// and their weights.
struct Axis {
  struct Tap {
    int src;
    float weight;
  };
  std::vector<int> first;  // index into taps, one more entry than positions
  std::vector<Tap> taps;
};

// Positions 0..targetLen-1 read from source positions 0..sourceLen-1. Equal lengths copy one
// to one; shrinking averages the area a target position covers; growing interpolates
// between the two nearest source centres.
Axis BuildAxis(int targetLen, int sourceLen, bool mirrored) {
  Axis axis;
  axis.first.reserve(static_cast<std::size_t>(targetLen) + 1);
  const double scale = static_cast<double>(sourceLen) / targetLen;
  for (int i = 0; i < targetLen; ++i) {
    axis.first.push_back(static_cast<int>(axis.taps.size()));
    const int j = mirrored ? targetLen - 1 - i : i;
    if (targetLen == sourceLen) {
      axis.taps.push_back({j, 1.0f});
    } else if (targetLen < sourceLen) {
      const double lo = j * scale;
      const double hi = (j + 1) * scale;
      for (int k = static_cast<int>(std::floor(lo)); k < static_cast<int>(std::ceil(hi)); ++k) {
        const double covered = std::min(hi, k + 1.0) - std::max(lo, static_cast<double>(k));
        if (covered > 0 && k < sourceLen)
          axis.taps.push_back({k, static_cast<float>(covered / scale)});
      }
    } else {
      double centre = (j + 0.5) * scale - 0.5;
      centre = std::clamp(centre, 0.0, sourceLen - 1.0);
      const int k0 = static_cast<int>(std::floor(centre));
      const int k1 = std::min(k0 + 1, sourceLen - 1);
      const float f = static_cast<float>(centre - k0);
      axis.taps.push_back({k0, 1.0f - f});
      if (f > 0 && k1 != k0)
        axis.taps.push_back({k1, f});
    }
  }
  axis.first.push_back(static_cast<int>(axis.taps.size()));
  return axis;
}

std::uint8_t ToByte(float v) {
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255));
}

// A true-colour target whose pixels are plain 32-bit words: the device format and pf32bit.
bool PlainTrueColour32(const BitmapImage& image) {
  return image.bits == 32 && image.format != pfCustom;
}

// The target word of every index of an indexed source.
struct IndexTable {
  std::array<std::uint32_t, 256> word{};
  IndexTable() = default;
  IndexTable(const BitmapImage& src, const BitmapImage& dst) {
    for (std::uint32_t i = 0; i < 256; ++i)
      word[i] = dst.EncodeTrue(src.Decode(i));
  }
};

inline void StoreWord(std::uint8_t* row, int x, std::uint32_t v) {
  std::memcpy(row + 4 * static_cast<std::size_t>(x), &v, 4);
}

}  // namespace

void StretchBlt(TBitmap& dest, const Rect& destRect, const TBitmap& source, const Rect& srcRect) {
  const Rect d = Normalized(destRect);
  const Rect s = Normalized(srcRect);
  if (d.Width() == 0 || d.Height() == 0 || s.Width() == 0 || s.Height() == 0)
    return;
  // Opposite directions of the two rectangles mirror the picture.
  const bool mirrorX = (destRect.Width() < 0) != (srcRect.Width() < 0);
  const bool mirrorY = (destRect.Height() < 0) != (srcRect.Height() < 0);

  // The source as it is now, even when it is the target itself.
  const TBitmap snapshot(source);
  const BitmapImage& src = BitmapAccess::Image(snapshot);
  if (src.Empty() || dest.Empty())
    return;
  BitmapImage& dst = BitmapAccess::MutableImage(dest);
  const Rect visible = Intersect(d, Rect(0, 0, dst.width, dst.height));
  if (visible.Width() == 0 || visible.Height() == 0)
    return;

  const bool sameSize = d.Width() == s.Width() && d.Height() == s.Height();
  const bool sameStore =
      src.format == dst.format && src.bits == dst.bits &&
      (src.Indexed() ? src.palette == dst.palette : src.masks[0].mask == dst.masks[0].mask);
  if (sameSize && sameStore && !mirrorX && !mirrorY) {
    // Pixel for pixel in the same format: the stored values move unchanged. Whole-byte
    // pixels move a row span at a time (the capture of every frame takes this path).
    if (src.bits % 8 == 0) {
      const int bytes = src.bits / 8;
      const std::uint32_t black = RawOf(dst, clBlack);
      for (int y = visible.Top; y < visible.Bottom; ++y) {
        const int sy = s.Top + (y - d.Top);
        const int shift = s.Left - d.Left;  // source column = target column + shift
        const int from = sy < 0 || sy >= src.height
                             ? visible.Right
                             : std::min(visible.Right, std::max(visible.Left, -shift));
        const int to = sy < 0 || sy >= src.height
                           ? visible.Right
                           : std::max(from, std::min(visible.Right, src.width - shift));
        for (int x = visible.Left; x < from; ++x)
          dst.SetRaw(x, y, black);
        if (to > from) {
          std::memmove(dst.Row(y) + static_cast<std::size_t>(from) * bytes,
                       src.Row(sy) + static_cast<std::size_t>(from + shift) * bytes,
                       static_cast<std::size_t>(to - from) * bytes);
        }
        for (int x = std::max(from, to); x < visible.Right; ++x)
          dst.SetRaw(x, y, black);
      }
      BitmapAccess::Changed(dest);
      return;
    }
    for (int y = visible.Top; y < visible.Bottom; ++y) {
      const int sy = s.Top + (y - d.Top);
      for (int x = visible.Left; x < visible.Right; ++x) {
        const int sx = s.Left + (x - d.Left);
        const bool inside = sx >= 0 && sy >= 0 && sx < src.width && sy < src.height;
        dst.SetRaw(x, y, inside ? src.Raw(sx, sy) : RawOf(dst, clBlack));
      }
    }
    BitmapAccess::Changed(dest);
    return;
  }
  if (sameSize && !mirrorX && !mirrorY && PlainTrueColour32(dst) && src.Indexed()) {
    // Pixel for pixel from an indexed picture into true colour (every decoded GIF frame
    // drawn by the player): one table look-up a pixel gives what the general path computes.
    const IndexTable table(src, dst);
    const std::uint32_t black = RawOf(dst, clBlack);
    for (int y = visible.Top; y < visible.Bottom; ++y) {
      const int sy = s.Top + (y - d.Top);
      std::uint8_t* row = dst.Row(y);
      const std::uint8_t* srow = sy >= 0 && sy < src.height ? src.Row(sy) : nullptr;
      for (int x = visible.Left; x < visible.Right; ++x) {
        const int sx = s.Left + (x - d.Left);
        const bool inside = srow && sx >= 0 && sx < src.width;
        StoreWord(row, x, inside ? table.word[RawAt(srow, sx, src.bits)] : black);
      }
    }
    BitmapAccess::Changed(dest);
    return;
  }

  const Axis ax = BuildAxis(d.Width(), s.Width(), mirrorX);
  const Axis ay = BuildAxis(d.Height(), s.Height(), mirrorY);
  const int x0 = visible.Left - d.Left;
  const int count = visible.Width();

  // Source rows resampled across, kept while the target rows still need them.
  struct CachedRow {
    int src;
    std::vector<float> rgb;
  };
  std::vector<CachedRow> cache;
  std::vector<PackedQuad> decoded(static_cast<std::size_t>(src.width));
  const auto across = [&](int row) -> const std::vector<float>& {
    for (const CachedRow& c : cache)
      if (c.src == row)
        return c.rgb;
    CachedRow c{row, std::vector<float>(static_cast<std::size_t>(count) * 3, 0.0f)};
    const int sy = s.Top + row;
    if (sy >= 0 && sy < src.height) {
      src.DecodeRow(sy, 0, src.width, decoded.data());
      for (int i = 0; i < count; ++i) {
        float r = 0, g = 0, b = 0;
        for (int t = ax.first[x0 + i]; t < ax.first[x0 + i + 1]; ++t) {
          const int sx = s.Left + ax.taps[t].src;
          if (sx < 0 || sx >= src.width)
            continue;  // outside the source: black
          const PackedQuad q = decoded[static_cast<std::size_t>(sx)];
          const float w = ax.taps[t].weight;
          b += w * static_cast<float>(q & 0xFF);
          g += w * static_cast<float>((q >> 8) & 0xFF);
          r += w * static_cast<float>((q >> 16) & 0xFF);
        }
        c.rgb[3 * i] = r;
        c.rgb[3 * i + 1] = g;
        c.rgb[3 * i + 2] = b;
      }
    }
    cache.push_back(std::move(c));
    return cache.back().rgb;
  };

  TNearestColor nearest(dst.palette, TNearestColor::kSmallCacheBits);
  std::vector<PackedQuad> out(static_cast<std::size_t>(count));
  std::vector<float> sum(static_cast<std::size_t>(count) * 3);
  for (int y = visible.Top; y < visible.Bottom; ++y) {
    const int j = y - d.Top;
    const int firstTap = ay.first[j];
    const int lastTap = ay.first[j + 1];
    int lowest = ay.taps[firstTap].src;
    for (int t = firstTap; t < lastTap; ++t)
      lowest = std::min(lowest, ay.taps[t].src);
    int highest = lowest;
    for (int t = firstTap; t < lastTap; ++t)
      highest = std::max(highest, ay.taps[t].src);
    std::erase_if(cache, [&](const CachedRow& c) { return c.src < lowest || c.src > highest; });
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (int t = firstTap; t < lastTap; ++t) {
      const std::vector<float>& rgb = across(ay.taps[t].src);
      const float w = ay.taps[t].weight;
      for (std::size_t k = 0; k < sum.size(); ++k)
        sum[k] += w * rgb[k];
    }
    for (int i = 0; i < count; ++i) {
      out[static_cast<std::size_t>(i)] = (PackedQuad{ToByte(sum[3 * i])} << 16) |
                                         (PackedQuad{ToByte(sum[3 * i + 1])} << 8) |
                                         ToByte(sum[3 * i + 2]);
    }
    dst.EncodeRow(y, visible.Left, count, out.data(), &nearest);
  }
  BitmapAccess::Changed(dest);
}

namespace {

// Draws the source pixels that `shows` lets through, each target pixel taking the source pixel
// under its centre.
template <class Shows>
void StretchSomePixels(BitmapCanvas& dest,
                       int x,
                       int y,
                       int width,
                       int height,
                       const Rect& srcRect,
                       const TBitmap& bitmap,
                       Shows shows) {
  const Rect s = Normalized(srcRect);
  if (width <= 0 || height <= 0 || s.Width() == 0 || s.Height() == 0)
    return;
  const TBitmap snapshot(bitmap);
  const BitmapImage& src = BitmapAccess::Image(snapshot);
  TBitmap& target = dest.Bitmap();
  if (src.Empty() || target.Empty())
    return;
  BitmapImage& dst = BitmapAccess::MutableImage(target);
  const Rect visible =
      Intersect(Rect(x, y, x + width, y + height), Rect(0, 0, dst.width, dst.height));
  if (PlainTrueColour32(dst) && (src.Indexed() || PlainTrueColour32(src))) {
    // Every GIF frame the player draws with transparency: whole words, or for an indexed source
    // a table of the word each index stores (which is then also the colour it shows).
    const bool indexed = src.Indexed();
    const IndexTable table = indexed ? IndexTable(src, dst) : IndexTable();
    std::vector<int> columns(static_cast<std::size_t>(std::max(visible.Width(), 0)));
    for (int tx = visible.Left; tx < visible.Right; ++tx)
      columns[static_cast<std::size_t>(tx - visible.Left)] =
          s.Left +
          static_cast<int>((static_cast<std::int64_t>(tx - x) * 2 + 1) * s.Width() / (2 * width));
    for (int ty = visible.Top; ty < visible.Bottom; ++ty) {
      const int sy = s.Top + static_cast<int>((static_cast<std::int64_t>(ty - y) * 2 + 1) *
                                              s.Height() / (2 * height));
      if (sy < 0 || sy >= src.height)
        continue;
      const std::uint8_t* srow = src.Row(sy);
      std::uint8_t* row = dst.Row(ty);
      for (int tx = visible.Left; tx < visible.Right; ++tx) {
        const int sx = columns[static_cast<std::size_t>(tx - visible.Left)];
        if (sx < 0 || sx >= src.width)
          continue;
        std::uint32_t word;
        if (indexed) {
          word = table.word[RawAt(srow, sx, src.bits)];
        } else {
          std::memcpy(&word, srow + 4 * static_cast<std::size_t>(sx), 4);
          word &= 0xFFFFFF;
        }
        if (shows(sx, sy, word))
          StoreWord(row, tx, word);
      }
    }
    BitmapAccess::Changed(target);
    return;
  }
  TNearestColor nearest(dst.palette, TNearestColor::kSmallCacheBits);
  for (int ty = visible.Top; ty < visible.Bottom; ++ty) {
    const int sy = s.Top + static_cast<int>((static_cast<std::int64_t>(ty - y) * 2 + 1) *
                                            s.Height() / (2 * height));
    if (sy < 0 || sy >= src.height)
      continue;
    for (int tx = visible.Left; tx < visible.Right; ++tx) {
      const int sx = s.Left + static_cast<int>((static_cast<std::int64_t>(tx - x) * 2 + 1) *
                                               s.Width() / (2 * width));
      if (sx < 0 || sx >= src.width)
        continue;
      const PackedQuad q = src.Decode(src.Raw(sx, sy));
      if (!shows(sx, sy, q))
        continue;
      dst.SetRaw(
          tx, ty,
          dst.Indexed() ? static_cast<std::uint32_t>(nearest.FindCached(q)) : dst.EncodeTrue(q));
    }
  }
  BitmapAccess::Changed(target);
}

}  // namespace

void StretchBitmapRectMasked(BitmapCanvas& dest,
                             int x,
                             int y,
                             int width,
                             int height,
                             const Rect& srcRect,
                             const TBitmap& bitmap,
                             std::span<const std::uint8_t> mask) {
  const auto w = static_cast<std::size_t>(std::max(bitmap.Width(), 0));
  if (mask.size() < w * static_cast<std::size_t>(std::max(bitmap.Height(), 0)))
    return;
  StretchSomePixels(
      dest, x, y, width, height, srcRect, bitmap, [mask, w](int sx, int sy, const PackedQuad&) {
        return mask[static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx)] == 0;
      });
}

void StretchBitmapRectTransparent(BitmapCanvas& dest,
                                  int x,
                                  int y,
                                  int width,
                                  int height,
                                  const Rect& srcRect,
                                  const TBitmap& bitmap,
                                  ColorValue transparentColor) {
  if (transparentColor == clNone) {
    StretchBlt(dest.Bitmap(), Rect(x, y, x + width, y + height), bitmap, srcRect);
    return;
  }
  // A pixel either shows or not, so every target pixel takes the source pixel under its centre.
  const PackedQuad see = QuadOf(transparentColor);
  StretchSomePixels(dest, x, y, width, height, srcRect, bitmap,
                    [see](int, int, PackedQuad shown) { return shown != see; });
}

void DrawIndexedTransparent(BitmapCanvas& dest,
                            int x,
                            int y,
                            int width,
                            int height,
                            std::span<const std::uint8_t> indices,
                            std::span<const RGBQuad, 256> colors,
                            std::span<const std::uint8_t, 256> hidden) {
  if (width <= 0 || height <= 0 ||
      indices.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return;
  TBitmap& target = dest.Bitmap();
  if (target.Empty())
    return;
  BitmapImage& dst = BitmapAccess::MutableImage(target);
  const Rect visible =
      Intersect(Rect(x, y, x + width, y + height), Rect(0, 0, dst.width, dst.height));
  if (visible.Width() <= 0 || visible.Height() <= 0)
    return;
  const auto at = [&](int ty) {
    return indices.data() + static_cast<std::size_t>(ty - y) * static_cast<std::size_t>(width) +
           (visible.Left - x);
  };
  const int count = visible.Width();
  if (PlainTrueColour32(dst)) {
    // The player's screen: one table look-up a pixel. A hidden index keeps the word there
    // (keep all ones, add nothing), any other replaces it, without a branch per pixel: frames
    // cut to their differences mix the two at random.
    std::array<std::uint32_t, 256> word{};
    std::array<std::uint32_t, 256> keep{};
    bool anyHidden = false;
    for (std::size_t i = 0; i < 256; ++i) {
      if (hidden[i] != 0) {
        keep[i] = ~std::uint32_t{0};
        anyHidden = true;
      } else {
        word[i] = dst.EncodeTrue(QuadValue(colors[i]));
      }
    }
    for (int ty = visible.Top; ty < visible.Bottom; ++ty) {
      const std::uint8_t* src = at(ty);
      std::uint8_t* row = dst.Row(ty) + 4 * static_cast<std::size_t>(visible.Left);
      if (!anyHidden) {
        for (int i = 0; i < count; ++i)
          StoreWord(row, i, word[src[i]]);
        continue;
      }
      for (int i = 0; i < count; ++i) {
        std::uint32_t old;
        std::memcpy(&old, row + 4 * static_cast<std::size_t>(i), 4);
        StoreWord(row, i, (old & keep[src[i]]) | word[src[i]]);
      }
    }
    BitmapAccess::Changed(target);
    return;
  }
  TNearestColor nearest(dst.palette, TNearestColor::kSmallCacheBits);
  for (int ty = visible.Top; ty < visible.Bottom; ++ty) {
    const std::uint8_t* src = at(ty);
    for (int i = 0; i < count; ++i) {
      if (hidden[src[i]] != 0)
        continue;
      const PackedQuad q = QuadValue(colors[src[i]]);
      dst.SetRaw(
          visible.Left + i, ty,
          dst.Indexed() ? static_cast<std::uint32_t>(nearest.FindCached(q)) : dst.EncodeTrue(q));
    }
  }
  BitmapAccess::Changed(target);
}

void CopyParentImage(const TBitmap& parentSurface, const Rect& bounds, BitmapCanvas& dest) {
  TBitmap& target = dest.Bitmap();
  const Rect visible =
      Intersect(Rect(0, 0, bounds.Width(), bounds.Height()),
                Rect(-bounds.Left, -bounds.Top, parentSurface.Width() - bounds.Left,
                     parentSurface.Height() - bounds.Top));
  if (visible.Width() <= 0 || visible.Height() <= 0 || target.Empty())
    return;
  StretchBlt(target, visible, parentSurface,
             Rect(visible.Left + bounds.Left, visible.Top + bounds.Top, visible.Right + bounds.Left,
                  visible.Bottom + bounds.Top));
}

// ---- BitmapCanvas ----

void BitmapCanvas::FillRect(const Rect& rect) {
  if (Brush.Style == bsClear || owner_.Empty())
    return;
  BitmapImage& image = BitmapAccess::MutableImage(owner_);
  const Rect r = Intersect(Normalized(rect), Rect(0, 0, image.width, image.height));
  const std::uint32_t raw = RawOf(image, Brush.Color);
  if (image.bits == 32) {
    // Whole words: the player fills its screen with the brush before every full composition.
    // The first row is filled word by word, the others are copies of it.
    const std::size_t bytes = 4 * static_cast<std::size_t>(std::max(r.Width(), 0));
    for (int y = r.Top; y < r.Bottom; ++y) {
      std::uint8_t* row = image.Row(y) + 4 * static_cast<std::size_t>(r.Left);
      if (y == r.Top) {
        for (int x = 0; x < r.Width(); ++x)
          StoreWord(row, x, raw);
      } else {
        std::memcpy(row, image.Row(r.Top) + 4 * static_cast<std::size_t>(r.Left), bytes);
      }
    }
  } else {
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x)
        image.SetRaw(x, y, raw);
  }
  BitmapAccess::Changed(owner_);
}

void BitmapCanvas::Rectangle(const Rect& rect) {
  if (owner_.Empty())
    return;
  const Rect r = Normalized(rect);
  // A pen of width w covers a band of w pixels centred on the rectangle's edge; dotted pens
  // are always one pixel wide.
  const int w = Pen.Style == psDot ? 1 : std::max(Pen.Width, 1);
  const int out = (w - 1) / 2;
  const int in = w - out;
  const Rect outer = Rect(r.Left - out, r.Top - out, r.Right + out, r.Bottom + out);
  const Rect inner = Rect(r.Left + in, r.Top + in, r.Right - in, r.Bottom - in);
  if (r.Width() == 0 || r.Height() == 0)
    return;

  if (Brush.Style != bsClear && inner.Width() > 0 && inner.Height() > 0)
    FillRect(inner);
  BitmapImage& image = BitmapAccess::MutableImage(owner_);
  const std::uint32_t pen = RawOf(image, Pen.Color);
  const std::uint32_t mask = ValueMask(image);
  const auto plot = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
      return;
    // Dots sit on every other pixel of the plane, so a second outline hits the same pixels.
    if (Pen.Style == psDot && ((x + y) & 1) != 0)
      return;
    if (Pen.Mode == pmNotXor) {
      const std::uint32_t old = image.Raw(x, y);
      image.SetRaw(x, y, (old & ~mask) | (~(pen ^ old) & mask));
    } else {
      image.SetRaw(x, y, pen);
    }
  };
  const bool hollow = inner.Width() <= 0 || inner.Height() <= 0;
  for (int y = outer.Top; y < outer.Bottom; ++y) {
    if (hollow || y < inner.Top || y >= inner.Bottom) {
      for (int x = outer.Left; x < outer.Right; ++x)
        plot(x, y);
    } else {
      for (int x = outer.Left; x < inner.Left; ++x)
        plot(x, y);
      for (int x = inner.Right; x < outer.Right; ++x)
        plot(x, y);
    }
  }
  BitmapAccess::Changed(owner_);
}

void BitmapCanvas::Draw(int x, int y, TGraphic& graphic) {
  if (graphic.Empty())
    return;
  graphic.Draw(*this, Rect(x, y, x + graphic.Width(), y + graphic.Height()));
}

void BitmapCanvas::StretchDraw(const Rect& rect, TGraphic& graphic) {
  if (graphic.Empty())
    return;
  graphic.Draw(*this, rect);
}

void BitmapCanvas::CopyRect(const Rect& rect, const BitmapCanvas& source, const Rect& srcRect) {
  StretchBlt(owner_, rect, source.Bitmap(), srcRect);
}

ColorValue BitmapCanvas::Pixel(int x, int y) const {
  return owner_.Pixel(x, y);
}

void BitmapCanvas::SetPixel(int x, int y, ColorValue color) {
  owner_.SetPixel(x, y, color);
}

ColorValue BitmapCanvas::NearestColor(ColorValue color) const {
  const BitmapImage& image = BitmapAccess::Image(owner_);
  if (image.Indexed())
    return GetNearestColor(image.palette, ColorToRGB(color) & 0xFFFFFF);
  return ColorFromQuad(image.Decode(image.EncodeTrue(QuadOf(color))));
}

}  // namespace kelvane
