/*
 * Holds the pixel work of a bitmap: packing and unpacking colours, laying out rows, choosing
 * palettes and converting between formats. Colours travel between formats as a PackedQuad,
 * 0xRRGGBB: DecodeRow turns stored pixels into these and EncodeRow turns them back, through the
 * palette, the channel masks or plain bytes. ConvertImage ties the parts together: it settles on a
 * palette, builds a second image with SetFormat and then Allocate, fills it row by row and moves
 * it over the original. SetFormat has to come before Allocate, because the stride is worked out
 * from bits.
 */
#include "platform/BitmapImage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "platform/MedianCut.h"

namespace kelvane {

PackedQuad QuadOf(ColorValue color) {
  return QuadFromColor(ColorToRGB(color) & 0xFFFFFF);
}

// ---- channel masks ----

ChannelMask ChannelMask::From(std::uint32_t mask) {
  // For 0x07E0 the shift is 5 and the width 6. Only the lowest unbroken run of ones is counted,
  // and a zero mask skips the counting.
  ChannelMask m;
  m.mask = mask;
  if (mask != 0) {
    m.shift = std::countr_zero(mask);
    m.width = std::countr_one(mask >> m.shift);
  }
  return m;
}

std::uint8_t ChannelMask::Expand(std::uint32_t raw) const {
  if (width == 0)
    return 0;
  const std::uint32_t v = (raw & mask) >> shift;
  if (width >= 8)
    return static_cast<std::uint8_t>(v >> (width - 8));
  // Repeat the bits downwards so that the largest value becomes 255 and every value survives
  // a round trip through Pack.
  std::uint32_t out = 0;
  // A 5-bit 16 becomes 16 << 5 | 16 = 528 with 10 bits filled, and 528 >> 2 gives 132; 31 becomes
  // 255 the same way.
  int filled = 0;
  while (filled < 8) {
    out = (out << width) | v;
    filled += width;
  }
  return static_cast<std::uint8_t>(out >> (filled - 8));
}

std::uint32_t ChannelMask::Pack(std::uint8_t value) const {
  if (width == 0)
    return 0;
  // Keeps the top bits of the value, so 132 goes back to 16 in a 5-bit channel; a channel wider
  // than 8 bits gets zeros below.
  const std::uint32_t v =
      width >= 8 ? (std::uint32_t{value} << (width - 8)) : (std::uint32_t{value} >> (8 - width));
  return (v << shift) & mask;
}

// ---- the image ----

void BitmapImage::SetFormat(TPixelFormat f) {
  // Only the description changes here. Pixels and stride stay as they were until Allocate or
  // AllocateForOverwrite runs.
  format = f;
  switch (f) {
    case pf1bit:
      bits = 1;
      break;
    case pf4bit:
      bits = 4;
      break;
    case pf8bit:
      bits = 8;
      break;
    case pf15bit:
      bits = 16;
      masks = {ChannelMask::From(0x7C00), ChannelMask::From(0x03E0), ChannelMask::From(0x001F)};
      break;
    case pf16bit:
      bits = 16;
      masks = {ChannelMask::From(0xF800), ChannelMask::From(0x07E0), ChannelMask::From(0x001F)};
      break;
    case pf24bit:
      bits = 24;
      break;
    case pfCustom:
      break;  // the loader sets bits and masks
    case pfDevice:
    case pf32bit:
      bits = 32;
      masks = {ChannelMask::From(0xFF0000), ChannelMask::From(0x00FF00),
               ChannelMask::From(0x0000FF)};
      break;
  }
  // Only indexed formats keep a palette, so a caller that wants one sets it after this call.
  if (bits > 8)
    palette.clear();
}

void BitmapImage::Allocate(int w, int h) {
  // Negative sizes count as 0, which leaves an image with no pixels.
  width = std::max(w, 0);
  height = std::max(h, 0);
  stride = static_cast<int>(RowStride(width, bits));
  pixels.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
}

void BitmapImage::AllocateForOverwrite(int w, int h) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  stride = static_cast<int>(RowStride(width, bits));
  pixels.clear();
  pixels.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
  // Writers of pixels never reach the padding (nor the spare bits of a row's last byte), so it
  // is zeroed here as Allocate has it: a saved file holds the same bytes either way.
  const std::size_t whole = static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) / 8;
  // The whole bytes are rounded down, so a 1-bit row of 10 pixels has one whole byte, and its
  // second byte, which holds the last two pixels, is zeroed with the padding. The clearing must
  // therefore come before any pixel is written.
  if (whole < static_cast<std::size_t>(stride)) {
    for (int y = 0; y < height; ++y)
      std::memset(Row(y) + whole, 0, static_cast<std::size_t>(stride) - whole);
  }
}

