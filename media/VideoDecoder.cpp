#include "media/VideoDecoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "media/AvPtr.h"
#include "media/FilmFile.h"
#include "media/FrameIndex.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace kelvane {

namespace {

// Going forward by at most this many frames decodes on rather than seeking, unless the
// demuxer's index shows a key frame between here and the target.
constexpr std::int64_t kForwardDecodeLimit = 64;

// Threads the decoder is given when it may choose.
constexpr int kMostDecoderThreads = 4;

// Each side of the picture as shown, and its area: a GIF is at most 65535 pixels a side, and
// the budget keeps one picture (four bytes a pixel) at a quarter of a gigabyte.
constexpr std::int64_t kMostSide = 65535;
constexpr std::int64_t kMostPixels = std::int64_t{1} << 26;

// The picture's shown size from its coded size and pixel shape: players keep the height and
// stretch or squeeze the width. A silly ratio may not make the picture more than 16 times
// narrower or wider.
std::int64_t ShownWidth(int width, AVRational sar) {
  if (sar.num <= 0 || sar.den <= 0 || sar.num == sar.den) {
    return width;
  }
  const std::int64_t shown = av_rescale_rnd(width, sar.num, sar.den, AV_ROUND_NEAR_INF);
  return std::clamp<std::int64_t>(shown, std::max(1, width / 16), std::int64_t{width} * 16);
}

// Why a picture of this size is not taken, or an empty text.
std::string SizeRefusal(std::int64_t width, std::int64_t height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width > kMostSide || height > kMostSide) {
    return "its picture (" + size + " pixels as shown) is larger than 65535 pixels a side";
  }
  if (width * height > kMostPixels) {
    return "its picture (" + size + " pixels as shown) has more than " +
           std::to_string(kMostPixels) + " pixels";
  }
  return {};
}

// The turn a player gives the picture, clockwise in degrees (0, 90, 180 or 270), from the
// display matrix a phone writes for a film shot upright.
int RotationOf(const AVStream* stream) {
  std::size_t size = 0;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
  if (matrix == nullptr || size < 9 * sizeof(std::int32_t)) {
    return 0;
  }
  const double counterClockwise = av_display_rotation_get(matrix);
  if (std::isnan(counterClockwise)) {
    return 0;
  }
  const long turns = std::lround(-counterClockwise / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4) * 90;
}

// Turns a B,G,R,A picture clockwise by 90, 180 or 270 degrees into out.
void Rotate(const TFrameBuffer& in, int degrees, TFrameBuffer& out) {
  const int w = in.Width();
  const int h = in.Height();
  const bool sideways = degrees == 90 || degrees == 270;
  out.Allocate(sideways ? h : w, sideways ? w : h);
  for (int y = 0; y < out.Height(); ++y) {
    auto* dst = reinterpret_cast<std::uint32_t*>(out.Row(y).data());
    for (int x = 0; x < out.Width(); ++x) {
      int sx = x;
      int sy = y;
      if (degrees == 90) {
        sx = y;
        sy = h - 1 - x;
      } else if (degrees == 180) {
        sx = w - 1 - x;
        sy = h - 1 - y;
      } else if (degrees == 270) {
        sx = w - 1 - y;
        sy = x;
      }
      std::memcpy(&dst[x], in.Row(sy).data() + std::ptrdiff_t{sx} * 4, 4);
    }
  }
}

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) &&
         d->nb_components >= 3;
}

// The yuvj formats are ordinary YUV at full range; swscale wants the range said separately.
AVPixelFormat WithoutJpegRange(AVPixelFormat format, bool& fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      fullRange = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      fullRange = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      fullRange = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      fullRange = true;
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      fullRange = true;
      return AV_PIX_FMT_YUV411P;
    default:
      return format;
  }
}

// The MP4 family's header states each stream's codec, picture size, frame count and
// duration, so nothing more need be learned by reading ahead. Probing would decode the first
// seven pictures of an H.264 stream on one thread only to guess a reordering delay the
// decoder learns from the stream itself. Every other container is probed.
bool HeaderTellsEnough(const AVFormatContext* format) {
  if (std::string_view(format->iformat->name).substr(0, 4) != "mov,") {
    return false;
  }
  bool video = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    const AVCodecParameters* par = s->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      continue;
    }
    if (par->codec_id == AV_CODEC_ID_NONE || par->width <= 0 || par->height <= 0 ||
        s->nb_frames <= 0 || s->duration == AV_NOPTS_VALUE || s->duration <= 0 ||
        s->avg_frame_rate.num <= 0 || s->avg_frame_rate.den <= 0) {
      return false;
    }
    video = true;
  }
  return video;
}

}  // namespace

std::string av::ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) {
    return "error " + std::to_string(code);
  }
  return text;
}

