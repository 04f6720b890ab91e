/*
 * Converts a BitmapImage to and from the bytes of a BMP image in a stream. Writing derives an info
 * header from the image, lays headers, masks and colour table out in one buffer, then sends the
 * rows last row first. Reading goes the other way in stream order: headers, masks, colour table,
 * then rows, with the fields checked before the pixel store is allocated. Both directions go
 * through the same little-endian helpers, so the result depends neither on the host's byte order
 * nor on struct padding. The reader builds a separate image and moves it into the caller's at the
 * end, so an exception leaves the caller's image as it was.
 */
#include "platform/BmpFile.h"

#include <algorithm>
#include <cstring>

#include "platform/BitmapImage.h"
#include "platform/Exceptions.h"

namespace kelvane {

namespace {

// Like BI_BITFIELDS, but with a fourth mask, for alpha, after the three colour masks.
constexpr std::uint32_t kAlphaBitFields = 6;
constexpr std::uint32_t kMasksSize = 12;

// A 16-bit BI_RGB image means 5-5-5, so pf15bit needs no masks, while 5-6-5 and custom layouts
// would be misread without them. The reader makes the same assumption when it finds no bit fields.
bool UsesBitFields(const BitmapImage& image) {
  return image.format == pf16bit || image.format == pfCustom;
}

[[noreturn]] void Invalid() {
  throw EInvalidGraphic();
}

}  // namespace

void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Passes v unshifted for the low half because PutLe16 drops everything above bit 15. Writing by
// bytes also allows unaligned fields, such as the file header's at offsets 2 and 10.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}
std::uint32_t GetLe16(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
}
// GetLe16 returns an unsigned 32-bit value, so shifting the upper half by 16 cannot overflow a
// signed int.
std::uint32_t GetLe32(const std::uint8_t* p) {
  return GetLe16(p) | (GetLe16(p + 2) << 16);
}

void PutBmpFileHeader(std::uint8_t* p, std::int64_t fileSize, std::int64_t rowsOffset) {
  p[0] = 'B';
  p[1] = 'M';
  PutLe32(p + 2, static_cast<std::uint32_t>(fileSize));
  PutLe32(p + 6, 0);
  PutLe32(p + 10, static_cast<std::uint32_t>(rowsOffset));
}

void PutBmpInfoHeader(std::uint8_t* p, const BitmapInfoHeader& h) {
  PutLe32(p + 0, h.biSize);
  PutLe32(p + 4, static_cast<std::uint32_t>(h.biWidth));
  PutLe32(p + 8, static_cast<std::uint32_t>(h.biHeight));
  PutLe16(p + 12, h.biPlanes);
  PutLe16(p + 14, h.biBitCount);
  PutLe32(p + 16, h.biCompression);
  PutLe32(p + 20, h.biSizeImage);
  PutLe32(p + 24, static_cast<std::uint32_t>(h.biXPelsPerMeter));
  PutLe32(p + 28, static_cast<std::uint32_t>(h.biYPelsPerMeter));
  PutLe32(p + 32, h.biClrUsed);
  PutLe32(p + 36, h.biClrImportant);
}

// The fields not assigned here, among them biSize and biPlanes, keep the values a new
// BitmapInfoHeader starts with.
BitmapInfoHeader MakeInfoHeader(const BitmapImage& image) {
  BitmapInfoHeader h;
  h.biWidth = image.width;
  h.biHeight = image.height;
  h.biBitCount = static_cast<std::uint16_t>(image.bits);
  h.biCompression = UsesBitFields(image) ? BI_BITFIELDS : BI_RGB;
  h.biSizeImage = static_cast<std::uint32_t>(static_cast<std::size_t>(image.stride) * image.height);
  // A palette shorter than the depth's full table says how many colours are used; the table
  // is written whole all the same.
  if (image.bits <= 8 && !image.palette.empty() && image.palette.size() < (1u << image.bits))
    h.biClrUsed = static_cast<std::uint32_t>(image.palette.size());
  if (image.hasDibHeader) {
    h.biXPelsPerMeter = image.xPelsPerMeter;
    h.biYPelsPerMeter = image.yPelsPerMeter;
    h.biClrImportant = image.clrImportant;
  }
  return h;
}

void WriteBmpFile(TStream& stream, const BitmapImage& image) {
  if (image.Empty())
    return;
  const BitmapInfoHeader h = MakeInfoHeader(image);
  const std::uint32_t tableEntries = image.bits <= 8 ? (1u << image.bits) : 0;
  // For 4 bits this is 40 + 4 * 16 = 104, so the rows start at 118; for 5-6-5 it is 40 + 12 = 52,
  // and they start at 66.
  const std::uint32_t infoSize =
      40 + (h.biCompression == BI_BITFIELDS ? kMasksSize : 0) + 4 * tableEntries;
  const std::uint32_t offBits = kBmpFileHeaderSize + infoSize;

  // Zero filling supplies the fourth byte of each colour entry, which the loop below does not
  // write.
  std::vector<std::uint8_t> head(offBits, 0);
  PutBmpFileHeader(head.data(), offBits + h.biSizeImage, offBits);
  PutBmpInfoHeader(head.data() + kBmpFileHeaderSize, h);
  std::uint8_t* p = head.data() + kBmpFileHeaderSize + kBmpInfoHeaderSize;
  if (h.biCompression == BI_BITFIELDS) {
    for (const ChannelMask& m : image.masks) {
      PutLe32(p, m.mask);
      p += 4;
    }
  }
  for (std::uint32_t i = 0; i < tableEntries; ++i, p += 4) {
    const RGBQuad e = i < image.palette.size() ? image.palette[i] : RGBQuad{};
    p[0] = e.rgbBlue;
    p[1] = e.rgbGreen;
    p[2] = e.rgbRed;
  }
  stream.WriteBuffer(head);
  for (int y = image.height - 1; y >= 0; --y)
    stream.WriteBuffer(image.Row(y), image.stride);
}

void ReadBmpFile(TStream& stream, BitmapImage& image) {
  // The header's row offset counts from here, not from the start of the stream, so an image
  // embedded behind other data can be read.
  const std::int64_t start = stream.Position();
  const std::int64_t available = stream.Size() - start;
  if (available <= 0) {
    BitmapImage empty;
    empty.SetFormat(pfDevice);
    empty.Allocate(0, 0);
    image = std::move(empty);
    return;
  }

  std::uint8_t fileHeader[kBmpFileHeaderSize];
  stream.ReadBuffer(fileHeader, kBmpFileHeaderSize);
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
    Invalid();
  const std::uint32_t offBits = GetLe32(fileHeader + 10);

  std::uint8_t sizeField[4];
  stream.ReadBuffer(sizeField, 4);
  const std::uint32_t infoSize = GetLe32(sizeField);
  // The lower bound guarantees that the fixed fields up to offset 39 exist; the upper one keeps a
  // false size from causing a large allocation.
  if (infoSize != 12 && (infoSize < 40 || infoSize > 256))
    Invalid();
  std::vector<std::uint8_t> info(infoSize);
  std::memcpy(info.data(), sizeField, 4);
  stream.ReadBuffer(info.data() + 4, infoSize - 4);

  std::int64_t width = 0;
  std::int64_t height = 0;
  int bits = 0;
  std::uint32_t compression = BI_RGB;
  std::uint32_t clrUsed = 0;
  std::uint32_t masks[3] = {};
  BitmapImage loaded;
  int entrySize = 4;
  if (infoSize == 12) {  // the old core header: 16-bit sizes, 3-byte colour entries
    width = GetLe16(info.data() + 4);
    // The cast keeps the sign: 0xFFFE becomes -2, a top-down image of two rows. The width above is
    // taken as unsigned.
    height = static_cast<std::int16_t>(GetLe16(info.data() + 6));
    bits = GetLe16(info.data() + 10);
    entrySize = 3;
  } else {
    width = static_cast<std::int32_t>(GetLe32(info.data() + 4));
    height = static_cast<std::int32_t>(GetLe32(info.data() + 8));
    bits = GetLe16(info.data() + 14);
    compression = GetLe32(info.data() + 16);
    loaded.xPelsPerMeter = static_cast<std::int32_t>(GetLe32(info.data() + 24));
    loaded.yPelsPerMeter = static_cast<std::int32_t>(GetLe32(info.data() + 28));
    clrUsed = GetLe32(info.data() + 32);
    loaded.clrImportant = GetLe32(info.data() + 36);
    if (compression == BI_BITFIELDS || compression == kAlphaBitFields) {
      // From 52 bytes on the masks are part of the info header; with a shorter one they follow it
      // in the stream.
      if (infoSize >= 52) {
        for (int c = 0; c < 3; ++c)
          masks[c] = GetLe32(info.data() + 40 + 4 * c);
      } else {
        std::uint8_t extra[16];
        // The alpha mask is read but not used, so that the stream stands at what follows it.
        const std::uint32_t n = compression == kAlphaBitFields ? 16 : kMasksSize;
        stream.ReadBuffer(extra, n);
        for (int c = 0; c < 3; ++c)
          masks[c] = GetLe32(extra + 4 * c);
      }
    }
  }

  const bool bitFields = compression == BI_BITFIELDS || compression == kAlphaBitFields;
  const bool knownBits =
      bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (width <= 0 || height == 0 || !knownBits)
    Invalid();
  if (compression != BI_RGB && !(bitFields && (bits == 16 || bits == 32)))
    Invalid();
  const bool topDown = height < 0;
  // Height is 64 bits wide, so even the lowest 32-bit value can be negated.
  height = topDown ? -height : height;

  // The pixel format the rows are kept in.
  if (bits <= 8) {
    loaded.SetFormat(bits == 1 ? pf1bit : bits == 4 ? pf4bit : pf8bit);
  } else if (bits == 24) {
    loaded.SetFormat(pf24bit);
  } else if (bits == 16) {
    if (!bitFields || (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)) {
      loaded.SetFormat(pf15bit);
    } else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) {
      loaded.SetFormat(pf16bit);
    } else {
      loaded.SetFormat(pfCustom);
    }
  } else {
    if (!bitFields || (masks[0] == 0xFF0000 && masks[1] == 0x00FF00 && masks[2] == 0x0000FF)) {
      loaded.SetFormat(pf32bit);
    } else {
      loaded.SetFormat(pfCustom);
    }
  }
  // pfCustom covers both 16 and 32 bits, so the depth and masks must be set here, before Allocate
  // lays out the rows. A 16-bit pixel cannot have mask bits above bit 15.
  if (loaded.format == pfCustom) {
    const std::uint32_t limit = bits == 16 ? 0xFFFF : 0xFFFFFFFF;
    if ((masks[0] | masks[1] | masks[2]) > limit)
      Invalid();
    loaded.bits = bits;
    for (int c = 0; c < 3; ++c)
      loaded.masks[c] = ChannelMask::From(masks[c]);
  }

