// The process-wide conversion settings and the small rules of the conversion road that do not
// need a film: the reset after opening a film, the status texts, the frame counts, the names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace kelvane {

struct ConversionSettings {
  std::int32_t CapturedCount = 0;  // frames captured by the last run
  std::int32_t FromFrame = 0;      // a run seeks here before its first step
  std::int32_t ToFrame = 0;        // a run stops here; exclusive
  std::int32_t FilmLengthMs = 0;
  std::int32_t FilmFrames = 0;
  std::int32_t FrameStep = 0;  // frames the film advances per capture; 1 takes every frame
  Rect FilmRect;               // Left, Top, then the picture's width in Right and height in Bottom
  Rect CaptureRect;  // part of the video surface copied for each frame; Right/Bottom exclusive
  std::int32_t GifWidth = 0;
  std::int32_t GifHeight = 0;
  std::int32_t GifColors = 0;  // 256, 16, 4 or 2
  bool PickMode = false;
  Rect PickRect;  // last rectangle dragged on the video window; Right = kNoOutline mid-drag
};

// PickRect.Right from the mouse press until the first move: no outline drawn yet.
inline constexpr std::int32_t kNoOutline = -32000;

// The one settings record of the process.
ConversionSettings& Settings();

// Brings the settings back to "the whole film at full size, 256 colours, every frame" after a
// film was opened (or cleared). The film facts must already be in place. PickMode and
// CapturedCount keep their values.
void ResetSettingsForFilm(ConversionSettings& s);

// "Film : 320 x 240 pixels - 150 frames"
std::string FilmStatusText(std::int32_t width, std::int32_t height, std::int32_t frames);
// "Gif : 160 x 120 pixels - 4 frames"
std::string GifStatusText(std::int32_t width, std::int32_t height, std::int32_t frames);

// Captures a run makes: one per counter value From, From+Step, ... below To; none when the
// range is empty. Never fails, whatever the signs.
std::int64_t CaptureCount(std::int32_t fromFrame, std::int32_t toFrame, std::int32_t step);

// Progress of a run in percent (0..100) after `done` of `planned` captures; safe for
// planned counts of 0 or below.
int RunPercent(std::int64_t done, std::int64_t planned);

// The frame at second s of a film, for the "Per Time" range: s x frames x 1000 / length,
// truncated toward zero. Raises EInvalidGraphicOperation for a film of length 0.
std::int32_t FrameAtSecond(std::int32_t seconds,
                           std::int32_t filmFrames,
                           std::int32_t filmLengthMs);

// The file name without its directories ("walk.avi" from "/clips/new/walk.avi").
std::string FilmTitleName(const std::string& path);

// The default GIF name for a film: directories dropped, cut at the first dot, ".gif" added.
// A name without a dot (or with one only in front) keeps its whole text: "walk" -> "walk.gif".
std::string DefaultGifName(const std::string& filmPath);

}  // namespace kelvane
