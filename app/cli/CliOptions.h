// The command line of kelvane-cli, parsed and checked before any work starts.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "color/FrameQuantizer.h"
#include "platform/Types.h"

namespace kelvane {

// A command line that cannot be used; the message is shown as it stands.
class CliUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FrameRange {
  std::int32_t From = 0;
  std::int32_t To = 0;  // exclusive
};

enum class CliCommand { Convert, Info, InfoHelp, Help, Version };
enum class DelayMode { None, Film, Fixed };

struct CliOptions {
  CliCommand Command = CliCommand::Help;

  // convert
  std::string Film;
  std::string Output;  // empty: the default name in the current directory; "-": standard output
  std::optional<FrameRange> Frames;
  std::optional<FrameRange> Seconds;
  std::int32_t Step = 1;
  std::int32_t Colors = 256;
  std::optional<Point> Size;  // X = width, Y = height
  std::optional<Rect> CaptureRect;
  // The GIF plays like the film unless told otherwise: the film's timing, looping forever.
  bool Loop = true;
  std::int32_t LoopCount = 0;  // 0 = forever
  DelayMode Delay = DelayMode::Film;
  std::int32_t DelayMs = 0;
  bool Quiet = false;
  PaletteKind Palette = PaletteKind::Popularity;
  bool FollowDrift = false;  // from --quality without --palette
  DitherKind Dither = DitherKind::None;
  bool Optimize = false;
  std::int32_t Quality = 0;   // 1 to 100; 0: not given
  std::uint64_t MaxSize = 0;  // bytes the GIF may take; 0: no budget
  bool MaxSizeScale = false;  // no quality fits the budget: scale the frames down
  bool PaletteGiven = false;  // --palette, --dither, --lossy given: a quality keeps them
  bool DitherGiven = false;
  bool LossyGiven = false;
  float DitherStrength = 1;  // the run's, as TRunOptions has them: from --quality
  float Stillness = 0;
  float Lossy = 0;           // from --quality or --lossy
  std::int32_t Threads = 0;  // 0: the cores the process may use

  // info
  std::string GifFile;  // "-": standard input
  bool Json = false;
  std::string ExtractDir;
  bool Force = false;     // --extract clears frames of an earlier run
  bool Composed = false;  // --extract writes the frames as the player shows them
};

// What a quality chooses, into options: the palette, dither and lossiness unless given,
// frame differences, the dither's strength and the stillness.
void ApplyQuality(CliOptions& options, double quality);

// args excludes the program name. Raises CliUsageError with a one-line reason.
CliOptions ParseCliOptions(const std::vector<std::string>& args);

std::string CliHelpText();
// The usage of kelvane-cli info alone.
std::string CliInfoHelpText();

}  // namespace kelvane
