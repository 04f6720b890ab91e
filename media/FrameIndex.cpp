#include "media/FrameIndex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "media/AvPtr.h"
#include "media/FilmFile.h"
#include "platform/Exceptions.h"

namespace kelvane {

namespace {

std::uint32_t LittleEndian32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

// The slots an AVI's index (idx1) lists for the video stream, empty chunks included; 0 when
// there is no such index (a film cut before it, a large file whose later parts it does not
// cover).
std::int64_t AviIndexSlots(const std::string& path, int stream) {
  std::ifstream in(path, std::ios::binary);
  char chunk[12];
  if (!in.read(chunk, 12) || std::memcmp(chunk, "RIFF", 4) != 0 ||
      std::memcmp(chunk + 8, "AVI ", 4) != 0 || stream < 0 || stream > 99) {
    return 0;
  }
  const std::uint64_t riffEnd = 8 + std::uint64_t{LittleEndian32(chunk + 4)};
  char id[3];
  std::snprintf(id, sizeof id, "%02d", stream);
  for (std::uint64_t at = 12; at + 8 <= riffEnd;) {
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(chunk, 8)) {
      return 0;
    }
    const std::uint32_t size = LittleEndian32(chunk + 4);
    if (std::memcmp(chunk, "idx1", 4) == 0) {
      std::int64_t slots = 0;
      constexpr std::size_t kEntries = 4096;
      std::vector<char> entries(kEntries * 16);
      for (std::uint64_t left = size / 16; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kEntries));
        if (!in.read(entries.data(), static_cast<std::streamsize>(n * 16))) {
          return 0;
        }
        for (std::size_t e = 0; e < n; ++e) {
          const char* entry = &entries[e * 16];
          slots += entry[0] == id[0] && entry[1] == id[1] && entry[2] == 'd' &&
                           (entry[3] == 'c' || entry[3] == 'b')
                       ? 1
                       : 0;
        }
        left -= n;
      }
      return slots;
    }
    at += 8 + std::uint64_t{size} + (size & 1);
  }
  return 0;
}

// What the index learns of one stretch of the film while it reads the packets.
struct Stretch {
  std::size_t begin = 0;                  // its first packet among the listed ones
  std::int64_t lastEnd = AV_NOPTS_VALUE;  // the latest time a packet of it stops showing
  std::int64_t lastDuration = 0;          // of the packet with the latest timestamp
  std::int64_t lastPts = AV_NOPTS_VALUE;
};

// Where a stretch of sorted timestamps [first, last] stops showing: after its last frame's
// own duration, or, without one, the stretch's usual interval.
std::int64_t StretchEnd(const Stretch& s,
                        const std::int64_t* first,
                        const std::int64_t* last,
                        std::int64_t rateInterval,
                        std::int64_t& interval) {
  interval = s.lastDuration;
  if (interval <= 0) {
    interval = last > first ? (*last - *first) / (last - first) : rateInterval;
  }
  interval = std::max<std::int64_t>(interval, 1);
  return std::max(*last + interval, s.lastEnd == AV_NOPTS_VALUE ? *last : s.lastEnd);
}

}  // namespace

// Reads the whole video stream once, without decoding, with a second reader: the number of
// frames and their times are what the film holds, not what its header claims (headers of
// variable-rate films, of films cut short and of damaged ones are wrong, and some lie).
void FrameIndex::Prepare(const std::string& path,
                         const AVFormatContext* format,
                         int streamIndex,
                         AVRational frameRate) {
  const AVStream* stream = format->streams[streamIndex];
  path_ = path;
  stream_ = streamIndex;
  timeBase_ = stream->time_base;
  frameRate_ = frameRate;
  avi_ = std::string_view(format->iformat->name) == "avi";
  // Where the container says the film ends; believed only near the last frame, as headers of
  // films cut short say where the film was meant to end.
  statedEnd_ = AV_NOPTS_VALUE;
  if (std::string_view(format->iformat->name).find("matroska") != std::string_view::npos) {
    // Matroska states where the film ends rather than how long it runs.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
      statedEnd_ = av_rescale_q(format->duration, AV_TIME_BASE_Q, timeBase_);
    }
  } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    statedEnd_ = (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0) + stream->duration;
  }
}

