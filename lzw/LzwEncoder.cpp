#include "lzw/LzwEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "lzw/CodeWriter.h"
#include "lzw/CodecProgress.h"
#include "lzw/Interlace.h"
#include "platform/Exceptions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane {
namespace {

// The string table. Strings are found through an open-addressing table of 32768 slots with
// linear probing. It never holds more than 4094 - 258 strings, under an eighth of the slots.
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
// A first slot keeps the code in its low 12 bits, so the strings that end in one pixel value
// share a bank of 4096 slots chosen by its scatter. 32768 slots make eight banks: the few
// colours that fill a frame collide less than in four (some 5% faster on film frames, though
// emptying the table at a restart costs twice as much).
// On grain and screen frames (2.5 to 4 pixels a code, a restart every 10000 pixels or so)
// whether a string ends, and whether a run follows, is close to a coin toss at every code.
// These were measured there and were no faster, within a few percent either way: 8192 or
// 16384 slots (more first slots taken by other strings), slots of 16-bit codes beside a key
// per code (half the table to empty, one more load per probe), the end of a string handled
// without a branch, and the run index asked after every new string.
//
// That chain still costs one table load per pixel, and the frames of a film spend most of
// their pixels in long runs of one index (flat backgrounds, letterbox bars, colour-reduced
// skies). Runs skip it: the strings of one repeated pixel in the table are always p, pp, ppp,
// ... up to some length k (a string enters only after its prefix), so a second index keeps,
// for each pixel value, that k and the codes of those strings, in step with the table. When
// a new string begins with p and p follows, the run is measured sixteen pixels at a compare,
// and the index answers at once what the walk would have found pixel by pixel: either the
// run ends within the known strings, or the string of k pixels is written and the one of
// k + 1 pixels added.
constexpr std::uint32_t kSlotCount = 32768;
constexpr std::uint32_t kSlotMask = kSlotCount - 1;
// Key bits all ones would be prefix 4095, a code that is never assigned.
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;
// When the assigned codes reach this, the table starts again: no code above 4093 is ever
// written and no code is wider than 12 bits.
constexpr std::uint32_t kRestartCode = 4094;
constexpr std::uint32_t kMaxCodeWidth = 12;
// The run index keeps the strings of up to this many repeats of one pixel; longer ones are
// walked through the table as any other. Long enough for most flat stretches of a frame's
// rows, short enough that the index of all pixel values takes 128 KiB.
constexpr std::uint32_t kMaxRun = 256;

// The pixel's share of a first slot: 15 well-mixed bits.
inline std::uint32_t Scatter(std::uint32_t pixel) {
  return (pixel * 2654435761u) >> 17;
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

// Encode reads this many bytes past the end of the pixels it is given: the pixel after the
// last one, as after any other, and runs 64 pixels at a time. What it reads there is never
// used.
constexpr std::size_t kReadAhead = 64;

// How many of the `limit` pixels from `pixels` on equal `p`, where pixels[0] is p and `limit`
// is at least 1. Pixels up to 63 past the limit are read.
inline std::size_t RunLength(const std::uint8_t* pixels, std::uint8_t p, std::size_t limit) {
#if defined(__SSE2__)
  const __m128i repeated = _mm_set1_epi8(static_cast<char>(p));
  const auto equal = [&](std::size_t n) {  // a byte of ones for each of the 16 from n that is p
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + n)), repeated);
  };
  // The first of the 16 from n that is not p, or n + 16 when all are.
  const auto firstOther = [&](std::size_t n) {
    const auto others = ~static_cast<std::uint32_t>(_mm_movemask_epi8(equal(n)));
    return n + static_cast<std::size_t>(std::countr_zero(others));
  };
  // Most runs are short: the first 16 settle them with one compare and one branch.
  std::size_t same = firstOther(0);
  if (same < 16 || limit <= 16)
    return std::min(same, limit);
  // Longer ones go on 64 at a time, then the 16 where the run ends are looked into.
  for (std::size_t n = 16;; n += 64) {
    const __m128i all = _mm_and_si128(_mm_and_si128(equal(n), equal(n + 16)),
                                      _mm_and_si128(equal(n + 32), equal(n + 48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) {
      for (std::size_t k = n;; k += 16) {
        same = firstOther(k);
        if (same < k + 16)
          return std::min(same, limit);
      }
    }
    if (n + 64 >= limit)
      return limit;
  }
#else
  static_assert(std::endian::native == std::endian::little);
  const std::uint64_t repeated = 0x0101010101010101u * p;
  for (std::size_t n = 0;; n += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, pixels + n, 8);
    const std::uint64_t others = eight ^ repeated;
    const std::size_t same =
        n + (others == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(others) >> 3));
    if (same < n + 8 || same >= limit)
      return std::min(same, limit);
  }
