#include "lzw/LzwDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "lzw/CodeReader.h"
#include "lzw/CodecProgress.h"
#include "platform/CpuFeatures.h"
#include "platform/Exceptions.h"
#include "platform/ThreadScratch.h"

namespace kelvane {
namespace {

constexpr std::uint32_t kTableSize = 4096;
constexpr std::uint32_t kMaxCodeWidth = 12;
// A string of a valid stream is never longer than the table; a chain that goes on past
// this many entries has run into a loop of bad prefixes.
constexpr std::uint32_t kMaxChain = 4096;

// The decoder's memory is one block: the code table (one spare entry more: once the table is
// full, the entries that would come are made there, where no code reads them, rather than
// tested for on every code), the suffixes, then the index buffer. That buffer starts with
// the 256 byte values, so that a pixel code's one-pixel string stands in it like any other
// string, and ends with room for string copies that write 16 bytes at a time.
constexpr std::size_t kEntryBytes = 8 * (kTableSize + 1);
constexpr std::size_t kSuffixBytes = kTableSize + 8;
constexpr std::size_t kTables = kEntryBytes + kSuffixBytes;
constexpr std::size_t kLead = 256;
constexpr std::size_t kSlack = 16;
constexpr std::size_t kStart = kTables + kLead;  // where the first pixel goes
// What the first allocation covers at most; a frame that really decodes more grows it.
constexpr std::uint64_t kFirstPixels = std::uint64_t{1} << 24;
// Offsets into the buffer are 32 bits: the largest GIF frame (65535 x 65535) fits.
constexpr std::uint64_t kMaxPixels = 0xFFFFFFFFull - kStart - kSlack;

// A code's table entry, one 64-bit word: bits 0-15 the length of the code's string, 16-31
// its prefix code, 32-63 where the string stands in the block (from the block's start, so
// that one pointer reaches tables and strings alike). The length is 0 when the string does
// not stand there in one piece equal to what the chain of prefix codes and suffixes gives;
// the chain is all there is then.
using Entry = std::uint64_t;

constexpr Entry MakeEntry(std::uint64_t at, std::uint32_t length, std::uint32_t prefix) {
  return at << 32 | prefix << 16 | length;
}
constexpr std::uint32_t EntryAt(Entry e) {
  return static_cast<std::uint32_t>(e >> 32);
}
constexpr std::uint32_t EntryLength(Entry e) {
  return static_cast<std::uint32_t>(e) & 0xFFFF;
}
constexpr std::uint32_t EntryPrefix(Entry e) {
  return static_cast<std::uint32_t>(e) >> 16;
}

// The decoder's working memory, kept from one frame to the next on each thread.
struct Scratch {
  std::unique_ptr<std::uint8_t[]> block;  // tables, lead, pixels, slack
  std::size_t pixelRoom = 0;              // pixels the buffer holds between lead and slack
  // The clear code and pixel mask that the pixel codes' entries were made for, 0 for none:
  // a frame like the one before (the usual case) finds them ready.
  std::uint32_t literalsFor = 0;
  // The longest chain the overflow test lets through, plus the string's first pixel.
  std::uint8_t stack[kMaxChain + 2];

