// Writing a file so that a failure never destroys the file that was there before.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/Streams.h"

namespace kelvane {

// What the destination's name may stand for.
enum TReplaceMode {
  // As a person means an output name: a symbolic link is followed and its target replaced
  // (the link stays); a device, FIFO or socket is written into straight, since it cannot be
  // replaced; only a plain file (or none) goes through the temporary file and the rename.
  rmFollowTarget,
  // The directory entry itself is replaced, whatever it is: a symbolic link planted there is
  // never followed.
  rmReplaceEntry,
};

// Writes bytes to a new temporary file in the destination's directory, flushes it to the
// disk and renames it over fileName. On any failure the old file is untouched, no temporary
// file is left behind, and EFCreateError or EStreamError says why. An existing file keeps
// its permission bits. SIGINT, SIGTERM and SIGHUP meanwhile remove the temporary file before
// they end the process; a file-size limit fails the write with a message.
void ReplaceFileContents(const std::string& fileName,
                         std::span<const std::uint8_t> bytes,
                         TReplaceMode mode = rmFollowTarget);

// The same, with the contents written by write into a buffered stream on the temporary file,
// so that a large file need not be assembled in memory first. Whatever write raises leaves
// the old file untouched and is passed on.
void ReplaceFileContents(const std::string& fileName,
                         const std::function<void(TStream&)>& write,
                         TReplaceMode mode = rmFollowTarget);

// Writes straight into an open descriptor (standard output), through the same buffer; name
// is what messages call it.
void WriteToDescriptor(int fd, const std::string& name, const std::function<void(TStream&)>& write);

// Where fileName leads once every symbolic link on the way is followed; fileName itself
// when it is no link. A link to nowhere leads to the file it names, which may not exist yet.
std::string FollowLinks(const std::string& fileName);

}  // namespace kelvane
