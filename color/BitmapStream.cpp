#include "color/BitmapStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "color/FixedPalettes.h"
#include "color/MedianCutReduce.h"
#include "color/PopularityReduce.h"
#include "platform/BmpFile.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"
#include "platform/ThreadScratch.h"

namespace kelvane {

namespace {

void PutTable(std::uint8_t* p, std::span<const RGBQuad> table) {
  for (const RGBQuad& q : table) {
    *p++ = q.rgbBlue;
    *p++ = q.rgbGreen;
    *p++ = q.rgbRed;
    *p++ = q.rgbReserved;
  }
}

}  // namespace

// DibImage into a block that the caller keeps.
void DibImageInto(std::vector<std::uint8_t>& block,
                  const TBitmap& bitmap,
                  const std::vector<RGBQuad>* palette,
                  TPixelFormat format);

namespace {

// A request that this conversion cannot carry out: tell the user, then leave quietly.
[[noreturn]] void NotImplemented() {
  if (IMessageBox* box = Services().MessageBox)
    box->Show("This function is not implemented.", MessageKind::Information);
  Abort();
}

const std::vector<RGBQuad>* PaletteOf(const TBitmap& bitmap) {
  const std::vector<RGBQuad>& palette = bitmap.Palette();
  return palette.empty() ? nullptr : &palette;
}

std::unique_ptr<TMemoryStream> StreamOf(std::span<const std::uint8_t> bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(bytes);
  stream->SetPosition(0);
  return stream;
}

// The read-out of the 8-bit conversion, kept by each thread from one frame to the next: a
// fresh megabyte for every frame costs a page fault every 4 KB, which on a busy machine took
// longer than the reduction. A huge picture's block is let go after its call.
struct ReadOutBlock {
  // Two guards alive on one thread would share the same vector, so a conversion must not start
  // another one while it still uses its rows.
  std::vector<std::uint8_t>& Bytes() {
    return ThreadScratch<std::vector<std::uint8_t>, ReadOutBlock>();
  }
  ~ReadOutBlock() {
    if (!KeepScratch(Bytes().capacity()))
      Bytes() = {};
  }
};

// The bitmap's 24-bit read-out in block, which the reductions overwrite in place: its header
// (width, height, bit count) and its rows, bottom row first.
struct ReadOut24 {
  BitmapInfoHeader Header;
  std::uint8_t* Rows = nullptr;
};

ReadOut24 ReadOut24Into(std::vector<std::uint8_t>& block, const TBitmap& bitmap) {
  DibImageInto(block, bitmap, PaletteOf(bitmap), pf24bit);
  ReadOut24 r;
  r.Header.biWidth = static_cast<std::int32_t>(GetLe32(&block[18]));
  r.Header.biHeight = static_cast<std::int32_t>(GetLe32(&block[22]));
  r.Header.biBitCount = static_cast<std::uint16_t>(GetLe16(&block[28]));
  if (r.Header.biBitCount != 24)
    NotImplemented();
  r.Rows = block.data() + GetLe32(&block[10]);
  return r;
}

// The 8-bit stream of a 32-bit picture reduced by popularity, read straight from the
// bitmap's rows: the same bytes as reducing its 24-bit read-out, without making one.
std::unique_ptr<TMemoryStream> HistogramFrom32Bits(const TBitmap& bitmap) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  const DibByteSizes sizes = DibSizes(bitmap, pf8bit);
  BitmapInfoHeader info;
  FillDibHeader(bitmap, info, pf8bit);
  const std::int64_t rowsOffset = kBmpFileHeaderSize + sizes.InfoSize;

  auto stream = std::make_unique<TMemoryStream>();
  stream->SetSize(rowsOffset + sizes.ImageSize);  // row padding stays zero
  std::uint8_t* bytes = stream->Memory();
  // The read-out's rows run bottom row first.
  const PixelRows rows{bitmap.ScanLine(height - 1).data(), -std::ptrdiff_t{bitmap.RowBytes()}, 4};
  std::array<RGBQuad, 256> table{};
  PopularityReduce(width, height, table, rows, bytes + rowsOffset, PixelFormatColorCount(pf8bit),
                   255, 255, 255);

