// GIF's four-pass interlaced row order: rows 0, 8, 16, ... then 4, 12, ... then 2, 6, ...
// then 1, 3, 5, ...
#pragma once

#include <cstdint>

namespace kelvane {

// The picture row that follows `row` in interlaced order. The caller keeps `pass` (0 to 3),
// starting at 0 with row 0. A result that is not below `height` ends the walk.
std::int32_t NextInterlaceRow(std::int32_t row, std::int32_t height, std::int32_t& pass);

}  // namespace kelvane
