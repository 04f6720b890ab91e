// giflib as an independent oracle for the tests: decode any GIF bytes into frames, encode
// indices with giflib's own encoder, and wrap a bare image-data block in the smallest GIF
// around it. Nothing here uses Kelvane's codec.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvane::giflib {

using Rgb = std::array<std::uint8_t, 3>;

struct Frame {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool Interlaced = false;
  // Width x Height indices, top row first, in picture order (giflib undoes interlacing).
  std::vector<std::uint8_t> Indices;
  bool HasLocalPalette = false;
  std::vector<Rgb> Palette;  // the local palette, or the global one when there is none
  // From the frame's graphic control extension; -1 and 0 when it has none.
  int DelayCs = 0;   // 1/100 s
  int Disposal = 0;  // 0 to 7
  int TransparentIndex = -1;
  bool HasGraphicControl = false;
  int MinCodeSize = 0;  // the first byte of the image data
};

struct Image {
  int ScreenWidth = 0;
  int ScreenHeight = 0;
  int BackgroundIndex = 0;
  int ColorResolution = 0;
  int AspectByte = 0;
  std::vector<Rgb> GlobalPalette;  // empty when the screen has none
  std::vector<Frame> Frames;
  int LoopCount = -1;  // from a NETSCAPE2.0 extension; -1 when there is none
};

// Decodes with DGifOpen over memory and DGifSlurp. Throws std::runtime_error with giflib's
// message when giflib refuses the bytes.
Image Decode(std::span<const std::uint8_t> gif);

// Encodes one frame with EGifOpen / EGifPutLine into a GIF89a in memory: a global palette of
// 2^bitsPerPixel grey entries, no extensions. `indices` are width x height, top row first, in
// picture order; giflib is given the rows in interlaced order when `interlaced` is set.
std::vector<std::uint8_t> Encode(int width,
                                 int height,
                                 int bitsPerPixel,
                                 bool interlaced,
                                 std::span<const std::uint8_t> indices);

// A GIF89a around one bare image-data block (minimum code size byte, sub-blocks, terminator):
// header, a screen of width x height with a grey global palette of 2^bitsPerPixel entries,
// one image descriptor at (0, 0) and the trailer.
std::vector<std::uint8_t> WrapImageBlock(int width,
                                         int height,
                                         int bitsPerPixel,
                                         bool interlaced,
                                         std::span<const std::uint8_t> block);

// The image-data block of the first image in a GIF stream, from its minimum code size byte up
// to and including its terminator. Throws std::runtime_error if there is none.
std::vector<std::uint8_t> FirstImageBlock(std::span<const std::uint8_t> gif);

}  // namespace kelvane::giflib
