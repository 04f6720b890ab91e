// The numbers that set how many threads a conversion runs and how much memory it holds, in one
// place. Each was measured on films from 240p to 8192 x 8192 pixels; the lines beside it say
// why it is what it is. Changing one changes speed and memory, never the bytes of a GIF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// ---- Threads -------------------------------------------------------------------------------
// Thread counts start from the processors the process may use (UsableCores(), which reads
// taskset and the cgroup's quota), never the machine's count.

// The most worker threads a pool ever starts, however many are asked for: each keeps work
// buffers of its own, and beyond this more threads only cost memory.
inline constexpr int kMostWorkerThreads = 16;

// Threads a new image encodes on by default (a save): the cores the process may use, at most
// this many. Every frame of a save is in memory already, and each encoder adds work buffers of
// about four bytes a pixel of its frame on top.
inline constexpr int kMostDefaultThreads = 8;

// Threads the film decoder is given when it may choose: each of its frame threads holds
// pictures of its own, and past a few they cost more memory than they give speed, the more so
// as decoding already runs beside the encoders.
inline constexpr int kMostDecoderThreads = 4;

// Pictures above this many pixels are decoded with slice threads whatever the cores: each
// frame thread holds pictures of its own, and at 8192 x 8192 four of them held some 740 MB
// more than slice threads do.
inline constexpr std::int64_t kFrameThreadsMostPixels = std::int64_t{3840} * 2160;

// ---- Frames in flight ----------------------------------------------------------------------

// Pixels of captured frames that wait for the encoders while the next frame is captured. Each
// holds a capture bitmap (four bytes a pixel) until it is written, so the budget bounds the
// run's memory at any picture size: a few frames up to 1080p (two there, four at 720p), one
// of a 4K picture. At one frame of 720p or 1080p, two encoders at most were busy and the
// capture waited for them most of the run; a third frame of 1080p held 9 to 11 MB more for
// no clear gain on five cores.
inline constexpr std::size_t kInFlightBudgetBytes = std::size_t{16} << 20;

// The most frames waiting for the encoders, for each encoding thread, however small the
// frames: two keep every worker fed while the capture makes the next.
inline constexpr std::size_t kMostInFlightPerThread = 2;

// Work buffers of the frames being encoded at once. A worker holds about four bytes a pixel of
// its frame while it reduces and compresses it (colour counts, the 8-bit picture, the
// compressed data), which for a 4K picture is some 33 MB and for an 8192 x 8192 one 270 MB:
// five workers there held half a gigabyte more than one, and went no faster.
inline constexpr std::size_t kWorkBudgetBytes = std::size_t{256} << 20;

// Captures on their way through the quantised sink at once (reduced on workers, settled in
// order, cut to their changes), with what each frame's reduction holds beside its capture and
// each worker's reading of the frame before: some twice a capture's size a frame. Five frames
// of 1080p, seven (the most, threads + 2 at five cores) below: every worker has one while the
// ordering thread settles another.
inline constexpr std::size_t kReduceBudgetBytes = std::size_t{48} << 20;

// The same for the frames of a run whose workers draw the film's pictures themselves: each
// worker holds a bitmap of its frame (four bytes a pixel) besides the buffers above, some
// eight bytes a pixel in all. That gives three workers at 1080p, two at 1440p, one at 4K, and
// the cores up to 720p. At 1080p on five cores a fourth worker held some 14 MB more and ran
// no faster within the noise; at 720p four took about a third longer than five.
inline constexpr std::size_t kDrawingWorkBudgetBytes = std::size_t{60} << 20;

// ---- Decoding ahead ------------------------------------------------------------------------

// Frames the decoder runs ahead of the capture, on a thread of its own: two, enough that the
// capture rarely waits for it, or one where two pictures of the film (at most four bytes a
// pixel) would pass kDecodeAheadBudgetBytes. Whichever thread is the slowest sets the pace; the
// frames ahead only even out the others' turns.
inline constexpr int kDecodeAheadFrames = 2;
inline constexpr std::size_t kDecodeAheadBudgetBytes = std::size_t{8} << 20;

// ---- Work buffers and the heap -------------------------------------------------------------

// A work buffer a thread keeps for its next call (platform/ThreadScratch.h): room for the
// buffers of a 4K frame at four bytes a pixel, with some to spare. A larger one (a huge
// picture's) is let go when the call that grew it ends, so that it is not held for the film
// frames after it.
inline constexpr std::size_t kKeptScratchBytes = std::size_t{1} << 26;

// Blocks the heap serves itself, and keeps once freed, rather than mapping each from the
// system (TuneHeapForLargeBuffers): a fresh megabyte costs a page fault every 4 KB, which on a
// busy machine took longer than the colour reduction of a film frame.
inline constexpr std::size_t kHeapKeptBytes = std::size_t{256} << 20;
// The most a caller may ask the heap to keep.
inline constexpr std::size_t kHeapMostKeptBytes = std::size_t{1} << 29;
// Blocks from this size on are mapped of their own whatever is kept: a huge picture's buffers
// go back to the system when freed.
inline constexpr std::size_t kHeapMostBlockBytes = std::size_t{64} << 20;
// One heap for every thread: a heap per thread keeps what each thread freed apart from the
// others, which held 8 to 15 MB more at 1080p, for a lock that threads waited on for a few
// milliseconds a run.
inline constexpr int kHeapArenas = 1;

}  // namespace kelvane
