/*
 * Puts new contents under a file name by filling a temporary file beside the destination and
 * renaming it over the old one, or by writing straight into a device, FIFO, socket or open
 * descriptor. On both routes the callback gets a buffering stream whose destructor writes nothing,
 * so Flush must follow the callback. The replacing route depends on its order: flush, fsync,
 * close, rename, then disarming the cleanup. Error texts come from errno.
 */
#include "gif/ReplaceFile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/RemoveOnSignal.h"

namespace kelvane {

namespace {

std::string Reason() {
  return std::strerror(errno);
}

// A file in the root is a case of its own, since cutting at position 0 would give an empty name:
// "/a.gif" gives "/", "out/a.gif" gives "out", "a.gif" gives ".".
std::string DirectoryOf(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return fileName.substr(0, slash);
}

// The temporary file: closed and removed unless it has been renamed into place.
class TTempFile {
 public:
  explicit TTempFile(const std::string& fileName) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%08x~", static_cast<unsigned>(random()));
      const std::string candidate = fileName + suffix;
      // 0666 lets the umask decide, as for any newly created file.
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        path_ = candidate;
        guard_.emplace(path_);
        return;
      }
      if (errno != EEXIST)
        break;
    }
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + Reason());
  }
  ~TTempFile() {
    if (fd_ >= 0)
      ::close(fd_);
    // Covers failures in writing, syncing, closing and renaming: the exception unwinds through
    // here while renamed_ is still false, and the partial file goes.
    if (!renamed_)
      ::unlink(path_.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  void Close(const std::string& fileName) {
    const int fd = fd_;
    // Forgotten before the close, so that the destructor does not close the same number again when
    // Fail throws.
    fd_ = -1;
    if (::close(fd) != 0)
      Fail(fileName);
  }
  // Call this only after rename has succeeded: from then on path_ no longer names our file, and
  // neither the destructor nor the signal guard may remove it.
  void MarkRenamed() {
    renamed_ = true;
    if (guard_)
      guard_->Release();
  }
  [[noreturn]] static void Fail(const std::string& fileName) {
    throw EStreamError("Cannot write file \"" + fileName + "\". " + Reason());
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
  std::optional<TRemoveOnSignal> guard_;
};

// Writes to a file through a buffer; reading and seeking are not needed.
class TFileWriter : public TStream {
 public:
  TFileWriter(int fd, const std::string& fileName) : fd_(fd), fileName_(fileName) {
    buffer_.reserve(kBufferSize);
  }

  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0)
      return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const auto n = static_cast<std::size_t>(count);
    // Pending bytes go out first to keep the order. With 1,000,000 bytes waiting, 100,000 more
    // would pass 1,048,576, so the buffer is emptied and then takes the new ones.
    if (buffer_.size() + n > kBufferSize)
      Flush();
    if (n >= kBufferSize)
      WriteAll(bytes, n);
    else
      buffer_.insert(buffer_.end(), bytes, bytes + n);
    written_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    if (origin == soBeginning && offset == written_)
      return written_;
    if ((origin == soCurrent || origin == soEnd) && offset == 0)
      return written_;
    throw EStreamError("Cannot seek in file \"" + fileName_ + "\" while writing it");
  }
  std::int64_t Size() override { return written_; }

  void Flush() {
    WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  void WriteAll(const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      // The system may take fewer bytes than offered, so the loop goes on from done; a call
      // interrupted by a signal is repeated.
      const ssize_t n = ::write(fd_, bytes + done, size - done);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        TTempFile::Fail(fileName_);
      }
      done += static_cast<std::size_t>(n);
    }
    // The bytes must reach the disk before the file takes the old one's place. Starting that
    // now, while the rest is still being written, leaves less for the final wait. Only a hint:
    // the final sync reports any failure.
    if (size > 0)
      ::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(size),
                        SYNC_FILE_RANGE_WRITE);
    flushed_ += size;
  }

  int fd_;
  const std::string& fileName_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t written_ = 0;
  std::size_t flushed_ = 0;  // bytes handed to the system
};