  PutBmpFileHeader(bytes, rowsOffset + sizes.ImageSize, rowsOffset);
  PutBmpInfoHeader(bytes + kBmpFileHeaderSize, info);
  PutTable(bytes + kBmpFileHeaderSize + kBmpInfoHeaderSize, table);
  stream->SetPosition(0);
  return stream;
}

std::unique_ptr<TMemoryStream> ConvertTo8Bits(TBitmap& bitmap, TMappingMethod method) {
  const TPixelFormat format = bitmap.PixelFormat();
  if (method == mmHistogram && (format == pfDevice || format == pf32bit) &&
      bitmap.BitsPerPixel() == 32)
    return HistogramFrom32Bits(bitmap);

  // The 24-bit read-out is reduced in place: every method reads a pixel before it writes the
  // pixel's index, and 8-bit rows never run ahead of the 24-bit rows they come from.
  ReadOutBlock block;
  const ReadOut24 source = ReadOut24Into(block.Bytes(), bitmap);
  std::uint8_t* rows = source.Rows;
  const int width = source.Header.biWidth, height = source.Header.biHeight;

  const DibByteSizes sizes = DibSizes(bitmap, pf8bit);
  std::vector<std::uint8_t> header(std::size_t(kBmpFileHeaderSize + sizes.InfoSize), 0);
  BitmapInfoHeader info;
  FillDibHeader(bitmap, info, pf8bit);

  std::array<RGBQuad, 256> table{};
  switch (method) {
    case mmHistogram:
      PopularityReduce(source.Header, table, rows, rows, PixelFormatColorCount(pf8bit), 255, 255,
                       255);
      break;
    case mmQuantize: {
      int colors = 256;
      MedianCutReduce(source.Header, rows, rows, table, colors);
      info.biClrImportant = static_cast<std::uint32_t>(colors);
      break;
    }
    case mmTrunc784:
      BuildPalette784(table);
      MapRows(width, height, rows, rows, Map784);
      info.biClrImportant = 224;
      break;
    case mmTrunc666:
      BuildPalette666(table);
      MapRows(width, height, rows, rows, Map666);
      info.biClrImportant = 216;
      break;
    case mmTripel:
      BuildTripelPalette(table);
      MapTripel(width, height, rows, rows);
      break;
    case mmGrayscale:
      BuildGrayPalette(table);
      MapGray(width, height, rows, rows);
      break;
    default:
      NotImplemented();
  }

  // The 8-bit rows were written over the 24-bit ones; their padding holds what was there.
  const std::size_t stride8 = Stride8(width);
  if (stride8 > std::size_t(width)) {
    for (int y = 0; y < height; ++y)
      std::memset(rows + stride8 * std::size_t(y) + width, 0, stride8 - std::size_t(width));
  }

  PutBmpFileHeader(header.data(), kBmpFileHeaderSize + sizes.InfoSize + sizes.ImageSize,
                   kBmpFileHeaderSize + sizes.InfoSize);
  PutBmpInfoHeader(&header[kBmpFileHeaderSize], info);
  PutTable(&header[kBmpFileHeaderSize + kBmpInfoHeaderSize], table);

  auto stream = std::make_unique<TMemoryStream>();
  stream->SetSize(kBmpFileHeaderSize + sizes.InfoSize + sizes.ImageSize);
  stream->WriteBuffer(header);
  stream->WriteBuffer(rows, sizes.ImageSize);
  stream->SetPosition(0);
  return stream;
}

// Four colours. A bitmap has no depth of two bits a pixel: the indices are held in 4 bits, and
// the header says that 4 colours are used, which makes a GIF table of 4 entries and 2-bit
// codes. The colours are the picture's median cut into four boxes: its four most popular
// colours would, on a film, mostly be shades of the commonest one.
std::unique_ptr<TMemoryStream> FourColours(TBitmap& bitmap) {
  ReadOutBlock block;
  const ReadOut24 source = ReadOut24Into(block.Bytes(), bitmap);
  // The 8-bit indices are written over the 24-bit rows they come from.
  std::uint8_t* rows = source.Rows;
  const int width = source.Header.biWidth, height = source.Header.biHeight;
  std::array<RGBQuad, 256> table{};
  int colors = 4;
  MedianCutReduce(source.Header, rows, rows, table, colors);

  const DibByteSizes sizes = DibSizes(bitmap, pf4bit);
  BitmapInfoHeader info;
  FillDibHeader(bitmap, info, pf4bit);
  info.biClrUsed = 4;
  const std::int64_t rowsOffset = kBmpFileHeaderSize + sizes.InfoSize;
  auto stream = std::make_unique<TMemoryStream>();
  stream->SetSize(rowsOffset + sizes.ImageSize);
  std::uint8_t* bytes = stream->Memory();
  std::memset(bytes, 0, static_cast<std::size_t>(rowsOffset + sizes.ImageSize));
  const std::size_t stride8 = Stride8(width);
  const std::size_t stride4 = (static_cast<std::size_t>(width) * 4 + 31) / 32 * 4;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from = rows + stride8 * static_cast<std::size_t>(y);
    std::uint8_t* to = bytes + rowsOffset + stride4 * static_cast<std::size_t>(y);
    for (int x = 0; x < width; ++x)
      to[x / 2] |= static_cast<std::uint8_t>((from[x] & 0x0F) << (x % 2 == 0 ? 4 : 0));
  }
  PutBmpFileHeader(bytes, rowsOffset + sizes.ImageSize, rowsOffset);
  PutBmpInfoHeader(bytes + kBmpFileHeaderSize, info);
  PutTable(bytes + kBmpFileHeaderSize + kBmpInfoHeaderSize, std::span(table).first(16));
  stream->SetPosition(0);
  return stream;
}

}  // namespace