void TFrameBuffer::AvFreeBytes::operator()(std::uint8_t* p) const noexcept {
  av_free(p);
}

struct TVideoDecoder::Impl {
  std::string fileName;
  std::string name;  // the file's name without folders, for messages
  av::FormatContextPtr format;
  av::CodecContextPtr codec;
  av::PacketPtr packet{av_packet_alloc()};
  av::FramePtr frame{av_frame_alloc()};  // the current frame, as decoded
  av::FramePtr next{av_frame_alloc()};   // scratch for the frame after it
  av::SwsContextPtr sws;

  int streamIndex = -1;
  AVStream* stream = nullptr;
  AVRational timeBase{1, 1};
  AVRational frameRate{25, 1};
  int displayWidth = 0;  // as shown: pixel shape and rotation applied
  int displayHeight = 0;
  int pictureWidth = 0;  // pixel shape applied, before the rotation
  int pictureHeight = 0;
  std::int64_t lengthFrames = 0;
  std::int64_t lengthMs = 0;
  int rotation = 0;  // clockwise degrees the picture is turned when shown

  // The film's frames as the demuxer found them, before any decoding.
  FrameIndex frameIndex;
  std::function<void(int)> progress;

  // A frame decoded ahead: it belongs to a later position than the one shown (the frames
  // between could not be decoded), so it waits for its turn.
  av::FramePtr ahead{av_frame_alloc()};
  std::int64_t aheadIndex = -1;

  std::int64_t current = -1;
  std::int64_t lastFrame = -1;
  bool inputEnded = false;  // the demuxer has no more packets; the decoder was told
  // The frames handed out so far have reached the end of the stream.
  bool decoderDrained = false;
  bool converted = false;
  TFrameBuffer buffer;

  // The first frames decoded since the film was opened, kept while the decoder has not gone
  // past them: a run starts by going back to frame 0 just after the player has shown
  // frame 1, and these spare that seek and the decoding again. They are references to the
  // decoder's pictures, not copies.
  static constexpr int kHeadFrames = 2;
  struct HeadFrame {
    std::int64_t index = -1;
    av::FramePtr picture;
  };
  std::array<HeadFrame, kHeadFrames> head;
  int headCount = 0;
  // While a head frame is shown, the decoder's own frame waits here: the stream stands at it.
  av::FramePtr parked{av_frame_alloc()};
  std::int64_t parkedIndex = -1;

  struct ConversionKey {
    int width = 0, height = 0, format = -1, colorSpace = -1;
    bool fullRange = false;
    bool operator==(const ConversionKey&) const = default;
  } swsKey;

  std::int64_t seeks = 0;
  std::int64_t decoded = 0;
  std::int64_t conversions = 0;

  // Decoding ahead on a thread of its own, while the caller works on the frames it has: the
  // thread takes the pictures out of the decoder in the order the caller would, into a queue
  // of at most `most` frames. While it runs it alone touches the demuxer and the decoder
  // (format, codec, packet, inputEnded); everything that seeks stops it first and drops the
  // queue. Frames still queued when it stops are handed out before the decoder is asked again.
  struct DecodingAhead {
    int most = 0;  // 0: the caller decodes for itself
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<av::FramePtr> ready;
    bool ended = false;    // the thread met the end of the stream
    bool running = false;  // the thread goes on decoding
    bool stop = false;
  } aheadThread;

  ~Impl() { StopDecodingAhead(); }

  [[noreturn]] void Fail(const std::string& reason) const {
    throw EMediaError("Cannot open film " + name + ": " + reason);
  }

  void Open(const std::string& fileName, int threads);
  void OpenInput();
  void ReadLengths();
  bool NextFrame(AVFrame* out, std::int64_t& index, std::int64_t after, bool wake = true);
  void DropAhead() {
    av_frame_unref(ahead.get());
    aheadIndex = -1;
  }
  // wake false: the decoding thread is not told of the room its frame left; the caller tells
  // it (aheadThread.changed) once it has let go of the picture that frame replaces.
  bool DecodeNext(AVFrame* out, bool wake = true);
  bool ReceiveNext(AVFrame* out);
  void DecodeAheadLoop();
  bool StartDecodingAhead();
  void StopDecodingAhead();
  void DropDecodedAhead();
  std::int64_t IndexOf(const AVFrame* f, std::int64_t after) const;
  std::int64_t TimestampOf(std::int64_t frameNumber) const;
  bool ShouldDecodeForward(std::int64_t target);
  void DecodeForwardTo(std::int64_t target);
  void SeekTo(std::int64_t target);
  void SeekStream(std::int64_t target);
  void SeekToStart(bool hard);
  void Reopen();
  SwsContext* Converter();
  void Convert();
  bool ConvertInto(TBitmap& surface);
  TFrameBuffer upright;  // the picture before it is turned, for rotated films
  void KeepInHead();
  void DropHead();
  bool ShowFromHead(std::int64_t target);
  void Unpark();
};

