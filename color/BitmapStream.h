// Turning a bitmap into a BMP image in memory in a requested pixel format, reducing true
// colour to 8 bits by a mapping method; format queries for bitmaps and the screen.
//
// The BMP image ("bitmap stream"): 14-byte file header ("BM", file size, offset of the rows),
// 40-byte info header, a colour table of 2^bits entries for 1, 4 and 8 bits, then the rows
// bottom row first, each padded to 4 bytes. The file size always equals the stream's length.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "platform/Types.h"

namespace kelvane {

enum TMappingMethod : std::uint8_t {
  mmHistogram,  // popularity over a hashed histogram
  mmQuantize,   // median cut
  mmTrunc784,   // fixed 7 x 8 x 4 levels, 224 colours
  mmTrunc666,   // fixed 6 x 6 x 6 levels, 216 colours
  mmTripel,     // one channel a pixel by a diagonal pattern, 64-level ramps
  mmGrayscale   // 256 grey levels
};

// The method used when a caller does not name one. Starts as mmHistogram.
inline TMappingMethod DefaultMappingMethod = mmHistogram;

// 2 for 1 bit, 16 for 4 bits, 256 for 8 bits, 0 otherwise.
int PixelFormatColorCount(TPixelFormat format);

// A new stream, positioned at 0, holding the bitmap as a BMP image in format (1, 4, 8 or 24
// bits). Asking for the bitmap's own format gives the image the bitmap writes of itself, unless
// the method is mmGrayscale. For 8 bits the method reduces the colours; for 1 and 4 bits the
// read-out chooses the colour table. Raises EInvalidGraphic for a bitmap without an image; any
// other format shows a "not implemented" message and aborts silently (EAbort).
std::unique_ptr<TMemoryStream> BitmapToMemoryStream(TBitmap& bitmap,
                                                    TPixelFormat format,
                                                    TMappingMethod method);

// BitmapToMemoryStream with the format for a colour count (up to 2: 1 bit, up to 16: 4 bits,
// up to 256: 8 bits, more: 24 bits) and DefaultMappingMethod. 3 or 4 colours are the
// picture's median cut into four, in 4 bits a pixel, the header saying 4 colours are used.
std::unique_ptr<TMemoryStream> BitmapToMemory(TBitmap& bitmap, int colors);

// Converts the bitmap to format through a BMP image, when it has an image in another format.
void SetBitmapPixelFormat(TBitmap& bitmap, TPixelFormat format, TMappingMethod method);
// 8-bit grey; an 8-bit bitmap is left as it is.
void GrayscaleBitmap(TBitmap& bitmap);
// Writes BitmapToMemory(bitmap, colors) to a file; a monochrome bitmap is written with 2 colours.
void SaveBitmapToFile(const std::string& fileName, TBitmap& bitmap, int colors);

TPixelFormat GetBitmapPixelFormat(const TBitmap& bitmap);
// The indexed format that the bitmap's palette fits: none or empty -> pfDevice, 1-2 entries
// -> 1 bit, 3-16 -> 4 bits, 17-256 -> 8 bits, more -> pfDevice.
TPixelFormat GetPaletteBitmapFormat(const TBitmap& bitmap);
// From the screen's planes x bits per pixel: 1, 4, 8 and 24 bits; anything else pfDevice.
TPixelFormat ScreenPixelFormat();
int ScreenColorCount();

// The size to show an image in a box: shrunk to 98% of the box keeping the aspect ratio when
// stretching, the box itself otherwise, (0, 0) when any size is 0 or less.
Point ZoomImage(int imageWidth, int imageHeight, int boxWidth, int boxHeight, bool stretch);

// Bytes of a row of pixels at bitsPerPixel, padded to a multiple of alignment bits.
std::int64_t ScanLineBytes(std::int64_t pixels, int bitsPerPixel, int alignment);

// --- The read-out ---

// The info header of the bitmap's image in format. A bitmap held in device-independent form
// lends its own header's resolution; whatever describes the rows (size, bit count, height,
// compression, table size) is set for the rows the read-out delivers. Raises EInvalidGraphic
// when the bitmap has no image.
void FillDibHeader(const TBitmap& bitmap, BitmapInfoHeader& header, TPixelFormat format);

struct DibByteSizes {
  std::int64_t InfoSize = 0;   // info header and colour table
  std::int64_t ImageSize = 0;  // rows
};
DibByteSizes DibSizes(const TBitmap& bitmap, TPixelFormat format);

// Fills header, table (2^bits entries for indexed formats) and rows (bottom row first).
// Returns whether the platform read any row.
bool ReadDib(const TBitmap& bitmap,
             const std::vector<RGBQuad>* palette,
             BitmapInfoHeader& header,
             std::span<RGBQuad> table,
             TPixelFormat format,
             std::span<std::uint8_t> rows);

// A complete BMP image of the bitmap in format. A failed read-out leaves table and rows zero.
std::vector<std::uint8_t> DibImage(const TBitmap& bitmap,
                                   const std::vector<RGBQuad>* palette,
                                   TPixelFormat format);

}  // namespace kelvane
