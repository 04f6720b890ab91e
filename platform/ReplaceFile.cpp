#include "platform/ReplaceFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/PrintableName.h"
#include "platform/RemoveOnSignal.h"

namespace kelvane {

namespace {

std::string Reason() {
  return std::strerror(errno);
}

std::string Quoted(const std::string& name) {
  return "\"" + PrintableName(name) + "\"";
}

[[noreturn]] void CreateFailed(const std::string& fileName, const std::string& reason) {
  throw EFCreateError("Cannot create file " + Quoted(fileName) + ". " + reason);
}

[[noreturn]] void WriteFailed(const std::string& fileName) {
  throw EStreamError("Cannot write file " + Quoted(fileName) + ". " + Reason());
}

std::string DirectoryOf(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return fileName.substr(0, slash);
}

std::string BaseOf(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// The descriptor of this process that the link dir/name stands for (/proc/self/fd/N, which
// /dev/stdout and /dev/fd/N lead to), or -1. Its link text names no file that could be
// opened: "pipe:[1234]", or a deleted file's old name with " (deleted)".
int OwnDescriptor(const std::string& dir, const std::string& name) {
  if (name.empty() || name.size() > 9 ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  char* ours = ::realpath("/proc/self/fd", nullptr);
  char* here = ::realpath(dir.c_str(), nullptr);
  const bool same = ours != nullptr && here != nullptr && std::strcmp(ours, here) == 0;
  std::free(ours);
  std::free(here);
  const int fd = std::atoi(name.c_str());
  return same && ::fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

// Whether the system's rule for shared folders forbids following the link at path (whose
// lstat is link) there: in a folder that is sticky and writable by all, a link is followed
// only when it belongs to the one who follows it or to the folder's owner. Elsewhere anyone
// who may plant a link may as well replace the file itself.
bool PlantedInASharedFolder(const std::string& dir, const struct stat& link) {
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0)
    return false;
  return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
         link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

// The file at path is replaced by one made in its folder, which must let the caller make it
// (not read-only, not another's): said now rather than once the contents are ready.
WriteTarget Replaceable(const std::string& path, const std::string& fileName) {
  if (::faccessat(AT_FDCWD, DirectoryOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    CreateFailed(fileName, Reason());
  return {WriteKind::Replace, path, -1};
}

// The temporary file's name for name is cut short so that the whole fits a name of the
// folder; the suffix is at most this long (a process number has at most 7 digits).
constexpr std::size_t kLongestSuffix = std::char_traits<char>::length(".4194304-01234567~");

// name, or its first bytes when name and the suffix would be too long together; a character
// of several bytes is kept whole or left out.
std::string TemporaryBase(const std::string& name, long nameMax) {
  const std::size_t room = nameMax > static_cast<long>(kLongestSuffix)
                               ? static_cast<std::size_t>(nameMax) - kLongestSuffix
                               : 1;
  if (name.size() <= room)
    return name;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return name.substr(0, cut);
}

long NameMax(int dirFd) {
  const long n = ::fpathconf(dirFd, _PC_NAME_MAX);
  return n > 0 ? n : NAME_MAX;
}

// The parts of a temporary file's name NAME.PID-XXXXXXXX~, or false when it is none.
bool ParseTemporaryName(const std::string& temp, std::string& name, long& pid) {
  constexpr std::size_t kHex = 8;
  if (temp.size() < kHex + 5 || temp.back() != '~')
    return false;
  const std::size_t hexAt = temp.size() - 1 - kHex;
  if (!std::all_of(temp.begin() + static_cast<long>(hexAt), temp.end() - 1,
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }) ||
      temp[hexAt - 1] != '-')
    return false;
  std::size_t digitsAt = hexAt - 1;
  while (digitsAt > 0 && temp[digitsAt - 1] >= '0' && temp[digitsAt - 1] <= '9')
    --digitsAt;
  const std::size_t digits = hexAt - 1 - digitsAt;
  if (digits == 0 || digits > 7 || digitsAt < 2 || temp[digitsAt - 1] != '.')
    return false;
  name = temp.substr(0, digitsAt - 1);
  pid = std::atol(temp.substr(digitsAt, digits).c_str());
  return pid > 0;
}

// The temporary file, made in the folder dirFd: closed and removed unless it has been
// renamed into place. It holds a lock for as long as it is open, which tells a later run
// whether its maker is still at work even where process numbers do not.
class TempFile {
 public:
  TempFile(int dirFd, const std::string& name, const std::string& shownName) : dirFd_(dirFd) {
    const std::string base = TemporaryBase(name, NameMax(dirFd));
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%ld-%08x~", static_cast<long>(::getpid()),
                    static_cast<unsigned>(random()));
      const std::string candidate = base + suffix;
      fd_ = guard_.Create(dirFd, candidate);
      if (fd_ >= 0) {
        name_ = candidate;
        ::flock(fd_, LOCK_EX | LOCK_NB);
        return;
      }
      if (errno != EEXIST)
        break;
    }
    CreateFailed(shownName, Reason());
  }
  ~TempFile() {
    if (fd_ >= 0)
      ::close(fd_);
    if (!renamed_)
      ::unlinkat(dirFd_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  // The file stays under its new name. Closing it now cannot lose what the sync has put on
  // the disk; the lock goes with it.
  void MarkRenamed() {
    renamed_ = true;
    guard_.Release();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  RemoveOnSignal guard_;  // first, so that it outlives the removal below
  int dirFd_;
  std::string name_;
  int fd_ = -1;
  bool renamed_ = false;
};

// Writes to a file through a buffer; reading and seeking are not needed.
class FileWriter : public TStream {
 public:
  FileWriter(int fd, const std::string& fileName) : fd_(fd), fileName_(fileName) {
    buffer_.reserve(kBufferSize);
  }

  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0)
      return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const auto n = static_cast<std::size_t>(count);
    if (buffer_.size() + n > kBufferSize)
      Flush();
    if (n >= kBufferSize)
      WriteAll(bytes, n);
    else
      buffer_.insert(buffer_.end(), bytes, bytes + n);
    written_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    if (origin == SeekOrigin::Beginning && offset == written_)
      return written_;
    if ((origin == SeekOrigin::Current || origin == SeekOrigin::End) && offset == 0)
      return written_;
    throw EStreamError("Cannot seek in file " + Quoted(fileName_) + " while writing it");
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
      const ssize_t n = ::write(fd_, bytes + done, size - done);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        WriteFailed(fileName_);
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

// Opens a device, FIFO or socket, or what a /proc link stands for, to be written into.
int OpenStraight(const std::string& target, const std::string& fileName) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0)
    CreateFailed(fileName, Reason());
  if (!S_ISSOCK(st.st_mode)) {
    // A file reached through /proc is written from its start: no name is there to replace.
    const int fd = ::open(target.c_str(),
                          O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(st.st_mode) ? O_TRUNC : 0));
    if (fd < 0)
      CreateFailed(fileName, Reason());
    return fd;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (target.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    CreateFailed(fileName, Reason());
  }
  std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (fd >= 0)
      ::close(fd);
    errno = error;
    CreateFailed(fileName, Reason());
  }
  return fd;
}

void WriteAndClose(int fd,
                   const std::string& fileName,
                   const std::function<void(TStream&)>& write) {
  try {
    FileWriter out(fd, fileName);
    write(out);
    out.Flush();
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0)
    WriteFailed(fileName);
}

// Writes a new file under name in the folder dirFd and renames it over whatever is there.
void ReplaceIn(int dirFd,
               const std::string& name,
               const std::function<void(TStream&)>& write,
               const std::string& shownName) {
  TempFile temp(dirFd, name, shownName);
  // An existing file keeps who may read, write and run it; a link planted there lends the
  // new file nothing of what it points to, and a set-user-ID bit is never carried over to
  // what is a picture now.
  struct stat old {};
  if (::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
    ::fchmod(temp.Fd(), old.st_mode & 0777);

  {
    FileWriter out(temp.Fd(), shownName);
    write(out);
    out.Flush();
  }
  if (::fsync(temp.Fd()) != 0)
    WriteFailed(shownName);
  if (::renameat(dirFd, temp.Name().c_str(), dirFd, name.c_str()) != 0)
    CreateFailed(shownName, Reason());
  temp.MarkRenamed();
  // Make the rename itself durable; a failure here no longer endangers either file.
  ::fsync(dirFd);
}

}  // namespace

WriteTarget ResolveWriteTarget(const std::string& fileName) {
  if (fileName.empty()) {
    errno = ENOENT;
    CreateFailed(fileName, Reason());
  }
  struct stat st {};
  if (fileName.back() == '/') {
    // Only a folder's name ends so.
    if (::stat(fileName.c_str(), &st) == 0)
      CreateFailed(fileName, "It is a folder");
    CreateFailed(fileName, Reason());
  }
  std::string path = fileName;
  // As many links as the system itself follows before it gives up.
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT)
        CreateFailed(fileName, Reason());
      // Not there yet: its folder must be.
      struct stat dir {};
      if (::stat(DirectoryOf(path).c_str(), &dir) != 0)
        CreateFailed(fileName, Reason());
      if (!S_ISDIR(dir.st_mode)) {
        errno = ENOTDIR;
        CreateFailed(fileName, Reason());
      }
      return Replaceable(path, fileName);
    }
    if (S_ISDIR(st.st_mode))
      CreateFailed(fileName, "It is a folder");
    if (S_ISREG(st.st_mode))
      return Replaceable(path, fileName);
    if (!S_ISLNK(st.st_mode))  // a device, FIFO or socket: nothing to replace
      return {WriteKind::Straight, path, -1};

    const std::string dir = DirectoryOf(path);
    if (const int fd = OwnDescriptor(dir, BaseOf(path)); fd >= 0)
      return {WriteKind::Descriptor, path, fd};
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      // Another process's descriptor and the like: the link text names nothing to open.
      struct stat target {};
      if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
        CreateFailed(fileName, "It is a folder");
      return {WriteKind::Straight, path, -1};
    }
    if (PlantedInASharedFolder(dir, st)) {
      CreateFailed(fileName, "It is a symbolic link of another user in " + PrintableName(dir) +
                                 ", a folder that all may write to, and such a link is not "
                                 "followed");
    }
    std::vector<char> target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0)
      CreateFailed(fileName, Reason());
    std::string next(target.data(), static_cast<std::size_t>(n));
    if (next.empty()) {
      errno = ENOENT;
      CreateFailed(fileName, Reason());
    }
    if (next[0] != '/' && path.find('/') != std::string::npos)
      next = path.substr(0, path.find_last_of('/') + 1) + next;
    path = next;
  }
  errno = ELOOP;
  CreateFailed(fileName, Reason());
}