#endif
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
    tables_ = std::make_unique_for_overwrite<Tables>();
    for (std::uint32_t p = 0; p < 256; ++p)
      tables_->RunCodes[p][0] = static_cast<std::uint16_t>(p);  // the one-pixel string is p
    writer_.Block = block_.data();
    writer_.Out = block_.data() + 1;
  }

  void Start() {
    stream_.WriteByte(static_cast<std::uint8_t>(initialWidth_ - 1));  // minimum code size
    PutCode(stream_, clearCode_, initialWidth_, writer_);
    Restart();
  }

  // Encodes the pixels [pixel, end), one per byte, that follow those given before; the
  // kReadAhead bytes after `end` must be readable. One copy of the loop serves every bit
  // count, hence noinline. The loop keeps everything it touches in locals so that the
  // compiler holds them in registers; the state goes back into the members at the end.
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
    std::uint32_t* const table = tables_->Slots;
    std::uint32_t chain = chain_;  // the string matched so far: its record, code or pixel
    std::uint32_t last = lastAssigned_;
    std::uint32_t width = codeWidth_;
    std::uint32_t limit = widthLimit_;
    std::uint32_t event = nextEvent_;
    std::uint32_t i = FirstSlot(chain & 0xFFF, *pixel);
    for (; pixel != end; ++pixel) {
      std::uint32_t p = *pixel;
      std::uint32_t key = KeyOf(chain, p);
      // On a hit, slot ^ key is the code found, and the next pixel's first slot is that code
      // xor the next pixel's scatter. Both are known before the load, so they are merged
      // beforehand and the next slot is a single xor after the load. The empty asm keeps the
      // compiler from reassociating the xors back into two steps behind the load. After the
      // last pixel the next one is a byte of the read-ahead, to no effect.
      std::uint32_t nextScatter = Scatter(pixel[1]);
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
      // A new string, at the empty slot i: write the one matched so far and give the new one
      // the next code. A run may end in one again, hence the loop.
      for (;;) {
        // Without this the compiler prepares the run (from p alone) before every new string,
        // most of which have none.
        asm("" : "+r"(p));
        PutCode(stream_, chain & 0xFFF, width, w);
        table[i] = key | ++last;
        const std::uint32_t run = NoteRunString(chain & 0xFFF, p, last);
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
              goto done;
            }
            chain = *pixel;
            i = FirstSlot(chain, pixel[1]);
            break;
          }
        }
        // The string just begun is p alone. When p repeats, take the run from the index.
        if (pixel[1] != p || pixel + 1 == end)
          break;
        const std::uint32_t known = run >> 16;
        // One pixel past the known strings tells whether the run outgrows them; at kMaxRun the
        // index can take no more and the walk carries on.
        const std::size_t seen =
            RunLength(pixel, static_cast<std::uint8_t>(p),
                      std::min<std::size_t>(static_cast<std::size_t>(end - pixel),
                                            known + (known < kMaxRun ? 1 : 0)));
        if (seen <= known) {
          // The run ends within the known strings (or at the end of these pixels, or at the
          // index's limit): the string matched is the run itself.
          chain = tables_->RunCodes[p][seen - 1];
          pixel += seen - 1;
          i = FirstSlot(chain, pixel[1]);
          break;
        }
        // The run outgrows the known strings: the one of `known` pixels is matched and the
        // pixel after it, p again, makes the new string. It is not in the table, so the probe
        // ends at an empty slot.
        chain = run & 0xFFFF;
        pixel += known;
        key = KeyOf(chain, p);
        nextScatter = Scatter(pixel[1]);
        i = FirstSlot(chain, p);
        while (table[i] != kEmptySlot)
          i = (i + 1) & kSlotMask;
      }
    }
  done:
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
    std::fill_n(tables_->Slots, kSlotCount, kEmptySlot);
    for (std::uint32_t p = 0; p < 256; ++p)
      tables_->Runs[p] = 1u << 16 | p;  // the one-pixel string
  }

  // Keeps the run index in step with the table: when the string of `code` is p repeated k
  // times, the string of `assigned` is p repeated k + 1 times. Whichever way that string was
  // found, pixel by pixel or from the index, it is recorded here. Returns p's entry of Runs
  // as it is now: the count and the longest string's code share one word, so one load
  // answers, and what a run that follows needs stays in registers.
  std::uint32_t NoteRunString(std::uint32_t code, std::uint32_t p, std::uint32_t assigned) {
    const std::uint32_t run = tables_->Runs[p];
    const std::uint32_t known = run >> 16;
    if ((run & 0xFFFF) != code || known == kMaxRun)
      return run;
    tables_->RunCodes[p][known] = static_cast<std::uint16_t>(assigned);
    return tables_->Runs[p] = (known + 1) << 16 | assigned;
  }

  TStream& stream_;
  std::uint32_t initialWidth_ = 0;
  std::uint32_t clearCode_ = 0;
  std::uint32_t endCode_ = 0;
  std::uint32_t lastAssigned_ = 0;
  std::uint32_t codeWidth_ = 0;
  std::uint32_t widthLimit_ = 0;  // the code that needs one more bit
  std::uint32_t nextEvent_ = 0;   // the lower of widthLimit_ and kRestartCode
  std::uint32_t chain_ = 0;       // the string matched so far: its record, code or pixel
  bool pending_ = false;          // a string has begun
  CodeWriter writer_;
  std::array<std::uint8_t, kCodeBlockSize> block_{};
  // The hash table and the run index, one allocation. Of RunCodes[p] only the first k
  // entries are ever read, so the rest needs no clearing.
  struct Tables {
    std::uint32_t Slots[kSlotCount];
    // For pixel p: k << 16 | the code of p repeated k times, where p, pp, ... p^k are the
    // strings of p alone in the table (or the first kMaxRun of them).
    std::uint32_t Runs[256];
    std::uint16_t RunCodes[256][kMaxRun];  // [p][j - 1]: the code of p repeated j times
  };
  std::unique_ptr<Tables> tables_;
};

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

    // Codes as wide as the pixels, or as the fewer colours they are said to use.
    const int codeBits = raster.CodeBits != 0 ? raster.CodeBits : bits;
    if (codeBits < 1 || codeBits > bits) {
      throw EInvalidGraphicOperation("Cannot compress pixels of " + std::to_string(bits) +
                                     " bits with codes of " + std::to_string(codeBits));
    }
    Encoder e(stream, codeBits);
    e.Start();
    if (progress)
      progress(ProgressStage::Starting, 0, std::string());

    const std::int32_t height = raster.Height;
    const std::int32_t width = raster.Width;
    const std::size_t stride = RowStride(raster);
    // Rows of 1 and 4 bits are unpacked here, and so is an 8-bit row too near the end of the
    // raster for the encoder's read-ahead (the top row, last in memory, at most).
    std::vector<std::uint8_t> spare(static_cast<std::size_t>(width) + kReadAhead);
    const std::uint8_t* const rasterEnd = pixels.data() + pixels.size();
    std::int32_t pass = 0;
    std::int32_t rowsDone = 0;
    for (std::int32_t row = 0; row < height;) {
      // Picture row 0 is the last row in memory.
      const std::uint8_t* rowBytes =
          pixels.data() + static_cast<std::size_t>(height - 1 - row) * stride;
      switch (bits) {
        case 8:
          if (static_cast<std::size_t>(rasterEnd - rowBytes) >= spare.size()) {
            e.Encode(rowBytes, rowBytes + width);
          } else {
            std::copy_n(rowBytes, width, spare.data());
            e.Encode(spare.data(), spare.data() + width);
          }
          break;
        case 4:
          UnpackRow<4>(rowBytes, width, spare.data());
          if (codeBits < 4 && std::any_of(spare.data(), spare.data() + width,
                                          [&](std::uint8_t v) { return (v >> codeBits) != 0; })) {
            throw EInvalidGraphicOperation("A pixel of the raster lies outside its " +
                                           std::to_string(1 << codeBits) + " colours");
          }
          e.Encode(spare.data(), spare.data() + width);
          break;
        default:
          UnpackRow<1>(rowBytes, width, spare.data());
          e.Encode(spare.data(), spare.data() + width);
          break;
      }
      row = interlaced ? NextInterlaceRow(row, height, pass) : row + 1;
      ++rowsDone;
      if (progress) {
        // Rows done, not the next row's index: in interlaced order that index jumps back and
        // forth and passes the height at the end.
        progress(ProgressStage::Running,
                 static_cast<std::uint8_t>(std::int64_t{rowsDone} * 100 / height), std::string());
      }
    }
    e.Finish();
  } catch (const std::exception& ex) {
    ReportFailedEnd(progress, ex.what());
    throw;
  } catch (...) {
    ReportFailedEnd(progress, std::string());
    throw;
  }
  if (progress)
    progress(ProgressStage::Ending, 100, std::string());
}