std::uint32_t BitmapImage::Raw(int x, int y) const {
  return RawAt(Row(y), x, bits);
}

void BitmapImage::SetRaw(int x, int y, std::uint32_t raw) {
  SetRawAt(Row(y), x, bits, raw);
}

PackedQuad BitmapImage::Decode(std::uint32_t raw) const {
  // An index past the end of the palette reads as black.
  if (bits <= 8)
    return raw < palette.size() ? QuadValue(palette[raw]) : 0;
  if (bits == 24)
    return raw & 0xFFFFFF;
  // Custom 32-bit pixels are left to the masks, since their channels can lie anywhere in the word.
  if (bits == 32 && format != pfCustom)
    return raw & 0xFFFFFF;
  // The masks are held in the order red, green, blue, which puts red in bits 16 to 23.
  return (PackedQuad{masks[0].Expand(raw)} << 16) | (PackedQuad{masks[1].Expand(raw)} << 8) |
         masks[2].Expand(raw);
}

// The reverse of Decode for true colour only. Indexed pixels need a palette search, which
// EncodeRow does with TNearestColor.
std::uint32_t BitmapImage::EncodeTrue(PackedQuad q) const {
  if (bits == 24 || (bits == 32 && format != pfCustom))
    return q & 0xFFFFFF;
  return masks[0].Pack(static_cast<std::uint8_t>(q >> 16)) |
         masks[1].Pack(static_cast<std::uint8_t>(q >> 8)) |
         masks[2].Pack(static_cast<std::uint8_t>(q));
}

void BitmapImage::DecodeRow(int y, int x0, int count, PackedQuad* out) const {
  // Gives the same colours as Decode, but picks the format once a row instead of once a pixel. The
  // caller keeps x0 + count within the width and gives out room for count values.
  const std::uint8_t* row = Row(y);
  if (bits == 32 && format != pfCustom) {
    const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x0);
    for (int i = 0; i < count; ++i, p += 4)
      out[i] = p[0] | (PackedQuad{p[1]} << 8) | (PackedQuad{p[2]} << 16);
  } else if (bits == 24) {
    const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x0);
    for (int i = 0; i < count; ++i, p += 3)
      out[i] = p[0] | (PackedQuad{p[1]} << 8) | (PackedQuad{p[2]} << 16);
  } else if (bits <= 8) {
    // With 256 zeroed slots each index of up to 8 bits has an entry, and those the palette lacks
    // come out black, as in Decode.
    PackedQuad lut[256] = {};
    const std::size_t n = std::min<std::size_t>(palette.size(), 256);
    for (std::size_t i = 0; i < n; ++i)
      lut[i] = QuadValue(palette[i]);
    if (bits == 8) {
      for (int i = 0; i < count; ++i)
        out[i] = lut[row[x0 + i]];
    } else {
      for (int i = 0; i < count; ++i)
        out[i] = lut[RawAt(row, x0 + i, bits)];
    }
  } else {
    for (int i = 0; i < count; ++i)
      out[i] = Decode(RawAt(row, x0 + i, bits));
  }
}

void BitmapImage::EncodeRow(int y, int x0, int count, const PackedQuad* in, TNearestColor* map) {
  std::uint8_t* row = Row(y);
  if (bits <= 8) {
    // Built only when the caller passes no map. A caller with many rows should pass one made from
    // this image's palette, so that the map is not built again for each row.
    std::optional<TNearestColor> own;
    if (map == nullptr)
      map = &own.emplace(palette, TNearestColor::kSmallCacheBits);
    for (int i = 0; i < count; ++i)
      SetRawAt(row, x0 + i, bits, static_cast<std::uint32_t>(map->FindCached(in[i])));
  } else if (bits == 32 && format != pfCustom) {
    std::uint8_t* p = row + 4 * static_cast<std::size_t>(x0);
    for (int i = 0; i < count; ++i, p += 4) {
      p[0] = static_cast<std::uint8_t>(in[i]);
      p[1] = static_cast<std::uint8_t>(in[i] >> 8);
      p[2] = static_cast<std::uint8_t>(in[i] >> 16);
      p[3] = 0;
    }
  } else {
    for (int i = 0; i < count; ++i)
      SetRawAt(row, x0 + i, bits, EncodeTrue(in[i]));
  }
}