bool WouldWriteInto(const WriteTarget& target, const std::string& other) {
  struct stat o {};
  if (::stat(other.c_str(), &o) != 0)
    return false;
  struct stat w {};
  const bool exists = target.Kind == WriteKind::Descriptor ? ::fstat(target.Fd, &w) == 0
                                                           : ::stat(target.Path.c_str(), &w) == 0;
  return exists && w.st_dev == o.st_dev && w.st_ino == o.st_ino;
}

void ReplaceFileContents(const std::string& fileName, std::span<const std::uint8_t> bytes) {
  ReplaceFileContents(fileName, [bytes](TStream& out) { out.WriteBuffer(bytes); });
}

void WriteToDescriptor(int fd,
                       const std::string& name,
                       const std::function<void(TStream&)>& write) {
  const RemoveOnSignal sizeLimitAsError;
  FileWriter out(fd, name);
  write(out);
  out.Flush();
}

void ReplaceFileContents(const std::string& fileName, const std::function<void(TStream&)>& write) {
  const WriteTarget target = ResolveWriteTarget(fileName);
  switch (target.Kind) {
    case WriteKind::Descriptor:
      WriteToDescriptor(target.Fd, fileName, write);
      return;
    case WriteKind::Straight: {
      // Nothing to replace: /dev/null stays a device, a pipe's reader gets the bytes.
      const RemoveOnSignal sizeLimitAsError;
      WriteAndClose(OpenStraight(target.Path, fileName), fileName, write);
      return;
    }
    case WriteKind::Replace: {
      const FolderHandle folder(DirectoryOf(target.Path));
      const std::string name = BaseOf(target.Path);
      const std::string base = TemporaryBase(name, NameMax(folder.Fd()));
      folder.RemoveStaleTemporaries([&base](const std::string& of) { return of == base; });
      ReplaceIn(folder.Fd(), name, write, fileName);
      return;
    }
  }
}

