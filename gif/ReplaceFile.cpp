#include "gif/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/Exceptions.h"

namespace kelvane {

namespace {

std::string Reason() {
  return std::strerror(errno);
}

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
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        path_ = candidate;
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
    if (!renamed_)
      ::unlink(path_.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  void Close(const std::string& fileName) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
      Fail(fileName);
  }
  void MarkRenamed() { renamed_ = true; }
  [[noreturn]] static void Fail(const std::string& fileName) {
    throw EStreamError("Cannot write file \"" + fileName + "\". " + Reason());
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
};

}  // namespace

void ReplaceFileContents(const std::string& fileName, std::span<const std::uint8_t> bytes) {
  TTempFile temp(fileName);

  struct stat old {};
  if (::stat(fileName.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    ::fchmod(temp.Fd(), old.st_mode & 07777);
  }

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(temp.Fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      TTempFile::Fail(fileName);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.Fd()) != 0)
    TTempFile::Fail(fileName);
  temp.Close(fileName);

  if (::rename(temp.Path().c_str(), fileName.c_str()) != 0) {
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + Reason());
  }
  temp.MarkRenamed();

  // Make the rename itself durable; a failure here no longer endangers either file.
  const int dir = ::open(DirectoryOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace kelvane
