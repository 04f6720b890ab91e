#include "media/VideoDecoder.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/AvPtr.h"
#include "media/DecodingAhead.h"
#include "media/FilmFile.h"
#include "media/FrameIndex.h"
#include "media/PictureConverter.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"
#include "platform/Tunables.h"
#include "platform/UsableCores.h"

namespace kelvane {

namespace {

// Going forward by at most this many frames decodes on rather than seeking, unless the
// demuxer's index shows a key frame between here and the target.
constexpr std::int64_t kForwardDecodeLimit = 64;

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

DecoderThreading ChooseDecoderThreads(int requested, int usableCores, std::int64_t picturePixels) {
  const int cores = std::max(usableCores, 1);
  // Frame threads let the decoder work on several frames at once, at the price of more work
  // in all and more pictures held. That pays where cores would otherwise wait; on two cores
  // or fewer the rest of the work keeps them busy, and slice threads, which add no work, are
  // the cheaper way.
  const bool slices = requested == kDecoderSliceThreads ||
                      (requested == 0 && (cores <= 2 || picturePixels > kFrameThreadsMostPixels));
  const int count = requested > 0 ? requested : std::min(cores, kMostDecoderThreads);
  return {count, slices};
}

std::string av::ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) {
    return "error " + std::to_string(code);
  }
  return text;
}

void av::RaiseIfOutOfMemory(int code) {
  if (code == AVERROR(ENOMEM)) {
    throw EOutOfMemory();
  }
}

void FrameBuffer::AvFreeBytes::operator()(std::uint8_t* p) const noexcept {
  av_free(p);
}

struct VideoDecoder::Impl {
  std::string fileName;
  std::string name;  // the file's name without folders, for messages
  av::FormatContextPtr format;
  av::CodecContextPtr codec;
  av::PacketPtr packet{av_packet_alloc()};
  av::FramePtr frame{av_frame_alloc()};  // the current frame, as decoded
  av::FramePtr next{av_frame_alloc()};   // scratch for the frame after it

  int streamIndex = -1;
  AVStream* stream = nullptr;
  AVRational timeBase{1, 1};
  AVRational frameRate{25, 1};
  int displayWidth = 0;  // as shown: pixel shape and rotation applied
  int displayHeight = 0;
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
  FrameBuffer buffer;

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

  PictureConverter converter;

  // Sampling: pictures that no other picture refers to are not decoded, key frames are
  // reached by seeking, and in a film of key frames only the packets before the one asked
  // for are not decoded at all (skipBefore: the timestamp they are skipped up to). resume:
  // sampling has begun or ended; the next frame is sought afresh.
  bool sampling = false;
  bool resume = false;
  bool intraOnly = false;
  std::int64_t skipBefore = AV_NOPTS_VALUE;

  std::int64_t seeks = 0;
  std::int64_t decoded = 0;

  // Pictures decoded ahead on a thread of its own, when the caller asks for it.
  DecodingAhead decodingAhead{[this](AVFrame* out) { return ReceiveNext(out); }};

  ~Impl() { decodingAhead.Stop(); }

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
  // it (DecodingAhead::Wake) once it has let go of the picture that frame replaces.
  bool DecodeNext(AVFrame* out, bool wake = true);
  bool ReceiveNext(AVFrame* out);
  std::int64_t IndexOf(const AVFrame* f, std::int64_t after) const;
  std::int64_t TimestampOf(std::int64_t frameNumber) const;
  bool ShouldDecodeForward(std::int64_t target);
  // While sampling a film of key frames only, the packets before the target's are not
  // decoded, for as long as this lives.
  struct SkipPackets {
    Impl& d;
    SkipPackets(Impl& impl, std::int64_t target) : d(impl) {
      if (d.sampling && d.intraOnly && d.frameIndex.Exact()) {
        d.skipBefore = d.TimestampOf(target);
      }
    }
    ~SkipPackets() { d.skipBefore = AV_NOPTS_VALUE; }
    SkipPackets(const SkipPackets&) = delete;
    SkipPackets& operator=(const SkipPackets&) = delete;
  };
  void DecodeForwardTo(std::int64_t target);
  void SeekTo(std::int64_t target);
  void SeekStream(std::int64_t target);
  void SeekToStart(bool hard);
  void Reopen();
  void Convert();
  bool ConvertInto(TBitmap& surface);
  void KeepInHead();
  void DropHead();
  bool ShowFromHead(std::int64_t target);
  void Unpark();
};

