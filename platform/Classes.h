// The copy protocol, notifications, progress reports and the plain containers that the
// model classes are built from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane {

// Copies follow Assign/AssignTo: a destination's Assign handles the sources it knows and
// otherwise asks the source's AssignTo; a pair nobody knows raises EConvertError.
class TPersistent {
 public:
  virtual ~TPersistent() = default;
  virtual void Assign(const TPersistent& source);
  virtual void AssignTo(TPersistent& dest) const;
  virtual std::string ClassName() const { return "TPersistent"; }
};

using TStringList = std::vector<std::string>;

using NotifyEvent = std::function<void(TPersistent& sender)>;

// The stages of a long codec run: starting with 0, running with whole percentages, and
// ending always (100 and no message on success, 0 and the failure's message on failure).
enum class ProgressStage : std::uint8_t { Starting, Running, Ending };

// The codec's progress callback. It may cancel the run by raising EAbort.
using TProgressProc =
    std::function<void(ProgressStage stage, std::uint8_t percentDone, const std::string& msg)>;

// A graphic's progress event: the codec's report with the graphic that forwards it.
using ProgressEvent = std::function<void(TPersistent& sender,
                                         ProgressStage stage,
                                         std::uint8_t percentDone,
                                         const std::string& msg)>;

// Reference-counted data shared between copies of a graphic. A new object has no reference;
// its holders call Reference() and Release(). The last Release calls FreeHandle and deletes it.
class TSharedImage {
 public:
  virtual ~TSharedImage() = default;
  void Reference() { ++refCount_; }
  void Release() {
    if (--refCount_ == 0) {
      FreeHandle();
      delete this;
    }
  }
  int RefCount() const { return refCount_; }

 protected:
  virtual void FreeHandle() = 0;

 private:
  int refCount_ = 0;
};

// One reference on a TSharedImage; the last reference released frees the object.
template <class T>
class SharedRef {
 public:
  SharedRef() = default;
  explicit SharedRef(T* p) : p_(p) {
    if (p_)
      p_->Reference();
  }
  SharedRef(const SharedRef& other) : SharedRef(other.p_) {}
  SharedRef& operator=(const SharedRef& other) {
    SharedRef copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  ~SharedRef() { reset(); }
  void reset() {
    if (p_)
      std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace kelvane
