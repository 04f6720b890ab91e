#include "lzw/LzwDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "lzw/CodeReader.h"
#include "platform/Exceptions.h"

namespace kelvane {
namespace {

constexpr std::uint32_t kTableSize = 4096;
constexpr std::uint32_t kMaxCodeWidth = 12;
// A string of a valid stream is never longer than the table; a chain that goes on past
// this many entries has run into a loop of bad prefixes.
constexpr std::uint32_t kMaxChain = 4096;

struct DecoderTables {
  std::uint16_t prefix[kTableSize];
  std::uint8_t suffix[kTableSize];
  // The longest chain the overflow test lets through, plus the string's first pixel.
  std::uint8_t stack[kMaxChain + 2];
  // 8-bit rows only: where the whole string of a code already stands in the raster, in one
  // piece, and its length; null when it does not (or may not) match the code's chain.
  const std::uint8_t* where[kTableSize];
  std::uint16_t length[kTableSize];
};

// Writes the string held reversed in stack[0..count) to the raster. 8-bit rows take whole
// runs at a time; the packed formats go pixel by pixel.
template <int Bits>
void PutString(const std::uint8_t* stack, std::uint32_t count, PixelWriter& w) {
  if constexpr (Bits == 8) {
    while (count > 0 && w.Row < w.Height) {
      const std::uint32_t room = static_cast<std::uint32_t>(w.Width - w.Column);
      const std::uint32_t n = std::min(count, room);
      std::uint8_t* out = w.Current + w.Column;
      for (std::uint32_t i = 0; i < n; ++i)
        out[i] = stack[count - 1 - i];
      count -= n;
      w.Column += static_cast<std::int32_t>(n);
      if (w.Column >= w.Width)
        NextPixelRow(w);
    }
  } else {
    while (count > 0 && w.Row < w.Height)
      PutPixel(stack[--count], w);
  }
}

// Copies n bytes of an earlier string of the raster to out. Short strings, the usual case in
// noisy pictures, take one 8-byte load and store instead of a call; the bytes after the
// string keep what they held, so nothing the writer has not reached changes.
inline void CopyString(std::uint8_t* out,
                       const std::uint8_t* from,
                       std::uint32_t n,
                       const std::uint8_t* end) {
  if (n <= 8 && end - out >= 8 && end - from >= 8) {
    std::uint64_t source;
    std::uint64_t target;
    std::memcpy(&source, from, 8);
    std::memcpy(&target, out, 8);
    const std::uint64_t keep = n == 8 ? 0 : ~std::uint64_t{0} << (8 * n);
    if constexpr (std::endian::native == std::endian::little) {
      target = (source & ~keep) | (target & keep);
      std::memcpy(out, &target, 8);
      return;
    }
  }
  std::memcpy(out, from, n);
}

void ReportEnd(const TProgressProc& progress, const std::string& message) {
  if (!progress)
    return;
  try {
    progress(psEnding, 0, message);
  } catch (...) {
    // The failure already under way is the one the caller must see.
  }
}

template <int Bits>
void Decode(TStream& source,
            PixelWriter& w,
            const TProgressProc& progress,
            bool& corrupt,
            std::uint32_t pixelMask,
            std::uint32_t minCodeSize,
            bool tolerate) {
  // The chain tables start zeroed (a bad code may read an entry never made); the copy
  // positions are written before they are read and would only cost time to clear.
  auto tables = std::make_unique_for_overwrite<DecoderTables>();
  std::memset(tables->prefix, 0, sizeof tables->prefix);
  std::memset(tables->suffix, 0, sizeof tables->suffix);
  std::memset(tables->stack, 0, sizeof tables->stack);
  std::uint16_t* const prefix = tables->prefix;
  std::uint8_t* const suffix = tables->suffix;
  std::uint8_t* const stack = tables->stack;
  const std::uint8_t** const where = tables->where;
  std::uint16_t* const length = tables->length;
  // The string the previous code wrote, when it stands in the raster in one piece and equals
  // what the chain of that code gives for as long as the table lasts: a new entry made from
  // it and the next string's first pixel is then that piece plus one byte, if the next
  // string starts right after it.
  const std::uint8_t* previousAt = nullptr;
  std::uint32_t previousLength = 0;
  const std::uint8_t* const rasterEnd =
      w.Height > 0 ? w.Start + w.Stride * static_cast<std::size_t>(w.Height) : w.Start;

  const std::uint32_t initialWidth = minCodeSize + 1;
  const std::uint32_t clearCode = 1u << minCodeSize;
  const std::uint32_t endCode = clearCode + 1;
  const std::uint32_t firstFree = clearCode + 2;

  CodeReader r;
  r.CodeWidth = initialWidth;
  r.CodeMask = (1u << initialWidth) - 1;
  std::uint32_t widthLimit = 1u << initialWidth;
  std::uint32_t nextFree = firstFree;
  std::uint32_t previous = 0;
  std::uint32_t firstPixel = 0;
  bool tableFull = false;

  const std::int64_t sourceSize = progress ? source.Size() : 0;
  std::uint32_t seenSubBlocks = 0;
  int lastPercent = 0;

  // A block that does not begin with a clear code starts as if it did, as every common
  // decoder has it: its first code is a pixel and adds no table entry.
  bool afterClear = true;
  std::uint32_t code = GetCode(source, r);
  while (code != endCode && code != kNoCode && w.Row < w.Height) {
    if (code == clearCode) {
      r.CodeWidth = initialWidth;
      widthLimit = 1u << initialWidth;
      r.CodeMask = widthLimit - 1;
      nextFree = firstFree;
      afterClear = true;
      previousAt = nullptr;
    } else if (afterClear) {
      // The first code after a clear code is a pixel. It is taken here rather than right
      // after the clear code so that a second clear code or an end code is not mistaken for
      // one: both are legal there.
      previous = code;
      firstPixel = code & pixelMask;
      if constexpr (Bits == 8) {
        // Only a pixel code's chain is known; any other code here is stale table data.
        previousAt = code < clearCode && w.Row < w.Height ? w.Current + w.Column : nullptr;
        previousLength = 1;
      }
      PutPixel(firstPixel, w);
      tableFull = false;
      afterClear = false;
    } else if (Bits == 8 && w.Row < w.Height &&
               (code < clearCode ||
                (code >= firstFree && code < nextFree && where[code] != nullptr &&
                 length[code] <= static_cast<std::uint32_t>(w.Width - w.Column)) ||
                (code >= nextFree && previousAt != nullptr &&
                 previousLength < static_cast<std::uint32_t>(w.Width - w.Column)))) {
      // A pixel code is its own one-pixel string; any other string is already in the raster
      // and is copied whole instead of walking its chain.
      std::uint8_t* const out = w.Current + w.Column;
      std::uint32_t n;
      bool stable;
      if (code < clearCode) {
        n = 1;
        out[0] = static_cast<std::uint8_t>(code & pixelMask);
        stable = true;
      } else if (code < nextFree) {
        n = length[code];
        CopyString(out, where[code], n, rasterEnd);
        stable = true;
      } else {
        // Not in the table yet: the previous string followed by its own first pixel.
        n = previousLength + 1;
        CopyString(out, previousAt, previousLength, rasterEnd);
        out[previousLength] = previousAt[0];
        stable = code == nextFree && !tableFull;
      }
      firstPixel = out[0];
      w.Column += static_cast<std::int32_t>(n);
      if (!tableFull) {
        prefix[nextFree] = static_cast<std::uint16_t>(previous);
        suffix[nextFree] = static_cast<std::uint8_t>(firstPixel);
        const bool joined = previousAt != nullptr && previousAt + previousLength == out;
        where[nextFree] = joined ? previousAt : nullptr;
        length[nextFree] = static_cast<std::uint16_t>(previousLength + 1);
        ++nextFree;
        if (nextFree >= widthLimit) {
          if (r.CodeWidth < kMaxCodeWidth) {
            ++r.CodeWidth;
            widthLimit <<= 1;
            r.CodeMask = widthLimit - 1;
          } else {
            tableFull = true;
          }
        }
      }
      previousAt = stable ? out : nullptr;
      previousLength = n;
      previous = code;
      if (w.Column >= w.Width)
        NextPixelRow(w);
    } else {
      const std::uint32_t in = code;
      std::uint32_t current = code;
      std::uint32_t sp = 0;
      if (code >= nextFree) {
        // Not in the table yet: the previous string followed by its own first pixel.
        current = previous;
        stack[sp++] = static_cast<std::uint8_t>(firstPixel);
      }
      // Codes below the clear code are pixels; a value beyond the colour table is masked
      // like any other, so each of them stays exactly one pixel.
      bool overflow = false;
      while (current >= clearCode) {
        if (sp > kMaxChain) {
          overflow = true;
          break;
        }
        stack[sp++] = suffix[current];
        current = prefix[current];
      }
      if (overflow) {
        if (!tolerate) {
          throw EInvalidGraphicOperation("Corrupt image data: an LZW string runs past 4096 pixels");
        }
        corrupt = true;
        break;
      }
      firstPixel = current & pixelMask;
      stack[sp++] = static_cast<std::uint8_t>(firstPixel);
      std::uint8_t* const out = Bits == 8 ? w.Current + w.Column : nullptr;
      PutString<Bits>(stack, sp, w);
      if (!tableFull) {
        prefix[nextFree] = static_cast<std::uint16_t>(previous);
        suffix[nextFree] = static_cast<std::uint8_t>(firstPixel);
        if constexpr (Bits == 8) {
          const bool joined = previousAt != nullptr && previousAt + previousLength == out;
          where[nextFree] = joined ? previousAt : nullptr;
          length[nextFree] = static_cast<std::uint16_t>(previousLength + 1);
        }
        ++nextFree;
        if (nextFree >= widthLimit) {
          if (r.CodeWidth < kMaxCodeWidth) {
            ++r.CodeWidth;
            widthLimit <<= 1;
            r.CodeMask = widthLimit - 1;
          } else {
            tableFull = true;
          }
        }
      }
      if constexpr (Bits == 8) {
        // Strings that stand in one piece went the copying way above; of the rest, only a
        // pixel code's single pixel is certain to match its chain later.
        previousAt = in < clearCode ? out : nullptr;
        previousLength = 1;
      }
      previous = in;
    }
    code = GetCode(source, r);
    if (sourceSize > 0 && r.SubBlocks != seenSubBlocks) {
      seenSubBlocks = r.SubBlocks;
      const int percent = static_cast<int>(source.Position() * 100 / sourceSize);
      if (percent != lastPercent) {
        lastPercent = percent;
        progress(psRunning, static_cast<std::uint8_t>(percent), std::string());
      }
    }
  }
  if (code == kNoCode && w.Row < w.Height)
    throw EInvalidGraphicOperation("Stream read error");
}

}  // namespace

void DecompressRaster(TStream& source,
                      const RasterDescription& raster,
                      bool interlaced,
                      const TProgressProc& progress,
                      bool& corrupt,
                      std::span<std::uint8_t> pixels,
                      int pixelBits,
                      bool tolerate) {
  corrupt = false;
  try {
    if (raster.Width < 0 || raster.Height < 0) {
      throw EInvalidGraphicOperation("Cannot decode into a raster of negative size");
    }
    if (pixels.size() < RasterBytes(raster)) {
      throw EInvalidGraphicOperation("The raster holds fewer bytes than its size needs");
    }
    if (pixelBits < 1 || pixelBits > 8) {
      throw EInvalidGraphicOperation("Cannot decode pixels of " + std::to_string(pixelBits) +
                                     " bits");
    }
    if (progress)
      progress(psStarting, 0, std::string());

    std::uint32_t minCodeSize = source.ReadByte();
    if (minCodeSize < 2 || minCodeSize > 9) {
      if (!tolerate) {
        throw EInvalidGraphicOperation("Invalid LZW minimum code size " +
                                       std::to_string(minCodeSize));
      }
      corrupt = true;
      minCodeSize = std::clamp(minCodeSize, 2u, 9u);
    }
    PixelWriter w = StartPixelWriter(raster, interlaced, pixels.data());
    const std::uint32_t pixelMask = (1u << pixelBits) - 1;
    if (raster.BitCount == 8) {
      Decode<8>(source, w, progress, corrupt, pixelMask, minCodeSize, tolerate);
    } else {
      Decode<0>(source, w, progress, corrupt, pixelMask, minCodeSize, tolerate);
    }
  } catch (const std::exception& ex) {
    ReportEnd(progress, ex.what());
    throw;
  } catch (...) {
    ReportEnd(progress, std::string());
    throw;
  }
  if (progress)
    progress(psEnding, 100, std::string());
}

}  // namespace kelvane