void FrameIndex::Read(const std::string& name,
                      const std::function<void(int)>& progress,
                      const std::atomic<bool>* stop) {
  // More frames than this (over 90 hours at 50 frames a second) is a broken or hostile file.
  constexpr std::int64_t kMostFrames = std::int64_t{1} << 24;
  const int streamIndex = stream_;
  const std::int64_t statedEnd = statedEnd_;
  AVFormatContext* raw = nullptr;
  std::string reason;
  if (const int r = OpenFilmInput(path_, &raw, reason); r < 0) {
    av::RaiseIfOutOfMemory(r);
    throw EMediaError("Cannot read film " + name + ": " + reason);
  }
  av::FormatContextPtr counter(raw);
  for (unsigned i = 0; i < counter->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) {
      counter->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  // An AVI lists every slot of its film in its index, also the empty ones that repeat the
  // picture before them (old Cinepak and Indeo films are full of them): the film runs to its
  // last slot, not to its last picture.
  std::int64_t slotsEnd = AV_NOPTS_VALUE;
  if (avi_) {
    if (const std::int64_t slots = AviIndexSlots(path_, streamIndex); slots > 0) {
      slotsEnd = slots;
    }
  }

  const std::int64_t fileSize = counter->pb != nullptr ? avio_size(counter->pb) : -1;
  int shownPercent = -1;
  av::PacketPtr p(av_packet_alloc());
  if (!p) {
    throw EOutOfMemory();
  }
  std::vector<std::int64_t> pts;
  std::vector<Stretch> stretches(1);
  bool allPts = true;
  std::int64_t count = 0;
  std::int64_t trailingCorrupt = 0;
  std::int64_t lastDts = AV_NOPTS_VALUE;
  firstKeyPts_ = AV_NOPTS_VALUE;
  for (;;) {
    const int read = av_read_frame(counter.get(), p.get());
    // Out of memory is no end of the film: counted short, the film would lose its last frames.
    av::RaiseIfOutOfMemory(read);
    if (read < 0) {
      break;
    }
    av::PacketUnref unref{p.get()};
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      frames_ = 0;
      exact_ = false;
      return;
    }
    if (p->stream_index != streamIndex || p->size <= 0 || (p->flags & AV_PKT_FLAG_DISCARD)) {
      continue;
    }
    if (++count > kMostFrames) {
      throw EMediaError("Cannot open film " + name + ": it holds more than " +
                        std::to_string(kMostFrames) + " frames");
    }
    // A packet cut off by the end of the file holds no whole picture.
    trailingCorrupt = (p->flags & AV_PKT_FLAG_CORRUPT) != 0 ? trailingCorrupt + 1 : 0;
    if (firstKeyPts_ == AV_NOPTS_VALUE && (p->flags & AV_PKT_FLAG_KEY) != 0) {
      firstKeyPts_ = p->pts;
    }
    // Decoding timestamps only ever rise within one run of the film's clock: one that goes
    // back starts another stretch, shown after the stretch before it.
    if (p->dts != AV_NOPTS_VALUE) {
      if (lastDts != AV_NOPTS_VALUE && p->dts < lastDts) {
        Stretch next;
        next.begin = pts.size();
        stretches.push_back(next);
      }
      lastDts = p->dts;
    }
    Stretch& s = stretches.back();
    if (p->pts == AV_NOPTS_VALUE) {
      allPts = false;
    } else if (allPts) {
      pts.push_back(p->pts);
      if (s.lastPts == AV_NOPTS_VALUE || p->pts >= s.lastPts) {
        s.lastPts = p->pts;
        s.lastDuration = std::max<std::int64_t>(p->duration, 0);
      }
    }
    const std::int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (t != AV_NOPTS_VALUE) {
      const std::int64_t end = t + std::max<std::int64_t>(p->duration, 0);
      s.lastEnd = s.lastEnd == AV_NOPTS_VALUE ? end : std::max(s.lastEnd, end);
    }
    if (progress && fileSize > 0 && (count & 255) == 0) {
      const int percent = static_cast<int>(
          std::clamp<std::int64_t>(avio_tell(counter->pb) * 100 / fileSize, 0, 100));
      if (percent != shownPercent) {
        shownPercent = percent;
        progress(percent);
      }
    }
  }
  count -= trailingCorrupt;
  exact_ = allPts && count > 0;
  frames_ = count;
  if (!exact_) {
    pts_.clear();
    seekable_ = stretches.size() == 1;
    return;
  }
  pts.resize(static_cast<std::size_t>(count));
  while (stretches.size() > 1 && stretches.back().begin >= pts.size()) {
    stretches.pop_back();
  }
  // Within a stretch the pictures are shown in the order of their timestamps.
  for (std::size_t k = 0; k < stretches.size(); ++k) {
    const std::size_t end = k + 1 < stretches.size() ? stretches[k + 1].begin : pts.size();
    std::sort(pts.begin() + static_cast<std::ptrdiff_t>(stretches[k].begin),
              pts.begin() + static_cast<std::ptrdiff_t>(end));
  }
  pts_ = std::move(pts);
  pts_.shrink_to_fit();
  // Stretches follow each other in pts_ as they are shown, so a clock that starts again
  // shows as a timestamp that does not rise, as repeated ones do.
  seekable_ = std::adjacent_find(pts_.begin(), pts_.end(), [](std::int64_t a, std::int64_t b) {
                return b <= a;
              }) == pts_.end();
  stretches_.clear();
  for (const Stretch& s : stretches) {
    stretches_.push_back(s.begin);
  }

  const std::int64_t rateInterval = av_rescale_q(1, av_inv_q(frameRate_), timeBase_);
  if (stretches.size() == 1) {
    std::int64_t interval = 0;
    end_ = StretchEnd(stretches[0], &pts_.front(), &pts_.back(), rateInterval, interval);
    if (stretches[0].lastDuration <= 0 && statedEnd != AV_NOPTS_VALUE && statedEnd > pts_.back() &&
        statedEnd - pts_.back() <= 4 * interval) {
      end_ = statedEnd;
    }
    if (slotsEnd != AV_NOPTS_VALUE) {
      end_ = std::max(end_, slotsEnd);
    }
    shown_.clear();
    return;
  }
  // Each stretch starts on the film's clock where the one before stops showing.
  shown_.resize(pts_.size());
  std::int64_t clock = pts_.front();
  for (std::size_t k = 0; k < stretches.size(); ++k) {
    const std::size_t begin = stretches[k].begin;
    const std::size_t end = k + 1 < stretches.size() ? stretches[k + 1].begin : pts_.size();
    for (std::size_t i = begin; i < end; ++i) {
      shown_[i] = clock + (pts_[i] - pts_[begin]);
    }
    std::int64_t interval = 0;
    clock += StretchEnd(stretches[k], &pts_[begin], &pts_[end - 1], rateInterval, interval) -
             pts_[begin];
  }
  end_ = clock;
}