// Opens a device, FIFO or socket to be written into.
int OpenStraight(const std::string& target, const std::string& fileName, bool socket) {
  if (!socket) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + Reason());
    return fd;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The closing zero needs room too: with the 108 bytes Linux gives sun_path, 107 characters still
  // fit. errno is set by hand because no call has failed.
  if (target.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + Reason());
  }
  std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (fd >= 0)
      ::close(fd);
    errno = error;
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + Reason());
  }
  return fd;
}

// Takes over fd and closes it on both paths. After an exception the result of close is ignored in
// favour of the first failure; otherwise a failing close counts as a failed write.
void WriteAndClose(int fd,
                   const std::string& fileName,
                   const std::function<void(TStream&)>& write) {
  try {
    TFileWriter out(fd, fileName);
    write(out);
    out.Flush();
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0)
    TTempFile::Fail(fileName);
}

}  // namespace

std::string FollowLinks(const std::string& fileName) {
  std::string path = fileName;
  // As many links as the system itself follows before it gives up.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return path;
    // Some file systems, such as /proc, report a link size of 0, so at least 256 bytes are
    // offered. A result that fills the buffer may have been cut off and is not used.
    std::vector<char> target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size())
      return path;
    std::string next(target.data(), static_cast<std::size_t>(n));
    if (next.empty())
      return path;
    // A relative target counts from the link's own directory: "out/a.gif" pointing to "b.gif"
    // gives "out/b.gif".
    if (next[0] != '/') {
      const auto slash = path.find_last_of('/');
      if (slash != std::string::npos)
        next = path.substr(0, slash + 1) + next;
    }
    path = next;
  }
  errno = ELOOP;
  throw EFCreateError("Cannot create file \"" + fileName + "\". " + Reason());
}

void ReplaceFileContents(const std::string& fileName,
                         std::span<const std::uint8_t> bytes,
                         TReplaceMode mode) {
  ReplaceFileContents(
      fileName, [bytes](TStream& out) { out.WriteBuffer(bytes); }, mode);
}

void WriteToDescriptor(int fd,
                       const std::string& name,
                       const std::function<void(TStream&)>& write) {
  const TRemoveOnSignal sizeLimitAsError("");
  TFileWriter out(fd, name);
  write(out);
  out.Flush();
}

void ReplaceFileContents(const std::string& fileName,
                         const std::function<void(TStream&)>& write,
                         TReplaceMode mode) {
  const std::string target = mode == rmFollowTarget ? FollowLinks(fileName) : fileName;

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  // Under rmReplaceEntry a device or FIFO skips this branch, and the rename puts a plain file in
  // its place.
  if (mode == rmFollowTarget && exists &&
      (S_ISCHR(old.st_mode) || S_ISFIFO(old.st_mode) || S_ISSOCK(old.st_mode) ||
       S_ISBLK(old.st_mode))) {
    // Nothing to replace: /dev/null stays a device, a pipe's reader gets the bytes.
    const TRemoveOnSignal sizeLimitAsError("");
    WriteAndClose(OpenStraight(target, fileName, S_ISSOCK(old.st_mode)), fileName, write);
    return;
  }

  // Built from target, not fileName, so that it lies in the same directory as the file it
  // replaces; rename cannot cross file systems.
  TTempFile temp(target);
  if (exists && S_ISREG(old.st_mode)) {
    ::fchmod(temp.Fd(), old.st_mode & 07777);
  }

  {
    TFileWriter out(temp.Fd(), fileName);
    write(out);
    out.Flush();
  }
  // Must follow Flush and precede the rename: otherwise a crash could leave the name on a file
  // whose data never reached the disk.
  if (::fsync(temp.Fd()) != 0)
    TTempFile::Fail(fileName);
  // Closed while the old file is still in place, so an error reported only here can still stop the
  // replacement.
  temp.Close(fileName);

  if (::rename(temp.Path().c_str(), target.c_str()) != 0) {
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + Reason());
  }
  temp.MarkRenamed();

  // Make the rename itself durable; a failure here no longer endangers either file.
  const int dir = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace kelvane
