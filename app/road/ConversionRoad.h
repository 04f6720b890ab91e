// The conversion road: open a film, reset the settings, capture the frames into a GIF image and
// save it. The desktop app's handlers and kelvane-cli both drive this one class; the windows
// add only what is theirs (dialogs, focus, showing and hiding).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/road/ConversionSettings.h"
#include "app/road/FrameTiming.h"
#include "app/road/RunOptions.h"
#include "app/road/RunPlan.h"
#include "app/road/SizeBudget.h"
#include "gif/GIFImage.h"
#include "media/MediaPlayer.h"
#include "platform/Graphics.h"

namespace kelvane {

class TConversionRoad {
 public:
  explicit TConversionRoad(ConversionSettings& settings = kelvane::Settings());
  ~TConversionRoad();
  TConversionRoad(const TConversionRoad&) = delete;
  TConversionRoad& operator=(const TConversionRoad&) = delete;

  // Opens the film at path and shows its first steps in the video surface; resets the
  // settings to the whole film. A film the decoder refuses raises EMediaError; a file
  // without a picture raises EMediaError too, after the player has let it go.
  void OpenFilm(const std::string& path);
  // Reopens the last film chosen and resets everything as OpenFilm does, keeping the capture
  // bitmap. Does nothing before the first film.
  void ClearFilm();

  // Captures the frames of the settings' range into a new GIF image, with the run's choices
  // in options. The range ends with the film. Refuses a GIF size or capture rectangle without
  // area, and with options.RefuseEmptyRange a range without a frame of the film, before it
  // changes anything. False, with nothing done, without a film or while a run is going on (a
  // handler pumped from inside the run).
  //
  // With an output the GIF is written there while the run goes on: each frame as soon as it
  // is encoded, then let go, so memory does not grow with the film's length. The bytes are
  // those Save would write after the run without one, written front to back (output may be
  // a pipe); GifImage() is null afterwards and there is nothing to Save. A failure raises,
  // leaving output holding part of the GIF: the caller writes into a temporary file, as Save
  // does.
  bool Convert(const TRunOptions& options, TStream* output = nullptr);

  // Captures the GIF of the highest quality whose bytes stay within options.MaxBytes, in at
  // most three runs (FitQuality), each quality's choices set by atQuality; a run stops as soon
  // as what it has written passes the budget. Without a fit and with options.ScaleToFit, at
  // most three more runs at the quality that came out smallest look for the largest size in
  // pixels, the aspect kept, whose GIF fits. The GIF kept is never larger than the budget:
  // with an output its bytes are written there once the search is over (nothing is written
  // when nothing fits); without one it is the image of the run, as Convert leaves it, for
  // Save. When nothing fits there is no GIF, and the result says what came out smallest.
  // The settings' GIF size is left as it was. Refused (Ran false) as Convert is.
  BudgetFit ConvertWithin(const TRunOptions& options,
                          TStream* output = nullptr,
                          const QualitySetter& atQuality = SetQuality);

  // Writes the image of the last run; does nothing unless a film is loaded and a run has
  // finished. The file that was there survives any failure.
  bool Save(const std::string& path);

  // Ends the run that is going on after the frame being captured: the frames taken so far
  // make a finished run (status text, GifReady, OnRunFinished) as if the range ended there.
  // Meant for a handler pumped from inside the run; does nothing when no run goes on.
  void StopRun();
  // Drops the image of the last run, as the start of opening a film does: GifReady turns
  // false and the progress reads 0. Refused while a run fills the image.
  void DiscardGif();
  // Frees the image and the capture bitmap (the main window's end). Refused during a run.
  void FreeImages();
  // The film positions the last run captured, in order.
  const std::vector<std::int64_t>& CapturedPositions() const { return capturedPositions_; }

  bool FilmLoaded() const { return filmLoaded_; }
  bool GifReady() const { return gifReady_; }
  bool Running() const { return running_; }
  const std::string& FilmPath() const { return filmPath_; }
  const std::string& StatusText() const { return statusText_; }

  TMediaPlayer& Player() { return player_; }
  // The video surface: the film's picture at its own size, as the video window shows it.
  TBitmap& Surface() { return surface_; }
  TBitmap* FrameBitmap() { return frameBitmap_.get(); }
  TGIFImage* GifImage() { return gifImage_.get(); }
  // Bytes the GIF of the current or last run takes so far: the head (header, screen, tables,
  // loop), the frames encoded so far, the tail. After a finished run, the size of the file
  // Save writes (or of what the run wrote to its output); 0 before any run.
  std::uint64_t GifBytesSoFar() const;
  // During a run, the bytes so far projected to the frames the run plans to take; 0 until a
  // frame is encoded. After a run, its GifBytesSoFar().
  std::uint64_t ProjectedGifBytes() const;
  ConversionSettings& Settings() { return settings_; }

  // Told how much of the film has been read (0..100) while OpenFilm counts its frames.
  std::function<void(int percent)> OnOpenProgress;
  // Told of every change of the status text.
  std::function<void(const std::string&)> OnStatus;
  // The run's share done, 0..100: 0 before the first frame and after the last.
  std::function<void(int percent)> OnProgress;
  // Before each run of a search for a size (ConvertWithin): its number from 1, the most the
  // search may make (three, six with scaling) and the quality it is made at.
  std::function<void(int run, int most, double quality)> OnSizeTry;
  // After a run has ended and its image is ready.
  std::function<void()> OnRunFinished;

 private:
  void LoadFilm(const std::string& path, bool keepFrameBitmap);
  void Run(const TRunOptions& options, TStream* output);
  void SetStatus(std::string text);
  void ForgetGifBytes();
  void StartCountingGifBytes(const RunPlan& plan, const TRunOptions& options);
  void CountGifBytes(TGIFFrame& frame);
  void Report(int percent);

  ConversionSettings& settings_;
  TMediaPlayer player_;
  TBitmap surface_;
  std::unique_ptr<TBitmap> frameBitmap_;
  std::unique_ptr<TGIFImage> gifImage_;
  std::vector<std::int64_t> capturedPositions_;
  std::string filmPath_;
  std::string statusText_ = "No Film";
  bool filmLoaded_ = false;
  bool gifReady_ = false;
  bool running_ = false;
  bool stopRequested_ = false;
  bool stopAsked_ = false;  // StopRun was called: a search for a size tries no further
  // While a search for a size tries a quality: the run stops once the bytes written so far
  // pass Above, and keeps what it was coming to.
  struct BudgetStop {
    std::uint64_t Above = 0;  // 0: no budget
    bool Stopped = false;
    std::uint64_t Projected = 0;  // the whole run at the rate so far
    std::uint64_t SoFar = 0;
    int Percent = 0;  // of the run done
  } budgetStop_;
  // What the GIF of the current or last run takes (GifBytesSoFar): the frames encoded so far,
  // the head's and tail's share, the planned frames; the exact size once known.
  std::uint64_t frameBytes_ = 0;
  std::uint64_t edgeBytes_ = 0;
  std::int64_t framesCounted_ = 0;
  std::int64_t plannedFrames_ = 0;
  bool runEnded_ = false;  // the last run took all its frames (its last handlers may ask)
  mutable std::optional<std::uint64_t> finalBytes_;
};

}  // namespace kelvane