// ---- palettes made for a picture ----

namespace {

// One cell of a 32x32x32 colour cube. The sums add up the full 8-bit components, so the averages
// taken later do not lose the three bits that the key drops.
struct HistogramBin {
  std::uint32_t count = 0;
  std::uint64_t sum[3] = {};  // blue, green, red
  std::uint8_t key[3] = {};   // 5-bit blue, green, red
};

// A run of neighbouring bins, from Begin up to but not including End. Cutting a box means ordering
// its bins and splitting the run.
struct HistogramBox {
  std::size_t Begin = 0;
  std::size_t End = 0;
  std::uint64_t Count = 0;
  int range[3] = {};
};

void Measure(HistogramBox& box, const std::vector<HistogramBin>& bins) {
  // The extents are in 5-bit steps, 0 to 31. An empty box would get -255, but Choose passes over
  // boxes of fewer than two bins.
  int lo[3] = {255, 255, 255};
  int hi[3] = {0, 0, 0};
  box.Count = 0;
  for (std::size_t i = box.Begin; i < box.End; ++i) {
    box.Count += bins[i].count;
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min<int>(lo[c], bins[i].key[c]);
      hi[c] = std::max<int>(hi[c], bins[i].key[c]);
    }
  }
  for (int c = 0; c < 3; ++c)
    box.range[c] = hi[c] - lo[c];
}

// The cut of a palette made for a picture: the box of the most pixels times its widest extent
// (the first of equal ones; a box of one colour, or of no extent, is not cut), on that axis
// (red, then green, then blue win a tie), its bins in the order of that component and then of
// the whole colour.
struct ExtentCutter {
  // The caller's own vector, not a copy: Order rearranges it in place, and the boxes' positions
  // refer to it.
  std::vector<HistogramBin>& bins;

  int Choose(const std::vector<HistogramBox>& boxes, int& channel) const {
    int pick = -1;
    std::uint64_t best = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const HistogramBox& b = boxes[i];
      const int extent = std::max({b.range[0], b.range[1], b.range[2]});
      if (b.End - b.Begin < 2 || extent == 0)
        continue;
      // Pixels count as well as spread: 300 pixels over an extent of 20 score 6000 and are cut
      // before 1000 pixels over an extent of 4, which score 4000.
      const std::uint64_t score = b.Count * static_cast<std::uint64_t>(extent);
      if (score > best) {
        best = score;
        pick = static_cast<int>(i);
      }
    }
    if (pick < 0)
      return -1;
    const HistogramBox& box = boxes[static_cast<std::size_t>(pick)];
    channel = 2;
    if (box.range[1] > box.range[channel])
      channel = 1;
    if (box.range[0] > box.range[channel])
      channel = 0;
    return pick;
  }
  void Order(const HistogramBox& box, int channel) const {
    std::sort(bins.begin() + static_cast<std::ptrdiff_t>(box.Begin),
              bins.begin() + static_cast<std::ptrdiff_t>(box.End),
              [channel](const HistogramBin& a, const HistogramBin& b) {
                if (a.key[channel] != b.key[channel])
                  return a.key[channel] < b.key[channel];
                // No two bins share a key, so this tie-break leaves no equal elements and the
                // result does not depend on how std::sort treats them.
                return (a.key[2] << 10 | a.key[1] << 5 | a.key[0]) <
                       (b.key[2] << 10 | b.key[1] << 5 | b.key[0]);
              });
  }
  std::uint64_t CountOf(std::size_t i) const { return bins[i].count; }
  void Measure(HistogramBox& lower, HistogramBox& upper, int) const {
    // The qualified name is needed, because inside the struct the member Measure hides the free
    // function.
    kelvane::Measure(lower, bins);
    kelvane::Measure(upper, bins);
  }
};

