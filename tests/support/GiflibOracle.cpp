/*
 * Reads and writes GIFs with giflib over memory buffers. Decode lets giflib slurp the stream and
 * copies screen, palettes, frames and graphic controls into plain values, then walks the raw bytes
 * with FirstImageBlock for the one value giflib drops. Encode runs the other way and hands giflib
 * the rows in stored order, while WrapImageBlock builds the container by hand around a block it
 * leaves as it is. giflib's errors become std::runtime_error in Fail, and the deleters close the
 * handles when that unwinds.
 */
#include "support/GiflibOracle.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kelvane::giflib {
namespace {

// The decoder's UserData: a view of the caller's bytes, not a copy, so they must outlive the
// handle. pos stays at or below bytes.size().
struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

// Near the end it gives fewer bytes than asked for, and giflib takes the short count as a read
// error, so a cut-off GIF fails to decode.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(count), r->bytes.size() - r->pos);
  if (n > 0)
    std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// UserData is the address of Encode's vector, which must stay in place until the handle is closed,
// since closing still writes the trailer through here.
int WriteToMemory(GifFileType* gif, const GifByteType* in, int count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), in, in + count);
  return count;
}

// DGifCloseFile frees the saved images and colour maps too, so Decode copies out all it returns.
struct DecoderClose {
  void operator()(GifFileType* g) const {
    int error = 0;
    DGifCloseFile(g, &error);
  }
};
// Serves the paths where Encode throws; on success Encode closes the handle itself to see the
// error.
struct EncoderClose {
  void operator()(GifFileType* g) const {
    int error = 0;
    EGifCloseFile(g, &error);
  }
};
struct MapFree {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};

// GifErrorString gives null for a code it does not know, and appending null to a std::string is
// undefined.
[[noreturn]] void Fail(const char* doing, int error) {
  const char* text = GifErrorString(error);
  throw std::runtime_error(std::string("giflib ") + doing + ": " + (text ? text : "unknown error"));
}

std::vector<Rgb> Palette(const ColorMapObject* map) {
  std::vector<Rgb> out;
  if (map == nullptr)
    return out;
  for (int i = 0; i < map->ColorCount; ++i) {
    out.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  }
  return out;
}

std::unique_ptr<ColorMapObject, MapFree> GreyMap(int bitsPerPixel) {
  const int count = 1 << bitsPerPixel;
  std::vector<GifColorType> colours(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // A single entry is split off because it would divide by zero; 4 entries give 0, 85, 170 and
    // 255.
    const auto v = static_cast<GifByteType>(count == 1 ? 0 : i * 255 / (count - 1));
    colours[static_cast<std::size_t>(i)] = {v, v, v};
  }
  return std::unique_ptr<ColorMapObject, MapFree>(GifMakeMapObject(count, colours.data()));
}

// Rows in the order a GIF stores them: plain, or the four interlaced passes.
std::vector<int> StoredRowOrder(int height, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y)
      rows.push_back(y);
    return rows;
  }
  // A height of 10 gives rows 0 8, then 4, then 2 6, then 1 3 5 7 9, so no row is missed or
  // repeated.
  const int start[] = {0, 4, 2, 1};
  const int step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = start[pass]; y < height; y += step[pass])
      rows.push_back(y);
  }
  return rows;
}

}  // namespace