  std::uint8_t* Base() { return block.get(); }  // the tables' start
};

Entry* Entries(std::uint8_t* base) {
  return reinterpret_cast<Entry*>(base);
}
std::uint8_t* Suffixes(std::uint8_t* base) {
  return base + kEntryBytes;
}

// Takes the thread's Scratch out of its slot for one decode and puts it back after, its block
// let go when the thread keeps no buffer that large. A decode that starts while another runs
// on the same thread (from a progress handler) finds the slot empty and makes its own.
class ScratchLease {
 public:
  ScratchLease() : scratch_(std::move(Slot())) {
    if (!scratch_)
      scratch_ = std::make_unique_for_overwrite<Scratch>();
  }
  ~ScratchLease() {
    if (scratch_->block && !KeepScratch(kStart + scratch_->pixelRoom + kSlack)) {
      scratch_->block.reset();
      scratch_->pixelRoom = 0;
    }
    if (!Slot())
      Slot() = std::move(scratch_);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() { return *scratch_; }

 private:
  static std::unique_ptr<Scratch>& Slot() {
    return ThreadScratch<std::unique_ptr<Scratch>, Scratch>();
  }

  std::unique_ptr<Scratch> scratch_;
};

// Makes room for `pixels` pixels, keeping the tables and what the buffer holds.
void Reserve(Scratch& s, std::size_t pixels) {
  if (s.block && s.pixelRoom >= pixels)
    return;
  static_assert(kTables % alignof(Entry) == 0);
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(kStart + pixels + kSlack);
  if (s.block) {
    std::memcpy(grown.get(), s.block.get(), kStart + s.pixelRoom);
  } else {
    for (std::size_t i = 0; i < kLead; ++i)
      grown[kTables + i] = static_cast<std::uint8_t>(i);
    s.literalsFor = 0;
  }
  s.block = std::move(grown);
  s.pixelRoom = pixels;
}

// The bit reader's state outside the decoding loop, and the progress that goes with reading.
struct ReadState {
  TStream& source;
  CodeReader reader;
  const TProgressProc& progress;
  std::int64_t sourceSize;
  std::uint32_t seenSubBlocks = 0;
  int lastPercent = 0;
};

// What the decoding loop carries from code to code.
struct LoopState {
  std::uint64_t bits;  // above `have`, only zeros or the bits that really come next
  std::uint32_t have;
  std::uint32_t width;
  std::uint32_t mask;  // 2^width - 1
  // 0 right after a clear code (and at the start): the next code is a pixel.
  std::uint32_t nextFree;
  // The entry the next code makes: where the previous code's string starts, and when that
  // string equals its chain its length + 1 (0 otherwise), and the previous code.
  Entry pending;
  std::uint8_t* out;
  std::uint8_t* limit;  // the end of what the buffer holds now, never past the frame's end
};

// Tops the bits up for a code (reading sub-blocks as needed) and reports progress when the
// source moved. `have` still below `width` means the data ended.
[[gnu::noinline]] void Refill(ReadState& st, LoopState& l) {
  CodeReader& r = st.reader;
  r.Bits = l.bits;
  r.BitCount = l.have;
  r.CodeWidth = l.width;
  FillCodeBits(st.source, r);
  l.bits = r.Bits;
  l.have = r.BitCount;
  if (st.sourceSize > 0 && r.SubBlocks != st.seenSubBlocks) {
    st.seenSubBlocks = r.SubBlocks;
    const int percent = static_cast<int>(st.source.Position() * 100 / st.sourceSize);
    if (percent != st.lastPercent) {
      st.lastPercent = percent;
      st.progress(ProgressStage::Running, static_cast<std::uint8_t>(percent), std::string());
    }
  }
}

// Copies a string that stands earlier in the buffer, 16 bytes at a time; whatever follows
// the string is either not written yet or the slack. Where the source runs up to `out`, its
// bytes past that are only ever copied past the string's end.
inline void CopyString(std::uint8_t* out, const std::uint8_t* from, std::uint32_t n) {
  std::uint32_t i = 0;
  do {
    std::uint8_t v[16];
    std::memcpy(v, from + i, 16);
    std::memcpy(out + i, v, 16);
    i += 16;
  } while (i < n);
}

// The common codes, as long as they come: strings that stand in the buffer, the code about
// to be made, bits from the current sub-block. Returns a code it read but leaves to the
// caller, or kNoCode when the sub-block has too few bits left for a code. Kept apart from the
// rare cases so that its state stays in registers.
[[gnu::always_inline]] inline std::uint32_t DecodeCommonBody(LoopState& state,
                                                             std::uint8_t* const base,
                                                             CodeReader& r) {
  Entry* const entries = Entries(base);
  std::uint64_t bits = state.bits;
  std::uint32_t have = state.have;
  std::uint32_t width = state.width;
  std::uint32_t mask = state.mask;
  std::uint32_t nextFree = state.nextFree;
  Entry pending = state.pending;
  std::uint8_t* out = state.out;
  std::size_t room = static_cast<std::size_t>(state.limit - out);
  const std::uint8_t* in = r.Block.data() + r.BlockPos;
  const std::uint8_t* const inEnd = r.Block.data() + r.BlockLen;

  auto addEntry = [&](std::uint8_t firstPixel) {
    entries[nextFree] = pending;
    // Addressed from the block's start rather than through a pointer of its own, which the
    // loop has no register left for.
    base[kEntryBytes + nextFree] = firstPixel;
    if (nextFree < mask) [[likely]] {
      ++nextFree;
    } else if (nextFree < kTableSize) {
      // The table reaches the code width's limit; at 12 bits it is full and stays so.
      ++nextFree;
      if (width < kMaxCodeWidth) {
        ++width;
        mask = 2 * mask + 1;
      }
    }
  };

  std::uint32_t code = kNoCode;
  for (;;) {
    if (have < width) {
      if (std::endian::native != std::endian::little)
        break;
      if (inEnd - in >= 8) [[likely]] {
        // Whole bytes from one load; those past the ones counted are the next ones anyway.
        std::uint64_t v;
        std::memcpy(&v, in, 8);
        bits |= v << have;
        in += (63 - have) >> 3;
        have |= 56;
      } else {
        // The sub-block's last bytes one at a time, so that only its end goes to the caller.
        while (in < inEnd && have <= 56) {
          bits |= std::uint64_t{*in++} << have;
          have += 8;
        }
        if (have < width)
          break;
      }
    }
    code = static_cast<std::uint32_t>(bits) & mask;
    bits >>= width;
    have -= width;
    if (code < nextFree) {
      // A string that already stands in the buffer (a pixel code's among the lead's byte
      // values) is copied whole.
      const Entry e = entries[code];
      const std::uint32_t n = EntryLength(e);
      if (std::size_t{n} - 1 >= room)
        break;
      const std::uint8_t* const from = base + EntryAt(e);
      if (n <= 16) [[likely]] {
        std::uint8_t v[16];
        std::memcpy(v, from, 16);
        std::memcpy(out, v, 16);
      } else {
        CopyString(out, from, n);
      }
      addEntry(from[0]);
      pending = MakeEntry(static_cast<std::uint32_t>(out - base), n + 1, code);
      out += n;
      room -= n;
    } else {
      // The code about to be made: the previous string followed by its own first pixel.
      const std::uint32_t n = EntryLength(pending);
      if (code != nextFree || std::size_t{n} - 1 >= room)
        break;
      const std::uint8_t* const from = base + EntryAt(pending);
      CopyString(out, from, n - 1);  // the previous string ends where this one starts
      out[n - 1] = from[0];
      addEntry(from[0]);
      pending = MakeEntry(static_cast<std::uint32_t>(out - base), n + 1, code);
      out += n;
      room -= n;
    }
    code = kNoCode;
  }
  state.bits = bits;
  state.have = have;
  state.width = width;
  state.mask = mask;
  state.nextFree = nextFree;
  state.pending = pending;
  state.out = out;
  r.BlockPos = static_cast<std::uint32_t>(in - r.Block.data());
  return code;
}

[[gnu::noinline]] std::uint32_t DecodeCommonPlain(LoopState& state,
                                                  std::uint8_t* base,
                                                  CodeReader& r) {
  return DecodeCommonBody(state, base, r);
}

#ifdef KELVANE_X86_KERNELS
// The same for processors with BMI2, whose shifts by a variable count take one step instead
// of three: three such shifts come with almost every code.
[[gnu::noinline, gnu::target("bmi2")]] std::uint32_t DecodeCommonBmi2(LoopState& state,
                                                                      std::uint8_t* base,
                                                                      CodeReader& r) {
  return DecodeCommonBody(state, base, r);
}

using DecodeCommonFunction = std::uint32_t (*)(LoopState&, std::uint8_t*, CodeReader&);

const DecodeCommonFunction DecodeCommon =
    PickKernel<DecodeCommonFunction>(CpuFeature::Bmi2, DecodeCommonBmi2, DecodeCommonPlain);
#else
constexpr auto DecodeCommon = DecodeCommonPlain;
#endif

enum class Outcome { Done, DataEnded, ChainTooLong, TooLarge, EarlyEnd, BadCode, GoesOn };

// Decodes into the buffer from the lead's end on, at most `count` pixels; `decoded` tells
// how many.
Outcome Decode(ReadState& st,
               Scratch& s,
               std::size_t count,
               std::size_t& decoded,
               bool& corrupt,
               std::uint32_t pixelMask,
               std::uint32_t minCodeSize,
               bool tolerate) {
  const std::uint32_t initialWidth = minCodeSize + 1;
  const std::uint32_t clearCode = 1u << minCodeSize;
  const std::uint32_t endCode = clearCode + 1;
  const std::uint32_t firstFree = clearCode + 2;

  Reserve(s, static_cast<std::size_t>(std::min<std::uint64_t>(count, kFirstPixels)));
  std::uint8_t* base = s.Base();

  // A pixel code's string is its (masked) value among the byte values of the lead. Table
  // entries never reach below the first free code, so these stay for the next frame.
  const std::uint32_t literals = clearCode << 8 | pixelMask;
  if (s.literalsFor != literals) {
    for (std::uint32_t c = 0; c < clearCode; ++c)
      Entries(base)[c] = MakeEntry(kTables + (c & pixelMask), 1, 0);
    s.literalsFor = literals;
  }
  Entries(base)[clearCode] = 0;
  Entries(base)[endCode] = 0;

  LoopState l{};
  l.width = initialWidth;
  l.mask = (1u << initialWidth) - 1;
  l.nextFree = 0;  // a block that does not begin with a clear code starts as if it did
  l.out = base + kStart;
  l.limit = l.out + std::min<std::uint64_t>(count, s.pixelRoom);
  // The entries this frame made are those from firstFree below the highest nextFree; any
  // other reads as zero, as if the table had been cleared for the frame.
  std::uint32_t highWater = firstFree;
  Outcome outcome = Outcome::Done;

  auto addEntry = [&](std::uint8_t firstPixel) {
    Entries(base)[l.nextFree] = l.pending;
    Suffixes(base)[l.nextFree] = firstPixel;
    if (l.nextFree < kTableSize) {
      ++l.nextFree;
      if (l.nextFree > l.mask && l.width < kMaxCodeWidth) {
        ++l.width;
        l.mask = 2 * l.mask + 1;
      }
    }
  };

  std::uint32_t code;
  for (;;) {
    code = DecodeCommon(l, base, st.reader);
    if (code == kNoCode) {
      // The sub-block ran short: take the next code the slow way.
      if (l.have < l.width) {
        Refill(st, l);
        if (l.have < l.width)
          break;
      }
      code = static_cast<std::uint32_t>(l.bits) & l.mask;
      l.bits >>= l.width;
      l.have -= l.width;
    }
    // Anything DecodeCommon leaves: a full frame, a buffer that must grow, clear and end
    // codes, the pixel after a clear code, strings known only by their chain, a string the
    // frame's end cuts off; and the codes it would take but for the sub-block's end.
    std::uint8_t* const frameEnd = base + kStart + count;
    std::uint8_t*& out = l.out;
    if (out >= frameEnd)
      break;
    if (l.limit < frameEnd && l.limit - out <= static_cast<std::ptrdiff_t>(kMaxChain + 2)) {
      const std::size_t done = static_cast<std::size_t>(out - base) - kStart;
      if (count > kMaxPixels && done + kMaxChain + 2 > kMaxPixels) {
        outcome = Outcome::TooLarge;
        break;
      }
      Reserve(s, static_cast<std::size_t>(std::min<std::uint64_t>(
                     count, std::max<std::uint64_t>(2 * s.pixelRoom, 1u << 16))));
      base = s.Base();
      out = base + kStart + done;
      l.limit = base + kStart + std::min<std::uint64_t>(count, s.pixelRoom);
      // The code goes round again with the buffer grown.
      l.bits = (l.bits << l.width) | code;
      l.have += l.width;
      continue;
    }
    if (code == endCode) {
      // The frame still has pixels to come: the data is damaged.
      if (tolerate)
        corrupt = true;
      else
        outcome = Outcome::EarlyEnd;
      break;
    }
    if (code == clearCode) {
      highWater = std::max(highWater, l.nextFree);
      l.width = initialWidth;
      l.mask = (1u << initialWidth) - 1;
      l.nextFree = 0;
      l.pending = 0;
      continue;
    }
    if (l.nextFree == 0) {
      // The first code after a clear code is a pixel. It is taken here rather than right
      // after the clear code so that a second clear code or an end code is not mistaken for
      // one: both are legal there. Only a pixel code's chain is what was written.
      l.pending = MakeEntry(static_cast<std::uint32_t>(out - base), code < clearCode ? 2 : 0, code);
      *out++ = static_cast<std::uint8_t>(code & pixelMask);
      l.nextFree = firstFree;
      continue;
    }
    const std::uint32_t pendingLength = EntryLength(l.pending);
    const std::uint8_t* const previousString = base + EntryAt(l.pending);
    if (code < l.nextFree) {
      const std::uint32_t n = EntryLength(Entries(base)[code]);
      if (n != 0 && n <= l.limit - out) {
        // A common code that came at the end of a sub-block.
        const std::uint8_t* const from = base + EntryAt(Entries(base)[code]);
        CopyString(out, from, n);
        addEntry(from[0]);
        l.pending = MakeEntry(static_cast<std::uint32_t>(out - base), n + 1, code);
        out += n;
        continue;
      }
    } else if (code == l.nextFree && pendingLength != 0 && pendingLength <= l.limit - out) {
      CopyString(out, previousString, pendingLength - 1);
      out[pendingLength - 1] = previousString[0];
      addEntry(previousString[0]);
      l.pending = MakeEntry(static_cast<std::uint32_t>(out - base), pendingLength + 1, code);
      out += pendingLength;
      continue;
    }
    if (code > l.nextFree) {
      // No encoder makes a code before the one it is making: the data is damaged, and what
      // it would stand for is a guess. Decoding stops at it.
      if (tolerate)
        corrupt = true;
      else
        outcome = Outcome::BadCode;
      break;
    }
    // A string known only by its chain, walked from its last pixel to its first.
    const std::uint32_t made = std::max(highWater, l.nextFree);
    std::uint8_t* const stack = s.stack;
    std::uint32_t current = code;
    std::uint32_t sp = 0;
    if (code >= l.nextFree) {
      // Not in the table yet: the previous string followed by its own first pixel.
      current = EntryPrefix(l.pending);
      stack[sp++] = previousString[0];
    }
    // Codes below the clear code are pixels; a value beyond the colour table is masked
    // like any other, so each of them stays exactly one pixel.
    bool overflow = false;
    while (current >= clearCode) {
      if (sp > kMaxChain) {
        overflow = true;
        break;
      }
      if (current < firstFree || current >= made) {
        stack[sp++] = 0;  // an entry this frame never made
        current = 0;
      } else {
        stack[sp++] = Suffixes(base)[current];
        current = EntryPrefix(Entries(base)[current]);
      }
    }
    if (overflow) {
      if (!tolerate)
        outcome = Outcome::ChainTooLong;
      else
        corrupt = true;
      break;
    }
    const auto firstPixel = static_cast<std::uint8_t>(current & pixelMask);
    stack[sp++] = firstPixel;
    const auto n =
        static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(frameEnd - out, std::ptrdiff_t{sp}));
    for (std::uint32_t i = 0; i < n; ++i)
      out[i] = stack[sp - 1 - i];
    addEntry(firstPixel);
    // Of the strings that come here, only a pixel code's single pixel is certain to match its
    // chain later.
    l.pending = MakeEntry(static_cast<std::uint32_t>(out - base), code < clearCode ? 2 : 0, code);
    out += n;
  }
  decoded = static_cast<std::size_t>(l.out - base) - kStart;
  if (outcome == Outcome::Done && code == kNoCode && decoded < count)
    outcome = Outcome::DataEnded;
  if (outcome == Outcome::Done && decoded == count && !corrupt) {
    // The frame is full; `code` is the one after its last pixel (kNoCode: the data ends
    // there). An encoder ends with the end code. Before it may come a clear code and one
    // pixel code: an encoder whose table restarts on the last pixel writes that pixel again,
    // and a frame without pixels holds a clear code, a pixel and the end code. Anything else
    // means the codes went wrong somewhere before, so the pixels are not what was written.
    auto next = [&] {
      if (l.have < l.width)
        Refill(st, l);
      if (l.have < l.width)
        return kNoCode;
      const auto c = static_cast<std::uint32_t>(l.bits) & l.mask;
      l.bits >>= l.width;
      l.have -= l.width;
      return c;
    };
    bool cleared = false;
    while (code == clearCode) {
      l.width = initialWidth;
      l.mask = (1u << initialWidth) - 1;
      code = next();
      cleared = true;
    }
    if (cleared && code < clearCode)
      code = next();
    if (code != kNoCode && code != endCode) {
      if (tolerate)
        corrupt = true;
      else
        outcome = Outcome::GoesOn;
    }
  }
  return outcome;
}

}  // namespace

void DecompressIndices(TStream& source,
                       std::uint64_t count,
                       const TProgressProc& progress,
                       bool& corrupt,
                       int pixelBits,
                       bool tolerate,
                       const IndexConsumer& consume) {
  corrupt = false;
  try {
    if (pixelBits < 1 || pixelBits > 8) {
      throw EInvalidGraphicOperation("Cannot decode pixels of " + std::to_string(pixelBits) +
                                     " bits");
    }
    if (progress)
      progress(ProgressStage::Starting, 0, std::string());

    std::uint32_t minCodeSize = source.ReadByte();
    if (minCodeSize < 2 || minCodeSize > 9) {
      if (!tolerate) {
        throw EInvalidGraphicOperation("Invalid LZW minimum code size " +
                                       std::to_string(minCodeSize));
      }
      corrupt = true;
      minCodeSize = std::clamp(minCodeSize, 2u, 9u);
    }
    ScratchLease lease;
    Scratch& s = *lease;
    ReadState st{source, CodeReader{}, progress, progress ? source.Size() : 0};
    std::size_t decoded = 0;
    const Outcome outcome = Decode(st, s, static_cast<std::size_t>(count), decoded, corrupt,
                                   (1u << pixelBits) - 1, minCodeSize, tolerate);
    // What came before a fault in the data is the caller's as much as a whole frame is.
    consume(std::span<const std::uint8_t>(s.Base() + kStart, decoded));
    switch (outcome) {
      case Outcome::Done:
        break;
      case Outcome::DataEnded:
        throw EInvalidGraphicOperation("Stream read error");
      case Outcome::ChainTooLong:
        throw EInvalidGraphicOperation("Corrupt image data: an LZW string runs past 4096 pixels");
      case Outcome::TooLarge:
        throw EInvalidGraphicOperation("Cannot decode more than 2^32 pixels");
      case Outcome::EarlyEnd:
        throw EInvalidGraphicOperation(
            "Corrupt image data: the end code comes before the last pixel");
      case Outcome::BadCode:
        throw EInvalidGraphicOperation(
            "Corrupt image data: a code beyond the next free table entry");
      case Outcome::GoesOn:
        throw EInvalidGraphicOperation(
            "Corrupt image data: the codes go on past the last pixel instead of ending");
    }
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
  } catch (const std::exception& ex) {
    ReportFailedEnd(progress, ex.what());
    throw;
  }
  const std::uint64_t count = std::uint64_t(raster.Width) * std::uint64_t(raster.Height);
  DecompressIndices(
      source, count, progress, corrupt, pixelBits, tolerate,
      [&](std::span<const std::uint8_t> indices) {
        PixelWriter w = StartPixelWriter(raster, interlaced, pixels.data());
        if (raster.BitCount != 8) {
          for (const std::uint8_t v : indices)
            PutPixel(v, w);
          return;
        }
        // Whole rows at a time, placed bottom-up in plain or interlaced order.
        const auto width = static_cast<std::size_t>(raster.Width);
        for (std::size_t k = 0; k < indices.size() && w.Current != nullptr; k += width) {
          std::memcpy(w.Current, indices.data() + k, std::min(width, indices.size() - k));
          NextPixelRow(w);
        }
      });
}

}  // namespace kelvane