void TVideoDecoder::Impl::OpenInput() {
  AVFormatContext* raw = nullptr;
  std::string reason;
  if (OpenFilmInput(fileName, &raw, reason) < 0) {
    Fail(reason);
  }
  format.reset(raw);
}

void TVideoDecoder::Impl::Open(const std::string& path, int threads) {
  fileName = path;
  name = PrintableBaseName(fileName);
  if (!packet || !frame || !next || !parked || !ahead) {
    throw EOutOfMemory();
  }

  OpenInput();
  if (!HeaderTellsEnough(format.get())) {
    // Probing decodes a few pictures; none of them may be larger than a film may be.
    std::vector<AVDictionary*> options(format->nb_streams, nullptr);
    for (AVDictionary*& o : options) {
      av_dict_set_int(&o, "max_pixels", kMostPixels, 0);
    }
    const int r = avformat_find_stream_info(format.get(), options.data());
    for (AVDictionary*& o : options) {
      av_dict_free(&o);
    }
    if (r < 0) {
      Fail(av::ErrorText(r));
    }
  }

  // A cover picture travels as a one-frame video stream; it is not the film's picture.
  streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (streamIndex >= 0 &&
      (format->streams[streamIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    streamIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* s = format->streams[i];
      if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        streamIndex = static_cast<int>(i);
        break;
      }
    }
  }
  if (streamIndex < 0) {
    ReadLengths();
    return;  // no picture: the caller decides what to make of a sound-only file
  }
  stream = format->streams[streamIndex];
  timeBase = stream->time_base;
  // Only the video stream is read; the demuxer can drop the others' packets early.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) {
      format->streams[i]->discard = AVDISCARD_ALL;
    }
  }

  const AVCodecParameters* par = stream->codecpar;
  rotation = RotationOf(stream);
  // The size the header states is checked before anything of that size is made; the first
  // picture's own size is checked again below.
  if (par->width > 0 && par->height > 0) {
    const AVRational sar = av_guess_sample_aspect_ratio(format.get(), stream, nullptr);
    if (const std::string refusal = SizeRefusal(ShownWidth(par->width, sar), par->height);
        !refusal.empty()) {
      Fail(refusal);
    }
  }
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr) {
    std::string codecName =
        par->codec_id != AV_CODEC_ID_NONE ? avcodec_get_name(par->codec_id) : std::string();
    if (codecName.empty() && par->codec_tag != 0) {
      char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
      codecName = av_fourcc_make_string(tag, par->codec_tag);
    }
    Fail("its video codec" + (codecName.empty() ? std::string() : " (" + codecName + ")") +
         " is not supported");
  }
  codec.reset(avcodec_alloc_context3(decoder));
  if (!codec) {
    throw EOutOfMemory();
  }
  if (const int r = avcodec_parameters_to_context(codec.get(), par); r < 0) {
    Fail(av::ErrorText(r));
  }
  codec->pkt_timebase = timeBase;
  if (threads == kDecoderSliceThreads) {
    codec->thread_type = FF_THREAD_SLICE;
  }
  if (threads <= 0) {
    // Each of the decoder's frame threads holds pictures of its own: past a few they cost
    // more memory than they give speed, the more so as decoding already runs beside the rest.
    const unsigned cores = std::thread::hardware_concurrency();
    threads = cores > 0 ? std::min(static_cast<int>(cores), kMostDecoderThreads) : 0;
  }
  codec->thread_count = threads;
  codec->max_pixels = kMostPixels;
  if (const int r = avcodec_open2(codec.get(), decoder, nullptr); r < 0) {
    Fail("the " + std::string(decoder->name) + " decoder refused it: " + av::ErrorText(r));
  }

  frameRate = av_guess_frame_rate(format.get(), stream, nullptr);
  if (frameRate.num <= 0 || frameRate.den <= 0) {
    frameRate = AVRational{25, 1};  // the rate a film without one is most likely to have
  }

  frameIndex.Read(fileName, format.get(), streamIndex, frameRate, name, progress);
  lengthFrames = frameIndex.Frames();
  if (lengthFrames <= 0) {
    Fail("no picture in it could be found");
  }

  // Frame 0 fixes the timestamp origin and the picture's size.
  if (!DecodeNext(frame.get())) {
    Fail("no picture in it could be decoded");
  }
  const std::int64_t ts = frame->best_effort_timestamp;
  // A recording cut out of a broadcast or a longer stream can start in the middle of a group
  // of pictures: the frames before its first key frame refer to pictures that are not in the
  // file, and a decoder that waits for a key frame (as the H.264 one does) never shows them.
  // When the first picture decoded is that key frame, the frames listed before it are not
  // frames of the film; kept, each would repeat the first picture at the start of every GIF. A
  // decoder that does show such frames (MPEG-2, MPEG-4 part 2 draw them over grey) keeps them,
  // as a player does.
  if (frameIndex.DropBefore(frame->pts)) {
    lengthFrames = frameIndex.Frames();
  }
  frameIndex.SetOrigin(ts != AV_NOPTS_VALUE ? ts : (frame->pts != AV_NOPTS_VALUE ? frame->pts : 0));
  current = 0;
  KeepInHead();
  ReadLengths();

  const AVRational sar = av_guess_sample_aspect_ratio(format.get(), stream, frame.get());
  const std::int64_t shownWidth = ShownWidth(frame->width, sar);
  const bool sideways = rotation == 90 || rotation == 270;
  const std::int64_t width = sideways ? frame->height : shownWidth;
  const std::int64_t height = sideways ? shownWidth : frame->height;
  if (width <= 0 || height <= 0) {
    Fail("its picture has no size");
  }
  if (const std::string refusal = SizeRefusal(width, height); !refusal.empty()) {
    Fail(refusal);
  }
  displayWidth = static_cast<int>(width);
  displayHeight = static_cast<int>(height);
  pictureWidth = static_cast<int>(shownWidth);
  pictureHeight = frame->height;
}

