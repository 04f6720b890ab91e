// Files that must not outlive the process when a signal ends it, and writes that a file-size
// limit fails instead of ending the process.
#pragma once

#include <string>

namespace kelvane {

// While the object lives, SIGINT, SIGTERM and SIGHUP first remove the file at path and then
// end the process as the signal would have (the handler that was there before is put back
// and the signal raised again; a signal that was ignored stays ignored). A file-size limit
// (SIGXFSZ) meanwhile fails the write with EFBIG instead of ending the process, so the
// writer can report it and clean up. An empty path only does the latter. Objects may live on
// several threads at once; each removes its own file.
class TRemoveOnSignal {
 public:
  explicit TRemoveOnSignal(const std::string& path);
  ~TRemoveOnSignal();
  TRemoveOnSignal(const TRemoveOnSignal&) = delete;
  TRemoveOnSignal& operator=(const TRemoveOnSignal&) = delete;

  // The file has a name of its own now (renamed into place) and must stay.
  void Release();

 private:
  int slot_ = -1;
};

}  // namespace kelvane
