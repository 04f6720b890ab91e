#include "platform/ThreadScratch.h"

#include <pthread.h>

namespace kelvane::detail {

namespace {

void FreeList(void* head) {
  auto* node = static_cast<TScratchNode*>(head);
  while (node != nullptr) {
    TScratchNode* next = node->Next;
    node->Destroy(node);
    node = next;
  }
}

// The key whose value is a thread's list; its destructor runs as each thread ends.
pthread_key_t ListKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    pthread_key_create(&k, &FreeList);
    return k;
  }();
  return key;
}

// The thread that ends the process runs no key destructors: its list goes with the other
// objects of static duration. The key is made here, at start-up, before memory can run short.
struct ExitCleanup {
  ExitCleanup() { ListKey(); }
  ~ExitCleanup() {
    void* head = pthread_getspecific(ListKey());
    pthread_setspecific(ListKey(), nullptr);
    FreeList(head);
  }
} exitCleanup;

}  // namespace

bool AdoptScratch(TScratchNode* node) noexcept {
  const pthread_key_t key = ListKey();
  node->Next = static_cast<TScratchNode*>(pthread_getspecific(key));
  return pthread_setspecific(key, node) == 0;
}

}  // namespace kelvane::detail
