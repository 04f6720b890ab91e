/*
 * Turns 24-bit pixels into 8-bit indices of palettes that don't depend on the picture, so a
 * palette and its mapper must agree on one index formula. The two colour cubes look components up
 * in shared nearest-level tables, which are filled once during static initialisation and only read
 * after that. Their mappers handle a single row and fit MapRows, which supplies the row addresses.
 * The diagonal pattern and the greys use plain arithmetic and walk the whole picture themselves.
 */
#include "color/FixedPalettes.h"

#include <cstdlib>
#include <cstring>

#include "color/PopularityReduce.h"

namespace kelvane {

namespace {

LevelTables gLevelTables;
int gLevelTablesBuilt = 0;

// The tables are ready before main runs; nothing converts colours before that.
const struct LevelTablesAtStartUp {
  LevelTablesAtStartUp() { BuildLevelTables(); }
} gBuildAtStartUp;

template <std::size_t N>
void FillNearest(std::array<std::uint8_t, 256>& table, const std::array<std::uint8_t, N>& levels) {
  for (int v = 0; v < 256; ++v)
    table[std::size_t(v)] = static_cast<std::uint8_t>(NearestLevel(v, levels));
}

// The fourth byte is set too, so entries a cube doesn't overwrite keep the value there as well,
// while cube entries get 0.
void FillBytes(std::span<RGBQuad, 256> palette, std::uint8_t value) {
  for (RGBQuad& q : palette)
    q = RGBQuad{value, value, value, value};
}

}  // namespace

const LevelTables& LevelIndexTables() {
  return gLevelTables;
}

int NearestLevel(int value, std::span<const std::uint8_t> levels) {
  int best = 0;
  // Starts from index 0 as the best so far, so an empty or one-level list gives 0.
  for (std::size_t i = 1; i < levels.size(); ++i) {
    // The strict comparison is what keeps the lower index on a tie: 18 lies midway between 0 and
    // 36 in Levels8 and gives index 0.
    if (std::abs(value - levels[i]) < std::abs(value - levels[std::size_t(best)]))
      best = static_cast<int>(i);
  }
  return best;
}

void BuildLevelTables() {
  // The counter rises on every call, but only the call that finds it at 0 fills the tables.
  if (gLevelTablesBuilt++ > 0)
    return;
  FillNearest(gLevelTables.Nearest4, Levels4);
  FillNearest(gLevelTables.Nearest6, Levels6);
  FillNearest(gLevelTables.Nearest7, Levels7);
  FillNearest(gLevelTables.Nearest8, Levels8);
}

void MapRows(int width,
             int height,
             const std::uint8_t* source,
             std::uint8_t* dest,
             RowMapper mapRow) {
  for (int y = 0; y < height; ++y)
    mapRow(source + Stride24(width) * std::size_t(y), dest + Stride8(width) * std::size_t(y),
           width);
}

void BuildPalette784(std::span<RGBQuad, 256> palette) {
  FillBytes(palette, 128);
  for (int r = 0; r < 7; ++r)
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < 4; ++b)
        palette[std::size_t(r * 32 + g * 4 + b)] =
            RGBQuad{Levels4[std::size_t(b)], Levels8[std::size_t(g)], Levels7[std::size_t(r)], 0};
}

void Map784(const std::uint8_t* source, std::uint8_t* dest, int width) {
  const LevelTables& t = gLevelTables;
  for (int x = 0; x < width; ++x, source += 3) {
    const std::uint8_t b = source[0], g = source[1], r = source[2];
    // Red 200, green 100, blue 50 give levels 5, 3 and 1, so 5 * 32 + 3 * 4 + 1 = 173. The largest
    // index is 223.
    dest[x] = static_cast<std::uint8_t>(t.Nearest7[r] * 32 + t.Nearest8[g] * 4 + t.Nearest4[b]);
  }
}

void BuildPalette666(std::span<RGBQuad, 256> palette) {
  FillBytes(palette, 128);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        palette[std::size_t(r * 36 + g * 6 + b)] =
            RGBQuad{Levels6[std::size_t(b)], Levels6[std::size_t(g)], Levels6[std::size_t(r)], 0};
}

void Map666(const std::uint8_t* source, std::uint8_t* dest, int width) {
  const LevelTables& t = gLevelTables;
  for (int x = 0; x < width; ++x, source += 3) {
    const std::uint8_t b = source[0], g = source[1], r = source[2];
    // The largest index is 5 * 36 + 5 * 6 + 5 = 215, so the filler entries are never used.
    dest[x] = static_cast<std::uint8_t>(t.Nearest6[r] * 36 + t.Nearest6[g] * 6 + t.Nearest6[b]);
  }
}

void BuildTripelPalette(std::span<RGBQuad, 256> palette) {
  // The loop sets one channel per entry and relies on the others being 0 already.
  FillBytes(palette, 0);
  for (int i = 0; i < 64; ++i) {
    // The ramp ends at 252, so a full 255 comes out slightly darker.
    const auto level = static_cast<std::uint8_t>(4 * i);
    palette[std::size_t(i)].rgbRed = level;
    palette[std::size_t(64 + i)].rgbGreen = level;
    palette[std::size_t(128 + i)].rgbBlue = level;
  }
}

void MapTripel(int width, int height, const std::uint8_t* source, std::uint8_t* dest) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = source + Stride24(width) * std::size_t(y);
    std::uint8_t* q = dest + Stride8(width) * std::size_t(y);
    for (int x = 0; x < width; ++x, p += 3) {
      const std::uint8_t b = p[0], g = p[1], r = p[2];
      // Adding y shifts the pattern by one column per row. At x = 4, y = 1 the remainder is 2, so
      // blue 200 becomes 128 + 50 = 178, whose entry holds blue 200.
      switch ((x + y) % 3) {
        case 0:
          q[x] = static_cast<std::uint8_t>(r / 4);
          break;
        case 1:
          q[x] = static_cast<std::uint8_t>(64 + g / 4);
          break;
        default:
          q[x] = static_cast<std::uint8_t>(128 + b / 4);
          break;
      }
    }
  }
}

void BuildGrayPalette(std::span<RGBQuad, 256> palette) {
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    palette[std::size_t(i)] = RGBQuad{v, v, v, 0};
  }
}

void MapGray(int width, int height, const std::uint8_t* source, std::uint8_t* dest) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = source + Stride24(width) * std::size_t(y);
    std::uint8_t* q = dest + Stride8(width) * std::size_t(y);
    for (int x = 0; x < width; ++x, p += 3) {
      const int b = p[0], g = p[1], r = p[2];
      // The weights add up to 256, so white stays 255 and the index can't overflow a byte.
      q[x] = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b) / 256);
    }
  }
}

}  // namespace kelvane
