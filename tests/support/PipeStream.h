// A pipe as a writer sees it, for tests of output that must not look back: bytes go on at the
// end; it cannot seek or tell its size.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace kelvane {

class PipeStream : public TStream {
 public:
  std::vector<std::uint8_t> bytes;
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    bytes.insert(bytes.end(), b, b + count);
    return count;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { throw EStreamError("a pipe cannot seek"); }
  std::int64_t Size() override { throw EStreamError("a pipe has no size"); }
};

}  // namespace kelvane