Image Decode(std::span<const std::uint8_t> gif) {
  MemoryReader reader{gif};
  int error = 0;
  std::unique_ptr<GifFileType, DecoderClose> g(DGifOpen(&reader, ReadFromMemory, &error));
  if (!g)
    Fail("open", error);
  // A failed open has no handle and reports through error; from here on the reason is in the
  // handle.
  if (DGifSlurp(g.get()) != GIF_OK)
    Fail("slurp", g->Error);

  Image image;
  image.ScreenWidth = g->SWidth;
  image.ScreenHeight = g->SHeight;
  image.BackgroundIndex = g->SBackGroundColor;
  image.ColorResolution = g->SColorResolution;
  image.AspectByte = g->AspectByte;
  image.GlobalPalette = Palette(g->SColorMap);
  // giflib attaches extensions to the image that follows them; trailing ones to the file.
  auto findLoop = [&image](const ExtensionBlock* blocks, int count) {
    // The count lies in the block after the identifier, so blocks are looked at in pairs and e
    // stops one short of the end.
    for (int e = 0; e + 1 < count; ++e) {
      const ExtensionBlock& b = blocks[e];
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && blocks[e + 1].ByteCount >= 3) {
        // Byte 0 is the sub-block's id, then comes the count, low byte first: 1, 3, 0 reads as 3.
        image.LoopCount = blocks[e + 1].Bytes[1] | blocks[e + 1].Bytes[2] << 8;
      }
    }
  };
  // A later find overwrites an earlier one, so an extension before an image wins over a trailing
  // one.
  findLoop(g->ExtensionBlocks, g->ExtensionBlockCount);
  for (int i = 0; i < g->ImageCount; ++i) {
    findLoop(g->SavedImages[i].ExtensionBlocks, g->SavedImages[i].ExtensionBlockCount);
  }
  for (int i = 0; i < g->ImageCount; ++i) {
    const SavedImage& s = g->SavedImages[i];
    Frame f;
    f.Left = s.ImageDesc.Left;
    f.Top = s.ImageDesc.Top;
    f.Width = s.ImageDesc.Width;
    f.Height = s.ImageDesc.Height;
    f.Interlaced = s.ImageDesc.Interlace;
    const std::size_t n = static_cast<std::size_t>(f.Width) * static_cast<std::size_t>(f.Height);
    if (s.RasterBits != nullptr)
      f.Indices.assign(s.RasterBits, s.RasterBits + n);
    f.HasLocalPalette = s.ImageDesc.ColorMap != nullptr;
    f.Palette = Palette(f.HasLocalPalette ? s.ImageDesc.ColorMap : g->SColorMap);
    GraphicsControlBlock gcb;
    // This fails for a frame without a graphic control, which then keeps the defaults. giflib also
    // gives -1 when the control's transparency flag is off, so HasGraphicControl tells the two
    // cases apart.
    if (DGifSavedExtensionToGCB(g.get(), i, &gcb) == GIF_OK) {
      for (int e = 0; e < s.ExtensionBlockCount; ++e) {
        if (s.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE)
          f.HasGraphicControl = true;
      }
      f.DelayCs = gcb.DelayTime;
      f.Disposal = gcb.DisposalMode;
      f.TransparentIndex = gcb.TransparentColor;
    }
    image.Frames.push_back(std::move(f));
  }
  // giflib does not keep the minimum code size; read it from the stream.
  const std::vector<std::uint8_t> first =
      image.Frames.empty() ? std::vector<std::uint8_t>{} : FirstImageBlock(gif);
  if (!first.empty())
    image.Frames[0].MinCodeSize = first[0];
  return image;
}

std::vector<std::uint8_t> Encode(int width,
                                 int height,
                                 int bitsPerPixel,
                                 bool interlaced,
                                 std::span<const std::uint8_t> indices) {
  std::vector<std::uint8_t> out;
  int error = 0;
  std::unique_ptr<GifFileType, EncoderClose> g(EGifOpen(&out, WriteToMemory, &error));
  if (!g)
    Fail("open for writing", error);
  // Must come before the screen descriptor, which writes the signature; a GIF without extensions
  // would otherwise be stamped 87a.
  EGifSetGifVersion(g.get(), true);
  auto map = GreyMap(bitsPerPixel);
  if (EGifPutScreenDesc(g.get(), width, height, bitsPerPixel, 0, map.get()) != GIF_OK) {
    Fail("screen", g->Error);
  }
  if (EGifPutImageDesc(g.get(), 0, 0, width, height, interlaced, nullptr) != GIF_OK) {
    Fail("image descriptor", g->Error);
  }
  // EGifPutLine masks the caller's pixels in place, so it gets a copy of each row.
  std::vector<GifPixelType> line(static_cast<std::size_t>(width));
  // giflib writes the rows as they come and only sets the interlace flag, so the reordering has to
  // happen here. indices must hold width x height bytes.
  for (const int y : StoredRowOrder(height, interlaced)) {
    std::copy_n(indices.data() + static_cast<std::size_t>(y) * width, width, line.data());
    if (EGifPutLine(g.get(), line.data(), width) != GIF_OK)
      Fail("line", g->Error);
  }
  // EGifCloseFile frees the handle itself, so the deleter must let go first or it would be closed
  // twice.
  GifFileType* raw = g.release();
  if (EGifCloseFile(raw, &error) != GIF_OK)
    Fail("close", error);
  return out;
}