  if (bits <= 8) {
    const std::uint32_t full = 1u << bits;
    // Zero means a full table, and a larger count is cut to it: 300 at 8 bits reads 256 entries.
    const std::uint32_t entries = (clrUsed == 0 || clrUsed > full) ? full : clrUsed;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(entries) * entrySize);
    stream.ReadBuffer(table.data(), static_cast<std::int64_t>(table.size()));
    loaded.palette.resize(entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = table.data() + static_cast<std::size_t>(i) * entrySize;
      loaded.palette[i] = RGBQuad{e[0], e[1], e[2], 0};
    }
  }

  // The rows start at the file header's offset; a writer that left it zero or pointing into
  // the headers gets the bytes that follow them.
  const std::int64_t here = stream.Position();
  // Moves forward only. With start 100 and offBits 54, plain 14 + 40 byte headers already end at
  // 154, and nothing is skipped.
  if (offBits != 0 && start + static_cast<std::int64_t>(offBits) > here) {
    stream.SetPosition(start + static_cast<std::int64_t>(offBits));
  }
  const std::size_t stride =
      RowStride(static_cast<int>(std::min<std::int64_t>(width, 1 << 30)), bits);
  // Refuse before allocating: a header may claim any size, the stream holds what it holds.
  const std::int64_t remaining = stream.Size() - stream.Position();
  // Dividing avoids the overflow that height * stride could have. A width of 5 at 24 bits gives a
  // stride of 16, so 160 remaining bytes allow at most 10 rows.
  if (width > (1 << 30) || remaining < 0 || height > remaining / static_cast<std::int64_t>(stride))
    throw EReadError();

  loaded.Allocate(static_cast<int>(width), static_cast<int>(height));
  for (int k = 0; k < loaded.height; ++k) {
    // In a bottom-up image of height 3, the rows read go to y = 2, 1, 0.
    const int y = topDown ? k : loaded.height - 1 - k;
    stream.ReadBuffer(loaded.Row(y), loaded.stride);
  }
  loaded.handleType = BitmapHandleType::Dib;
  // Lets MakeInfoHeader write the resolution and important-colour values back on a later save.
  loaded.hasDibHeader = true;
  image = std::move(loaded);
}

}  // namespace kelvane
