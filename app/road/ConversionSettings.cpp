/*
 * Holds the one shared settings record and the arithmetic and naming helpers around it. The reset
 * derives the range, sizes and rectangles from the film facts already in the record, so those must
 * be filled in first. The other functions work on their arguments alone and keep no state.
 */
#include "app/road/ConversionSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Exceptions.h"

namespace kelvane {

ConversionSettings& Settings() {
  static ConversionSettings settings;
  return settings;
}

void ResetSettingsForFilm(ConversionSettings& s) {
  s.FromFrame = 0;
  s.GifColors = 256;
  s.FrameStep = 1;
  s.GifWidth = s.FilmRect.Right;
  s.GifHeight = s.FilmRect.Bottom;
  // ToFrame is exclusive, so the frame count itself takes in the last frame.
  s.ToFrame = s.FilmFrames;
  s.CaptureRect = s.FilmRect;
  s.PickRect = s.FilmRect;
}

std::string FilmStatusText(std::int32_t width, std::int32_t height, std::int32_t frames) {
  return "Film : " + std::to_string(width) + " x " + std::to_string(height) + " pixels - " +
         std::to_string(frames) + " frames";
}

std::string GifStatusText(std::int32_t width, std::int32_t height, std::int32_t frames) {
  return "Gif : " + std::to_string(width) + " x " + std::to_string(height) + " pixels - " +
         std::to_string(frames) + " frames";
}

std::int64_t CaptureCount(std::int32_t fromFrame, std::int32_t toFrame, std::int32_t step) {
  // Widened before subtracting, since the distance between two 32-bit ends can overflow 32 bits.
  const std::int64_t span = std::int64_t{toFrame} - fromFrame;
  if (span <= 0 || step <= 0)
    return 0;
  // Rounds up so a partial last step still counts: 0 to 10 by 3 gives 12 / 3 = 4, for frames 0, 3,
  // 6 and 9.
  return (span + step - 1) / step;
}

int RunPercent(std::int64_t done, std::int64_t planned) {
  if (planned <= 0)
    return 100;
  if (done >= planned)
    return 100;
  if (done <= 0)
    return 0;
  // Truncates, so 2 of 3 gives 66.
  return static_cast<int>(done * 100 / planned);
}

std::int32_t FrameAtSecond(std::int32_t seconds,
                           std::int32_t filmFrames,
                           std::int32_t filmLengthMs) {
  if (filmLengthMs <= 0) {
    throw EInvalidGraphicOperation("The film has no length, so a time range cannot be used");
  }
  // Second 2 of 150 frames in 6000 ms gives frame 50.
  const long double frame = static_cast<long double>(seconds) * filmFrames * 1000.0L / filmLengthMs;
  // A time typed far beyond the film's end gives a frame beyond the 32-bit range: it stops at
  // the range's end instead of being converted out of range.
  constexpr long double lo = std::numeric_limits<std::int32_t>::min();
  constexpr long double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::trunc(frame), lo, hi));
}

std::string FilmTitleName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DefaultGifName(const std::string& filmPath) {
  const std::string name = FilmTitleName(filmPath);
  const auto dot = name.find('.');
  // A leading dot would leave an empty stem, so ".walk.avi" becomes ".walk.avi.gif", while
  // "walk.v2.avi" becomes "walk.gif".
  if (dot == std::string::npos || dot == 0)
    return name + ".gif";
  return name.substr(0, dot) + ".gif";
}

}  // namespace kelvane
