// Files that must not outlive the process when a signal ends it, and writes that a file-size
// limit fails instead of ending the process.
#pragma once

#include <string>

namespace kelvane {

// While the object lives, SIGINT, SIGTERM and SIGHUP end the process as they would have (the
// handler that was there before is put back and the signal raised again; a signal that was
// ignored stays ignored), but first remove the file that Create made. A file-size limit
// (SIGXFSZ) meanwhile fails the write with EFBIG instead of ending the process, so the writer
// can report it and clean up. Objects may live on several threads at once; each removes its
// own file.
class RemoveOnSignal {
 public:
  RemoveOnSignal();
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  // Creates name in the folder open as dirFd, for writing, as a new file (never through a
  // link) with the mode 0666 leaves under the umask, and returns its descriptor, or -1 with
  // errno. No ending signal can fall between the file's making and its being listed for
  // removal. dirFd must stay open while the object lives. One file per object.
  int Create(int dirFd, const std::string& name);

  // The file has a name of its own now (renamed into place) and must stay.
  void Release();

 private:
  int slot_ = -1;
};

}  // namespace kelvane
