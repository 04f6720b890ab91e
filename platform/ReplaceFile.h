// Writing a file so that a failure never destroys the file that was there before.
//
// The new contents go into a temporary file beside the old one, NAME.PID-XXXXXXXX~ (the
// name cut short where that would be too long for the folder, PID the writing process), and
// take the old file's place by a rename only once they are whole on the disk. A process that
// cannot clean up (killed by SIGKILL, a power cut) leaves its temporary file; the next write
// of the same name removes those whose process is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/Streams.h"

namespace kelvane {

// What writing to a name comes to.
enum class WriteKind {
  Replace,     // a file, or none yet: written beside it and renamed into place
  Straight,    // a device, FIFO, socket or what a /proc link stands for: written into
  Descriptor,  // this process's open descriptor (/dev/stdout, /proc/self/fd/N): written into
};

struct WriteTarget {
  WriteKind Kind = WriteKind::Replace;
  std::string Path;  // the file written or replaced, every symbolic link followed
  int Fd = -1;       // with Descriptor
};

// Where writing to fileName leads, as a person means an output name: a symbolic link is
// followed and its target replaced (the link stays), a link to nowhere leads to the file it
// names. A link is not followed where the system would not follow it either: in a folder
// that is sticky and writable by all (/tmp), a link owned by neither the caller nor the
// folder's owner. That, a folder, a folder that is not there and a loop of links raise
// EFCreateError with the reason, before anything is written.
WriteTarget ResolveWriteTarget(const std::string& fileName);

// True when writing to target would write into the file at other (the same file by another
// name or through a link, or the descriptor open on it).
bool WouldWriteInto(const WriteTarget& target, const std::string& other);

// Writes bytes to fileName as ResolveWriteTarget leads: through a temporary file that is
// flushed to the disk and renamed over the old one, or straight into what cannot be
// replaced. On any failure the old file is untouched, no temporary file is left behind, and
// EFCreateError or EStreamError says why. An existing file keeps its read, write and execute
// bits. SIGINT, SIGTERM and SIGHUP meanwhile remove the temporary file before they end the
// process; a file-size limit fails the write with a message.
void ReplaceFileContents(const std::string& fileName, std::span<const std::uint8_t> bytes);

// The same, with the contents written by write into a buffered stream, so that a large file
// need not be assembled in memory first. Whatever write raises leaves the old file untouched
// and is passed on.
void ReplaceFileContents(const std::string& fileName, const std::function<void(TStream&)>& write);

// Writes straight into an open descriptor, which stays open, through the same buffer; name
// is what messages call it.
void WriteToDescriptor(int fd, const std::string& name, const std::function<void(TStream&)>& write);

// A folder held open, so that what is written and removed in it stays in it even when its
// name is moved or swapped for a symbolic link meanwhile.
class FolderHandle {
 public:
  // Opens the folder at path, links on the way followed (the name is the caller's);
  // EFOpenError when it is no folder.
  explicit FolderHandle(const std::string& path);
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  int Fd() const { return fd_; }
  // The folder's name as the caller gave it.
  const std::string& Path() const { return path_; }
  // The names it holds, "." and ".." left out.
  std::vector<std::string> Names() const;

  // Puts a file written by write under name as ReplaceFileContents does, except that
  // whatever entry is there is replaced, a symbolic link included: nothing is followed, and
  // a new file's mode comes from the umask. shownName is what messages call it.
  void ReplaceEntry(const std::string& name,
                    const std::function<void(TStream&)>& write,
                    const std::string& shownName) const;
  // Removes the entry name, a link as a link; true when it was there. EFCreateError when it
  // cannot be removed.
  bool Remove(const std::string& name, const std::string& shownName) const;
  // Removes the temporary files of writes whose process is gone, for the names that ours
  // accepts (a long name as the temporary file's name cuts it). Nothing is said when the
  // folder cannot be read: they are only litter.
  void RemoveStaleTemporaries(const std::function<bool(const std::string& name)>& ours) const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace kelvane
