#include "lzw/LzwEncoder.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "lzw/CodeWriter.h"
#include "lzw/Interlace.h"
#include "platform/Exceptions.h"

namespace kelvane {
namespace {

// The string table. Strings are found through an open-addressing table of 16384 slots with
// linear probing. It never holds more than 4094 - 258 strings, under a quarter of the slots.
// Each slot holds a whole record in 32 bits, so that one load and one compare answer a probe:
//   bits 20-31 the prefix code, bits 12-19 the suffix pixel (together the record's key),
//   bits 0-11 the record's own code.
// The codes written depend on the strings in the table alone, never on where they sit, so
// the table is free to move records about.
//
// Encoding is a chain of dependent loads: each pixel's probe needs the code that the previous
// pixel's probe found, and nearly every probe is a hit. Three things keep that chain short
// and the branches predictable:
// - the first slot of (string, pixel) is the string's code xor a scatter of the pixel, so the
//   next pixel's first slot is one xor away from the loaded record (see Encode);
// - a record found past its first slot is swapped into it, so the strings in use answer at
//   the first probe (99% of hits on the benchmark's picture, against 94% without);
// - the widening and the restart share one compare per new code.
constexpr std::uint32_t kSlotCount = 16384;
constexpr std::uint32_t kSlotMask = kSlotCount - 1;
// Key bits all ones would be prefix 4095, a code that is never assigned.
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;
// When the assigned codes reach this, the table starts again: no code above 4093 is ever
// written and no code is wider than 12 bits.
constexpr std::uint32_t kRestartCode = 4094;
constexpr std::uint32_t kMaxCodeWidth = 12;

// The pixel's share of a first slot: 14 well-mixed bits.
inline std::uint32_t Scatter(std::uint32_t pixel) {
  return (pixel * 2654435761u) >> 18;
}

// The first slot to probe for the string of `code` grown by `pixel`. It stays below
// kSlotCount, and for one pixel, distinct strings get distinct first slots.
inline std::uint32_t FirstSlot(std::uint32_t code, std::uint32_t pixel) {
  return code ^ Scatter(pixel);
}

// The key bits of the record for string `chain` grown by `pixel`, where `chain` is the
// string's record or, for a one-pixel string, its pixel: shifting by 20 keeps just the code.
inline std::uint32_t KeyOf(std::uint32_t chain, std::uint32_t pixel) {
  return (chain << 20) | (pixel << 12);
}

// Pixels of a row of 1 or 4 bits, one per byte, so that one loop serves every bit count.
template <int Bits>
void UnpackRow(const std::uint8_t* row, std::int32_t width, std::uint8_t* out) {
  for (std::int32_t x = 0; x < width; ++x) {
    if constexpr (Bits == 4) {
      out[x] = (row[x >> 1] >> ((~x & 1) << 2)) & 0x0F;
    } else {
      out[x] = (row[x >> 3] >> (7 - (x & 7))) & 0x01;
    }
  }
}

class Encoder {
 public:
  Encoder(TStream& stream, int bits) : stream_(stream) {
    // A 1-bit raster still uses minimum code size 2: GIF allows nothing smaller.
    initialWidth_ = bits == 1 ? 3 : static_cast<std::uint32_t>(bits) + 1;
    clearCode_ = 1u << (initialWidth_ - 1);
    endCode_ = clearCode_ + 1;
    slots_ = std::make_unique<std::uint32_t[]>(kSlotCount);
    writer_.Block = block_.data();
    writer_.Out = block_.data() + 1;
  }

  void Start() {
    stream_.WriteByte(static_cast<std::uint8_t>(initialWidth_ - 1));  // minimum code size
    PutCode(stream_, clearCode_, initialWidth_, writer_);
    Restart();
  }