void TVideoDecoder::Impl::ReadLengths() {
  const AVRational ms{1, 1000};
  if (stream == nullptr) {
    // A file without a picture: its stated duration is all there is.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
      lengthMs = av_rescale_q(format->duration, AV_TIME_BASE_Q, ms);
    }
    return;
  }
  lengthMs = frameIndex.LengthMs();
}

// Decodes the next frame in presentation order into out; false at the end of the stream.
// The frame comes from the queue that the decoding thread fills, when one runs or has left
// frames there, and from the decoder itself otherwise.
bool TVideoDecoder::Impl::DecodeNext(AVFrame* out, bool wake) {
  DecodingAhead& a = aheadThread;
  if (a.most > 0 && !a.thread.joinable() && !a.ended) {
    StartDecodingAhead();
  }
  {
    std::unique_lock<std::mutex> lock(a.mutex);
    a.changed.wait(lock, [&a] { return !a.ready.empty() || a.ended || !a.running; });
    if (!a.ready.empty()) {
      const av::FramePtr got = std::move(a.ready.front());
      a.ready.pop_front();
      lock.unlock();
      if (wake) {
        a.changed.notify_all();
      }
      av_frame_unref(out);
      av_frame_move_ref(out, got.get());
      ++decoded;
      return true;
    }
    if (a.ended) {
      decoderDrained = true;
      return false;
    }
  }
  // Nobody decodes ahead: none was asked for, or the thread could not go on (it ran out of
  // memory for a frame) and has ended.
  if (a.thread.joinable()) {
    a.thread.join();
  }
  if (!ReceiveNext(out)) {
    decoderDrained = true;
    return false;
  }
  ++decoded;
  return true;
}

// Takes the next picture out of the decoder, feeding it packets as it asks for them; false at
// the end of the stream. A damaged packet is skipped so that the frames around it still
// decode.
bool TVideoDecoder::Impl::ReceiveNext(AVFrame* out) {
  for (int failures = 0;;) {
    const int r = avcodec_receive_frame(codec.get(), out);
    if (r >= 0) {
      return true;
    }
    if (r == AVERROR_EOF) {
      return false;
    }
    if (r != AVERROR(EAGAIN)) {
      if (++failures > 1000) {
        return false;
      }
      continue;
    }
    if (inputEnded) {
      return false;  // nothing more will come
    }
    for (;;) {
      const int rr = av_read_frame(format.get(), packet.get());
      if (rr < 0) {
        // The end of the file, or a read error in a damaged one: either way, what the
        // decoder holds is all there is.
        inputEnded = true;
        avcodec_send_packet(codec.get(), nullptr);
        break;
      }
      av::PacketUnref unref{packet.get()};
      if (packet->stream_index != streamIndex) {
        continue;
      }
      avcodec_send_packet(codec.get(), packet.get());
      break;
    }
  }
}

void TVideoDecoder::Impl::DecodeAheadLoop() {
  DecodingAhead& a = aheadThread;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(a.mutex);
      a.changed.wait(lock, [&a] {
        return a.stop || a.ready.size() < static_cast<std::size_t>(std::max(a.most, 1));
      });
      if (a.stop) {
        a.running = false;
        return;
      }
    }
    av::FramePtr picture(av_frame_alloc());
    const bool got = picture && ReceiveNext(picture.get());
    {
      std::lock_guard<std::mutex> lock(a.mutex);
      if (got) {
        a.ready.push_back(std::move(picture));
      } else {
        // Without room for a frame the caller decodes the rest itself.
        a.ended = picture != nullptr;
        a.running = false;
      }
    }
    a.changed.notify_all();
    if (!got) {
      return;
    }
  }
}

