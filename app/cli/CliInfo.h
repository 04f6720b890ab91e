// kelvane-cli info: what a GIF file holds, as text or JSON, and its frames as BMP files.
#pragma once

#include <cstdio>
#include <string>

#include "app/cli/CliOptions.h"

namespace kelvane {

// Reads options.GifFile ("-": standard input) from start to end and prints its version,
// screen, loop count, comment and every frame's settings to out (JSON with options.Json).
// With options.ExtractDir every frame's decoded bitmap is written there as frame-000.bmp,
// frame-001.bmp, ... (the directory is made when missing), each under a temporary name first;
// frames of an earlier run numbered beyond this file's are named on err, or removed with
// options.Force. Raises on any failure; an empty input is not a GIF. Frames are read,
// decoded and extracted one at a time and let go, so memory does not grow with their number;
// a frame that cannot be decoded is listed with the reason. In JSON, "loop" is null without
// a loop extension, else the repeat count (0 = forever).
void RunInfo(const CliOptions& options, std::FILE* out, std::FILE* err = nullptr);

// s as a JSON string literal, quotes included. Bytes that are not valid UTF-8 are taken as
// Latin-1 characters, so the result is always valid JSON.
std::string JsonString(const std::string& s);

}  // namespace kelvane
