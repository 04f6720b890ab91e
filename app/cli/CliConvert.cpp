#include "app/cli/CliConvert.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/cli/CliOutput.h"
#include "app/road/ConversionRoad.h"
#include "platform/Exceptions.h"

namespace kelvane {

namespace {

// A one-line progress bar, redrawn in place on a terminal.
class ProgressLine {
 public:
  ProgressLine(std::FILE* err, bool enabled) : err_(err), enabled_(enabled) {}
  ~ProgressLine() { Finish(); }

  void Show(const char* what, int percent) {
    if (!enabled_)
      return;
    percent = std::clamp(percent, 0, 100);
    if (percent == last_ && what == what_)
      return;
    last_ = percent;
    what_ = what;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    width_ = std::max(
        width_, std::fprintf(err_, "\r%-10s [%s%s] %3d%%", what, std::string(filled, '#').c_str(),
                             std::string(kWidth - filled, ' ').c_str(), percent));
    std::fflush(err_);
    shown_ = true;
  }
  void Finish() {
    if (enabled_ && shown_) {
      std::fprintf(err_, "\r%*s\r", width_, "");
      std::fflush(err_);
      shown_ = false;
    }
  }

 private:
  std::FILE* err_;
  bool enabled_;
  bool shown_ = false;
  int last_ = -1;
  const char* what_ = nullptr;
  int width_ = 0;  // of the longest line shown
};

// What a search for a size says when no GIF fits: what came out smallest, and what would fit.
std::string NothingFitsText(const BudgetFit& fit,
                            std::uint64_t budget,
                            const ConversionSettings& settings) {
  char said[240];
  const bool scaled =
      fit.SmallestWidth != settings.GifWidth || fit.SmallestHeight != settings.GifHeight;
  char at[80];
  if (scaled) {
    std::snprintf(at, sizeof at, "at quality %.1f and %d x %d pixels", fit.SmallestQuality,
                  fit.SmallestWidth, fit.SmallestHeight);
  } else {
    std::snprintf(at, sizeof at, "at quality %.1f", fit.SmallestQuality);
  }
  if (fit.SmallestStopped) {
    std::snprintf(said, sizeof said, "%s the first %d%% of the frames already take %llu bytes", at,
                  fit.SmallestPercent, static_cast<unsigned long long>(fit.SmallestBytes));
  } else {
    std::snprintf(said, sizeof said, "%s it takes %llu bytes", at,
                  static_cast<unsigned long long>(fit.SmallestBytes));
  }
  return "no GIF of these frames fits in " + std::to_string(budget) + " bytes: " + said +
         (scaled ? "; fewer frames would fit" : "; a smaller --size or fewer frames would fit");
}

}  // namespace

void RunConvert(const CliOptions& o,
                std::FILE* out,
                std::FILE* err,
                bool showProgress,
                const std::function<void()>& written) {
  // Checked before the film is opened: a name that cannot be written fails at once.
  const CliOutput output = CheckOutput(o, out);
  // The GIF's bytes own standard output then; what is said goes to standard error.
  std::FILE* says = output.StandardOutput ? err : out;

  ConversionSettings settings;
  TConversionRoad road(settings);
  ProgressLine progress(err, showProgress);

  road.OnOpenProgress = [&](int percent) { progress.Show("opening", percent); };
  road.OpenFilm(o.Film);
  progress.Finish();
  std::fprintf(says, "%s\n", road.StatusText().c_str());

  if (o.Frames) {
    settings.FromFrame = o.Frames->From;
    settings.ToFrame = o.Frames->To;
  } else if (o.Seconds) {
    settings.FromFrame = FrameAtSecond(o.Seconds->From, settings.FilmFrames, settings.FilmLengthMs);
    settings.ToFrame = FrameAtSecond(o.Seconds->To, settings.FilmFrames, settings.FilmLengthMs);
  }
  settings.FrameStep = o.Step;
  settings.GifColors = o.Colors;
  if (o.CaptureRect) {
    settings.CaptureRect = *o.CaptureRect;
    settings.GifWidth = o.CaptureRect->Width();
    settings.GifHeight = o.CaptureRect->Height();
  }
  if (o.Size) {
    settings.GifWidth = o.Size->X;
    settings.GifHeight = o.Size->Y;
  }

  const auto runOptions = [](const CliOptions& o) {
    TRunOptions run;
    run.Palette = o.Palette;
    run.FollowDrift = o.FollowDrift;
    run.Dither = o.Dither;
    run.Optimize = o.Optimize;
    run.DitherStrength = o.DitherStrength;
    run.Stillness = o.Stillness;
    run.Lossy = o.Lossy;
    run.Looping = o.Loop;
    run.RepeatCount = o.LoopCount;
    switch (o.Delay) {
      case DelayMode::None:
        run.FrameDelays = DelayKind::None;
        break;
      case DelayMode::Film:
        run.FrameDelays = DelayKind::Film;
        break;
      case DelayMode::Fixed:
        run.FrameDelays = DelayKind::Fixed;
        run.FixedDelayMs = static_cast<std::uint16_t>(o.DelayMs);
        break;
    }
    run.Threads = o.Threads;
    run.RefuseEmptyRange = true;
    return run;
  };
  const TRunOptions run = runOptions(o);

  // The default name cuts the film's at its first dot: the line says which file it is.
  const std::string writing = WritingLabel(output);
  road.OnProgress = [&](int percent) {
    if (percent > 0)
      progress.Show(writing.c_str(), percent);
  };
  // No preview here: the GIF goes to its output while the film is still being captured, each
  // frame as soon as it is encoded, so memory does not grow with the film's length. A file is
  // written as a save writes it, into a temporary file that takes the old one's place only
  // when the GIF is whole.
  if (o.MaxSize > 0) {
    TRunOptions within = run;
    within.MaxBytes = o.MaxSize;
    within.ScaleToFit = o.MaxSizeScale;
    // Each quality's choices as --quality makes them, a --palette, --dither or --lossy given
    // kept.
    const auto atQuality = [&o, &runOptions](TRunOptions& r, double quality) {
      CliOptions at = o;
      ApplyQuality(at, quality);
      r = runOptions(at);
    };
    BudgetFit fit;
    // The tries are made in memory; the best one within the budget is written, through the
    // usual temporary file, and nothing at all when none fits.
    WriteOutput(output, out, [&](TStream& stream) {
      fit = road.ConvertWithin(within, &stream, atQuality);
      progress.Finish();
      if (!fit.Fits)
        throw std::runtime_error(NothingFitsText(fit, o.MaxSize, settings));
    });
    if (fit.Scaled) {
      const std::int32_t side = std::max(settings.GifWidth, settings.GifHeight);
      std::fprintf(says, "Scaled to %.1f%%, %d x %d pixels, quality %.1f: %llu bytes of %llu\n",
                   100.0 * std::max(fit.Width, fit.Height) / side, fit.Width, fit.Height,
                   fit.Quality, static_cast<unsigned long long>(fit.Bytes),
                   static_cast<unsigned long long>(o.MaxSize));
    } else {
      std::fprintf(says, "Quality %.1f: %llu bytes of %llu\n", fit.Quality,
                   static_cast<unsigned long long>(fit.Bytes),
                   static_cast<unsigned long long>(o.MaxSize));
    }
  } else {
    const auto convert = [&road, &run](TStream& stream) { road.Convert(run, &stream); };
    WriteOutput(output, out, convert);
  }
  progress.Finish();
  // After a search for a size, the road's words on the GIF kept.
  std::fprintf(says, "%s\n", road.StatusText().c_str());

  if (written)
    written();
}

}  // namespace kelvane