// False when the system gives no thread: the caller then decodes for itself.
bool TVideoDecoder::Impl::StartDecodingAhead() {
  DecodingAhead& a = aheadThread;
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    a.running = true;
    a.stop = false;
  }
  try {
    a.thread = std::thread([this] { DecodeAheadLoop(); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(a.mutex);
    a.running = false;
    return false;
  }
  return true;
}

// Ends the decoding thread after the frame it is decoding; the frames it queued stay queued,
// so that the stream goes on where the caller stands.
void TVideoDecoder::Impl::StopDecodingAhead() {
  DecodingAhead& a = aheadThread;
  if (!a.thread.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    a.stop = true;
  }
  a.changed.notify_all();
  a.thread.join();
  a.stop = false;
  a.running = false;
}

// Before a seek: the frames decoded ahead belong to the stream's old place.
void TVideoDecoder::Impl::DropDecodedAhead() {
  StopDecodingAhead();
  aheadThread.ready.clear();
  aheadThread.ended = false;
}

std::int64_t TVideoDecoder::Impl::IndexOf(const AVFrame* f, std::int64_t after) const {
  const bool exact = frameIndex.Exact();
  std::int64_t ts = exact ? f->pts : f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) {
    ts = exact ? f->best_effort_timestamp : f->pts;
  }
  return frameIndex.Locate(ts, after);
}

std::int64_t TVideoDecoder::Impl::TimestampOf(std::int64_t frameNumber) const {
  return frameIndex.TimestampOf(frameNumber);
}

// The next frame in presentation order and its position (past after at least): the one
// decoded ahead earlier, or a new one. False at the end of the stream.
bool TVideoDecoder::Impl::NextFrame(AVFrame* out,
                                    std::int64_t& index,
                                    std::int64_t after,
                                    bool wake) {
  if (aheadIndex >= 0) {
    av_frame_unref(out);
    av_frame_move_ref(out, ahead.get());
    index = aheadIndex;
    aheadIndex = -1;
  } else {
    if (!DecodeNext(out, wake)) {
      return false;
    }
    index = IndexOf(out, after);
  }
  // Timestamps that fail to advance still mark a new frame.
  if (index <= after) {
    index = after + 1;
  }
  return true;
}

bool TVideoDecoder::Impl::ShouldDecodeForward(std::int64_t target) {
  if (current < 0 || target <= current || decoderDrained) {
    return false;
  }
  // Where timestamps do not name one frame each, a seek cannot tell where it landed: it
  // starts from the beginning, so going on is never slower.
  if (target - current <= kForwardDecodeLimit || !frameIndex.Seekable()) {
    return true;
  }
  // The demuxer's index knows where the key frames are: when the last one before the
  // target is not past the current frame, a seek would only decode the same frames again.
  // Reading packets adds to the index, so the decoding thread rests while it is read.
  StopDecodingAhead();
  const int entries = avformat_index_get_entries_count(stream);
  if (entries > 0) {
    const AVIndexEntry* key =
        avformat_index_get_entry_from_timestamp(stream, TimestampOf(target), AVSEEK_FLAG_BACKWARD);
    if (key != nullptr && key->timestamp <= TimestampOf(current)) {
      return true;
    }
  }
  return false;
}

void TVideoDecoder::Impl::DecodeForwardTo(std::int64_t target) {
  // Past the first frames their pictures are let go of anyway; letting go of them before the
  // decoder is asked for more lets it reuse them instead of making more.
  if (target >= kHeadFrames) {
    DropHead();
  }
  while (current < target) {
    std::int64_t index = 0;
    // The decoding thread goes on once the picture before is let go of, at the end of the
    // step, so that it decodes into that picture rather than into a new one.
    struct WakeDecodingAhead {
      DecodingAhead& a;
      ~WakeDecodingAhead() { a.changed.notify_all(); }
    } wake{aheadThread};
    if (!NextFrame(next.get(), index, current, false)) {
      // The frames the film still lists could not be decoded: the last picture stands for
      // them, as a player shows it.
      current = target;
      lastFrame = lengthFrames - 1;
      KeepInHead();
      return;
    }
    if (index > target) {
      // The frames up to the target could not be decoded; the picture before them stands for
      // them, so that later frames keep their places.
      std::swap(ahead, next);
      aheadIndex = index;
      current = target;
      KeepInHead();
      return;
    }
    std::swap(frame, next);
    // The picture before is not shown again: let the decoder have it back at once rather
    // than keep one more picture of the film alive until the next frame comes.
    av_frame_unref(next.get());
    current = index;
    converted = false;
    KeepInHead();
  }
}

