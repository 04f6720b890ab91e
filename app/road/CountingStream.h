// A stream that counts the bytes written through it, for the size of a GIF being made.
#pragma once

#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace kelvane {

// Passes what is written on to another stream, or nowhere, and counts the bytes.
class CountingStream : public TStream {
 public:
  explicit CountingStream(TStream* inner = nullptr) : inner_(inner) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const std::int64_t written = inner_ ? inner_->Write(buffer, count) : count;
    if (written > 0)
      count_ += static_cast<std::uint64_t>(written);
    return written;
  }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    if (inner_)
      return inner_->Seek(offset, origin);
    if (offset == 0 && origin == SeekOrigin::Current)
      return static_cast<std::int64_t>(count_);
    throw EStreamError("A byte count cannot seek");
  }
  std::int64_t Size() override {
    return inner_ ? inner_->Size() : static_cast<std::int64_t>(count_);
  }
  std::uint64_t Count() const { return count_; }

 private:
  TStream* inner_;
  std::uint64_t count_ = 0;
};

}  // namespace kelvane
