#include "lzw/Interlace.h"

namespace kelvane {

std::int32_t NextInterlaceRow(std::int32_t row, std::int32_t height, std::int32_t& pass) {
  switch (pass) {
    case 0:
    case 1:
      row += 8;
      break;
    case 2:
      row += 4;
      break;
    case 3:
      row += 2;
      break;
    default:
      break;
  }
  if (row < height)
    return row;
  // The pass is exhausted: start the next one, skipping passes that have no row at all.
  switch (pass) {
    case 0:
      pass = 1;
      if (4 < height)
        return 4;
      [[fallthrough]];
    case 1:
      pass = 2;
      if (2 < height)
        return 2;
      [[fallthrough]];
    case 2:
      pass = 3;
      return 1;
    default:
      return row;
  }
}

}  // namespace kelvane
