// Writing a file so that a failure never destroys the file that was there before.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/Streams.h"

namespace kelvane {

// Writes bytes to a new temporary file in the destination's directory, flushes it to the
// disk and renames it over fileName. On any failure the old file is untouched, no temporary
// file is left behind, and EFCreateError or EStreamError says why. An existing file keeps
// its permission bits.
void ReplaceFileContents(const std::string& fileName, std::span<const std::uint8_t> bytes);

// The same, with the contents written by write into a buffered stream on the temporary file,
// so that a large file need not be assembled in memory first. Whatever write raises leaves
// the old file untouched and is passed on.
void ReplaceFileContents(const std::string& fileName, const std::function<void(TStream&)>& write);

}  // namespace kelvane
