// The colour table of a GIF screen or image, as the file stores it.
#pragma once

#include <array>
#include <cstdint>

namespace kelvane {

// Three bytes in file order.
struct TGIFColorItem {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  friend bool operator==(const TGIFColorItem&, const TGIFColorItem&) = default;
};

// A plain record: EntryCount is 0 for no table, otherwise a power of two from 2 to 256.
// Entries past EntryCount are kept at zero.
struct TGIFColorTable {
  std::int32_t EntryCount = 0;
  std::array<TGIFColorItem, 256> Entries{};
  friend bool operator==(const TGIFColorTable&, const TGIFColorTable&) = default;
};

}  // namespace kelvane
