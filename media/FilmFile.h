// Opening a film file with FFmpeg so that it reads that one local file and nothing else.
// FFmpeg will take "pipe:0", "data:...", web addresses and text playlists that name other files
// as readily as a film; a film name that comes from a user, a script or a download must not
// make the program read some other file or stream into a GIF.
#pragma once

#include <string>
#include <string_view>

#include "platform/PrintableName.h"

struct AVFormatContext;

namespace kelvane {

// The file's name without its folders, printable.
std::string PrintableBaseName(const std::string& path);

// Why the file at path cannot be read as a film (not there, a folder, a FIFO, a device),
// or an empty text when it is a regular file.
std::string NotAFilmFileReason(const std::string& path);

// Opens path for demuxing: the file protocol only, no demuxer that reads other files or
// streams, no second file opened from inside the first. Returns FFmpeg's result code and, on
// failure, sets reason to what to tell the user. On success *out owns the context.
int OpenFilmInput(const std::string& path, AVFormatContext** out, std::string& reason);

}  // namespace kelvane
