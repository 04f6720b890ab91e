// Work buffers that a thread keeps from one call to the next. A fresh megabyte costs a page
// fault every 4 KB, which on a busy machine took longer than the work on a film frame; so each
// thread keeps what its last call needed. One rule for all of them: a buffer of up to
// kKeptScratchBytes stays for the next call, a larger one (a huge picture's) is let go when
// the call that grew it ends, so that it is not held for the film frames after it.
#pragma once

#include <cstddef>
#include <new>

namespace kelvane {

// Room for the buffers of a 4K frame at four bytes a pixel, with some to spare.
inline constexpr std::size_t kKeptScratchBytes = std::size_t{1} << 26;

// Whether a thread's buffer of this many bytes is kept after its call.
constexpr bool KeepScratch(std::size_t bytes) {
  return bytes <= kKeptScratchBytes;
}

namespace detail {

// A thread's scratch object, linked into that thread's list of them.
struct TScratchNode {
  TScratchNode* Next = nullptr;
  void (*Destroy)(TScratchNode*) = nullptr;
};

// Links node into the calling thread's list, which is freed when the thread ends (or, for the
// thread that ends the process, at its exit). False when the system has no room to record it.
bool AdoptScratch(TScratchNode* node) noexcept;

}  // namespace detail

// The thread's own instance of T, made on first use. Calls from the same thread share it, so a
// caller that may re-enter (a progress handler that starts another run) must not rely on it
// being untouched across the call.
//
// Not a thread_local object of type T: the C library records the destructor of such an object
// with an allocation of its own when a thread first touches it, and ends the whole process when
// that allocation fails. Here a thread that cannot get its scratch raises std::bad_alloc, which
// its caller reports as "Out of memory" like any other allocation that fails.
template <class T, class Tag = T>
T& ThreadScratch() {
  struct Node : detail::TScratchNode {
    T Value{};
  };
  thread_local Node* node = nullptr;  // a plain pointer: nothing for the library to record
  if (node == nullptr) {
    auto* made = new Node();
    made->Destroy = [](detail::TScratchNode* n) { delete static_cast<Node*>(n); };
    if (!detail::AdoptScratch(made)) {
      delete made;
      throw std::bad_alloc();
    }
    node = made;
  }
  return node->Value;
}

}  // namespace kelvane
