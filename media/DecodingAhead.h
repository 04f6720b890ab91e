// Decoding ahead on a thread of its own, while the caller works on the frames it has: the
// thread takes the pictures out of the decoder in the order the caller would, into a queue of
// at most a few frames, so that decoding and the caller's work keep two cores busy.
//
// While the thread runs it alone touches the demuxer and the decoder; everything that seeks
// drops the queue first (Drop), which stops it. Frames still queued when it stops are handed
// out before the decoder is asked again, so the stream goes on where the caller stands.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "media/AvPtr.h"

namespace kelvane {

class DecodingAhead {
 public:
  // receive takes the decoder's next picture into its argument, false at the end of the
  // stream; while the thread runs, only the thread calls it.
  explicit DecodingAhead(std::function<bool(AVFrame*)> receive);
  ~DecodingAhead();
  DecodingAhead(const DecodingAhead&) = delete;
  DecodingAhead& operator=(const DecodingAhead&) = delete;

  // The most frames queued; 0 (the start) ends the thread, and the caller decodes for itself.
  void SetMost(int frames);

  enum class Taken {
    Picture,  // the next picture is in out
    End,      // the thread met the end of the stream
    Nobody,   // nobody decodes ahead: the caller takes the picture out of the decoder itself
  };
  // The next picture in presentation order, from the queue, waiting for the thread when it
  // runs; the thread is started when frames ahead are asked for and `start` allows it. wake
  // false: the thread is not told of the room the picture left; the caller tells it (Wake)
  // once it has let go of the picture this one replaces, so that the thread decodes into that.
  // What the thread's decoding raised is raised here, after the pictures it queued before.
  Taken Take(AVFrame* out, bool wake, bool start);
  void Wake();

  // Ends the thread after the picture it is decoding; the pictures it queued stay queued.
  void Stop();
  // Before a seek: stops the thread and drops what it queued, which belongs to the stream's
  // old place.
  void Drop();

 private:
  bool Start();
  void Loop();

  std::function<bool(AVFrame*)> receive_;
  int most_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<av::FramePtr> ready_;
  bool ended_ = false;  // the thread met the end of the stream
  // What stopped the thread (out of memory in the decoder), for the caller's next Take.
  std::exception_ptr failure_;
  bool running_ = false;  // the thread goes on decoding
  bool stop_ = false;
};

}  // namespace kelvane
