// The film's frames as its video stream lists them, learned by reading the stream once without
// decoding: how many there are, the timestamp each picture carries, and when each is shown.
//
// Frame n is the n-th picture the decoder gives, counted from 0. Within a stretch of the film
// whose clock runs on, the pictures come in the order of their timestamps; where the clock
// goes back (films joined end to end, a recording whose clock restarted), a new stretch starts
// and is shown after the one before. Each frame's start on the film's own clock, counted from
// frame 0, never goes back: the stretches follow each other, and frames with equal timestamps
// start together.
//
// Where some packet carries no timestamp the index cannot list the frames: frame n then
// starts n frame durations after frame 0.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;

namespace kelvane {

class FrameIndex {
 public:
  // Takes what the index needs of the film's container from `format`, which has the film at
  // path open with stream `stream` as its picture.
  void Prepare(const std::string& path,
               const AVFormatContext* format,
               int stream,
               AVRational frameRate);
  // Reads the stream with a reader of its own; it may run on a thread of its own while the
  // film is decoded. progress, when set, hears how much of the file has been read (0..100);
  // once *stop is set, it ends early with no frames. Raises EMediaError, naming the film as
  // `name`, when the file cannot be read again or holds absurdly many frames.
  void Read(const std::string& name,
            const std::function<void(int)>& progress,
            const std::atomic<bool>* stop = nullptr);

  std::int64_t Frames() const { return frames_; }
  // Whether every frame is listed with its timestamp.
  bool Exact() const { return exact_; }
  // Whether a timestamp names one frame only, so that the demuxer can seek by it: the film's
  // clock never starts again, and the listed timestamps rise from each frame to the next.
  bool Seekable() const { return seekable_; }
  // The timestamp of the first packet marked a key frame, or AV_NOPTS_VALUE.
  std::int64_t FirstKeyPts() const { return firstKeyPts_; }

  // Frame 0's timestamp where the frames are not listed: the first picture decoded says it.
  void SetOrigin(std::int64_t pts) { origin_ = pts; }
  // The timestamp frame 0 carries.
  std::int64_t Origin() const { return exact_ ? pts_.front() : origin_; }

  // A recording cut out of a longer stream: the frames listed before the one at pts were
  // never decodable; they are dropped when pts is the first key frame's and in the first
  // stretch. Returns whether any were.
  bool DropBefore(std::int64_t pts);

  // The position of a decoded picture that carries timestamp pts, the frame before it being
  // `after` (-1: the picture is the first since the start or since a seek). -1 when pts says
  // nothing. A position at or before `after` is possible where the timestamps are odd; the
  // caller counts such a picture as the frame after.
  std::int64_t Locate(std::int64_t pts, std::int64_t after) const;
  // The timestamp that frame n carries, for seeking; n is clamped to the film.
  std::int64_t TimestampOf(std::int64_t n) const;

  // When frame n starts, in microseconds after frame 0; Frames() and past: the film's end.
  std::int64_t StartUs(std::int64_t n) const;
  std::int64_t LengthMs() const;
  // The frame shown ms milliseconds after frame 0 starts.
  std::int64_t FrameAtMs(std::int64_t ms) const;

 private:
  // The start of frame n on the film's clock, in the stream's time base.
  std::int64_t Shown(std::size_t n) const { return shown_.empty() ? pts_[n] : shown_[n]; }

  std::string path_;
  int stream_ = -1;
  bool avi_ = false;
  std::int64_t statedEnd_ = 0;
  AVRational timeBase_{1, 1};
  AVRational frameRate_{25, 1};
  std::int64_t frames_ = 0;
  bool exact_ = false;
  bool seekable_ = true;
  std::int64_t origin_ = 0;
  std::int64_t firstKeyPts_ = 0;
  // Each frame's timestamp, in the order the frames are shown.
  std::vector<std::int64_t> pts_;
  // Where a stretch starts in pts_; the first is 0.
  std::vector<std::size_t> stretches_;
  // Each frame's start on the film's clock, when that is not its timestamp (films of more
  // than one stretch); empty otherwise.
  std::vector<std::int64_t> shown_;
  // Where the last frame stops showing, on the film's clock.
  std::int64_t end_ = 0;
};

// Reads a frame index on a thread of its own while the caller goes on opening the film. The
// caller's thread hears the progress, as it would if it read the index itself: a window may
// be told of it only from its own thread.
class IndexReading {
 public:
  // Starts reading index (prepared), or reads it here when no thread is to be had.
  IndexReading(FrameIndex& index, std::string name);
  // Stops the reading early when Finish was not reached.
  ~IndexReading();
  IndexReading(const IndexReading&) = delete;
  IndexReading& operator=(const IndexReading&) = delete;

  // Waits for the index, telling progress how far it has got; raises what reading it raised.
  void Finish(const std::function<void(int)>& progress);

 private:
  void Run();

  FrameIndex& index_;
  const std::string name_;
  std::atomic<bool> stop_{false};
  std::atomic<int> percent_{-1};
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace kelvane
