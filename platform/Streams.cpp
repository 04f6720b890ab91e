/*
 * Moves bytes to and from memory, files and open descriptors behind one stream interface. A
 * stream's own Read and Write may deliver fewer bytes than asked; ReadBuffer and WriteBuffer turn
 * such a shortfall into an exception, and CopyFrom is built on those two. TMemoryStream keeps its
 * bytes in a vector beside a position, while FileStream leaves the position to the system's file
 * offset. InputStream reads forward through a buffer, so that pipes and terminals work too, and
 * refuses to move elsewhere or tell its size.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/PrintableName.h"

namespace kelvane {

// Finds the size by going to the end and back: at position 10 of 50 bytes it returns 50 and stands
// at 10 again.
std::int64_t TStream::Size() {
  const std::int64_t pos = Seek(0, SeekOrigin::Current);
  const std::int64_t end = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Beginning);
  return end;
}

void TStream::SetSize(std::int64_t) {
  throw EStreamError("Stream cannot change its size");
}

// A count of zero or less does nothing. When the read falls short, the bytes that did arrive have
// already been consumed; the position is not put back.
void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count > 0 && Read(buffer, count) != count)
    throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count > 0 && Write(buffer, count) != count)
    throw EWriteError();
}

std::uint8_t TStream::ReadByte() {
  std::uint8_t b = 0;
  ReadBuffer(&b, 1);
  return b;
}

// A count of 0 means the whole source from its start; a positive count copies from where the
// source stands. The bytes land at this stream's current position.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer holds at most 65536 bytes, so copying 150000 goes in pieces of 65536, 65536 and
  // 18928.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
  std::int64_t left = count;
  while (left > 0) {
    const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size()));
    // A source that ends early raises EReadError here, after the earlier pieces have already been
    // written.
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return count;
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t size = Size();
  // Seek allows a position beyond the end, so this must be caught before the subtraction below.
  if (count <= 0 || position_ >= size)
    return 0;
  // At position 7 of 10 bytes, a request for 5 gives 3.
  const std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0)
    return 0;
  const std::int64_t end = position_ + count;
  if (end > Size()) {
    // With a capacity of 100, an end at 101 reserves 200, while an end at 500 reserves 500.
    if (static_cast<std::size_t>(end) > data_.capacity()) {
      // Grow geometrically so that many small writes stay linear in total.
      data_.reserve(std::max(static_cast<std::size_t>(end), data_.capacity() * 2));
    }
    // The resize fills new bytes with zeros, which shows when the position lay beyond the end: 2
    // bytes written at 6 into a stream of 4 make it 8 long, with bytes 4 and 5 zero.
    data_.resize(static_cast<std::size_t>(end));
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
  switch (origin) {
    case SeekOrigin::Beginning:
      position_ = offset;
      break;
    case SeekOrigin::Current:
      position_ += offset;
      break;
    case SeekOrigin::End:
      position_ = Size() + offset;
      break;
  }
  // A position before the start becomes 0; one past the end is kept, and the stream grows only
  // when something is written there.
  if (position_ < 0)
    position_ = 0;
  return position_;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(newSize, 0)));
  if (position_ > newSize)
    position_ = newSize;
}

std::vector<std::uint8_t> TMemoryStream::Take() {
  position_ = 0;
  // The vector is moved out rather than copied, leaving this stream empty and ready for use at
  // position 0.
  return std::exchange(data_, {});
}

void TMemoryStream::Clear() {
  data_.clear();
  // Emptying a vector keeps its capacity; this asks for the memory to be given back as well.
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const std::int64_t n = source.Size();
  // The old contents are overwritten from here on, so a source that fails in ReadBuffer does not
  // leave them intact.
  data_.resize(static_cast<std::size_t>(n));
  source.ReadBuffer(data_.data(), n);
  position_ = 0;
}

// Writes all the bytes whatever the position, and leaves the position alone.
void TMemoryStream::SaveToStream(TStream& target) const {
  target.WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  FileStream f(fileName, FileMode::OpenRead);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  FileStream f(fileName, FileMode::Create);
  SaveToStream(f);
}

// ---- FileStream ----

FileStream::FileStream(const std::string& fileName, FileMode mode) : fileName_(fileName) {
  if (mode == FileMode::Create) {
    // An existing file is emptied as soon as it is opened. The mode 0666 is narrowed by the umask
    // for a new file, and O_CLOEXEC keeps the descriptor out of programs started by exec.
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      throw EFCreateError("Cannot create file \"" + PrintableName(fileName) + "\". " +
                          std::strerror(errno));
    }
  } else {
    int flags = O_RDONLY;
    if (mode == FileMode::OpenWrite)
      flags = O_WRONLY;
    if (mode == FileMode::OpenReadWrite)
      flags = O_RDWR;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (fd_ < 0) {
      throw EFOpenError("Cannot open file \"" + PrintableName(fileName) + "\". " +
                        std::strerror(errno));
    }
    // Opening a folder for reading succeeds and only the later read would fail, so it is refused
    // here with a clear reason. The descriptor is closed by hand because a constructor that throws
    // never reaches its destructor.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      throw EFOpenError("Cannot open file \"" + PrintableName(fileName) + "\". " +
                        std::strerror(EISDIR));
    }
  }
}

FileStream::~FileStream() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::int64_t FileStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto* p = static_cast<std::uint8_t*>(buffer);
  // One system call may return only part of what was asked, so the loop goes on until the count is
  // met. A signal's interruption is retried; the end of the file or an error stops it, and the
  // caller sees a short count.
  while (done < count) {
    const ssize_t n = ::read(fd_, p + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

std::int64_t FileStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Beginning ? SEEK_SET
                     : origin == SeekOrigin::Current ? SEEK_CUR
                                                     : SEEK_END;
  const off_t r = ::lseek(fd_, offset, whence);
  // Any failure, such as seeking in a pipe, comes back as -1 rather than as an exception.
  return r < 0 ? -1 : r;
}

void FileStream::SetSize(std::int64_t newSize) {
  if (::ftruncate(fd_, newSize) != 0)
    throw EWriteError();
  // ftruncate leaves the file offset where it was; without this step, a write after shrinking
  // would leave a gap of zeros before it.
  if (Position() > newSize)
    SetPosition(newSize);
}

void FileStream::Flush() {
  // Write hands its bytes straight to the system, so there is no buffer of this class to empty
  // first; fsync then waits for the system to pass them to the device.
  if (::fsync(fd_) != 0)
    throw EWriteError();
}

// ---- InputStream ----

namespace {
constexpr std::size_t kInputBuffer = std::size_t{1} << 16;
}  // namespace

InputStream::InputStream(const std::string& fileName) : name_(fileName), owned_(true) {
  // O_NOCTTY keeps a terminal opened by name from becoming the process's controlling terminal.
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0)
    throw EFOpenError("Cannot open file \"" + PrintableName(fileName) + "\". " +
                      std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + PrintableName(fileName) + "\". " +
                      std::strerror(EISDIR));
  }
  buffer_.resize(kInputBuffer);
}

InputStream::InputStream(int fd, std::string name) : name_(std::move(name)), fd_(fd) {
  buffer_.resize(kInputBuffer);
}

InputStream::~InputStream() {
  // Only an owned descriptor is closed, as the constructor that opens a file by name marks it.
  if (owned_ && fd_ >= 0)
    ::close(fd_);
}

// Discards whatever the buffer held, so it may be called only once at_ has reached have_. It takes
// what a single read gives, even if that is less than a full buffer, and returns false at the end
// of the input.
bool InputStream::Fill() {
  at_ = 0;
  have_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw EStreamError("Cannot read \"" + PrintableName(name_) + "\". " + std::strerror(errno));
    have_ = static_cast<std::size_t>(n);
    return n > 0;
  }
}

std::int64_t InputStream::Read(void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    // With 6 bytes left in the buffer and 10 wanted, the first round copies 6, then Fill fetches
    // more for the other 4.
    if (at_ == have_ && !Fill())
      break;
    const std::size_t n = std::min(have_ - at_, static_cast<std::size_t>(count - done));
    std::memcpy(p + done, buffer_.data() + at_, n);
    at_ += n;
    done += static_cast<std::int64_t>(n);
  }
  // Counts the bytes handed to the caller, not those already fetched into the buffer.
  position_ += done;
  return done;
}

std::int64_t InputStream::Write(const void*, std::int64_t) {
  // Accepting nothing makes WriteBuffer raise EWriteError for a positive count.
  return 0;
}

std::int64_t InputStream::Seek(std::int64_t offset, SeekOrigin origin) {
  // Asking for the position and moving to where the stream already stands need no real seek, so
  // both are allowed.
  if (origin == SeekOrigin::Current && offset == 0)
    return position_;
  if (origin == SeekOrigin::Beginning && offset == position_)
    return position_;
  throw EStreamError("Cannot seek in \"" + PrintableName(name_) +
                     "\": it is read from start to end");
}

std::int64_t InputStream::Size() {
  throw EStreamError("The size of \"" + PrintableName(name_) + "\" is not known before its end");
}

bool InputStream::AtEnd() {
  // The end shows only by trying to read, so this can wait for input on a pipe or terminal. Bytes
  // fetched this way stay in the buffer for the next Read.
  return at_ == have_ && !Fill();
}

}  // namespace kelvane
