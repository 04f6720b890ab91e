/*
 * Raises the silent abort and turns exceptions into display text; EAbort is tested first, so
 * cancelling yields an empty string.
 */
#include "platform/Exceptions.h"

#include <new>

namespace kelvane {

void Abort() {
  throw EAbort();
}

std::string ExceptionMessage(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e) != nullptr)
    return {};
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
    return EOutOfMemory().Message();
  return e.what();
}

}  // namespace kelvane
