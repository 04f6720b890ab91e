// The fixed mapping methods: truncation to a 7x8x4 or 6x6x6 colour cube, the diagonal
// one-channel pattern on three 64-level ramps, and 256 grey levels.
//
// All of them read 24-bit rows (blue, green, red; stride padded to 4 bytes) and write 8-bit
// rows of palette indices, row k from row k, reading each pixel before writing its index, so
// the output may overwrite the input.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/Types.h"

namespace kelvane {

// Level k of n is 255 * k / (n - 1), rounded half up.
inline constexpr std::array<std::uint8_t, 4> Levels4{0, 85, 170, 255};
inline constexpr std::array<std::uint8_t, 6> Levels6{0, 51, 102, 153, 204, 255};
inline constexpr std::array<std::uint8_t, 7> Levels7{0, 43, 85, 128, 170, 213, 255};
inline constexpr std::array<std::uint8_t, 8> Levels8{0, 36, 73, 109, 146, 182, 219, 255};

// For each component value, the index of its nearest level. Filled once by BuildLevelTables.
struct LevelTables {
  std::array<std::uint8_t, 256> Nearest4{};
  std::array<std::uint8_t, 256> Nearest6{};
  std::array<std::uint8_t, 256> Nearest7{};
  std::array<std::uint8_t, 256> Nearest8{};
};
const LevelTables& LevelIndexTables();

// The index of the level nearest to value; the lower index wins a tie (64 -> 43, not 85).
int NearestLevel(int value, std::span<const std::uint8_t> levels);

// Fills the level tables. Runs at start-up; calling it again does nothing.
void BuildLevelTables();

using RowMapper = void (*)(const std::uint8_t* source, std::uint8_t* dest, int width);
// Runs mapRow over height rows of width pixels.
void MapRows(int width,
             int height,
             const std::uint8_t* source,
             std::uint8_t* dest,
             RowMapper mapRow);

// mmTrunc784: entry r * 32 + g * 4 + b holds Levels7[r], Levels8[g], Levels4[b]; entries 224
// to 255 keep the 128 that every byte of the table starts with.
void BuildPalette784(std::span<RGBQuad, 256> palette);
void Map784(const std::uint8_t* source, std::uint8_t* dest, int width);

// mmTrunc666: entry r * 36 + g * 6 + b; entries 216 to 255 keep 128 in every byte.
void BuildPalette666(std::span<RGBQuad, 256> palette);
void Map666(const std::uint8_t* source, std::uint8_t* dest, int width);

// mmTripel: entries 0-63 are red ramps, 64-127 green, 128-191 blue, the rest black. Each pixel
// shows one channel, chosen by (column + stored row) mod 3.
void BuildTripelPalette(std::span<RGBQuad, 256> palette);
void MapTripel(int width, int height, const std::uint8_t* source, std::uint8_t* dest);

// mmGrayscale: entry i is grey i; a pixel's index is (77 R + 150 G + 29 B) / 256.
void BuildGrayPalette(std::span<RGBQuad, 256> palette);
void MapGray(int width, int height, const std::uint8_t* source, std::uint8_t* dest);

}  // namespace kelvane