bool FrameIndex::DropBefore(std::int64_t pts) {
  if (!exact_ || pts == AV_NOPTS_VALUE || pts != firstKeyPts_) {
    return false;
  }
  const auto firstStretchEnd =
      pts_.begin() +
      static_cast<std::ptrdiff_t>(stretches_.size() > 1 ? stretches_[1] : pts_.size());
  const auto first = std::lower_bound(pts_.begin(), firstStretchEnd, pts);
  if (first == pts_.begin() || first == firstStretchEnd) {
    return false;
  }
  const std::ptrdiff_t dropped = first - pts_.begin();
  frames_ -= dropped;
  pts_.erase(pts_.begin(), first);
  if (!shown_.empty()) {
    shown_.erase(shown_.begin(), shown_.begin() + dropped);
  }
  for (std::size_t k = 1; k < stretches_.size(); ++k) {
    stretches_[k] -= static_cast<std::size_t>(dropped);
  }
  return true;
}

std::int64_t FrameIndex::Locate(std::int64_t pts, std::int64_t after) const {
  if (pts == AV_NOPTS_VALUE) {
    return -1;
  }
  if (!exact_) {
    // Where the clock starts again, a picture's time says nothing of its place.
    return seekable_
               ? av_rescale_q_rnd(pts - origin_, timeBase_, av_inv_q(frameRate_), AV_ROUND_NEAR_INF)
               : after + 1;
  }
  if (seekable_) {
    // The last frame that starts at or before pts: a picture is the frame its timestamp
    // names, whatever the frames before it did.
    const auto at = std::upper_bound(pts_.begin(), pts_.end(), pts);
    return std::max<std::int64_t>(at - pts_.begin() - 1, 0);
  }
  // Timestamps that repeat, or a clock that starts again: the picture is the next frame
  // after `after` that carries its timestamp, in this stretch or a few on. One that none
  // carries (a reader that times the first packets otherwise) is simply the next frame.
  constexpr std::size_t kStretchesSearched = 64;
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(after + 1, 0));
  std::size_t k = static_cast<std::size_t>(
      std::upper_bound(stretches_.begin(), stretches_.end(), from) - stretches_.begin() - 1);
  for (const std::size_t last = k + kStretchesSearched; k < stretches_.size() && k < last; ++k) {
    const std::size_t begin = std::max(from, stretches_[k]);
    const std::size_t end = k + 1 < stretches_.size() ? stretches_[k + 1] : pts_.size();
    if (begin >= end) {
      continue;
    }
    const auto at = std::lower_bound(pts_.begin() + static_cast<std::ptrdiff_t>(begin),
                                     pts_.begin() + static_cast<std::ptrdiff_t>(end), pts);
    if (at != pts_.begin() + static_cast<std::ptrdiff_t>(end) && *at == pts) {
      return at - pts_.begin();
    }
  }
  return after + 1;
}