  // Encodes the pixels [pixel, end), one per byte, that follow those given before. One copy
  // of the loop serves every bit count, hence noinline. The loop keeps everything it touches
  // in locals so that the compiler holds them in registers; the state goes back into the
  // members at the end.
  [[gnu::noinline]] void Encode(const std::uint8_t* pixel, const std::uint8_t* const end) {
    if (pixel == end)
      return;
    if (!pending_) {
      chain_ = *pixel++;
      pending_ = true;
      if (pixel == end)
        return;
    }
    CodeWriter w = writer_;
    std::uint32_t* const table = slots_.get();
    std::uint32_t chain = chain_;  // the string matched so far: its record, or its pixel
    std::uint32_t last = lastAssigned_;
    std::uint32_t width = codeWidth_;
    std::uint32_t limit = widthLimit_;
    std::uint32_t event = nextEvent_;
    std::uint32_t i = FirstSlot(chain & 0xFFF, *pixel);
    for (; pixel != end; ++pixel) {
      const std::uint32_t p = *pixel;
      const std::uint32_t key = KeyOf(chain, p);
      // On a hit, slot ^ key is the code found, and the next pixel's first slot is that code
      // xor the next pixel's scatter. Both are known before the load, so they are merged
      // beforehand and the next slot is a single xor after the load. The empty asm keeps the
      // compiler from reassociating the xors back into two steps behind the load. The last
      // pixel has no next one and takes itself, to no effect.
      const std::uint32_t nextScatter = Scatter(pixel[pixel + 1 != end]);
      std::uint32_t keyScatter = key ^ nextScatter;
      asm("" : "+r"(keyScatter));
      std::uint32_t slot = table[i];
      if ((slot ^ key) < 4096) [[likely]] {
        chain = slot;  // the string grows by p
        i = slot ^ keyScatter;
        continue;
      }
      if (slot != kEmptySlot) {
        // The first slot holds another string: probe on.
        const std::uint32_t first = i;
        do {
          i = (i + 1) & kSlotMask;
          slot = table[i];
        } while (slot != kEmptySlot && (slot ^ key) >= 4096);
        if (slot != kEmptySlot) {
          // Found further on: swap it into its first slot, where the next look-up of this
          // string hits at once as the branch predictor expects. The record moved out stays
          // reachable, as every slot from its own first slot to here is taken.
          table[i] = table[first];
          table[first] = slot;
          chain = slot;
          i = slot ^ keyScatter;
          continue;
        }
      }
      // A new string: write the one matched so far and give the new one the next code.
      PutCode(stream_, chain & 0xFFF, width, w);
      table[i] = key | ++last;
      chain = p;
      i = p ^ nextScatter;  // FirstSlot(p, next pixel)
      // One compare per new code covers both the widening and the restart.
      if (last >= event) [[unlikely]] {
        if (last >= limit) {
          // The code just assigned needs one more bit: so does every code from now on.
          limit <<= 1;
          ++width;
          event = std::min(limit, kRestartCode);
        } else {
          // The table is full: write the one-pixel string just begun, then the clear code,
          // and start again with an empty table; the next pixel begins a new string.
          PutCode(stream_, chain, width, w);
          PutCode(stream_, clearCode_, width, w);
          Restart();
          last = lastAssigned_;
          width = codeWidth_;
          limit = widthLimit_;
          event = nextEvent_;
          if (++pixel == end) {
            pending_ = false;
            break;
          }
          chain = *pixel;
          i = FirstSlot(chain, pixel[pixel + 1 != end]);
        }
      }
    }
    writer_ = w;
    chain_ = chain;
    lastAssigned_ = last;
    codeWidth_ = width;
    widthLimit_ = limit;
    nextEvent_ = event;
  }