std::vector<RGBQuad> PictureMedianCut(const BitmapImage& image, int maxColors) {
  // Counts the pixels into 32768 cells, gathers the used cells into bins, cuts them into boxes and
  // makes one palette entry from the average of each box.
  std::vector<HistogramBin> table(32768);
  std::vector<PackedQuad> row(static_cast<std::size_t>(image.width));
  for (int y = 0; y < image.height; ++y) {
    image.DecodeRow(y, 0, image.width, row.data());
    for (const PackedQuad q : row) {
      const std::uint32_t b = q & 0xFF, g = (q >> 8) & 0xFF, r = (q >> 16) & 0xFF;
      // Five bits of each component make the index: red 200, green 100, blue 50 give 25, 12 and 6,
      // so cell 25990.
      HistogramBin& bin = table[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
      ++bin.count;
      bin.sum[0] += b;
      bin.sum[1] += g;
      bin.sum[2] += r;
    }
  }
  std::vector<HistogramBin> bins;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].count == 0)
      continue;
    HistogramBin bin = table[i];
    // The cell's index is its colour, so the key is taken back out of it before the position in
    // the table is lost.
    bin.key[0] = static_cast<std::uint8_t>(i & 31);
    bin.key[1] = static_cast<std::uint8_t>((i >> 5) & 31);
    bin.key[2] = static_cast<std::uint8_t>(i >> 10);
    bins.push_back(bin);
  }

  std::vector<HistogramBox> boxes(1);
  boxes[0].End = bins.size();
  Measure(boxes[0], bins);
  ExtentCutter cutter{bins};
  CutBoxes(boxes, static_cast<std::size_t>(std::max(maxColors, 0)), MedianSide::AtLeastHalf,
           cutter);

  std::vector<RGBQuad> result;
  for (const HistogramBox& box : boxes) {
    std::uint64_t sum[3] = {};
    for (std::size_t i = box.Begin; i < box.End; ++i)
      for (int c = 0; c < 3; ++c)
        sum[c] += bins[i].sum[c];
    // Keeps the average below from dividing by zero.
    if (box.Count == 0)
      continue;
    // Rounds to the nearest value: a sum of 11 over 4 pixels gives (11 + 2) / 4 = 3.
    const auto avg = [&](int c) {
      return static_cast<std::uint8_t>((sum[c] + box.Count / 2) / box.Count);
    };
    result.push_back(RGBQuad{avg(0), avg(1), avg(2), 0});
  }
  return result;
}

}  // namespace

std::vector<RGBQuad> PaletteForIndexing(const BitmapImage& image, int maxColors) {
  // Tries the exact answers first, the image's own palette and then its distinct colours, and
  // falls back on the median cut only when there are too many.
  if (image.Empty() || maxColors <= 0)
    return {};
  if (image.Indexed() && static_cast<int>(image.palette.size()) <= maxColors) {
    return image.palette;
  }
  // The picture's own colours, in the order they first appear, when there are few enough.
  std::vector<PackedQuad> seenOrder;
  std::unordered_set<PackedQuad> seen;
  std::vector<PackedQuad> row(static_cast<std::size_t>(image.width));
  bool few = true;
  for (int y = 0; y < image.height && few; ++y) {
    image.DecodeRow(y, 0, image.width, row.data());
    // Decoded colours have 24 bits, so this value matches none and the first pixel of a row is
    // always looked up. Later repeats in a run skip the set.
    PackedQuad last = 0xFFFFFFFF;
    for (const PackedQuad q : row) {
      if (q == last)
        continue;
      last = q;
      if (seen.insert(q).second) {
        seenOrder.push_back(q);
        // One colour over the limit settles it, so with 256 allowed the 257th ends both loops.
        if (static_cast<int>(seenOrder.size()) > maxColors) {
          few = false;
          break;
        }
      }
    }
  }
  if (few) {
    std::vector<RGBQuad> result;
    for (const PackedQuad q : seenOrder)
      result.push_back(QuadEntry(q));
    return result;
  }
  return PictureMedianCut(image, maxColors);
}

std::vector<RGBQuad> NewBitmapPalette(int bits) {
  static constexpr PackedQuad kVga[16] = {
      0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
      0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  // Stays empty for any depth other than 1, 4 or 8.
  std::vector<RGBQuad> p;
  if (bits == 1) {
    p = {QuadEntry(0x000000), QuadEntry(0xFFFFFF)};
  } else if (bits == 4) {
    for (const PackedQuad q : kVga)
      p.push_back(QuadEntry(q));
  } else if (bits == 8) {
    // The 16 standard colours, a 6x6x6 cube and 24 greys.
    for (const PackedQuad q : kVga)
      p.push_back(QuadEntry(q));
    // Steps of 51 take each component from 0 to 255. With the 16 colours before and the 24 greys
    // after, 16 + 216 + 24 fills all 256 entries.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          p.push_back(RGBQuad{static_cast<std::uint8_t>(51 * b), static_cast<std::uint8_t>(51 * g),
                              static_cast<std::uint8_t>(51 * r), 0});
    for (int i = 1; i <= 24; ++i) {
      // Runs from 13 to 243 in steps of 10.
      const auto v = static_cast<std::uint8_t>(i * 10 + 3);
      p.push_back(RGBQuad{v, v, v, 0});
    }
  }
  return p;
}

