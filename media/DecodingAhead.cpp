#include "media/DecodingAhead.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kelvane {

DecodingAhead::DecodingAhead(std::function<bool(AVFrame*)> receive)
    : receive_(std::move(receive)) {}

DecodingAhead::~DecodingAhead() {
  Stop();
}

void DecodingAhead::SetMost(int frames) {
  if (frames <= 0) {
    Stop();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    most_ = std::max(frames, 0);
  }
  changed_.notify_all();
}

DecodingAhead::Taken DecodingAhead::Take(AVFrame* out, bool wake, bool start) {
  if (start && most_ > 0 && !thread_.joinable() && !ended_) {
    Start();
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || ended_ || !running_; });
    if (!ready_.empty()) {
      const av::FramePtr got = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      if (wake) {
        changed_.notify_all();
      }
      av_frame_unref(out);
      av_frame_move_ref(out, got.get());
      return Taken::Picture;
    }
    if (ended_) {
      return Taken::End;
    }
    if (failure_) {
      lock.unlock();
      if (thread_.joinable()) {
        thread_.join();
      }
      std::rethrow_exception(std::exchange(failure_, nullptr));
    }
  }
  // None was asked for, or the thread could not go on (it ran out of memory for a frame) and
  // has ended.
  if (thread_.joinable()) {
    thread_.join();
  }
  return Taken::Nobody;
}

void DecodingAhead::Wake() {
  changed_.notify_all();
}

void DecodingAhead::Loop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] {
        return stop_ || ready_.size() < static_cast<std::size_t>(std::max(most_, 1));
      });
      if (stop_) {
        running_ = false;
        return;
      }
    }
    av::FramePtr picture(av_frame_alloc());
    bool got = false;
    std::exception_ptr failure;
    try {
      got = picture && receive_(picture.get());
    } catch (...) {
      // Nothing may leave the thread; the caller hears of it where it would have decoded
      // this picture itself.
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (got) {
        ready_.push_back(std::move(picture));
      } else {
        // Without room for a frame the caller decodes the rest itself.
        ended_ = picture != nullptr && !failure;
        failure_ = failure;
        running_ = false;
      }
    }
    changed_.notify_all();
    if (!got) {
      return;
    }
  }
}

// False when the system gives no thread: the caller then decodes for itself.
bool DecodingAhead::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    stop_ = false;
  }
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    return false;
  }
  return true;
}

void DecodingAhead::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  stop_ = false;
  running_ = false;
}

void DecodingAhead::Drop() {
  Stop();
  ready_.clear();
  ended_ = false;
  failure_ = nullptr;
}

}  // namespace kelvane
