// The small vocabulary of the GIF model: versions, disposal methods, extension kinds, the
// colour-table helpers and the process-wide settings of reading and the clipboard.
#pragma once

#include <cstdint>
#include <string>

#include "lzw/GIFColorTable.h"
#include "platform/Types.h"

namespace kelvane {

enum TGIFVersion : std::uint8_t { gvUnknown, gv87a, gv89a };

// "" for gvUnknown, else the three characters that follow "GIF" in the header.
std::string GIFVersionName(TGIFVersion version);

// The ordinal is the 3-bit disposal field of a graphic control extension.
enum TDisposalMethod : std::uint8_t {
  dmUndefined,
  dmLeave,
  dmRestoreBackground,
  dmRestorePrevious,
  dmReserved4,
  dmReserved5,
  dmReserved6,
  dmReserved7
};

enum TExtensionKind : std::uint8_t { ekGraphicControl, ekPlainText, ekApplication, ekComment };

// The label byte that follows 0x21 for each kind.
std::uint8_t ExtensionLabel(TExtensionKind kind);

// ---- colour-table helpers -----------------------------------------------------------------

// The colour value of entry index (red in the low byte).
ColorValue EntryToColor(const TGIFColorTable& table, int index);
// The first entry in use whose colour equals color (system colours turned into RGB first);
// -1 for clNone or when no entry matches.
int IndexOfColor(const TGIFColorTable& table, ColorValue color);
// The colour's luma, g = (77 R + 150 G + 29 B) shr 8, in all three channels.
ColorValue LumaGray(ColorValue color);
// LumaGray applied in place to every entry in use.
void LumaGrayTable(TGIFColorTable& table);
// 2, 4, ... 256 -> 1 .. 8; any other count raises the invalid-colour-count error.
int BitsForColorCount(int count);

// ---- process-wide values -------------------------------------------------------------------

// Accept image data cut off by the end of the input (the frame is marked corrupted) instead
// of failing the load. Starts true.
extern bool GIFLoadCorrupted;

// The clipboard format registered under the name "GIF Image" with the clipboard in force.
unsigned CF_GIF();
// The clipboard format under which a bitmap is put on the clipboard (its BMP stream).
unsigned CF_BITMAP();

// ---- the error roles of the GIF subsystem ----------------------------------------------------

[[noreturn]] void RaiseImageEmpty();
[[noreturn]] void RaiseSizeCannotBeSet();
[[noreturn]] void RaiseInvalidColorCount(int count);

}  // namespace kelvane