std::vector<std::uint8_t> WrapImageBlock(int width,
                                         int height,
                                         int bitsPerPixel,
                                         bool interlaced,
                                         std::span<const std::uint8_t> block) {
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&gif](int v) {
    gif.push_back(static_cast<std::uint8_t>(v & 0xFF));
    gif.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  };
  put16(width);
  put16(height);
  // The 3-bit size fields hold bits - 1, hence 1 to 8; at least 1 also keeps count - 1 above zero.
  const int bits = std::clamp(bitsPerPixel, 1, 8);
  // For 4 bits this is 0x80 | 0x30 | 0x03 = 0xB3: a global table follows, with 16 entries.
  gif.push_back(static_cast<std::uint8_t>(0x80 | (bits - 1) << 4 | (bits - 1)));
  gif.push_back(0);  // background index
  gif.push_back(0);  // aspect
  const int count = 1 << bits;
  for (int i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 255 / (count - 1));
    gif.insert(gif.end(), {v, v, v});
  }
  gif.push_back(0x2C);
  put16(0);
  put16(0);
  put16(width);
  put16(height);
  gif.push_back(interlaced ? 0x40 : 0x00);
  gif.insert(gif.end(), block.begin(), block.end());
  gif.push_back(0x3B);
  return gif;
}

std::vector<std::uint8_t> FirstImageBlock(std::span<const std::uint8_t> gif) {
  // Asked before reading at a new position, so a length that points past the end throws.
  auto need = [&gif](std::size_t at) {
    if (at >= gif.size())
      throw std::runtime_error("GIF ends before its first image block");
  };
  need(12);
  std::size_t pos = 13;
  // A table has 2^(n + 1) entries of 3 bytes, so a size field of 7 skips 3 << 8 = 768 bytes.
  if (gif[10] & 0x80)
    pos += 3u << ((gif[10] & 7) + 1);
  for (;;) {
    need(pos);
    if (gif[pos] == 0x21) {  // extension: label, then sub-blocks
      pos += 2;
      // Each length byte counts the data after it, hence the + 1, and a zero length ends the
      // chain.
      for (need(pos); gif[pos] != 0; need(pos))
        pos += gif[pos] + 1u;
      ++pos;
    } else if (gif[pos] == 0x2C) {
      need(pos + 9);
      const std::uint8_t flags = gif[pos + 9];
      pos += 10;
      if (flags & 0x80)
        pos += 3u << ((flags & 7) + 1);
      const std::size_t start = pos;
      ++pos;  // minimum code size
      for (need(pos); gif[pos] != 0; need(pos))
        pos += gif[pos] + 1u;
      // pos rests on the zero terminator, so the + 1 takes it into the result.
      return {gif.begin() + static_cast<std::ptrdiff_t>(start),
              gif.begin() + static_cast<std::ptrdiff_t>(pos + 1)};
    } else {
      // The trailer ends up here too, so a GIF of extensions alone throws.
      throw std::runtime_error("GIF has no image block");
    }
  }
}

}  // namespace kelvane::giflib
