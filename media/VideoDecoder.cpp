#include "media/VideoDecoder.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

#include "media/AvPtr.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace kelvane {

namespace {

// Going forward by at most this many frames decodes on rather than seeking, unless the
// demuxer's index shows a key frame between here and the target.
constexpr std::int64_t kForwardDecodeLimit = 64;

std::string BaseName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name.empty() ? path : name;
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
  std::int64_t origin = 0;  // timestamp of frame 0
  int displayWidth = 0;
  int displayHeight = 0;
  std::int64_t lengthFrames = 0;
  std::int64_t lengthMs = 0;

  std::int64_t current = -1;
  std::int64_t lastFrame = -1;
  bool inputEnded = false;  // the demuxer has no more packets; the decoder was told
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

  [[noreturn]] void Fail(const std::string& reason) const {
    throw EMediaError("Cannot open film " + name + ": " + reason);
  }

  void Open(const std::string& fileName, int threads);
  void ReadLengths();
  std::int64_t CountFrames() const;
  bool DecodeNext(AVFrame* out);
  std::int64_t IndexOf(const AVFrame* f) const;
  std::int64_t TimestampOf(std::int64_t frameNumber) const;
  bool ShouldDecodeForward(std::int64_t target) const;
  void DecodeForwardTo(std::int64_t target);
  void SeekTo(std::int64_t target);
  void SeekStream(std::int64_t target);
  void SeekToStart(bool hard);
  void Reopen();
  SwsContext* Converter();
  void Convert();
  bool ConvertInto(TBitmap& surface);
  void KeepInHead();
  void DropHead();
  bool ShowFromHead(std::int64_t target);
  void Unpark();
};

void TVideoDecoder::Impl::Open(const std::string& path, int threads) {
  fileName = path;
  name = BaseName(fileName);
  std::error_code ec;
  if (std::filesystem::is_directory(fileName, ec)) {
    Fail("it is a folder, not a film file");
  }
  if (!packet || !frame || !next || !parked) {
    throw EOutOfMemory();
  }

  AVFormatContext* raw = nullptr;
  if (const int r = avformat_open_input(&raw, fileName.c_str(), nullptr, nullptr); r < 0) {
    Fail(av::ErrorText(r));  // FFmpeg has freed the context on failure
  }
  format.reset(raw);
  if (!HeaderTellsEnough(format.get())) {
    if (const int r = avformat_find_stream_info(format.get(), nullptr); r < 0) {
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
  codec->thread_count = std::max(threads, 0);
  if (const int r = avcodec_open2(codec.get(), decoder, nullptr); r < 0) {
    Fail("the " + std::string(decoder->name) + " decoder refused it: " + av::ErrorText(r));
  }

  frameRate = av_guess_frame_rate(format.get(), stream, nullptr);
  if (frameRate.num <= 0 || frameRate.den <= 0) {
    frameRate = AVRational{25, 1};  // the rate a film without one is most likely to have
  }

  // Frame 0 fixes the timestamp origin and the picture's size.
  if (!DecodeNext(frame.get())) {
    Fail("no picture in it could be decoded");
  }
  const std::int64_t ts = frame->best_effort_timestamp;
  origin = ts != AV_NOPTS_VALUE ? ts : (frame->pts != AV_NOPTS_VALUE ? frame->pts : 0);
  current = 0;
  KeepInHead();
  ReadLengths();

  displayWidth = frame->width;
  displayHeight = frame->height;
  const AVRational sar = av_guess_sample_aspect_ratio(format.get(), stream, frame.get());
  if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
    // Players keep the height and stretch or squeeze the width.
    // A silly ratio may not make the picture more than 16 times narrower or wider.
    const std::int64_t width = av_rescale_rnd(frame->width, sar.num, sar.den, AV_ROUND_NEAR_INF);
    displayWidth = static_cast<int>(std::clamp<std::int64_t>(width, std::max(1, frame->width / 16),
                                                             std::int64_t{frame->width} * 16));
  }
  if (displayWidth <= 0 || displayHeight <= 0) {
    Fail("its picture has no size");
  }
}

void TVideoDecoder::Impl::ReadLengths() {
  const AVRational ms{1, 1000};
  if (stream != nullptr && stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    lengthMs = av_rescale_q(stream->duration, timeBase, ms);
  } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    lengthMs = av_rescale_q(format->duration, AV_TIME_BASE_Q, ms);
  }
  if (stream == nullptr) {
    return;
  }
  std::int64_t span = AV_NOPTS_VALUE;  // in the stream's time base
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    span = stream->duration;
  } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    span = av_rescale_q(format->duration, AV_TIME_BASE_Q, timeBase);
  }
  // Matroska states where the film ends rather than how long it runs, so a film whose first
  // frame is not at 0 would count the time before it as frames.
  if (span != AV_NOPTS_VALUE && origin > 0 &&
      std::string(format->iformat->name).find("matroska") != std::string::npos) {
    span -= origin;
  }
  if (stream->nb_frames > 0) {
    lengthFrames = stream->nb_frames;
  } else if (span != AV_NOPTS_VALUE && span > 0) {
    lengthFrames = av_rescale_q_rnd(span, timeBase, av_inv_q(frameRate), AV_ROUND_NEAR_INF);
  } else {
    lengthFrames = CountFrames();  // a bare stream that states no length at all
  }
  if (lengthMs == 0 && lengthFrames > 0) {
    lengthMs = av_rescale_q(lengthFrames, av_inv_q(frameRate), ms);
  }
}