  void Finish() {
    // The pending string. With no pixel at all it is code 0; when the table restarted on
    // the very last pixel it is that pixel once more, which a decoder, already full, drops.
    PutCode(stream_, chain_ & 0xFFF, codeWidth_, writer_);
    // A decoder adds one more table entry for that code and may widen its codes before it
    // reads the end code; write the end code at that width so that it can be read whole.
    if (lastAssigned_ + 1 >= widthLimit_ && codeWidth_ < kMaxCodeWidth) {
      ++codeWidth_;
    }
    PutCode(stream_, endCode_, codeWidth_, writer_);
    FlushCodes(stream_, writer_);
  }

 private:
  void Restart() {
    lastAssigned_ = endCode_;
    codeWidth_ = initialWidth_;
    widthLimit_ = 1u << initialWidth_;
    nextEvent_ = std::min(widthLimit_, kRestartCode);
    std::fill_n(slots_.get(), kSlotCount, kEmptySlot);
  }

  TStream& stream_;
  std::uint32_t initialWidth_ = 0;
  std::uint32_t clearCode_ = 0;
  std::uint32_t endCode_ = 0;
  std::uint32_t lastAssigned_ = 0;
  std::uint32_t codeWidth_ = 0;
  std::uint32_t widthLimit_ = 0;  // the code that needs one more bit
  std::uint32_t nextEvent_ = 0;   // the lower of widthLimit_ and kRestartCode
  std::uint32_t chain_ = 0;       // the string matched so far: its record, or its pixel
  bool pending_ = false;          // a string has begun
  CodeWriter writer_;
  std::array<std::uint8_t, kCodeBlockSize> block_{};
  std::unique_ptr<std::uint32_t[]> slots_;
};

void ReportEnd(const TProgressProc& progress, const std::string& message) {
  if (!progress)
    return;
  try {
    progress(psEnding, 0, message);
  } catch (...) {
    // The failure already under way is the one the caller must see.
  }
}

}  // namespace

void CompressRaster(TStream& stream,
                    const RasterDescription& raster,
                    bool interlaced,
                    const TProgressProc& progress,
                    std::span<const std::uint8_t> pixels) {
  try {
    const int bits = raster.BitCount;
    if (bits != 1 && bits != 4 && bits != 8) {
      throw EInvalidGraphicOperation("Cannot compress a raster of " + std::to_string(bits) +
                                     " bits per pixel");
    }
    if (raster.Width < 0 || raster.Height < 0) {
      throw EInvalidGraphicOperation("Cannot compress a raster of negative size");
    }
    if (pixels.size() < RasterBytes(raster)) {
      throw EInvalidGraphicOperation("The raster holds fewer bytes than its size needs");
    }

    Encoder e(stream, bits);
    e.Start();
    if (progress)
      progress(psStarting, 0, std::string());

    const std::int32_t height = raster.Height;
    const std::int32_t width = raster.Width;
    const std::size_t stride = RowStride(raster);
    std::vector<std::uint8_t> unpacked(bits == 8 ? 0 : static_cast<std::size_t>(width));
    std::int32_t pass = 0;
    std::int32_t rowsDone = 0;
    for (std::int32_t row = 0; row < height;) {
      // Picture row 0 is the last row in memory.
      const std::uint8_t* rowBytes =
          pixels.data() + static_cast<std::size_t>(height - 1 - row) * stride;
      switch (bits) {
        case 8:
          e.Encode(rowBytes, rowBytes + width);
          break;
        case 4:
          UnpackRow<4>(rowBytes, width, unpacked.data());
          e.Encode(unpacked.data(), unpacked.data() + width);
          break;
        default:
          UnpackRow<1>(rowBytes, width, unpacked.data());
          e.Encode(unpacked.data(), unpacked.data() + width);
          break;
      }
      row = interlaced ? NextInterlaceRow(row, height, pass) : row + 1;
      ++rowsDone;
      if (progress) {
        // Rows done, not the next row's index: in interlaced order that index jumps back and
        // forth and passes the height at the end.
        progress(psRunning, static_cast<std::uint8_t>(std::int64_t{rowsDone} * 100 / height),
                 std::string());
      }
    }
    e.Finish();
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