void ConvertImage(BitmapImage& image, TPixelFormat format, const std::vector<RGBQuad>* newPalette) {
  if (format == pfCustom)
    return;  // only a loaded file makes custom pixels
  const int targetBits = PixelFormatBits(format);
  std::vector<RGBQuad> palette;
  if (targetBits <= 8) {
    const std::size_t most = std::size_t{1} << targetBits;
    // The order of these cases matters: a palette the caller gives wins, cut to what the depth can
    // index, then the image's own if it fits, and only then is one made.
    if (newPalette != nullptr && !newPalette->empty()) {
      palette.assign(
          newPalette->begin(),
          newPalette->begin() + static_cast<std::ptrdiff_t>(std::min(most, newPalette->size())));
    } else if (image.Indexed() && !image.palette.empty() && image.palette.size() <= most) {
      palette = image.palette;
    } else if (image.Empty()) {
      palette = NewBitmapPalette(targetBits);
    } else if (targetBits == 1) {
      // Two colours are fixed as black and white here, not picked from the picture.
      palette = NewBitmapPalette(1);
    } else {
      palette = PaletteForIndexing(image, static_cast<int>(most));
    }
  }
  if (format == image.format && palette == image.palette)
    return;

  // Built apart from the original, whose rows, palette and depth are still read while the new rows
  // are written.
  BitmapImage converted;
  converted.SetFormat(format);
  converted.palette = std::move(palette);
  converted.handleType = image.handleType;
  converted.hasDibHeader = image.hasDibHeader;
  converted.xPelsPerMeter = image.xPelsPerMeter;
  converted.yPelsPerMeter = image.yPelsPerMeter;
  converted.clrImportant = image.clrImportant;
  converted.Allocate(image.width, image.height);
  if (!image.Empty() && image.Indexed() && converted.bits == 32) {
    // Indexed to 32-bit true colour, the usual way a loaded picture reaches the screen: one
    // table of the palette's colours (entries it lacks are black), one word a pixel.
    std::uint32_t lut[256] = {};
    const std::size_t n = std::min<std::size_t>(image.palette.size(), 256);
    for (std::size_t i = 0; i < n; ++i) {
      const RGBQuad& e = image.palette[i];
      // The table is filled and copied out as bytes, so the stored order is blue, green, red, zero
      // whatever the machine's byte order.
      const std::uint8_t bytes[4] = {e.rgbBlue, e.rgbGreen, e.rgbRed, 0};
      std::memcpy(&lut[i], bytes, 4);
    }
    for (int y = 0; y < image.height; ++y) {
      const std::uint8_t* src = image.Row(y);
      std::uint8_t* dst = converted.Row(y);
      for (int x = 0; x < image.width; ++x) {
        const std::uint32_t index = image.bits == 8 ? src[x] : RawAt(src, x, image.bits);
        std::memcpy(dst + 4 * static_cast<std::size_t>(x), &lut[index], 4);
      }
    }
  } else if (!image.Empty()) {
    std::vector<PackedQuad> row(static_cast<std::size_t>(image.width));
    // One map serves every row, so colours cached in one row are found again in the next.
    std::optional<TNearestColor> map;
    if (converted.Indexed())
      map.emplace(converted.palette, TNearestColor::kSmallCacheBits);
    // With equal palettes the indices are copied as they are. A nearest-colour search could merge
    // entries of the same colour and would lose indices past the palette's end. The depth may not
    // shrink, or an index might not fit.
    const bool sameIndices = image.Indexed() && converted.Indexed() &&
                             image.palette == converted.palette && image.bits <= converted.bits;
    for (int y = 0; y < image.height; ++y) {
      if (sameIndices) {
        for (int x = 0; x < image.width; ++x)
          converted.SetRaw(x, y, image.Raw(x, y));
      } else {
        image.DecodeRow(y, 0, image.width, row.data());
        converted.EncodeRow(y, 0, image.width, row.data(), map ? &*map : nullptr);
      }
    }
  }
  image = std::move(converted);
}

}  // namespace kelvane
