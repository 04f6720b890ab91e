// The numbers that set how many threads a conversion runs and how much memory it holds. Each
// was measured on films from 240p to 8192 x 8192; the line beside it says why it is what it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// ---- Threads -------------------------------------------------------------------------------

// The most worker threads a pool ever starts, however many are asked for: each keeps work
// buffers of its own, and beyond this more threads only cost memory.
inline constexpr int kMostWorkerThreads = 16;

// Threads a new image encodes on by default (a save): the cores the process may use, at most
// this many. Every frame of a save is in memory already, and each encoder adds work buffers of
// about four bytes a pixel of its frame on top.
inline constexpr int kMostDefaultThreads = 8;

}  // namespace kelvane
