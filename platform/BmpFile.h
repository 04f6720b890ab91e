// The BMP layout: the bytes of its file and info headers, which every writer of a BMP image
// shares, and the whole file of a bitmap's image, which TBitmap::SaveToStream writes and
// LoadFromStream reads.
#pragma once

#include <cstdint>

#include "platform/Graphics.h"
#include "platform/Streams.h"

namespace kelvane {

struct BitmapImage;

inline constexpr std::uint32_t kBmpFileHeaderSize = 14;
inline constexpr std::uint32_t kBmpInfoHeaderSize = 40;

// Little-endian fields.
void PutLe16(std::uint8_t* p, std::uint32_t v);
void PutLe32(std::uint8_t* p, std::uint32_t v);
std::uint32_t GetLe16(const std::uint8_t* p);
std::uint32_t GetLe32(const std::uint8_t* p);

// "BM", the file's size and where its rows start: kBmpFileHeaderSize bytes at p.
void PutBmpFileHeader(std::uint8_t* p, std::int64_t fileSize, std::int64_t rowsOffset);
// The info header's kBmpInfoHeaderSize bytes at p.
void PutBmpInfoHeader(std::uint8_t* p, const BitmapInfoHeader& h);

// The info header that describes image as it is written: positive height, 5-6-5 and custom
// pixels as bit fields, the full colour table.
BitmapInfoHeader MakeInfoHeader(const BitmapImage& image);

// File header, info header (bit-field masks behind it when there are any), full colour table
// of 2^bits entries for 1, 4 and 8 bits, rows bottom row first padded to 4 bytes. An empty
// image writes nothing.
void WriteBmpFile(TStream& stream, const BitmapImage& image);

// Reads a BMP image at the stream's position into image: info headers of 12, 40, 52, 56,
// 108 and 124 bytes, top-down (negative height) and bottom-up rows, 1, 4, 8, 16, 24 and
// 32 bits, bit fields for 16 and 32 bits, short colour tables. An exhausted stream gives an
// empty image. Raises EInvalidGraphic for what is not such an image and EReadError when it
// is cut short; image is only written on success.
void ReadBmpFile(TStream& stream, BitmapImage& image);

}  // namespace kelvane
