// Bitmaps and helpers shared by the GIF model tests.
#pragma once

#include <cstdint>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Graphics.h"
#include "support/GiflibOracle.h"

namespace kelvane::test {

// A device-format picture with smooth gradients, a few hard edges and some noise, like a
// frame of a film; seed shifts it so successive frames differ a little.
TBitmap FilmPicture(int width, int height, int seed);

// A device-format picture with exactly `colors` distinct colours (at most 256), so that a
// reduction to 256 colours must keep every pixel's colour.
TBitmap FewColorPicture(int width, int height, int colors, int seed);

// An indexed bitmap (pf1bit, pf4bit or pf8bit) with a palette of distinct colours and the
// index pattern (x + 2y + seed) mod 2^bits.
TBitmap IndexedPicture(int width, int height, TPixelFormat format, int seed);
int IndexedPictureIndex(int x, int y, TPixelFormat format, int seed);

std::vector<std::uint8_t> SaveBytes(TGIFImage& image);

// Every pixel of giflib's frame, looked up in the colour table giflib uses for it, has the
// colour of source at the same place.
void ExpectGiflibPixels(const giflib::Image& gif, int frame, const TBitmap& source);

// giflib sees what the model holds: frame count, positions, sizes, colour tables, delays,
// disposal methods and transparent indices.
void ExpectGiflibAgreesWithModel(const giflib::Image& gif, TGIFImage& image);

}  // namespace kelvane::test
