// The BMP layout of a bitmap in a stream: what TBitmap::SaveToStream writes and
// LoadFromStream reads. Internal to the platform layer.
#pragma once

#include "platform/BitmapImage.h"
#include "platform/Streams.h"

namespace kelvane {

// The info header that describes image as it is written: positive height, 5-6-5 and custom
// pixels as bit fields, the full colour table.
TBitmapInfoHeader MakeInfoHeader(const TBitmapImage& image);

// File header, info header (bit-field masks behind it when there are any), full colour table
// of 2^bits entries for 1, 4 and 8 bits, rows bottom row first padded to 4 bytes. An empty
// image writes nothing.
void WriteBitmapStream(TStream& stream, const TBitmapImage& image);

// Reads a BMP image at the stream's position into image: info headers of 12, 40, 52, 56,
// 108 and 124 bytes, top-down (negative height) and bottom-up rows, 1, 4, 8, 16, 24 and
// 32 bits, bit fields for 16 and 32 bits, short colour tables. An exhausted stream gives an
// empty image. Raises EInvalidGraphic for what is not such an image and EReadError when it
// is cut short; image is only written on success.
void ReadBitmapStream(TStream& stream, TBitmapImage& image);

}  // namespace kelvane