std::int64_t FrameIndex::TimestampOf(std::int64_t n) const {
  if (exact_) {
    return pts_[static_cast<std::size_t>(
        std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(pts_.size()) - 1))];
  }
  return origin_ + av_rescale_q(n, av_inv_q(frameRate_), timeBase_);
}

std::int64_t FrameIndex::StartUs(std::int64_t n) const {
  if (n <= 0) {
    return 0;
  }
  const AVRational us{1, 1000000};
  if (exact_) {
    const std::int64_t at =
        n >= static_cast<std::int64_t>(pts_.size()) ? end_ : Shown(static_cast<std::size_t>(n));
    return av_rescale_q(at - Shown(0), timeBase_, us);
  }
  n = std::min(n, std::max<std::int64_t>(frames_, 0));
  return av_rescale_q_rnd(n, av_inv_q(frameRate_), us, AV_ROUND_NEAR_INF);
}

std::int64_t FrameIndex::LengthMs() const {
  const AVRational ms{1, 1000};
  if (exact_) {
    return av_rescale_q(end_ - Shown(0), timeBase_, ms);
  }
  return av_rescale_q(frames_, av_inv_q(frameRate_), ms);
}

std::int64_t FrameIndex::FrameAtMs(std::int64_t ms) const {
  if (exact_) {
    const std::vector<std::int64_t>& starts = shown_.empty() ? pts_ : shown_;
    const std::int64_t at = starts.front() + av_rescale_q(ms, AVRational{1, 1000}, timeBase_);
    const auto after = std::upper_bound(starts.begin(), starts.end(), at);
    return std::max<std::int64_t>(after - starts.begin() - 1, 0);
  }
  return av_rescale_q_rnd(ms, AVRational{1, 1000}, av_inv_q(frameRate_), AV_ROUND_NEAR_INF);
}

IndexReading::IndexReading(FrameIndex& index, std::string name)
    : index_(index), name_(std::move(name)) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    Run();  // no thread to be had: read it here
  }
}

IndexReading::~IndexReading() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

void IndexReading::Finish(const std::function<void(int)>& progress) {
  int told = -1;
  for (bool finished = false; !finished;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      finished = changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
    }
    const int percent = percent_.load();
    if (progress && percent >= 0 && percent != told) {
      told = percent;
      progress(percent);
    }
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void IndexReading::Run() {
  try {
    index_.Read(
        name_, [this](int percent) { percent_ = percent; }, &stop_);
  } catch (...) {
    failure_ = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

}  // namespace kelvane