std::size_t CompressedBytes(std::span<const std::uint8_t> pixels, int bits) {
  if (bits != 1 && bits != 4 && bits != 8)
    throw EInvalidGraphicOperation("Cannot compress pixels of " + std::to_string(bits) + " bits");
  std::vector<std::uint8_t> padded(pixels.size() + kReadAhead);
  std::copy(pixels.begin(), pixels.end(), padded.begin());
  TMemoryStream out;
  Encoder e(out, bits);
  e.Start();
  e.Encode(padded.data(), padded.data() + pixels.size());
  e.Finish();
  return static_cast<std::size_t>(out.Size());
}

namespace {

// The string table as the encoder builds it, for the lossy walk: each string's longer
// strings by their last pixel, found as the encoder finds them, through a table of slots
// keyed by (string, pixel).
class StringTree {
 public:
  static constexpr std::uint16_t kNone = 0xFFFF;
  explicit StringTree(int bits) : roots_(bits == 1 ? 4u : 1u << bits), slots_(kSlotCount) {
    Restart();
  }
  // The string `code` grown by pixel, or kNone.
  std::uint16_t Find(std::uint32_t code, std::uint8_t pixel) const {
    if (!Grows(code, pixel))
      return kNone;
    const std::uint32_t key = code << 8 | pixel;
    for (std::uint32_t i = Slot(key);; i = (i + 1) & kSlotMask) {
      const std::uint32_t s = slots_[i];
      if (s == kEmptySlot)
        return kNone;
      if (s >> 12 == key)
        return static_cast<std::uint16_t>(s & 0xFFF);
    }
  }
  // The string `code` ends and the encoder adds it grown by pixel. True when that filled the
  // table: the encoder then writes the one-pixel string just begun alone, starts again with
  // an empty table, and the pixel after begins a new string with nothing added.
  bool Add(std::uint32_t code, std::uint8_t pixel) {
    const std::uint32_t key = code << 8 | pixel;
    std::uint32_t i = Slot(key);
    while (slots_[i] != kEmptySlot)
      i = (i + 1) & kSlotMask;
    slots_[i] = key << 12 | next_;
    grown_[code][pixel >> 6] |= std::uint64_t{1} << (pixel & 63);
    grown_[next_] = {};
    // The encoder assigns code kRestartCode too, then starts again.
    if (++next_ <= kRestartCode)
      return false;
    Restart();
    return true;
  }

