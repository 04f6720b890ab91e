/*
 * Turns the GIF model's values into their stream and colour forms, and raises the subsystem's
 * errors. Colour search compares entries as RGB values; the gray functions share one weighting, so
 * a colour and a table entry converted separately still match. Table loops stop at 256 entries
 * whatever count the table states.
 */
#include "gif/GIFTypes.h"

#include "platform/Exceptions.h"
#include "platform/Services.h"

namespace kelvane {

bool GIFLoadCorrupted = true;

std::string GIFVersionName(TGIFVersion version) {
  switch (version) {
    case gv87a:
      return "87a";
    case gv89a:
      return "89a";
    default:
      // WriteHead copies three characters from this result, so it replaces gvUnknown with a real
      // version first.
      return "";
  }
}

std::uint8_t ExtensionLabel(TExtensionKind kind) {
  switch (kind) {
    case ekGraphicControl:
      return 0xF9;
    case ekPlainText:
      return 0x01;
    case ekApplication:
      return 0xFF;
    case ekComment:
      return 0xFE;
  }
  return 0xFE;
}

ColorValue EntryToColor(const TGIFColorTable& table, int index) {
  // The index is not checked here; callers keep it within the table.
  const TGIFColorItem& e = table.Entries[static_cast<std::size_t>(index)];
  return RGB(e.Red, e.Green, e.Blue);
}

int IndexOfColor(const TGIFColorTable& table, ColorValue color) {
  if (color == clNone)
    return -1;
  const ColorValue rgb = ColorToRGB(color);
  for (int i = 0; i < table.EntryCount && i < 256; ++i) {
    // With duplicate colours the lowest index wins.
    if (EntryToColor(table, i) == rgb)
      return i;
  }
  return -1;
}

namespace {

std::uint8_t Luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The weights add up to 256, so the shift keeps white at 255; pure red gives 77 * 255 >> 8 = 76.
  return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
}

}  // namespace

ColorValue LumaGray(ColorValue color) {
  const std::uint8_t g = Luma(GetRValue(color), GetGValue(color), GetBValue(color));
  return RGB(g, g, g);
}

void LumaGrayTable(TGIFColorTable& table) {
  for (int i = 0; i < table.EntryCount && i < 256; ++i) {
    TGIFColorItem& e = table.Entries[static_cast<std::size_t>(i)];
    const std::uint8_t g = Luma(e.Red, e.Green, e.Blue);
    e.Red = e.Green = e.Blue = g;
  }
}

int BitsForColorCount(int count) {
  for (int bits = 1; bits <= 8; ++bits) {
    // 16 matches at bits = 4; 0, 3 or 512 match nothing and raise.
    if (count == (1 << bits))
      return bits;
  }
  RaiseInvalidColorCount(count);
}

unsigned CF_GIF() {
  return Services().Clipboard->RegisterFormat("GIF Image");
}

unsigned CF_BITMAP() {
  return Services().Clipboard->RegisterFormat("Bitmap");
}

void RaiseImageEmpty() {
  throw EInvalidGraphicOperation("The GIF image is empty");
}

void RaiseSizeCannotBeSet() {
  throw EInvalidGraphicOperation("The size of a GIF image cannot be set");
}

void RaiseInvalidColorCount(int count) {
  throw EInvalidGraphicOperation("Invalid number of colours in a GIF colour table: " +
                                 std::to_string(count));
}

}  // namespace kelvane
