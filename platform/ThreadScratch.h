// Work buffers that a thread keeps from one call to the next. A fresh megabyte costs a page
// fault every 4 KB, which on a busy machine took longer than the work on a film frame; so each
// thread keeps what its last call needed. One rule for all of them: a buffer of up to
// kKeptScratchBytes stays for the next call, a larger one (a huge picture's) is let go when
// the call that grew it ends, so that it is not held for the film frames after it.
#pragma once

#include <cstddef>

namespace kelvane {

// Room for the buffers of a 4K frame at four bytes a pixel, with some to spare.
inline constexpr std::size_t kKeptScratchBytes = std::size_t{1} << 26;

// Whether a thread's buffer of this many bytes is kept after its call.
constexpr bool KeepScratch(std::size_t bytes) {
  return bytes <= kKeptScratchBytes;
}

// The thread's own instance of T, made on first use. Calls from the same thread share it, so a
// caller that may re-enter (a progress handler that starts another run) must not rely on it
// being untouched across the call.
template <class T, class Tag = T>
T& ThreadScratch() {
  thread_local T scratch;
  return scratch;
}

}  // namespace kelvane
