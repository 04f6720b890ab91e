// Small helpers of the LZW tests: rasters in picture order, blocks built from code lists, and
// the compress/decompress calls over memory streams.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "lzw/LzwDecoder.h"
#include "lzw/LzwEncoder.h"
#include "lzw/Raster.h"
#include "platform/Streams.h"

namespace kelvane::lzwtest {

// An indexed raster in the codec's layout together with its pixels in picture order.
struct Raster {
  RasterDescription Desc;
  std::vector<std::uint8_t> Bytes;   // bottom-up, rows padded to 32 bits
  std::vector<std::uint8_t> Pixels;  // top row first, one byte per pixel
};

// Packs pixels given top row first into the codec's bottom-up, MSB-first layout.
inline Raster MakeRaster(int width, int height, int bits, std::vector<std::uint8_t> pixels) {
  Raster r;
  r.Desc = {width, height, static_cast<std::uint16_t>(bits)};
  r.Pixels = std::move(pixels);
  r.Bytes.assign(RasterBytes(r.Desc), 0);
  const std::size_t stride = RowStride(r.Desc);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = r.Bytes.data() + static_cast<std::size_t>(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = r.Pixels[static_cast<std::size_t>(y) * width + x];
      if (bits == 8)
        row[x] = v;
      if (bits == 4)
        row[x / 2] |= static_cast<std::uint8_t>(v << (x % 2 == 0 ? 4 : 0));
      if (bits == 1)
        row[x / 8] |= static_cast<std::uint8_t>(v << (7 - x % 8));
    }
  }
  return r;
}

inline Raster MakeRaster(int width,
                         int height,
                         int bits,
                         const std::function<int(int x, int y)>& pixel) {
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      pixels.push_back(static_cast<std::uint8_t>(pixel(x, y)));
  }
  return MakeRaster(width, height, bits, std::move(pixels));
}

// Unpacks a raster in the codec's layout into picture order.
inline std::vector<std::uint8_t> PicturePixels(const RasterDescription& d,
                                               const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out;
  const std::size_t stride = RowStride(d);
  for (int y = 0; y < d.Height; ++y) {
    const std::uint8_t* row = bytes.data() + static_cast<std::size_t>(d.Height - 1 - y) * stride;
    for (int x = 0; x < d.Width; ++x) {
      if (d.BitCount == 8)
        out.push_back(row[x]);
      if (d.BitCount == 4)
        out.push_back((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F);
      if (d.BitCount == 1)
        out.push_back((row[x / 8] >> (7 - x % 8)) & 0x01);
    }
  }
  return out;
}

inline std::vector<std::uint8_t> Compress(const Raster& r,
                                          bool interlaced = false,
                                          const TProgressProc& progress = {}) {
  TMemoryStream s;
  CompressRaster(s, r.Desc, interlaced, progress, r.Bytes);
  return s.Take();
}

struct Decoded {
  std::vector<std::uint8_t> Pixels;  // picture order
  bool Corrupt = false;
};

// Decodes into a zero-filled raster of `d`'s layout.
inline Decoded Decompress(const std::vector<std::uint8_t>& block,
                          const RasterDescription& d,
                          bool interlaced = false,
                          int pixelBits = 8,
                          bool tolerate = true,
                          const TProgressProc& progress = {}) {
  TMemoryStream s(block);
  std::vector<std::uint8_t> raster(RasterBytes(d), 0);
  Decoded out;
  DecompressRaster(s, d, interlaced, progress, out.Corrupt, raster, pixelBits, tolerate);
  out.Pixels = PicturePixels(d, raster);
  return out;
}

// A code and the width it is written with.
struct Code {
  std::uint32_t Value;
  int Width;
};

// The image-data block that holds `codes`, packed least significant bit first into
// sub-blocks of 255 bytes, with the terminator. Written straight from the format's rules.
inline std::vector<std::uint8_t> BlockFromCodes(int minCodeSize, const std::vector<Code>& codes) {
  std::vector<std::uint8_t> data;
  std::size_t bit = 0;
  for (const Code& c : codes) {
    for (int i = 0; i < c.Width; ++i, ++bit) {
      if (bit % 8 == 0)
        data.push_back(0);
      if ((c.Value >> i) & 1)
        data.back() |= static_cast<std::uint8_t>(1 << (bit % 8));
    }
  }
  std::vector<std::uint8_t> block{static_cast<std::uint8_t>(minCodeSize)};
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    block.push_back(static_cast<std::uint8_t>(n));
    block.insert(block.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  block.push_back(0);
  return block;
}

// Pixel values in which no two neighbours repeat an earlier pair, so an encoder finds no
// string longer than one pixel and writes every pixel as its own code. Cycle k walks the
// residues modulo 256 with the odd step 2k + 1: inside a cycle all pairs differ by that step
// and have different first values, the pair across into the next cycle starts from the one
// value the cycle never pairs forward, and different cycles have different steps.
inline std::vector<std::uint8_t> DistinctPairs(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t step = 2 * (i / 256) + 1;
    v[i] = static_cast<std::uint8_t>((i % 256) * step % 256);
  }
  return v;
}

}  // namespace kelvane::lzwtest