void TVideoDecoder::Impl::KeepInHead() {
  if (current < kHeadFrames && headCount < kHeadFrames &&
      (headCount == 0 ? current == 0 : current > head[headCount - 1].index)) {
    HeadFrame& h = head[headCount];
    if (!h.picture) {
      h.picture.reset(av_frame_alloc());
    }
    if (h.picture && av_frame_ref(h.picture.get(), frame.get()) >= 0) {
      h.index = current;
      ++headCount;
      return;
    }
  }
  DropHead();
}

void TVideoDecoder::Impl::DropHead() {
  for (HeadFrame& h : head) {
    if (h.picture) {
      av_frame_unref(h.picture.get());
    }
    h.index = -1;
  }
  headCount = 0;
}

bool TVideoDecoder::Impl::ShowFromHead(std::int64_t target) {
  for (int i = 0; i < headCount; ++i) {
    if (head[i].index != target) {
      continue;
    }
    if (parkedIndex < 0) {
      std::swap(parked, frame);
      parkedIndex = current;
    }
    av_frame_unref(frame.get());
    if (av_frame_ref(frame.get(), head[i].picture.get()) < 0) {
      throw EOutOfMemory();
    }
    current = target;
    converted = false;
    return true;
  }
  return false;
}

// Back to the frame the decoder stands at, so that going on decodes from there.
void TVideoDecoder::Impl::Unpark() {
  if (parkedIndex < 0) {
    return;
  }
  std::swap(frame, parked);
  av_frame_unref(parked.get());
  current = parkedIndex;
  parkedIndex = -1;
  converted = false;
}

void TVideoDecoder::Impl::SeekStream(std::int64_t target) {
  DropDecodedAhead();
  ++seeks;
  int r = -1;
  if (target > 0) {
    r = av_seek_frame(format.get(), streamIndex, TimestampOf(target), AVSEEK_FLAG_BACKWARD);
  }
  if (r < 0) {
    SeekToStart(false);
    return;
  }
  avcodec_flush_buffers(codec.get());
  inputEnded = false;
  decoderDrained = false;
  DropAhead();
}

// Back to the first frame by its timestamp. A demuxer that cannot do that, or that lands
// past it (hard is set then), gets the file opened afresh, which always starts at the start.
void TVideoDecoder::Impl::SeekToStart(bool hard) {
  DropDecodedAhead();
  int r = -1;
  if (!hard) {
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE
                                   ? std::min(stream->start_time, frameIndex.Origin())
                                   : frameIndex.Origin();
    r = av_seek_frame(format.get(), streamIndex, start, AVSEEK_FLAG_BACKWARD);
  }
  if (r < 0) {
    Reopen();
  }
  avcodec_flush_buffers(codec.get());
  inputEnded = false;
  decoderDrained = false;
  DropAhead();
}