// Counts the video packets with a second reader, leaving the first where it is.
std::int64_t TVideoDecoder::Impl::CountFrames() const {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, fileName.c_str(), nullptr, nullptr) < 0) {
    return 0;
  }
  av::FormatContextPtr counter(raw);
  if (avformat_find_stream_info(counter.get(), nullptr) < 0 ||
      streamIndex >= static_cast<int>(counter->nb_streams)) {
    return 0;
  }
  for (unsigned i = 0; i < counter->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) {
      counter->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  av::PacketPtr p(av_packet_alloc());
  std::int64_t count = 0;
  while (p && av_read_frame(counter.get(), p.get()) >= 0) {
    av::PacketUnref unref{p.get()};
    count += p->stream_index == streamIndex ? 1 : 0;
  }
  return count;
}

// Decodes the next frame in presentation order into out; false at the end of the stream.
// A damaged packet is skipped so that the frames around it still decode.
bool TVideoDecoder::Impl::DecodeNext(AVFrame* out) {
  for (int failures = 0;;) {
    const int r = avcodec_receive_frame(codec.get(), out);
    if (r >= 0) {
      ++decoded;
      return true;
    }
    if (r == AVERROR_EOF) {
      decoderDrained = true;
      return false;
    }
    if (r != AVERROR(EAGAIN)) {
      if (++failures > 1000) {
        decoderDrained = true;
        return false;
      }
      continue;
    }
    if (inputEnded) {
      decoderDrained = true;  // nothing more will come
      return false;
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

std::int64_t TVideoDecoder::Impl::IndexOf(const AVFrame* f) const {
  std::int64_t ts = f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) {
    ts = f->pts;
  }
  if (ts == AV_NOPTS_VALUE) {
    return -1;
  }
  return av_rescale_q_rnd(ts - origin, timeBase, av_inv_q(frameRate), AV_ROUND_NEAR_INF);
}

std::int64_t TVideoDecoder::Impl::TimestampOf(std::int64_t frameNumber) const {
  return origin + av_rescale_q(frameNumber, av_inv_q(frameRate), timeBase);
}

bool TVideoDecoder::Impl::ShouldDecodeForward(std::int64_t target) const {
  if (current < 0 || target <= current || decoderDrained) {
    return false;
  }
  // The demuxer's index knows where the key frames are: when the last one before the
  // target is not past the current frame, a seek would only decode the same frames again.
  const int entries = avformat_index_get_entries_count(stream);
  if (entries > 0) {
    const AVIndexEntry* key =
        avformat_index_get_entry_from_timestamp(stream, TimestampOf(target), AVSEEK_FLAG_BACKWARD);
    if (key != nullptr && key->timestamp <= TimestampOf(current)) {
      return true;
    }
  }
  return target - current <= kForwardDecodeLimit;
}

void TVideoDecoder::Impl::DecodeForwardTo(std::int64_t target) {
  while (current < target) {
    if (!DecodeNext(next.get())) {
      lastFrame = current;
      return;
    }
    std::int64_t index = IndexOf(next.get());
    // Timestamps that fail to advance still mark a new frame.
    if (index <= current) {
      index = current + 1;
    }
    std::swap(frame, next);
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
}

// Back to the first frame by its timestamp. A demuxer that cannot do that, or that lands
// past it (hard is set then), gets the file opened afresh, which always starts at the start.
void TVideoDecoder::Impl::SeekToStart(bool hard) {
  int r = -1;
  if (!hard) {
    const std::int64_t start =
        stream->start_time != AV_NOPTS_VALUE ? std::min(stream->start_time, origin) : origin;
    r = av_seek_frame(format.get(), streamIndex, start, AVSEEK_FLAG_BACKWARD);
  }
  if (r < 0) {
    Reopen();
  }
  avcodec_flush_buffers(codec.get());
  inputEnded = false;
  decoderDrained = false;
}

void TVideoDecoder::Impl::Reopen() {
  AVFormatContext* raw = nullptr;
  if (const int r = avformat_open_input(&raw, fileName.c_str(), nullptr, nullptr); r < 0) {
    throw EMediaError("Cannot read film " + name + " again: " + av::ErrorText(r));
  }
  av::FormatContextPtr fresh(raw);
  if (const int r = avformat_find_stream_info(fresh.get(), nullptr); r < 0) {
    throw EMediaError("Cannot read film " + name + " again: " + av::ErrorText(r));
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
  bool hardStart = false;
  for (std::int64_t backoff = 0;; backoff = std::max<std::int64_t>(1, backoff * 2)) {
    const std::int64_t seekTarget = std::max<std::int64_t>(target - backoff, 0);
    if (hardStart) {
      ++seeks;
      SeekToStart(true);
    } else {
      SeekStream(seekTarget);
    }
    const bool fromStart = seekTarget == 0;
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
      std::int64_t index = IndexOf(next.get());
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
      std::swap(frame, next);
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
    if (decoderDrained) {
      lastFrame = current;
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
    const bool scaling = frame->width != displayWidth || frame->height != displayHeight;
    sws.reset(sws_getContext(frame->width, frame->height, source, displayWidth, displayHeight,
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
  if (buffer.Width() != displayWidth || buffer.Height() != displayHeight) {
    buffer.Allocate(displayWidth, displayHeight);
  }
  std::uint8_t* dst[4] = {buffer.Data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(buffer.Stride()), 0, 0, 0};
  sws_scale(converter, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  converted = true;
  ++conversions;
}

bool TVideoDecoder::Impl::ConvertInto(TBitmap& surface) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const int rowBytes = surface.RowBytes();
  // The converter writes whole blocks of pixels, so every row, the last one too, must end
  // on such a block; and bands of rows must not split the rows that share chroma.
  if (surface.BitsPerPixel() != 32 || surface.Width() != displayWidth ||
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
  return true;
}

TVideoDecoder::TVideoDecoder(const std::string& fileName, int threads)
    : impl_(std::make_unique<Impl>()) {
  impl_->Open(fileName, threads);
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
  if (!HasVideo()) {
    return 0;
  }
  return av_rescale_q_rnd(frame, av_inv_q(impl_->frameRate), AVRational{1, 1000},
                          AV_ROUND_NEAR_INF);
}

std::int64_t TVideoDecoder::MsToFrame(std::int64_t ms) const {
  if (!HasVideo()) {
    return 0;
  }
  ms = std::clamp<std::int64_t>(ms, 0, std::int64_t{1} << 50);  // beyond any film, no overflow
  return av_rescale_q_rnd(ms, AVRational{1, 1000}, av_inv_q(impl_->frameRate), AV_ROUND_NEAR_INF);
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
  if (target != d.current && !d.ShowFromHead(target)) {
    d.Unpark();
    if (target == d.current) {
      // The frame the decoder stands at.
    } else if (target > d.current && d.decoderDrained) {
      // Already at the last frame there is: it stays.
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
