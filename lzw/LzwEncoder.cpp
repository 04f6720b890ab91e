#include "lzw/LzwEncoder.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string>

#include "lzw/CodeWriter.h"
#include "lzw/Interlace.h"
#include "platform/Exceptions.h"

namespace kelvane {
namespace {

// The string table. Strings are found through an open-addressing table of 16384 slots with
// linear probing. It never holds more than 4094 - 258 strings, under a quarter of the slots,
// so the first probe nearly always decides. Each slot holds its whole record in 32 bits
// (prefix code 12 bits, suffix pixel 8 bits, own code 12 bits), so one load answers a probe.
// The codes written depend on the strings in the table alone, never on where they sit.
//
// Encoding is a chain of dependent loads: each pixel's probe needs the code that the
// previous pixel's probe found. The slot index is therefore made from the prefix code with
// one cheap operation, while the pixel's share of it is computed off that chain.
constexpr std::uint32_t kSlotCount = 16384;
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;
// When the assigned codes reach this, the table starts again: no code above 4093 is ever
// written and no code is wider than 12 bits.
constexpr std::uint32_t kRestartCode = 4094;
constexpr std::uint32_t kMaxCodeWidth = 12;

template <int Bits>
std::uint32_t PixelAt(const std::uint8_t* row, std::int32_t x) {
  if constexpr (Bits == 8) {
    return row[x];
  } else if constexpr (Bits == 4) {
    return (row[x >> 1] >> ((~x & 1) << 2)) & 0x0F;
  } else {
    return (row[x >> 3] >> (7 - (x & 7))) & 0x01;
  }
}

// The first slot to probe for string (prefix, pixel). For one prefix, different pixels land
// far apart; for one pixel, the consecutive codes of one table generation land 3 apart.
inline std::uint32_t FirstSlot(std::uint32_t prefix, std::uint32_t pixel) {
  return ((prefix * 3) ^ ((pixel * 2654435761u) >> 18)) & (kSlotCount - 1);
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
  }

  std::uint32_t MinCodeSize() const { return initialWidth_ - 1; }

  void Start() {
    stream_.WriteByte(static_cast<std::uint8_t>(MinCodeSize()));
    writer_.CodeWidth = initialWidth_;
    PutCode(stream_, clearCode_, writer_);
    Restart();
  }

  // Encodes one picture row. The hot loop keeps everything it touches in locals so that the
  // compiler holds them in registers; the state goes back into the members at the row's end.
  template <int Bits>
  void EncodeRow(const std::uint8_t* row, std::int32_t width) {
    std::int32_t x = 0;
    if (!pending_) {
      if (width == 0)
        return;
      prefix_ = PixelAt<Bits>(row, 0);
      pending_ = true;
      x = 1;
    }
    CodeWriter w = writer_;
    std::uint32_t* const table = slots_.get();
    std::uint32_t last = lastAssigned_;
    std::uint32_t limit = widthLimit_;
    std::uint32_t prefix = prefix_;
    for (; x < width; ++x) {
      const std::uint32_t p = PixelAt<Bits>(row, x);
      const std::uint32_t key = (prefix << 8) | p;
      std::uint32_t i = FirstSlot(prefix, p);
      std::uint32_t slot;
      while ((slot = table[i]) != kEmptySlot) {
        if ((slot >> 12) == key)
          break;
        i = (i + 1) & (kSlotCount - 1);
      }
      if (slot != kEmptySlot) {
        prefix = slot & 0xFFF;  // the string grows by p
        continue;
      }
      // A new string: write the one matched so far and give the new one the next code.
      PutCode(stream_, prefix, w);
      ++last;
      table[i] = (key << 12) | last;
      prefix = p;
      if (last >= limit) {
        // The code just assigned needs one more bit: so does every code from now on.
        limit <<= 1;
        ++w.CodeWidth;
      } else if (last >= kRestartCode) {
        // The table is full: write the one-pixel string just begun, then the clear code,
        // and start again with an empty table; the next pixel begins a new string.
        PutCode(stream_, prefix, w);
        PutCode(stream_, clearCode_, w);
        w.CodeWidth = initialWidth_;
        writer_ = w;
        Restart();
        last = lastAssigned_;
        limit = widthLimit_;
        if (x + 1 < width) {
          prefix = PixelAt<Bits>(row, ++x);
        } else {
          pending_ = false;
        }
      }
    }
    writer_ = w;
    lastAssigned_ = last;
    widthLimit_ = limit;
    prefix_ = prefix;
  }

  void Finish() {
    // The pending string. With no pixel at all it is code 0; when the table restarted on
    // the very last pixel it is that pixel once more, which a decoder, already full, drops.
    PutCode(stream_, prefix_, writer_);
    // A decoder adds one more table entry for that code and may widen its codes before it
    // reads the end code; write the end code at that width so that it can be read whole.
    if (lastAssigned_ + 1 >= widthLimit_ && writer_.CodeWidth < kMaxCodeWidth) {
      ++writer_.CodeWidth;
    }
    PutCode(stream_, endCode_, writer_);
    FlushCodes(stream_, writer_);
  }

 private:
  void Restart() {
    lastAssigned_ = endCode_;
    widthLimit_ = 1u << initialWidth_;
    writer_.CodeWidth = initialWidth_;
    std::fill_n(slots_.get(), kSlotCount, kEmptySlot);
  }

  TStream& stream_;
  std::uint32_t initialWidth_ = 0;
  std::uint32_t clearCode_ = 0;
  std::uint32_t endCode_ = 0;
  std::uint32_t lastAssigned_ = 0;
  std::uint32_t widthLimit_ = 0;
  std::uint32_t prefix_ = 0;  // code of the string matched so far, or its one pixel
  bool pending_ = false;      // a string has begun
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
    const std::size_t stride = RowStride(raster);
    std::int32_t pass = 0;
    std::int32_t rowsDone = 0;
    for (std::int32_t row = 0; row < height;) {
      // Picture row 0 is the last row in memory.
      const std::uint8_t* rowBytes =
          pixels.data() + static_cast<std::size_t>(height - 1 - row) * stride;
      switch (bits) {
        case 8:
          e.EncodeRow<8>(rowBytes, raster.Width);
          break;
        case 4:
          e.EncodeRow<4>(rowBytes, raster.Width);
          break;
        default:
          e.EncodeRow<1>(rowBytes, raster.Width);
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
