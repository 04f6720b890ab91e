// The device-independent read-out of a bitmap's rows in a requested bit count.
#include <algorithm>
#include <cstring>

#include "platform/BitmapImage.h"
#include "platform/Graphics.h"

namespace kelvane {

namespace {

// The colour table of an indexed read-out.
std::vector<RGBQuad> ChooseTable(const BitmapImage& image,
                                 const std::vector<RGBQuad>* palette,
                                 int bits) {
  // A table with more entries than the depth can number is passed over, not cut: at 4 bits the
  // limit is 16, so a 256-entry palette from the caller is skipped, then the bitmap's own is
  // tried, and last one is made from the picture. At 1 bit the caller's palette has no say.
  const std::size_t most = std::size_t{1} << bits;
  if (bits == 1)
    return NewBitmapPalette(1);
  if (palette != nullptr && !palette->empty() && palette->size() <= most)
    return *palette;
  if (image.Indexed() && !image.palette.empty() && image.palette.size() <= most)
    return image.palette;
  return PaletteForIndexing(image, static_cast<int>(most));
}

}  // namespace

bool GetDIBits(const TBitmap& bitmap,
               const std::vector<RGBQuad>* palette,
               const BitmapInfoHeader& header,
               std::span<RGBQuad> table,
               std::span<std::uint8_t> rows) {
  const TBitmap snapshot(bitmap);  // the pixels as they are now, whatever the caller does next
  const BitmapImage& image = BitmapAccess::Image(snapshot);
  const int bits = header.biBitCount;
  // This and the size tests below all come before the first write, so a false return leaves table
  // and rows as they were.
  if (image.Empty() || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    return false;
  const int width = header.biWidth;
  // Widened to 64 bits before the sign is turned, because the lowest 32-bit value has no positive
  // counterpart.
  const std::int64_t height =
      header.biHeight < 0 ? -static_cast<std::int64_t>(header.biHeight) : header.biHeight;
  if (width <= 0 || height == 0)
    return false;
  const std::size_t stride = RowStride(width, bits);
  if (rows.size() < stride * static_cast<std::size_t>(height))
    return false;
  // 4 bits need 16 entries; 24 and 32 bits need none, so an empty table passes there.
  const std::size_t entries = bits <= 8 ? std::size_t{1} << bits : 0;
  if (table.size() < entries)
    return false;

  std::vector<RGBQuad> colors;
  if (bits <= 8) {
    colors = ChooseTable(image, palette, bits);
    for (RGBQuad& e : colors)
      e.rgbReserved = 0;
    // The chosen colours may be fewer than the table holds: 10 colours at 4 bits leave entries 10
    // to 15 zero.
    std::fill(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(entries), RGBQuad{});
    std::copy(colors.begin(), colors.end(), table.begin());
  }
  // An indexed bitmap read out with its own colours keeps its indices.
  const bool sameIndices = bits <= 8 && bits != 1 && image.Indexed() && colors == image.palette;
  TNearestColor nearest(colors, TNearestColor::kSmallCacheBits);

  const bool topDown = header.biHeight < 0;
  const int readable = std::min(width, image.width);
  std::vector<PackedQuad> line(static_cast<std::size_t>(width), 0);
  for (std::int64_t k = 0; k < height; ++k) {
    std::uint8_t* out = rows.data() + static_cast<std::size_t>(k) * stride;
    std::memset(out, 0, stride);
    const std::int64_t y = topDown ? k : height - 1 - k;  // bottom row first
    // A header taller than the picture leaves the surplus rows zero: with height 5 over 3 picture
    // rows, bottom-up, the first two output rows stand for y = 4 and 3 and are skipped.
    if (y >= image.height)
      continue;
    const int row = static_cast<int>(y);
    // The depths may differ here: a 4-bit bitmap read at 8 bits with its own palette has its
    // indices repacked, with no colour search.
    if (sameIndices) {
      for (int x = 0; x < readable; ++x)
        SetRawAt(out, x, bits, image.Raw(x, row));
      continue;
    }
    image.DecodeRow(row, 0, readable, line.data());
    switch (bits) {
      case 1:
        for (int x = 0; x < readable; ++x) {
          const PackedQuad q = line[x];
          // The weights add up to 256, so white gives 255. Pure green gives 149 and sets its bit,
          // pure red gives 76 and does not. The leftmost pixel is the high bit: x = 10 lands in
          // byte 1 as 0x20.
          const unsigned luma =
              (77 * ((q >> 16) & 0xFF) + 150 * ((q >> 8) & 0xFF) + 29 * (q & 0xFF)) >> 8;
          if (luma >= 128)
            out[x >> 3] = static_cast<std::uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
        }
        break;
      case 4:
      case 8:
        for (int x = 0; x < readable; ++x)
          SetRawAt(out, x, bits, static_cast<std::uint32_t>(nearest.FindCached(line[x])));
        break;
      // Bytes go out as blue, green, red; at 32 bits the fourth stays zero from the memset.
      default: {
        const int step = bits / 8;
        for (int x = 0; x < readable; ++x) {
          std::uint8_t* p = out + static_cast<std::size_t>(x) * step;
          p[0] = static_cast<std::uint8_t>(line[x]);
          p[1] = static_cast<std::uint8_t>(line[x] >> 8);
          p[2] = static_cast<std::uint8_t>(line[x] >> 16);
        }
      }
    }
  }
  return true;
}

}  // namespace kelvane
