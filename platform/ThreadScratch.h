// Work buffers that a thread keeps from one call to the next. A fresh megabyte costs a page
// fault every 4 KB, which on a busy machine took longer than the work on a film frame; so each
// thread keeps what its last call needed. One rule for all of them: a buffer of up to
// kKeptScratchBytes stays for the next call, a larger one (a huge picture's) is let go when
// the call that grew it ends, so that it is not held for the film frames after it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <new>
#include <optional>

#include "platform/Tunables.h"

namespace kelvane {

// Whether a thread's buffer of this many bytes is kept after its call.
constexpr bool KeepScratch(std::size_t bytes) {
  return bytes <= kKeptScratchBytes;
}

namespace scratch_detail {

// The room for a thread's T, and T once it is made there. Trivially destructible, so that the
// thread-local needs nothing from the C library on a thread's first use.
template <class T, class Tag>
struct Room {
  alignas(T) unsigned char Bytes[sizeof(T)];
  T* Made;
};
template <class T, class Tag>
inline thread_local Room<T, Tag> room{};

// Ends the thread's T when the thread ends (not for the main thread: the process ends).
template <class T, class Tag>
void End(void* made) noexcept {
  static_cast<T*>(made)->~T();
  room<T, Tag>.Made = nullptr;
}

}  // namespace scratch_detail

// The thread's own instance of T, made on first use and ended when the thread ends. Calls from
// the same thread share it, so a caller that may re-enter (a progress handler that starts
// another run) must not rely on it being untouched across the call.
//
// Not a thread_local T: for one with a destructor the C library allocates a record on the
// thread's first use, and ends the process when it cannot, as happens when memory runs out.
// T is made in place in plain thread-local room instead, which takes no allocation (neither
// does T's own default constructor, for what the program keeps), so first use cannot fail
// for want of memory, and the destructors that trim the buffers after a failed call may
// call this again safely. A thread-specific key's destructor ends T.
template <class T, class Tag = T>
T& ThreadScratch() {
  auto& room = scratch_detail::room<T, Tag>;
  if (room.Made == nullptr) [[unlikely]] {
    // No key (the process has used them all): T stays until the process ends.
    static const std::optional<pthread_key_t> key = []() -> std::optional<pthread_key_t> {
      pthread_key_t made{};
      if (::pthread_key_create(&made, &scratch_detail::End<T, Tag>) != 0)
        return std::nullopt;
      return made;
    }();
    room.Made = ::new (static_cast<void*>(room.Bytes)) T();
    if (key)
      ::pthread_setspecific(*key, room.Made);
  }
  return *room.Made;
}

}  // namespace kelvane