// ---- FolderHandle ----

FolderHandle::FolderHandle(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0)
    throw EFOpenError("Cannot open the folder " + Quoted(path) + ". " + Reason());
}

FolderHandle::~FolderHandle() {
  ::close(fd_);
}

std::vector<std::string> FolderHandle::Names() const {
  std::vector<std::string> names;
  // A descriptor of its own: reading the entries moves its position.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0)
      ::close(fd);
    throw EFOpenError("Cannot read the folder " + Quoted(path_) + ". " + Reason());
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

void FolderHandle::ReplaceEntry(const std::string& name,
                                const std::function<void(TStream&)>& write,
                                const std::string& shownName) const {
  ReplaceIn(fd_, name, write, shownName);
}

bool FolderHandle::Remove(const std::string& name, const std::string& shownName) const {
  if (::unlinkat(fd_, name.c_str(), 0) == 0)
    return true;
  if (errno == ENOENT)
    return false;
  throw EFCreateError("Cannot remove " + Quoted(shownName) + ". " + Reason());
}

void FolderHandle::RemoveStaleTemporaries(
    const std::function<bool(const std::string& name)>& ours) const {
  std::vector<std::string> names;
  try {
    names = Names();
  } catch (const EFOpenError&) {
    return;
  }
  for (const std::string& temp : names) {
    std::string name;
    long pid = 0;
    if (!ParseTemporaryName(temp, name, pid) || !ours(name) || pid == ::getpid())
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
      continue;  // its maker is still at work
    // Only a plain file of the caller's own, and only when no one holds it open as its maker
    // does: a process number says nothing of another machine or container.
    struct stat st {};
    if (::fstatat(fd_, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    const int fd =
        ::openat(fd_, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
        ::flock(fd, LOCK_SH | LOCK_NB) == 0)
      ::unlinkat(fd_, temp.c_str(), 0);
    ::close(fd);
  }
}

}  // namespace kelvane