void VideoDecoder::Impl::OpenInput() {
  AVFormatContext* raw = nullptr;
  std::string reason;
  if (const int r = OpenFilmInput(fileName, &raw, reason); r < 0) {
    av::RaiseIfOutOfMemory(r);
    Fail(reason);
  }
  format.reset(raw);
}

void VideoDecoder::Impl::Open(const std::string& path, int threads) {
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
      av::RaiseIfOutOfMemory(r);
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

  frameRate = av_guess_frame_rate(format.get(), stream, nullptr);
  if (frameRate.num <= 0 || frameRate.den <= 0) {
    frameRate = AVRational{25, 1};  // the rate a film without one is most likely to have
  }
  // The index is read while the decoder opens and decodes the first picture.
  frameIndex.Prepare(fileName, format.get(), streamIndex, frameRate);
  IndexReading indexReading(frameIndex, name);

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
    av::RaiseIfOutOfMemory(r);
    Fail(av::ErrorText(r));
  }
  codec->pkt_timebase = timeBase;
  if (const AVCodecDescriptor* described = avcodec_descriptor_get(par->codec_id)) {
    intraOnly = (described->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
  }
  const DecoderThreading threading = ChooseDecoderThreads(
      threads, UsableCores(), std::int64_t{par->width} * std::int64_t{par->height});
  if (threading.SlicesOnly) {
    codec->thread_type = FF_THREAD_SLICE;
  }
  codec->thread_count = threading.Count;
  codec->max_pixels = kMostPixels;
  if (const int r = avcodec_open2(codec.get(), decoder, nullptr); r < 0) {
    av::RaiseIfOutOfMemory(r);
    Fail("the " + std::string(decoder->name) + " decoder refused it: " + av::ErrorText(r));
  }

  // Frame 0 fixes the timestamp origin and the picture's size.
  const bool decodedFirst = DecodeNext(frame.get());
  indexReading.Finish(progress);
  lengthFrames = frameIndex.Frames();
  if (lengthFrames <= 0) {
    Fail("no picture in it could be found");
  }
  if (!decodedFirst) {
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
  converter.SetUp(static_cast<int>(shownWidth), frame->height, rotation, name);
}

void VideoDecoder::Impl::ReadLengths() {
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
bool VideoDecoder::Impl::DecodeNext(AVFrame* out, bool wake) {
  // While sampling, the caller skips packets, which a decoding thread would not know of.
  switch (decodingAhead.Take(out, wake, !sampling)) {
    case DecodingAhead::Taken::Picture:
      ++decoded;
      return true;
    case DecodingAhead::Taken::End:
      decoderDrained = true;
      return false;
    case DecodingAhead::Taken::Nobody:
      break;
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
// decode. Running out of memory raises EOutOfMemory: taken for damage, it would skip
// pictures, or end the film early, and the run would go on as if the film were shorter.
bool VideoDecoder::Impl::ReceiveNext(AVFrame* out) {
  for (int failures = 0;;) {
    const int r = avcodec_receive_frame(codec.get(), out);
    if (r >= 0) {
      return true;
    }
    if (r == AVERROR_EOF) {
      return false;
    }
    av::RaiseIfOutOfMemory(r);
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
      av::RaiseIfOutOfMemory(rr);
      if (rr < 0) {
        // The end of the file, or a read error in a damaged one: either way, what the
        // decoder holds is all there is.
        inputEnded = true;
        avcodec_send_packet(codec.get(), nullptr);
        break;
      }
      av::PacketUnref unref{packet.get()};
      if (packet->stream_index != streamIndex ||
          (skipBefore != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE &&
           packet->pts < skipBefore)) {
        continue;
      }
      av::RaiseIfOutOfMemory(avcodec_send_packet(codec.get(), packet.get()));
      break;
    }
  }
}

std::int64_t VideoDecoder::Impl::IndexOf(const AVFrame* f, std::int64_t after) const {
  const bool exact = frameIndex.Exact();
  std::int64_t ts = exact ? f->pts : f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) {
    ts = exact ? f->best_effort_timestamp : f->pts;
  }
  return frameIndex.Locate(ts, after);
}

std::int64_t VideoDecoder::Impl::TimestampOf(std::int64_t frameNumber) const {
  return frameIndex.TimestampOf(frameNumber);
}

// The next frame in presentation order and its position (past after at least): the one
// decoded ahead earlier, or a new one. False at the end of the stream.
bool VideoDecoder::Impl::NextFrame(AVFrame* out,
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

bool VideoDecoder::Impl::ShouldDecodeForward(std::int64_t target) {
  if (current < 0 || target <= current || decoderDrained) {
    return false;
  }
  // Where timestamps do not name one frame each, a seek cannot tell where it landed: it
  // starts from the beginning, so going on is never slower.
  if (!frameIndex.Seekable()) {
    return true;
  }
  // A sampler wants few pictures decoded: a key frame past the current frame is reached by a
  // seek, however near.
  if (sampling && frameIndex.Exact() && target - current > 1) {
    if (intraOnly) {
      return true;  // the packets on the way are skipped
    }
    decodingAhead.Stop();
    const AVIndexEntry* key =
        avformat_index_get_entry_from_timestamp(stream, TimestampOf(target), AVSEEK_FLAG_BACKWARD);
    if (key != nullptr) {
      return key->timestamp <= TimestampOf(current);
    }
  }
  if (target - current <= kForwardDecodeLimit) {
    return true;
  }
  // The demuxer's index knows where the key frames are: when the last one before the
  // target is not past the current frame, a seek would only decode the same frames again.
  // Reading packets adds to the index, so the decoding thread rests while it is read.
  decodingAhead.Stop();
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

void VideoDecoder::Impl::DecodeForwardTo(std::int64_t target) {
  // Past the first frames their pictures are let go of anyway; letting go of them before the
  // decoder is asked for more lets it reuse them instead of making more.
  if (target >= kHeadFrames) {
    DropHead();
  }
  const SkipPackets skip(*this, target);
  while (current < target) {
    std::int64_t index = 0;
    // The decoding thread goes on once the picture before is let go of, at the end of the
    // step, so that it decodes into that picture rather than into a new one.
    struct WakeDecodingAhead {
      DecodingAhead& a;
      ~WakeDecodingAhead() { a.Wake(); }
    } wake{decodingAhead};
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

void VideoDecoder::Impl::KeepInHead() {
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

void VideoDecoder::Impl::DropHead() {
  for (HeadFrame& h : head) {
    if (h.picture) {
      av_frame_unref(h.picture.get());
    }
    h.index = -1;
  }
  headCount = 0;
}

bool VideoDecoder::Impl::ShowFromHead(std::int64_t target) {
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
void VideoDecoder::Impl::Unpark() {
  if (parkedIndex < 0) {
    return;
  }
  std::swap(frame, parked);
  av_frame_unref(parked.get());
  current = parkedIndex;
  parkedIndex = -1;
  converted = false;
}

void VideoDecoder::Impl::SeekStream(std::int64_t target) {
  decodingAhead.Drop();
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
void VideoDecoder::Impl::SeekToStart(bool hard) {
  decodingAhead.Drop();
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

void VideoDecoder::Impl::Reopen() {
  AVFormatContext* raw = nullptr;
  std::string reason;
  if (const int r = OpenFilmInput(fileName, &raw, reason); r < 0) {
    av::RaiseIfOutOfMemory(r);
    throw EMediaError("Cannot read film " + name + " again: " + reason);
  }
  av::FormatContextPtr fresh(raw);
  if (!HeaderTellsEnough(fresh.get())) {
    if (const int r = avformat_find_stream_info(fresh.get(), nullptr); r < 0) {
      av::RaiseIfOutOfMemory(r);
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

void VideoDecoder::Impl::SeekTo(std::int64_t target) {
  // Two ways a seek can land wrong, both met by seeking further back and trying again:
  // on a key frame that is shown after the target (demuxers that find key frames in
  // decoding order, films with reordered frames), and on a frame the demuxer took for a key
  // frame while the decoder knows better (a file whose index is lost). From the start of the
  // file every frame counts, so the loop always ends.
  DropHead();
  DropAhead();
  decodingAhead.Drop();
  const SkipPackets skip(*this, target);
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

void VideoDecoder::Impl::Convert() {
  if (!converted) {
    converter.Convert(frame.get(), buffer);
    converted = true;
  }
}

bool VideoDecoder::Impl::ConvertInto(TBitmap& surface) {
  if (!converter.ConvertInto(frame.get(), surface)) {
    return false;
  }
  // A caller that converts straight into its surfaces does not need the decoder's own picture
  // of the frame too: at 1080p that is 8 MB held through a whole run.
  if (!buffer.Empty()) {
    buffer.Clear();
    converted = false;
  }
  return true;
}

VideoDecoder::VideoDecoder(const std::string& fileName,
                           int threads,
                           std::function<void(int percent)> progress)
    : impl_(std::make_unique<Impl>()) {
  impl_->progress = std::move(progress);
  impl_->Open(fileName, threads);
  impl_->progress = nullptr;
}

VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::HasVideo() const {
  return impl_->stream != nullptr;
}
int VideoDecoder::DisplayWidth() const {
  return impl_->displayWidth;
}
int VideoDecoder::DisplayHeight() const {
  return impl_->displayHeight;
}
double VideoDecoder::FrameRate() const {
  return HasVideo() ? av_q2d(impl_->frameRate) : 0.0;
}
std::int64_t VideoDecoder::LengthFrames() const {
  return impl_->lengthFrames;
}
std::int64_t VideoDecoder::LengthMs() const {
  return impl_->lengthMs;
}

std::int64_t VideoDecoder::FrameToMs(std::int64_t frame) const {
  return (FrameStartUs(frame) + 500) / 1000;
}

std::int64_t VideoDecoder::FrameStartUs(std::int64_t frame) const {
  return HasVideo() ? impl_->frameIndex.StartUs(frame) : 0;
}

std::int64_t VideoDecoder::MsToFrame(std::int64_t ms) const {
  if (!HasVideo()) {
    return 0;
  }
  ms = std::clamp<std::int64_t>(ms, 0, std::int64_t{1} << 40);  // beyond any film, no overflow
  return impl_->frameIndex.FrameAtMs(ms);
}

std::int64_t VideoDecoder::GoTo(std::int64_t target) {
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
  if (d.resume) {
    // The pictures decoded so far were decoded for the other way of sampling.
    d.resume = false;
    d.Unpark();
    d.SeekTo(target);
  } else if (target != d.current && !d.ShowFromHead(target)) {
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

std::int64_t VideoDecoder::Current() const {
  return impl_->current;
}
std::int64_t VideoDecoder::LastKnownFrame() const {
  return impl_->lastFrame;
}

bool VideoDecoder::ConvertInto(TBitmap& surface) {
  return HasVideo() && impl_->ConvertInto(surface);
}

TDecodedPicture VideoDecoder::TakePicture() const {
  if (!HasVideo() || impl_->frame->buf[0] == nullptr) {
    return {};
  }
  return impl_->converter.Hold(impl_->frame.get());
}

const FrameBuffer& VideoDecoder::Frame() const {
  if (HasVideo()) {
    impl_->Convert();
  }
  return impl_->buffer;
}

void VideoDecoder::SetSampling(bool sampling) {
  Impl& d = *impl_;
  if (!HasVideo() || sampling == d.sampling) {
    return;
  }
  // Exact pictures serve a sampler as they are; those decoded while sampling (ahead, kept as
  // the first frames, standing in for skipped ones) are not shown once sampling ends.
  if (!sampling) {
    d.decodingAhead.Drop();
    d.DropHead();
    d.resume = true;
  }
  // A picture left out is told by the timestamps of those after it, and a seek lands by
  // them; where the packets carry none, the decoder counts the pictures it gives, and leaving
  // some out would misplace the rest: such films are sampled as they are decoded.
  const bool timed = d.frameIndex.Exact();
  d.codec->skip_frame = sampling && timed ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  if (sampling && timed) {
    d.decodingAhead.Stop();  // what it has decoded stays queued, in order
    // Some demuxers (Matroska's) learn where the key frames are only at their first seek.
    d.resume = true;
  }
  d.sampling = sampling;
}

bool VideoDecoder::Sampling() const {
  return impl_->sampling;
}

bool VideoDecoder::PicturesStandAlone() const {
  return HasVideo() && impl_->intraOnly;
}

void VideoDecoder::SetDecodeAhead(int frames) {
  impl_->decodingAhead.SetMost(frames);
}

std::int64_t VideoDecoder::Seeks() const {
  return impl_->seeks;
}
std::int64_t VideoDecoder::DecodedFrames() const {
  return impl_->decoded;
}
std::int64_t VideoDecoder::ConvertedFrames() const {
  return impl_->converter.Conversions();
}

}  // namespace kelvane