 private:
  static std::uint32_t Slot(std::uint32_t key) { return (key * 2654435761u) >> 17; }
  bool Grows(std::uint32_t code, std::uint8_t pixel) const {
    return (grown_[code][pixel >> 6] >> (pixel & 63)) & 1;
  }
  void Restart() {
    std::fill(slots_.begin(), slots_.end(), kEmptySlot);
    std::fill_n(grown_.begin(), roots_, Pixels{});
    next_ = roots_ + 2;
  }
  std::uint32_t roots_;
  std::vector<std::uint32_t> slots_;
  // For each string, the pixels it is grown by in the table, a bit each. Nine in ten of a
  // search's questions on a grainy film ask for a string that is not there: the string's own
  // 32 bytes answer them, and the slots, one random probe each, answer only the rest. A code's
  // bits are cleared when it is assigned; a bit left over would only cost a probe.
  using Pixels = std::array<std::uint64_t, 4>;
  std::vector<Pixels> grown_ = std::vector<Pixels>(4096);
  std::uint32_t next_ = 0;
};

// The stand-ins a pixel may take, at most kStandIns, the nearest its colour first, found
// among the kLookedAt entries nearest its own. On a grainy 640 x 480 gradient at distance 2
// (25 frames), 12 and 6 gave 4.63 MB in 3.6 s, 8 and 6 4.83 MB in 2.8 s, 4 and 6 5.63 MB.
constexpr std::size_t kStandIns = 6;
constexpr std::size_t kLookedAt = 12;
struct StandIns {
  std::vector<std::uint8_t> Entries;  // kStandIns a pixel
  std::vector<std::uint8_t> Count;    // a pixel
  void Resize(std::size_t pixels) {
    Entries.assign(pixels * kStandIns, 0);
    Count.assign(pixels, 0);
  }
};

// Nodes of the tree a search may take before it settles on the longest string found: enough
// to see past a few pixels that have stand-ins, little against the pixels a string covers
// (on that gradient, 64 and 12 gave the same bytes as 16 and 4; without a search for the
// pixel that starts a string, a third more).
constexpr int kSearchNodes = 16;
constexpr int kRootSearchNodes = 4;

// The lossy walk. The walk keeps in step with the exact encoder that will compress its
// result: a string goes on whenever a string one pixel longer may show the next pixel (the
// pixel itself or a stand-in), so the encoder, reading what was chosen, finds the same
// strings and adds the same ones. Which of the longer strings, and which pixel starts a
// string, is chosen by a bounded search for the longest string ahead that stays within what
// may be shown.
std::vector<std::uint8_t> LossyWalk(std::span<const std::uint8_t> pixels,
                                    int bits,
                                    const StandIns& standIns) {
  std::vector<std::uint8_t> out(pixels.begin(), pixels.end());
  const std::size_t n = out.size();
  if (n == 0)
    return out;
  StringTree tree(bits);
  // Candidate k of pixel i: the pixel itself, then its stand-ins.
  const auto candidates = [&](std::size_t i) { return std::size_t{standIns.Count[i]} + 1; };
  const auto candidate = [&](std::size_t i, std::size_t k) {
    return k == 0 ? pixels[i] : standIns.Entries[i * kStandIns + k - 1];
  };
  // The longest run of strings from `node`, which has matched up to pixel `at`, within
  // `budget` nodes taken: its codes into best, the string one pixel longer first.
  struct Link {
    std::uint16_t Code;
    std::uint8_t Pixel;
  };
  std::vector<Link> path, plan, trial;
  struct Step {
    std::uint16_t Node;
    std::uint8_t Next;  // the candidate to try next
  };
  std::vector<Step> stack;
  const auto search = [&](std::uint32_t node, std::size_t at, int budget, std::vector<Link>& best) {
    best.clear();
    path.clear();
    stack.clear();
    stack.push_back({static_cast<std::uint16_t>(node), 0});
    while (!stack.empty() && budget > 0) {
      Step& top = stack.back();
      const std::size_t i = at + path.size();
      std::uint16_t c = StringTree::kNone;
      std::uint8_t v = 0;
      if (i < n) {
        const std::size_t most = candidates(i);
        while (c == StringTree::kNone && top.Next < most) {
          v = candidate(i, top.Next++);
          c = tree.Find(top.Node, v);
        }
      }
      if (c == StringTree::kNone) {
        // A way down ends: the longest so far is kept.
        if (path.size() > best.size())
          best = path;
        stack.pop_back();
        if (!path.empty())
          path.pop_back();
        continue;
      }
      --budget;
      path.push_back({c, v});
      stack.push_back({c, 0});
    }
    if (path.size() > best.size())
      best = path;
  };
  // The pixel that starts a string at i: the one given unless a stand-in leads further.
  const auto start = [&](std::size_t i) {
    std::uint8_t chosen = pixels[i];
    const std::size_t most = candidates(i);
    if (most == 1)
      return chosen;
    search(chosen, i + 1, kRootSearchNodes, trial);
    std::size_t longest = trial.size();
    for (std::size_t k = 1; k < most; ++k) {
      const std::uint8_t v = candidate(i, k);
      search(v, i + 1, kRootSearchNodes, trial);
      if (trial.size() > longest) {
        longest = trial.size();
        chosen = v;
      }
    }
    return chosen;
  };

  std::uint32_t string = out[0] = start(0);
  std::size_t planned = 0;  // plan[planned] is the next string to take
  bool restarted = false;
  for (std::size_t i = 1; i < n; ++i) {
    if (restarted) {
      restarted = false;
      string = out[i] = start(i);
      continue;
    }
    if (planned == plan.size()) {
      // Past the plan: go on if some longer string may show this pixel, by a new plan.
      search(string, i, kSearchNodes, plan);
      planned = 0;
    }
    if (planned < plan.size()) {
      string = plan[planned].Code;
      out[i] = plan[planned++].Pixel;
      continue;
    }
    // The string ends here: the encoder writes it and adds it grown by the next pixel.
    const std::uint8_t p = start(i);
    out[i] = p;
    restarted = tree.Add(string, p);
    string = p;
    plan.clear();
    planned = 0;
  }
  return out;
}

void CheckLossyBits(int bits) {
  if (bits != 1 && bits != 4 && bits != 8)
    throw EInvalidGraphicOperation("Cannot compress pixels of " + std::to_string(bits) + " bits");
}

}  // namespace

