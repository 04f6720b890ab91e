/*
 * Turns a run's settings and options into the fixed numbers the run works from, or throws before
 * any of them is handed out. The checks come first and the arithmetic after them, so the sums
 * below can rely on positive sizes, a step of at least 1 and a start at frame 0 or later. Nothing
 * is written to the settings or options, so a refused plan leaves both as they were.
 */
#include "app/road/RunPlan.h"

#include <algorithm>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Tunables.h"
#include "platform/UsableCores.h"

namespace kelvane {

namespace {

void CheckRange(const ConversionSettings& s) {
  if (s.FromFrame >= s.FilmFrames) {
    throw EInvalidGraphicOperation("No frame to take: the range starts at frame " +
                                   std::to_string(s.FromFrame) + ", after the film's last frame (" +
                                   std::to_string(s.FilmFrames - 1) + "); no GIF was written");
  }
  const std::int32_t to = RangeEnd(s);
  // The start lies inside the film by now, so only ToFrame can make the range empty. The end is
  // exclusive: from 10 to 10 holds nothing, from 10 to 11 holds frame 10.
  if (to <= s.FromFrame) {
    throw EInvalidGraphicOperation("No frame to take: the range " + std::to_string(s.FromFrame) +
                                   " to " + std::to_string(to) + " is empty (the film has " +
                                   std::to_string(s.FilmFrames) + " frames); no GIF was written");
  }
}

void CheckPictures(const ConversionSettings& s) {
  const Rect capture = s.CaptureRect;
  if (s.GifWidth <= 0 || s.GifHeight <= 0) {
    throw EInvalidGraphicOperation("The GIF size " + std::to_string(s.GifWidth) + " x " +
                                   std::to_string(s.GifHeight) +
                                   " has no pixels; choose a width and height of at least 1");
  }
  if (s.GifWidth > 65535 || s.GifHeight > 65535) {
    throw EInvalidGraphicOperation("The GIF size " + std::to_string(s.GifWidth) + " x " +
                                   std::to_string(s.GifHeight) +
                                   " is larger than a GIF can be (65535 x 65535)");
  }
  // Edges far apart are measured in 64 bits: their distance may not fit the 32 bits that the
  // copy works in. No picture is wider or higher than 65535 pixels, and a scaled copy of a
  // rectangle of billions of pixels, almost all of them outside the picture, would run for
  // hours.
  const std::int64_t captureWidth = std::int64_t{capture.Right} - capture.Left;
  const std::int64_t captureHeight = std::int64_t{capture.Bottom} - capture.Top;
  if (captureWidth > 65535 || captureHeight > 65535) {
    throw EInvalidGraphicOperation(
        "The capture rectangle " + std::to_string(capture.Left) + ", " +
        std::to_string(capture.Top) + ", " + std::to_string(capture.Right) + ", " +
        std::to_string(capture.Bottom) + " is too large to copy (at most 65535 pixels a side)");
  }
  // A reversed rectangle passes the upper limit and is caught here: Left 100 and Right 40 give a
  // width of -60.
  if (captureWidth <= 0 || captureHeight <= 0) {
    throw EInvalidGraphicOperation(
        "The capture rectangle has no area; its right edge must lie right of its left edge and "
        "its bottom below its top");
  }
  if (s.FrameStep < 1) {
    throw EInvalidGraphicOperation("The frame step must be at least 1");
  }
  if (s.FromFrame < 0) {
    throw EInvalidGraphicOperation("The first frame to take, " + std::to_string(s.FromFrame) +
                                   ", lies before the film's start (frame 0)");
  }
}

}  // namespace

RunPlan PlanRun(const ConversionSettings& s, const TRunOptions& options) {
  // Without this option an empty range is no error, and CaptureCount may get an end at or before
  // the start.
  if (options.RefuseEmptyRange)
    CheckRange(s);
  CheckPictures(s);
  RunPlan plan;
  plan.From = s.FromFrame;
  plan.Step = s.FrameStep;
  plan.Planned = CaptureCount(s.FromFrame, RangeEnd(s), s.FrameStep);
  plan.GifWidth = s.GifWidth;
  plan.GifHeight = s.GifHeight;
  plan.Capture = s.CaptureRect;
  // Widened before multiplying: 30000 x 30000 pixels at 4 bytes come to 3,600,000,000, more than a
  // 32-bit int holds.
  plan.FrameBytes =
      static_cast<std::size_t>(s.GifWidth) * static_cast<std::size_t>(s.GifHeight) * 4;
  // Zero or a negative count means the usable cores; the cap holds for a requested count too.
  plan.Threads =
      std::min(options.Threads > 0 ? options.Threads : UsableCores(), kMostWorkerThreads);
  return plan;
}

}  // namespace kelvane
