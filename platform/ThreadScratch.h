// Work buffers that a thread keeps from one call to the next. A fresh megabyte costs a page
// fault every 4 KB, which on a busy machine took longer than the work on a film frame; so each
// thread keeps what its last call needed. One rule for all of them: a buffer of up to
// kKeptScratchBytes stays for the next call, a larger one (a huge picture's) is let go when
// the call that grew it ends, so that it is not held for the film frames after it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <new>

namespace kelvane {

// Room for the buffers of a 4K frame at four bytes a pixel, with some to spare.
inline constexpr std::size_t kKeptScratchBytes = std::size_t{1} << 26;

// Whether a thread's buffer of this many bytes is kept after its call.
constexpr bool KeepScratch(std::size_t bytes) {
  return bytes <= kKeptScratchBytes;
}

// The thread's own instance of T, made on first use and freed when the thread ends. Calls from
// the same thread share it, so a caller that may re-enter (a progress handler that starts
// another run) must not rely on it being untouched across the call. Without the memory for it
// the call throws std::bad_alloc.
//
// Not a thread_local T: for that the C library allocates a record of the destructor on the
// thread's first use, and when that allocation fails it ends the process. The thread keeps a
// plain pointer instead, and a thread-specific key's destructor frees T.
template <class T, class Tag = T>
T& ThreadScratch() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    if (::pthread_key_create(&made, [](void* scratch) { delete static_cast<T*>(scratch); }) != 0)
      throw std::bad_alloc();
    return made;
  }();
  thread_local T* scratch = nullptr;
  if (scratch == nullptr) {
    auto made = std::make_unique<T>();
    if (::pthread_setspecific(key, made.get()) != 0)
      throw std::bad_alloc();
    scratch = made.release();
  }
  return *scratch;
}

}  // namespace kelvane