std::vector<std::uint8_t> LossyPixels(std::span<const std::uint8_t> pixels,
                                      int bits,
                                      std::span<const std::uint8_t> close) {
  CheckLossyBits(bits);
  if (close.size() < 256 * 256)
    throw EInvalidGraphicOperation("The table of pixels that may stand for others is short");
  // Stand-ins by their index's distance from the pixel's.
  const int values = 1 << bits;
  StandIns standIns;
  standIns.Resize(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const int own = pixels[i];
    std::uint8_t count = 0;
    for (int d = 1; d < values && count < kStandIns; ++d) {
      for (const int v : {own - d, own + d}) {
        if (v >= 0 && v < values && count < kStandIns &&
            close[static_cast<std::size_t>(own) * 256 + static_cast<std::size_t>(v)]) {
          standIns.Entries[i * kStandIns + count++] = static_cast<std::uint8_t>(v);
        }
      }
    }
    standIns.Count[i] = count;
  }
  return LossyWalk(pixels, bits, standIns);
}

std::vector<std::uint8_t> LossyPixels(std::span<const std::uint8_t> pixels,
                                      int bits,
                                      const LossyBound& bound) {
  CheckLossyBits(bits);
  if (bound.Targets.size() < pixels.size() * 3 || bound.Allowed2.size() < pixels.size())
    throw EInvalidGraphicOperation("The lossy bound has fewer pixels than the picture");
  const std::size_t entries = std::min<std::size_t>(bound.Entries.size() / 3, 1u << bits);
  const auto distance2 = [](const float* p, const float* q) {
    const float d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
  };
  // Every entry's others by their distance from it: a stand-in for a pixel lies no further
  // from the pixel's own entry than the allowed distance plus that entry's own distance
  // from the pixel's colour, so a pixel's stand-ins are found at the start of its entry's
  // list.
  struct Near {
    float Distance;
    std::uint8_t Entry;
  };
  std::vector<Near> near(entries * entries);
  for (std::size_t a = 0; a < entries; ++a) {
    Near* list = near.data() + a * entries;
    for (std::size_t b = 0; b < entries; ++b) {
      list[b] = {std::sqrt(distance2(bound.Entries.data() + a * 3, bound.Entries.data() + b * 3)),
                 static_cast<std::uint8_t>(b)};
    }
    std::sort(list, list + entries,
              [](const Near& x, const Near& y) { return x.Distance < y.Distance; });
  }
  StandIns standIns;
  standIns.Resize(pixels.size());
  std::array<float, kStandIns> kept{};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint8_t own = pixels[i];
    if (own >= entries || own == bound.Fixed || bound.Allowed2[i] <= 0)
      continue;
    const float* target = bound.Targets.data() + i * 3;
    const float fromOwn = std::sqrt(distance2(target, bound.Entries.data() + std::size_t{own} * 3));
    float reach = std::sqrt(bound.Allowed2[i]) + fromOwn;
    const Near* list = near.data() + std::size_t{own} * entries;
    std::uint8_t* chosen = standIns.Entries.data() + i * kStandIns;
    std::size_t count = 0;
    // The entries nearest the pixel's own are looked at, no more than kLookedAt of them.
    const std::size_t last = std::min(entries, kLookedAt);
    for (std::size_t k = 0; k < last && list[k].Distance <= reach; ++k) {
      const std::uint8_t v = list[k].Entry;
      if (v == own || v == bound.Fixed)
        continue;
      const float d = distance2(target, bound.Entries.data() + std::size_t{v} * 3);
      if (d > bound.Allowed2[i])
        continue;
      // Kept the nearest to the pixel's colour, in order.
      std::size_t at = count < kStandIns ? count++ : kStandIns;
      if (at == kStandIns) {
        if (d >= kept[kStandIns - 1])
          continue;
        at = kStandIns - 1;
      }
      while (at > 0 && kept[at - 1] > d) {
        kept[at] = kept[at - 1];
        chosen[at] = chosen[at - 1];
        --at;
      }
      kept[at] = d;
      chosen[at] = v;
      // Once the list is full, an entry further from the pixel's own than that plus the
      // furthest kept cannot come nearer to the pixel's colour.
      if (count == kStandIns)
        reach = std::min(reach, fromOwn + std::sqrt(kept[kStandIns - 1]));
    }
    standIns.Count[i] = static_cast<std::uint8_t>(count);
  }
  return LossyWalk(pixels, bits, standIns);
}

}  // namespace kelvane