void TVideoDecoder::Impl::Reopen() {
  AVFormatContext* raw = nullptr;
  std::string reason;
  if (OpenFilmInput(fileName, &raw, reason) < 0) {
    throw EMediaError("Cannot read film " + name + " again: " + reason);
  }
  av::FormatContextPtr fresh(raw);
  if (!HeaderTellsEnough(fresh.get())) {
    if (const int r = avformat_find_stream_info(fresh.get(), nullptr); r < 0) {
      throw EMediaError("Cannot read film " + name + " again: " + av::ErrorText(r));
    }
  }
  if (streamIndex >= static_cast<int>(fresh->nb_streams)) {
    throw EMediaError("Cannot read film " + name + " again: its streams have changed");
  }
  for (unsigned i = 0; i < fresh->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) {
      fresh->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  format = std::move(fresh);
  stream = format->streams[streamIndex];
}

void TVideoDecoder::Impl::SeekTo(std::int64_t target) {
  // Two ways a seek can land wrong, both met by seeking further back and trying again:
  // on a key frame that is shown after the target (demuxers that find key frames in
  // decoding order, films with reordered frames), and on a frame the demuxer took for a key
  // frame while the decoder knows better (a file whose index is lost). From the start of the
  // file every frame counts, so the loop always ends.
  DropHead();
  DropAhead();
  DropDecodedAhead();
  // Where timestamps do not name one frame each (they repeat, or the film's clock starts
  // again), a picture tells where it is only by the frames before it: from the very start.
  bool hardStart = !frameIndex.Seekable();
  for (std::int64_t backoff = 0;; backoff = std::max<std::int64_t>(1, backoff * 2)) {
    const std::int64_t seekTarget = std::max<std::int64_t>(target - backoff, 0);
    if (hardStart) {
      ++seeks;
      SeekToStart(true);
    } else {
      SeekStream(seekTarget);
    }
    const bool fromStart = seekTarget == 0 || hardStart;
    std::int64_t got = -1;
    bool overshot = false;
    while (got < target) {
      if (!DecodeNext(next.get())) {
        break;
      }
      const bool key = next->key_frame != 0;
      if (got < 0 && !key && !fromStart) {
        continue;  // not a whole picture: wait for a key frame
      }
      std::int64_t index = IndexOf(next.get(), got);
      if (index < 0) {
        index = got + 1;  // no timestamp: count on from the frame before
      }
      if (got < 0 && index > target && !hardStart) {
        overshot = true;
        break;
      }
      if (got >= 0 && index <= got) {
        index = got + 1;
      }
      if (index > target) {
        // The frames before this one could not be decoded. The picture before them stands
        // for them; from the very start, where there is none, the first picture does.
        if (got < 0) {
          std::swap(frame, next);
          converted = false;
          av_frame_unref(ahead.get());
          if (av_frame_ref(ahead.get(), frame.get()) < 0) {
            throw EOutOfMemory();
          }
        } else {
          std::swap(ahead, next);
        }
        aheadIndex = index;
        got = target;
        break;
      }
      std::swap(frame, next);
      av_frame_unref(next.get());
      got = index;
      converted = false;
    }
    if (overshot || (got < 0 && !hardStart)) {
      // From the very beginning once the start itself has been tried.
      hardStart = fromStart;
      continue;
    }
    if (got < 0) {
      throw EMediaError("Cannot show frame " + std::to_string(target) + " of film " + name +
                        ": no picture could be decoded");
    }
    current = got;
    if (decoderDrained && current < target) {
      // Listed frames that could not be decoded at the end: the last picture stands for them.
      current = target;
      lastFrame = lengthFrames - 1;
    }
    return;
  }
}

// The converter from the current frame's format to B,G,R,A at the display size.
SwsContext* TVideoDecoder::Impl::Converter() {
  bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat source =
      WithoutJpegRange(static_cast<AVPixelFormat>(frame->format), fullRange);
  const bool yuv = IsYuv(source);
  int colorSpace = frame->colorspace;
  if (colorSpace == AVCOL_SPC_UNSPECIFIED || colorSpace == AVCOL_SPC_RESERVED) {
    // Untagged films: high definition is BT.709 and smaller pictures BT.601, as players
    // guess it.
    colorSpace =
        frame->height >= 720 || frame->width >= 1280 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  }
  const ConversionKey key{frame->width, frame->height, source, colorSpace, fullRange};
  if (!sws || !(key == swsKey)) {
    const bool scaling = frame->width != pictureWidth || frame->height != pictureHeight;
    sws.reset(sws_getContext(frame->width, frame->height, source, pictureWidth, pictureHeight,
                             AV_PIX_FMT_BGR0, scaling ? SWS_BICUBIC : SWS_POINT, nullptr, nullptr,
                             nullptr));
    if (!sws) {
      throw EMediaError("Cannot convert the pictures of film " + name + " (pixel format " +
                        (av_get_pix_fmt_name(source) ? av_get_pix_fmt_name(source) : "?") + ")");
    }
    if (yuv) {
      const int* coefficients = sws_getCoefficients(colorSpace);
      sws_setColorspaceDetails(sws.get(), coefficients, fullRange ? 1 : 0,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    swsKey = key;
  }
  return sws.get();
}

void TVideoDecoder::Impl::Convert() {
  if (converted) {
    return;
  }
  SwsContext* converter = Converter();
  TFrameBuffer& into = rotation != 0 ? upright : buffer;
  if (into.Width() != pictureWidth || into.Height() != pictureHeight) {
    into.Allocate(pictureWidth, pictureHeight);
  }
  std::uint8_t* dst[4] = {into.Data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(into.Stride()), 0, 0, 0};
  sws_scale(converter, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  if (rotation != 0) {
    Rotate(upright, rotation, buffer);
  }
  converted = true;
  ++conversions;
}

bool TVideoDecoder::Impl::ConvertInto(TBitmap& surface) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const int rowBytes = surface.RowBytes();
  // The converter writes whole blocks of pixels, so every row, the last one too, must end
  // on such a block; and bands of rows must not split the rows that share chroma.
  if (rotation != 0 || surface.BitsPerPixel() != 32 || surface.Width() != displayWidth ||
      surface.Height() != displayHeight || frame->width != displayWidth ||
      frame->height != displayHeight || rowBytes != displayWidth * 4 || rowBytes % 64 != 0 ||
      format == nullptr ||
      (format->flags &
       (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
      format->log2_chroma_h > 2) {
    return false;
  }
  SwsContext* converter = Converter();
  std::uint8_t* const top = surface.ScanLine(0).data();
  std::uint8_t* const dst[4] = {top, nullptr, nullptr, nullptr};
  const int dstStride[4] = {rowBytes, 0, 0, 0};
  // A band small enough to stay in the cache between its conversion and the clearing of
  // its fourth bytes, which the converter sets to 255.
  constexpr int kBand = 16;
  for (int y = 0; y < displayHeight; y += kBand) {
    const int rows = std::min(kBand, displayHeight - y);
    const std::uint8_t* src[4] = {};
    for (int plane = 0; plane < 4 && frame->data[plane] != nullptr; ++plane) {
      const bool chroma = (plane == 1 || plane == 2) && format->nb_components >= 3;
      const int shift = chroma ? format->log2_chroma_h : 0;
      src[plane] = frame->data[plane] + std::ptrdiff_t{y >> shift} * frame->linesize[plane];
    }
    sws_scale(converter, src, frame->linesize, y, rows, dst, dstStride);
    ClearFourthBytes(top + std::ptrdiff_t{y} * rowBytes, std::size_t(rows) * std::size_t(rowBytes));
  }
  ++conversions;
  // A caller that converts straight into its surfaces does not need the decoder's own picture
  // of the frame too: at 1080p that is 8 MB held through a whole run.
  if (!buffer.Empty()) {
    buffer.Clear();
    converted = false;
  }
  return true;
}

TVideoDecoder::TVideoDecoder(const std::string& fileName,
                             int threads,
                             std::function<void(int percent)> progress)
    : impl_(std::make_unique<Impl>()) {
  impl_->progress = std::move(progress);
  impl_->Open(fileName, threads);
  impl_->progress = nullptr;
}

TVideoDecoder::~TVideoDecoder() = default;

bool TVideoDecoder::HasVideo() const {
  return impl_->stream != nullptr;
}
int TVideoDecoder::DisplayWidth() const {
  return impl_->displayWidth;
}
int TVideoDecoder::DisplayHeight() const {
  return impl_->displayHeight;
}
double TVideoDecoder::FrameRate() const {
  return HasVideo() ? av_q2d(impl_->frameRate) : 0.0;
}
std::int64_t TVideoDecoder::LengthFrames() const {
  return impl_->lengthFrames;
}
std::int64_t TVideoDecoder::LengthMs() const {
  return impl_->lengthMs;
}

std::int64_t TVideoDecoder::FrameToMs(std::int64_t frame) const {
  return (FrameStartUs(frame) + 500) / 1000;
}

std::int64_t TVideoDecoder::FrameStartUs(std::int64_t frame) const {
  return HasVideo() ? impl_->frameIndex.StartUs(frame) : 0;
}

std::int64_t TVideoDecoder::MsToFrame(std::int64_t ms) const {
  if (!HasVideo()) {
    return 0;
  }
  ms = std::clamp<std::int64_t>(ms, 0, std::int64_t{1} << 40);  // beyond any film, no overflow
  return impl_->frameIndex.FrameAtMs(ms);
}

std::int64_t TVideoDecoder::GoTo(std::int64_t target) {
  Impl& d = *impl_;
  if (!HasVideo()) {
    return 0;
  }
  // Far enough past any film's end, and small enough that its timestamp cannot overflow.
  constexpr std::int64_t kFarPastTheEnd = std::int64_t{1} << 40;
  target = std::clamp<std::int64_t>(target, 0, kFarPastTheEnd);
  if (d.lastFrame >= 0) {
    target = std::min(target, d.lastFrame);
  }
  if (d.lengthFrames > 0) {
    target = std::min(target, d.lengthFrames - 1);
  }
  if (target != d.current && !d.ShowFromHead(target)) {
    d.Unpark();
    if (target == d.current) {
      // The frame the decoder stands at.
    } else if (target > d.current && d.decoderDrained) {
      // Past the last picture there is: it stands for the frames still listed.
      d.current = target;
    } else if (d.ShouldDecodeForward(target)) {
      d.DecodeForwardTo(target);
    } else {
      d.SeekTo(target);
    }
  }
  return d.current;
}

std::int64_t TVideoDecoder::Current() const {
  return impl_->current;
}
std::int64_t TVideoDecoder::LastKnownFrame() const {
  return impl_->lastFrame;
}

bool TVideoDecoder::ConvertInto(TBitmap& surface) {
  return HasVideo() && impl_->ConvertInto(surface);
}

const TFrameBuffer& TVideoDecoder::Frame() const {
  if (HasVideo()) {
    impl_->Convert();
  }
  return impl_->buffer;
}

void TVideoDecoder::SetDecodeAhead(int frames) {
  Impl::DecodingAhead& a = impl_->aheadThread;
  if (frames <= 0) {
    impl_->StopDecodingAhead();
  }
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    a.most = std::max(frames, 0);
  }
  a.changed.notify_all();
}

std::int64_t TVideoDecoder::Seeks() const {
  return impl_->seeks;
}
std::int64_t TVideoDecoder::DecodedFrames() const {
  return impl_->decoded;
}
std::int64_t TVideoDecoder::ConvertedFrames() const {
  return impl_->conversions;
}

}  // namespace kelvane
