#include "app/cli/CliConvert.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/cli/CliOutput.h"
#include "app/road/ConversionRoad.h"
#include "color/QualityTable.h"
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

}  // namespace

void RunConvert(const CliOptions& o,
                std::FILE* out,
                std::FILE* err,
                bool showProgress,
                const std::function<void()>& written) {
  // Checked before the film is opened: a name that cannot be written fails at once.
  const TCliOutput output = CheckOutput(o, out);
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
        run.FrameDelays = TFrameDelays::None;
        break;
      case DelayMode::Film:
        run.FrameDelays = TFrameDelays::Film;
        break;
      case DelayMode::Fixed:
        run.FrameDelays = TFrameDelays::Fixed;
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
  // The last run's words on the GIF; after a search for a size, the chosen run's.
  std::string status;
  if (o.MaxSize > 0) {
    // Each try is made in memory; the best one within the budget is written.
    TMemoryStream best;  // of the highest quality within the budget, as the search chooses
    double bestQuality = 0;
    std::string bestStatus;  // what the road said after the best try: its frames
    // The try that came out smallest, to say what would fit when none does: its quality, its
    // bytes, and whether it stopped early (its bytes are then what its first frames took).
    struct Smallest {
      double Quality = 0;
      std::uint64_t Bytes = 0;
      bool Stopped = false;
      int Percent = 0;
    } smallest;
    const TSizeFit fit = FitQuality(o.MaxSize, [&](double quality) -> std::uint64_t {
      CliOptions at = o;
      ApplyQuality(at, quality);
      TMemoryStream gif;
      // A try past the budget is of no use but for its size: it stops as soon as what it has
      // written is over, and says what the whole was coming to. (A projection from the first
      // frames alone would mislead: the first frame is written whole and the others often
      // take a fraction of it.)
      bool stopped = false;
      std::uint64_t projected = 0, soFar = 0;
      int stoppedAt = 0;
      road.OnProgress = [&](int percent) {
        if (percent > 0)
          progress.Show(writing.c_str(), percent);
        if (!stopped && road.GifBytesSoFar() > o.MaxSize) {
          stopped = true;
          projected = road.ProjectedGifBytes();
          soFar = road.GifBytesSoFar();
          stoppedAt = percent;
          road.StopRun();
        }
      };
      road.Convert(runOptions(at), &gif);
      const std::uint64_t bytes = stopped ? projected : static_cast<std::uint64_t>(gif.Size());
      const std::uint64_t known = stopped ? soFar : bytes;
      if (smallest.Bytes == 0 || known < smallest.Bytes)
        smallest = {quality, known, stopped, stoppedAt};
      if (!stopped && bytes <= o.MaxSize && quality > bestQuality) {
        bestQuality = quality;
        bestStatus = road.StatusText();
        best.Clear();
        best.WriteBuffer(gif.Memory(), gif.Size());
      }
      return stopped ? std::max(bytes, o.MaxSize + 1) : bytes;
    });
    progress.Finish();
    if (fit.Chosen < 0) {
      char said[200];
      if (smallest.Stopped) {
        std::snprintf(said, sizeof said,
                      "at quality %.1f the first %d%% of the frames already take %llu bytes",
                      smallest.Quality, smallest.Percent,
                      static_cast<unsigned long long>(smallest.Bytes));
      } else {
        std::snprintf(said, sizeof said, "at quality %.1f it takes %llu bytes", smallest.Quality,
                      static_cast<unsigned long long>(smallest.Bytes));
      }
      throw std::runtime_error("no GIF of these frames fits in " + std::to_string(o.MaxSize) +
                               " bytes: " + said + "; a smaller --size or fewer frames would fit");
    }
    std::fprintf(says, "Quality %.1f: %llu bytes of %llu\n", fit.Tries[fit.Chosen].Quality,
                 static_cast<unsigned long long>(best.Size()),
                 static_cast<unsigned long long>(o.MaxSize));
    WriteOutput(output, out,
                [&best](TStream& stream) { stream.WriteBuffer(best.Memory(), best.Size()); });
    status = bestStatus;
  } else {
    const auto convert = [&road, &run](TStream& stream) { road.Convert(run, &stream); };
    WriteOutput(output, out, convert);
  }
  progress.Finish();
  std::fprintf(says, "%s\n", status.empty() ? road.StatusText().c_str() : status.c_str());

  if (written)
    written();
}

}  // namespace kelvane