// 0 means the format has no colour table, not that it has no colours.
int PixelFormatColorCount(TPixelFormat format) {
  switch (format) {
    case pf1bit:
      return 2;
    case pf4bit:
      return 16;
    case pf8bit:
      return 256;
    default:
      return 0;
  }
}

// The method matters for 8 bits only, apart from mmGrayscale switching off the shortcut below. A
// bitmap without a handle raises EInvalidGraphic, and a failed allocation comes out as
// EOutOfMemory.
std::unique_ptr<TMemoryStream> BitmapToMemoryStream(TBitmap& bitmap,
                                                    TPixelFormat format,
                                                    TMappingMethod method) {
  if (!bitmap.HandleAllocated())
    throw EInvalidGraphic("Bitmap image is not valid");
  try {
    // Grayscale is kept off this shortcut because an 8-bit bitmap may hold colours that still have
    // to be mapped.
    if (format == GetBitmapPixelFormat(bitmap) && method != mmGrayscale) {
      auto stream = std::make_unique<TMemoryStream>();
      bitmap.SaveToStream(*stream);
      stream->SetPosition(0);
      return stream;
    }
    switch (format) {
      case pf1bit:
      case pf4bit:
        return StreamOf(DibImage(bitmap, PaletteOf(bitmap), format));
      case pf8bit:
        return ConvertTo8Bits(bitmap, method);
      case pf24bit:
        // The read-out is a complete 24-bit image already; no method applies to 24 bits.
        return StreamOf(DibImage(bitmap, PaletteOf(bitmap), pf24bit));
      default:
        NotImplemented();
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

std::unique_ptr<TMemoryStream> BitmapToMemory(TBitmap& bitmap, int colors) {
  if (colors > 2 && colors <= 4) {
    if (!bitmap.HandleAllocated())
      throw EInvalidGraphic("Bitmap image is not valid");
    try {
      return FourColours(bitmap);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }
  TPixelFormat format = pf24bit;
  if (colors <= 2)
    format = pf1bit;
  else if (colors <= 16)
    format = pf4bit;
  else if (colors <= 256)
    format = pf8bit;
  return BitmapToMemoryStream(bitmap, format, DefaultMappingMethod);
}

void SetBitmapPixelFormat(TBitmap& bitmap, TPixelFormat format, TMappingMethod method) {
  if (!bitmap.HandleAllocated() || bitmap.PixelFormat() == format)
    return;
  // The new image is complete before the bitmap is loaded from it, so a conversion that aborts
  // does so before the load.
  const std::unique_ptr<TMemoryStream> stream = BitmapToMemoryStream(bitmap, format, method);
  bitmap.LoadFromStream(*stream);
}

void GrayscaleBitmap(TBitmap& bitmap) {
  SetBitmapPixelFormat(bitmap, pf8bit, mmGrayscale);
}

void SaveBitmapToFile(const std::string& fileName, TBitmap& bitmap, int colors) {
  // A monochrome bitmap is written with 1 bit whatever count the caller asked for.
  if (bitmap.Monochrome())
    colors = 2;
  const std::unique_ptr<TMemoryStream> stream = BitmapToMemory(bitmap, colors);
  stream->SaveToFile(fileName);
}

TPixelFormat GetBitmapPixelFormat(const TBitmap& bitmap) {
  return bitmap.PixelFormat();
}

// Judges by palette length, not by the bitmap's actual depth: 3 entries give pf4bit, while none or
// more than 256 give pfDevice.
TPixelFormat GetPaletteBitmapFormat(const TBitmap& bitmap) {
  const std::size_t entries = bitmap.Palette().size();
  if (entries == 0)
    return pfDevice;
  if (entries <= 2)
    return pf1bit;
  if (entries <= 16)
    return pf4bit;
  if (entries <= 256)
    return pf8bit;
  return pfDevice;
}

TPixelFormat ScreenPixelFormat() {
  const ScreenInfo& screen = Screen();
  switch (screen.Planes * screen.BitsPerPixel) {
    case 1:
      return pf1bit;
    case 4:
      return pf4bit;
    case 8:
      return pf8bit;
    case 24:
      return pf24bit;
    default:
      return pfDevice;
  }
}

int ScreenColorCount() {
  return PixelFormatColorCount(ScreenPixelFormat());
}

Point ZoomImage(int imageWidth, int imageHeight, int boxWidth, int boxHeight, bool stretch) {
  if (imageWidth <= 0 || imageHeight <= 0 || boxWidth <= 0 || boxHeight <= 0)
    return {0, 0};
  if (!stretch)
    return {boxWidth, boxHeight};
  const double zoom = std::max(double(imageWidth) / boxWidth, double(imageHeight) / boxHeight);
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  return {static_cast<std::int32_t>(std::nearbyint(imageWidth * 0.98 / zoom)),
          static_cast<std::int32_t>(std::nearbyint(imageHeight * 0.98 / zoom))};
}

// Alignment is in bits and rounds upwards: 5 pixels of 24 bits are 120 bits, rounded to 128, so 16
// bytes. The 64-bit arithmetic lets FillDibHeader see sizes too large for a BMP.
std::int64_t ScanLineBytes(std::int64_t pixels, int bitsPerPixel, int alignment) {
  return (pixels * bitsPerPixel + alignment - 1) / alignment * alignment / 8;
}

void FillDibHeader(const TBitmap& bitmap, BitmapInfoHeader& header, TPixelFormat format) {
  if (!bitmap.HandleAllocated())
    throw EInvalidGraphic("Bitmap image is not valid");
  const std::optional<BitmapInfoHeader> own = bitmap.DibHeader();
  header = BitmapInfoHeader{};
  header.biWidth = bitmap.Width();
  header.biHeight = bitmap.Height();
  if (own && own->biSize >= kBmpInfoHeaderSize) {
    // Only what does not describe the rows is taken over: the read-out always delivers
    // uncompressed rows, bottom row first, with a full colour table, in the target bit count.
    header.biXPelsPerMeter = own->biXPelsPerMeter;
    header.biYPelsPerMeter = own->biYPelsPerMeter;
  }
  // The read-out makes 1, 4, 8 and 24 bits; for any other format it keeps the bitmap's own.
  const int bits = PixelFormatBits(format);
  const bool readOut = bits == 1 || bits == 4 || bits == 8 || bits == 24;
  header.biBitCount = static_cast<std::uint16_t>(readOut ? bits : bitmap.BitsPerPixel());
  header.biPlanes = 1;
  const std::int64_t size = ScanLineBytes(header.biWidth, header.biBitCount, 32) *
                            std::abs(std::int64_t{header.biHeight});
  // The BMP header cannot describe more; no such picture fits in memory here either.
  if (size > std::numeric_limits<std::uint32_t>::max())
    throw EOutOfMemory();
  header.biSizeImage = static_cast<std::uint32_t>(size);
}

DibByteSizes DibSizes(const TBitmap& bitmap, TPixelFormat format) {
  BitmapInfoHeader header;
  FillDibHeader(bitmap, header, format);
  DibByteSizes sizes;
  sizes.InfoSize = kBmpInfoHeaderSize;
  if (header.biBitCount <= 8)
    sizes.InfoSize += 4 * (std::int64_t{1} << header.biBitCount);
  if (header.biCompression == BI_BITFIELDS)
    sizes.InfoSize += 12;
  sizes.ImageSize = header.biSizeImage;
  return sizes;
}

bool ReadDib(const TBitmap& bitmap,
             const std::vector<RGBQuad>* palette,
             BitmapInfoHeader& header,
             std::span<RGBQuad> table,
             TPixelFormat format,
             std::span<std::uint8_t> rows) {
  FillDibHeader(bitmap, header, format);
  header.biHeight = std::abs(header.biHeight);
  return GetDIBits(bitmap, palette, header, table, rows);
}

void DibImageInto(std::vector<std::uint8_t>& block,
                  const TBitmap& bitmap,
                  const std::vector<RGBQuad>* palette,
                  TPixelFormat format) {
  if (!bitmap.HandleAllocated())
    throw EInvalidGraphic("Bitmap image is not valid");
  const DibByteSizes sizes = DibSizes(bitmap, format);
  const std::int64_t size = kBmpFileHeaderSize + sizes.InfoSize + sizes.ImageSize;
  block.assign(static_cast<std::size_t>(size), 0);
  PutBmpFileHeader(block.data(), size, kBmpFileHeaderSize + sizes.InfoSize);

  BitmapInfoHeader header;
  const std::size_t entries = std::size_t((sizes.InfoSize - kBmpInfoHeaderSize) / 4);
  std::vector<RGBQuad> table(entries);
  const std::span<std::uint8_t> rows(block.data() + kBmpFileHeaderSize + sizes.InfoSize,
                                     static_cast<std::size_t>(sizes.ImageSize));
  // A failed read-out is not an error here: the table and rows stay zero.
  (void)ReadDib(bitmap, palette, header, table, format, rows);
  PutBmpInfoHeader(&block[kBmpFileHeaderSize], header);
  PutTable(&block[kBmpFileHeaderSize + kBmpInfoHeaderSize], table);
}

std::vector<std::uint8_t> DibImage(const TBitmap& bitmap,
                                   const std::vector<RGBQuad>* palette,
                                   TPixelFormat format) {
  std::vector<std::uint8_t> block;
  DibImageInto(block, bitmap, palette, format);
  return block;
}

}  // namespace kelvane
