// The exception classes that every layer raises. Each carries the message that a person
// sees in the message box (GUI) or on stderr (kelvane-cli).
#pragma once

#include <stdexcept>
#include <string>

namespace kelvane {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A GIF operation that cannot be carried out (bad data, bad argument, unsupported request).
class EInvalidGraphicOperation : public Exception {
 public:
  using Exception::Exception;
};

// A graphic without a usable image.
class EInvalidGraphic : public Exception {
 public:
  explicit EInvalidGraphic(const std::string& message = "Bitmap image is not valid")
      : Exception(message) {}
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// Raised by ReadBuffer when the stream holds fewer bytes than asked for. A reader that knows
// where it was adds that after the standard text.
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
  explicit EReadError(const std::string& where) : EStreamError("Stream read error: " + where) {}
};

class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError("Stream write error") {}
};

// Opening or creating a file failed; the message carries the operating system's reason.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Assign/AssignTo between two classes that do not know each other.
class EConvertError : public Exception {
 public:
  EConvertError(const std::string& sourceClass, const std::string& destClass)
      : Exception("Cannot assign a " + sourceClass + " to a " + destClass) {}
};

// The silent abort: a progress handler cancels a long run with it, and the places that
// report errors to the user pass it by without a message.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

// A module resource that is not there; the message names it.
class EResNotFound : public Exception {
 public:
  explicit EResNotFound(const std::string& name) : Exception("Resource " + name + " not found") {}
};

// A film the media layer cannot open or play.
class EMediaError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EAbort; the name reads well at the call sites that cancel on purpose.
[[noreturn]] void Abort();

// The message to show for an exception, or an empty string for the silent abort.
std::string ExceptionMessage(const std::exception& e);

}  // namespace kelvane
