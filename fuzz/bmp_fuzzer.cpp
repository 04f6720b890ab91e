// Fuzz target of the BMP reader: whatever a file claims, loading it either works or raises
// one of our exceptions, and what loads can be saved, read out and converted again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Graphics.h"

using namespace kelvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream source(std::vector<std::uint8_t>(data, data + size));
  TBitmap bitmap;
  try {
    bitmap.LoadFromStream(source);
  } catch (const Exception&) {
    return 0;  // refusing a file is fine
  }
  // Keep the work per input small: the loader already bounds sizes by the stream's length.
  if (bitmap.Empty() || std::int64_t{bitmap.Width()} * bitmap.Height() > (1 << 20))
    return 0;

  TMemoryStream saved;
  bitmap.SaveToStream(saved);
  TBitmap again;
  saved.SetPosition(0);
  again.LoadFromStream(saved);
  if (again.Width() != bitmap.Width() || again.Height() != bitmap.Height())
    std::abort();

  for (const int bits : {1, 4, 8, 24}) {
    BitmapInfoHeader header;
    header.biWidth = bitmap.Width();
    header.biHeight = bitmap.Height();
    header.biBitCount = static_cast<std::uint16_t>(bits);
    const std::size_t stride = ((static_cast<std::size_t>(bitmap.Width()) * bits + 31) / 32) * 4;
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(bitmap.Height()));
    std::vector<RGBQuad> table(bits <= 8 ? (1u << bits) : 0u);
    GetDIBits(bitmap, nullptr, header, table, rows);
  }
  TBitmap small;
  small.SetSize(7, 5);
  StretchBlt(small, Rect(0, 0, 7, 5), bitmap, Rect(0, 0, bitmap.Width(), bitmap.Height()));
  return 0;
}
