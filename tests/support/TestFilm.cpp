/*
 * Writes small films through libav whose pictures carry their frame number as black and white
 * cells, and reads that number, and mean colours, back from decoded pictures. WriteTestFilm takes
 * the muxer and encoder from the film kind, draws each picture as packed RGB, converts it with
 * swscale and sends it to the encoder; WritePackets then drains the encoder, damages or drops
 * packets when the options ask for it, and hands the rest to the muxer. Writer and reader share
 * the same cell geometry and colour blocks, so a change to either moves both sides together.
 * Failures on the writing side come out as std::runtime_error.
 */
#include "support/TestFilm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "media/AvPtr.h"
#include "platform/Graphics.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace kelvane::testfilm {

namespace {

// The mark: the top quarter is cut into 12 cells; cells 0-9 hold the frame number's bits,
// most significant first (white = 1), cell 10 is always white and cell 11 always black, so
// the reader can tell a mark from any other picture and find its threshold.
constexpr int kMarkCells = 12;
// Ten bits hold 0 to 1023. The reader also takes this number as the index of the white cell and
// the next one as the black cell, so kMarkCells must stay two more than it.
constexpr int kMarkBits = 10;

// A cell ends where the next begins, so no gap opens when 12 does not divide the width: at 160
// pixels the first cells start at 0, 13, 26 and 40.
int CellLeft(int cell, int width) {
  return cell * width / kMarkCells;
}
// At least one row, so that a very low picture still gets a mark.
int MarkHeight(int height) {
  return std::max(1, height / 4);
}

// av_strerror leaves a generic text for codes it does not know, so the message has an ending in
// either case.
[[noreturn]] void Fail(const std::string& doing, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  throw std::runtime_error("test film: " + doing + ": " + text);
}

// libav reports errors as negative numbers; zero and positive results pass, since some calls
// return a count or a state.
void Check(int code, const std::string& doing) {
  if (code < 0) {
    Fail(doing, code);
  }
}

// avformat_free_context does not close the file, so it is closed here first. pb is still null when
// an error comes before avio_open, and formats flagged AVFMT_NOFILE do their own input and output.
struct OutputContextDeleter {
  void operator()(AVFormatContext* oc) const noexcept {
    if (oc->pb != nullptr && !(oc->oformat->flags & AVFMT_NOFILE)) {
      avio_closep(&oc->pb);
    }
    avformat_free_context(oc);
  }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

// With a null encoder name, FindEncoder takes libav's default encoder for the codec id.
struct KindInfo {
  const char* muxer;
  AVCodecID codec;
  const char* encoder;  // by name, when it matters which one
};

KindInfo Info(FilmKind kind) {
  switch (kind) {
    case FilmKind::Ffv1Avi:
      return {"avi", AV_CODEC_ID_FFV1, nullptr};
    case FilmKind::RawAvi:
      return {"avi", AV_CODEC_ID_RAWVIDEO, nullptr};
    case FilmKind::Ffv1Mkv:
      return {"matroska", AV_CODEC_ID_FFV1, nullptr};
    case FilmKind::Mpeg4Avi:
      return {"avi", AV_CODEC_ID_MPEG4, "mpeg4"};
    case FilmKind::Mpeg4Mp4:
      return {"mp4", AV_CODEC_ID_MPEG4, "mpeg4"};
    case FilmKind::H264Mp4:
      return {"mp4", AV_CODEC_ID_H264, "libx264"};
    case FilmKind::H264Mkv:
      return {"matroska", AV_CODEC_ID_H264, "libx264"};
    case FilmKind::Mpeg2Ts:
      return {"mpegts", AV_CODEC_ID_MPEG2VIDEO, nullptr};
    case FilmKind::Mpeg2Mpg:
      return {"mpeg", AV_CODEC_ID_MPEG2VIDEO, "mpeg2video"};
    case FilmKind::H264Raw:
      return {"h264", AV_CODEC_ID_H264, "libx264"};
    case FilmKind::MjpegAvi:
      return {"avi", AV_CODEC_ID_MJPEG, "mjpeg"};
    case FilmKind::Ffv1Nut:
      return {"nut", AV_CODEC_ID_FFV1, nullptr};
  }
  // Reached only by a value outside the cases above.
  return {"avi", AV_CODEC_ID_FFV1, nullptr};
}

// Null when the libav in use was built without the encoder; CanWrite reports that and
// WriteTestFilm throws on it.
const AVCodec* FindEncoder(FilmKind kind) {
  const KindInfo info = Info(kind);
  return info.encoder != nullptr ? avcodec_find_encoder_by_name(info.encoder)
                                 : avcodec_find_encoder(info.codec);
}

// The codec is looked into only for the FFV1 kinds, and must not be null for them.
AVPixelFormat PickPixelFormat(FilmKind kind, const AVCodec* codec) {
  if (kind == FilmKind::RawAvi) {
    return AV_PIX_FMT_BGR24;
  }
  if (kind == FilmKind::MjpegAvi) {
    return AV_PIX_FMT_YUVJ420P;
  }
  // Both choices for FFV1 are RGB formats: with a lossless codec the drawn colours then come back
  // without the rounding a trip through YUV brings. BGR0 is taken if the encoder lists it.
  if (kind == FilmKind::Ffv1Avi || kind == FilmKind::Ffv1Mkv || kind == FilmKind::Ffv1Nut) {
    for (const AVPixelFormat* p = codec->pix_fmts; p != nullptr && *p != AV_PIX_FMT_NONE; ++p) {
      if (*p == AV_PIX_FMT_BGR0) {
        return AV_PIX_FMT_BGR0;
      }
    }
    return AV_PIX_FMT_GBRP;
  }
  return AV_PIX_FMT_YUV420P;
}

// No bounds check: x and y must lie inside the picture the vector was sized for.
void Put(std::vector<std::uint8_t>& rgb, int width, int x, int y, ColorValue c) {
  std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  p[0] = GetRValue(c);
  p[1] = GetGValue(c);
  p[2] = GetBValue(c);
}

// The picture of frame n as packed RGB: the mark on top, a moving gradient below (so that
// the encoder has motion to predict), and the colour blocks when asked for.
std::vector<std::uint8_t> DrawPicture(const TestFilmOptions& o, int n) {
  const int w = o.Width;
  const int h = o.Height;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  const int markH = MarkHeight(h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Adding 6 per frame to a slope of 2 per pixel moves the red pattern three pixels left each
      // frame: x = 10 in frame 1 has the 26 that x = 13 had in frame 0. The mask wraps the ramp at
      // 256.
      const auto r = static_cast<std::uint8_t>((x * 2 + n * 6) & 0xFF);
      const auto g = static_cast<std::uint8_t>((y * 2 + n * 3) & 0xFF);
      Put(rgb, w, x, y, RGB(r, g, 96));
    }
  }
  for (int cell = 0; cell < kMarkCells; ++cell) {
    bool white = false;
    if (cell < kMarkBits) {
      // Cell 0 takes bit 9 and cell 9 takes bit 0: for n = 5, binary 101, cells 7 and 9 are white.
      white = ((n >> (kMarkBits - 1 - cell)) & 1) != 0;
    } else {
      white = cell == kMarkBits;
    }
    for (int y = 0; y < markH; ++y) {
      for (int x = CellLeft(cell, w); x < CellLeft(cell + 1, w); ++x) {
        Put(rgb, w, x, y, white ? clWhite : clBlack);
      }
    }
  }
  // Drawn over the gradient, in the lower half only, so the mark in the top quarter stays whole.
  if (o.ColourBlocks) {
    for (const ColourBlock& b : KnownColourBlocks(w, h)) {
      for (int y = b.Area.Top; y < b.Area.Bottom; ++y) {
        for (int x = b.Area.Left; x < b.Area.Right; ++x) {
          Put(rgb, w, x, y, b.Colour);
        }
      }
    }
  }
  return rgb;
}

// The options' own time for frame n, and how long it shows.
std::int64_t FrameStart(const TestFilmOptions& o, int n) {
  // A list of timestamps replaces the even spacing and FirstTimestamp altogether. It needs an
  // entry for each frame: at() throws when it is shorter. Times count in units of the encoder's
  // time base.
  if (!o.Timestamps.empty()) {
    return o.Timestamps.at(static_cast<std::size_t>(n));
  }
  return n + o.FirstTimestamp;
}
// Finds the frame by its timestamp, because an encoder with B-frames gives packets out of display
// order and counting them would pick the wrong frame. With timestamps 0, 3, 4 and EndTimestamp 10
// the lengths are 3, 1 and 6. A time that matches no frame, or a next frame at the same time,
// gives 1.
std::int64_t FrameLength(const TestFilmOptions& o, std::int64_t pts) {
  for (int n = 0; n < o.Frames; ++n) {
    if (FrameStart(o, n) == pts) {
      const std::int64_t end =
          n + 1 < o.Frames ? FrameStart(o, n + 1) : std::max(FrameStart(o, n) + 1, o.EndTimestamp);
      return std::max<std::int64_t>(end - pts, 1);
    }
  }
  return 1;
}

// Sends one frame and writes whatever packets are ready, which may be none or several. A null
// frame tells the encoder that the input is over, and the call then drains what it still holds.
// Without options, as for sound, packets are not dropped, damaged or retimed.
void WritePackets(AVFormatContext* oc,
                  AVCodecContext* enc,
                  AVStream* st,
                  AVFrame* frame,
                  const TestFilmOptions* o = nullptr,
                  int* packetsMade = nullptr) {
  av::PacketPtr pkt(av_packet_alloc());
  Check(avcodec_send_frame(enc, frame), "encoding a frame");
  for (;;) {
    const int r = avcodec_receive_packet(enc, pkt.get());
    // EAGAIN means the encoder wants another frame before it gives more; EOF means the flush is
    // complete. Neither is an error.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      return;
    }
    Check(r, "receiving a packet");
    // The counter lives in the caller and runs over all calls, in the encoder's output order. With
    // CutBefore = 3 the packets counted 0, 1 and 2 are dropped, the opening key frame among them,
    // so the film starts in the middle of a group of pictures.
    if (o != nullptr && packetsMade != nullptr && (*packetsMade)++ < o->CutBefore) {
      continue;
    }
    // Encoders leave the duration open; without it MP4 and Matroska drop the last frame
    // from the film's length.
    if (pkt->duration == 0 && enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      pkt->duration = 1;
    }
    // This and the test below compare pts with FrameStart, so both must come before the rescaling,
    // while pts is still in the encoder's time base.
    if (o != nullptr && (!o->Timestamps.empty() || o->EndTimestamp > 0)) {
      pkt->duration = FrameLength(*o, pkt->pts);
    }
    if (o != nullptr && o->CorruptFrame >= 0 && pkt->pts == FrameStart(*o, o->CorruptFrame)) {
      // Bytes that hold no picture, no header, nothing a decoder can start from.
      Check(av_packet_make_writable(pkt.get()), "making a packet writable");
      // Size and timestamps stay as they were, so the container remains well formed and only this
      // packet's contents are unusable.
      std::fill(pkt->data, pkt->data + pkt->size, 0x5A);
    }
    // Writing the header may have changed the stream's time base to one the container prefers, so
    // the encoder's units cannot be written as they are.
    av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    // The muxer takes over the packet's reference and leaves pkt blank, ready for the next
    // receive.
    Check(av_interleaved_write_frame(oc, pkt.get()), "writing a packet");
  }
}

// Rewrites the frame counts in an AVI's main and stream headers.
void ClaimFrames(const std::string& path, int frames) {
  // Opened for update, which keeps the contents; a mode that truncates would lose the film.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) {
    throw std::runtime_error("test film: cannot reopen " + path);
  }
  std::vector<char> head(4096);
  // Cut to what was really read, as a short film may be under 4096 bytes.
  head.resize(std::fread(head.data(), 1, head.size(), f));
  auto put = [&](std::size_t at) {
    const auto v = static_cast<std::uint32_t>(frames);
    // AVI numbers are little-endian, so the bytes are laid out by hand, whatever the machine's
    // order.
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    // C requires a seek between reading and writing on the same stream, and this is also that
    // seek.
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    std::fwrite(bytes, 1, 4, f);
  };
  // Built from a range rather than a C string, so zero bytes in the headers do not end the search.
  const std::string text(head.begin(), head.end());
  const auto avih = text.find("avih");
  const auto strh = text.find("strh");
  if (avih == std::string::npos || strh == std::string::npos) {
    std::fclose(f);
    throw std::runtime_error("test film: no AVI headers in " + path);
  }
  // The 8 skips the chunk's four-letter id and its size; 16 and 32 are the fields' offsets within
  // the two headers. The chunks and the index are untouched, so only the claim changes.
  put(avih + 8 + 16);  // dwTotalFrames
  put(strh + 8 + 32);  // dwLength
  std::fclose(f);
}

}  // namespace

// Undoes a display rotation of 90, 180 or 270 degrees; any other angle copies the picture as it
// is. Width and height come in as the shown size and go out as the film's own. The result is
// packed, four bytes a pixel with no padding. The source stride is signed, so a bottom-up picture
// can be read too.
std::vector<std::uint8_t> TurnBack(const std::uint8_t* bgra,
                                   std::ptrdiff_t stride,
                                   int& width,
                                   int& height,
                                   int degrees) {
  const int w = width;
  const int h = height;
  const bool sideways = degrees == 90 || degrees == 270;
  width = sideways ? h : w;
  height = sideways ? w : h;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // (x, y) in the turned-back picture is where in the shown one?
      int sx = x;
      int sy = y;
      if (degrees == 90) {  // the film's (x, y) went to (y, its width - 1 - x)
        // For a 4 x 2 film shown as 2 x 4, the film's (0, 0) is read from (0, 3), the bottom left
        // of the shown picture.
        sx = y;
        sy = h - 1 - x;
      } else if (degrees == 180) {
        sx = w - 1 - x;
        sy = h - 1 - y;
      } else if (degrees == 270) {  // the film's (x, y) went to (its height - 1 - y, x)
        sx = w - 1 - y;
        sy = x;
      }
      std::memcpy(&out[(static_cast<std::size_t>(y) * width + x) * 4],
                  bgra + sy * stride + std::ptrdiff_t{sx} * 4, 4);
    }
  }
  return out;
}

// Looks for the encoder only, not the muxer. Asking first lets a caller avoid the exception
// WriteTestFilm throws for a missing encoder.
bool CanWrite(FilmKind kind) {
  return FindEncoder(kind) != nullptr;
}

// Includes the dot. WriteTestFilm names its muxer itself, so the extension does not decide the
// container.
std::string Extension(FilmKind kind) {
  switch (kind) {
    case FilmKind::Ffv1Avi:
    case FilmKind::RawAvi:
    case FilmKind::Mpeg4Avi:
      return ".avi";
    case FilmKind::Ffv1Mkv:
    case FilmKind::H264Mkv:
      return ".mkv";
    case FilmKind::Mpeg4Mp4:
    case FilmKind::H264Mp4:
      return ".mp4";
    case FilmKind::Mpeg2Mpg:
      return ".mpg";
    case FilmKind::Mpeg2Ts:
      return ".ts";
    case FilmKind::H264Raw:
      return ".h264";
    case FilmKind::MjpegAvi:
      return ".avi";
    case FilmKind::Ffv1Nut:
      return ".nut";
  }
  return ".avi";
}

std::string KindName(FilmKind kind) {
  switch (kind) {
    case FilmKind::Ffv1Avi:
      return "Ffv1Avi";
    case FilmKind::RawAvi:
      return "RawAvi";
    case FilmKind::Ffv1Mkv:
      return "Ffv1Mkv";
    case FilmKind::Mpeg4Avi:
      return "Mpeg4Avi";
    case FilmKind::Mpeg4Mp4:
      return "Mpeg4Mp4";
    case FilmKind::H264Mp4:
      return "H264Mp4";
    case FilmKind::H264Mkv:
      return "H264Mkv";
    case FilmKind::Mpeg2Mpg:
      return "Mpeg2Mpg";
    case FilmKind::Mpeg2Ts:
      return "Mpeg2Ts";
    case FilmKind::H264Raw:
      return "H264Raw";
    case FilmKind::MjpegAvi:
      return "MjpegAvi";
    case FilmKind::Ffv1Nut:
      return "Ffv1Nut";
  }
  return "?";
}

// The order of the steps matters: encoder settings come before avcodec_open2, the stream's
// parameters and side data before the header, all packets before the trailer, and the file is
// closed before its headers are patched.
void WriteTestFilm(const std::string& path, const TestFilmOptions& o) {
  // The last mark is FirstMark + Frames - 1: starting at 1000, 24 frames end on 1023 and pass, 25
  // throw. A mark of 1024 would lose its top bit and read as 0.
  if (o.FirstMark + o.Frames > kMaxMarkedFrame + 1) {
    throw std::runtime_error("test film: a mark carries frame numbers up to 1023 only");
  }
  // The muxers' advice on making DVD-compliant files is noise in a test log.
  av_log_set_level(AV_LOG_ERROR);
  const KindInfo info = Info(o.Kind);
  const AVCodec* codec = FindEncoder(o.Kind);
  if (codec == nullptr) {
    throw std::runtime_error("test film: no encoder for " + KindName(o.Kind));
  }

  AVFormatContext* rawOc = nullptr;
  Check(avformat_alloc_output_context2(&rawOc, nullptr, info.muxer, path.c_str()),
        "choosing the container");
  // Owned from here on, so the checks that follow may throw without leaking the context or leaving
  // the file open. The stream belongs to it as well.
  OutputContextPtr oc(rawOc);
  AVStream* st = avformat_new_stream(oc.get(), nullptr);
  if (st == nullptr) {
    throw std::runtime_error("test film: cannot add a stream");
  }

  av::CodecContextPtr enc(avcodec_alloc_context3(codec));
  enc->width = o.Width;
  enc->height = o.Height;
  // One tick is one frame, so at an even rate a frame's timestamp is simply its number plus
  // FirstTimestamp.
  enc->time_base = AVRational{o.FpsDen, o.FpsNum};
  enc->framerate = AVRational{o.FpsNum, o.FpsDen};
  enc->sample_aspect_ratio = AVRational{o.SarNum, o.SarDen};
  enc->pix_fmt = PickPixelFormat(o.Kind, codec);
  enc->gop_size = o.GopSize;
  enc->thread_count = 1;
  // False for the RGB formats and also for MJPEG's YUVJ420P, which therefore take neither the
  // range nor the matrix options.
  const bool yuv = enc->pix_fmt == AV_PIX_FMT_YUV420P;
  if (yuv) {
    enc->max_b_frames = 2;
    enc->color_range = o.FullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (o.Tagged) {
      const bool bt709 = o.Matrix == ColourMatrix::Bt709;
      enc->colorspace = bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
      enc->color_primaries = bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
      enc->color_trc = bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    } else {
      // An untagged film says nothing of its range or matrix, though its pixels are still
      // converted with the ones chosen in the options; a reader has to assume them.
      enc->color_range = AVCOL_RANGE_UNSPECIFIED;
    }
  }
  if (o.Kind == FilmKind::Mpeg4Avi || o.Kind == FilmKind::Mpeg4Mp4 ||
      o.Kind == FilmKind::Mpeg2Mpg || o.Kind == FilmKind::Mpeg2Ts) {
    // A fixed quantiser of 3 instead of a target rate, so quality does not sink on busy pictures.
    // The field counts in lambda units, hence the factor.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * 3;
  }
  if (o.Kind == FilmKind::Mpeg2Mpg || o.Kind == FilmKind::Mpeg2Ts) {
    enc->bit_rate = 4'000'000;
  }
  if (o.Kind == FilmKind::H264Mp4 || o.Kind == FilmKind::H264Mkv || o.Kind == FilmKind::H264Raw) {
    // These are libx264's private options, read when the encoder is opened.
    av_opt_set(enc->priv_data, "preset", "veryfast", 0);
    av_opt_set(enc->priv_data, "crf", "16", 0);
    enc->max_b_frames = 3;
  }
  // Containers such as MP4 keep the codec's headers once in the file header instead of in the
  // packets; the encoder must know before it is opened.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) {
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  Check(avcodec_open2(enc.get(), codec, nullptr), "opening the encoder");
  // Only after opening, since that is when the encoder produces the extra data copied here.
  Check(avcodec_parameters_from_context(st->codecpar, enc.get()), "copying parameters");
  st->time_base = enc->time_base;
  // As tools write it: Matroska takes its frames' default duration from the rate, and without
  // durations a reader cannot time packets whose timestamps it cannot read.
  st->avg_frame_rate = enc->framerate;
  st->sample_aspect_ratio = enc->sample_aspect_ratio;
  // The pictures are stored unturned; nine 32-bit numbers on the stream tell the player how to
  // turn them. The stream owns that memory.
  if (o.Rotation != 0) {
    auto* matrix = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (matrix == nullptr) {
      throw std::runtime_error("test film: cannot add a display matrix");
    }
    av_display_rotation_set(matrix, o.Rotation);
  }

  // Otherwise libav may shift the whole stream to start at zero, and the negative times would be
  // lost.
  if (!o.Timestamps.empty() && o.Timestamps.front() < 0) {
    oc->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  }
  Check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "creating " + path);
  Check(avformat_write_header(oc.get(), nullptr), "writing the header");

  // Source and target have the same size, so only the pixel format and the colours change.
  av::SwsContextPtr sws(sws_getContext(o.Width, o.Height, AV_PIX_FMT_RGB24, o.Width, o.Height,
                                       enc->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                       nullptr, nullptr));
  if (!sws) {
    throw std::runtime_error("test film: cannot convert to the encoder's pixel format");
  }
  if (yuv) {
    const int* table =
        sws_getCoefficients(o.Matrix == ColourMatrix::Bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // The source is full-range RGB (the first 1); the target range follows the option. Brightness
    // is 0, and contrast and saturation are 1.0 in 16.16 fixed point. Without this call swscale
    // would use its default matrix whatever the tags say.
    sws_setColorspaceDetails(sws.get(), table, 1, table, o.FullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
  }

  av::FramePtr frame(av_frame_alloc());
  frame->format = enc->pix_fmt;
  frame->width = o.Width;
  frame->height = o.Height;
  // Format, width and height must be set first: the buffer's size comes from them.
  Check(av_frame_get_buffer(frame.get(), 0), "allocating a frame");
  int packetsMade = 0;
  for (int n = 0; n < o.Frames; ++n) {
    // The encoder may still hold the last picture for B-frames. If so this gives the frame a
    // buffer of its own; drawing into the shared one would change a picture not yet encoded.
    Check(av_frame_make_writable(frame.get()), "making a frame writable");
    const std::vector<std::uint8_t> rgb = DrawPicture(o, n + o.FirstMark);
    const std::uint8_t* src[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {o.Width * 3, 0, 0, 0};
    sws_scale(sws.get(), src, srcStride, 0, o.Height, frame->data, frame->linesize);
    frame->pts = FrameStart(o, n);
    WritePackets(oc.get(), enc.get(), st, frame.get(), &o, &packetsMade);
  }
  // Flushes the pictures the encoder held back; without it the film would lose its last frames.
  WritePackets(oc.get(), enc.get(), st, nullptr, &o, &packetsMade);
  if (o.EndTimestamp > 0 && std::string_view(info.muxer) == "avi") {
    // An empty chunk in the last slot: the AVI muxer fills the slots before it with empty
    // chunks too, as old capture tools did for pictures that did not change.
    av::PacketPtr empty(av_packet_alloc());
    empty->stream_index = st->index;
    // With EndTimestamp 30 the empty chunk lands in slot 29, so the film is 30 slots long.
    empty->pts = empty->dts = o.EndTimestamp - 1;
    av_packet_rescale_ts(empty.get(), enc->time_base, st->time_base);
    Check(av_interleaved_write_frame(oc.get(), empty.get()), "writing an empty chunk");
  }
  Check(av_write_trailer(oc.get()), "writing the trailer");
  // Closing writes out what is still buffered, so ClaimFrames reopens a finished file. The stream
  // pointer is dead after this.
  oc.reset();
  if (o.ClaimedFrames > 0) {
    ClaimFrames(path, o.ClaimedFrames);
  }
}

// Writes one second of a 440 Hz tone, ten blocks of 800 samples at 8000 a second, mono: a valid
// media file with no video stream.
void WriteAudioOnlyFile(const std::string& path) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
  AVFormatContext* rawOc = nullptr;
  Check(avformat_alloc_output_context2(&rawOc, nullptr, "wav", path.c_str()), "choosing WAV");
  OutputContextPtr oc(rawOc);
  AVStream* st = avformat_new_stream(oc.get(), nullptr);
  av::CodecContextPtr enc(avcodec_alloc_context3(codec));
  enc->sample_rate = 8000;
  enc->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&enc->ch_layout, 1);
  enc->time_base = AVRational{1, 8000};
  Check(avcodec_open2(enc.get(), codec, nullptr), "opening the PCM encoder");
  Check(avcodec_parameters_from_context(st->codecpar, enc.get()), "copying parameters");
  st->time_base = enc->time_base;
  Check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "creating " + path);
  Check(avformat_write_header(oc.get(), nullptr), "writing the header");

  av::FramePtr frame(av_frame_alloc());
  frame->format = enc->sample_fmt;
  frame->nb_samples = 800;
  frame->sample_rate = 8000;
  Check(av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout), "copying the layout");
  Check(av_frame_get_buffer(frame.get(), 0), "allocating samples");
  for (int block = 0; block < 10; ++block) {
    Check(av_frame_make_writable(frame.get()), "making samples writable");
    auto* samples = reinterpret_cast<std::int16_t*>(frame->data[0]);
    for (int i = 0; i < frame->nb_samples; ++i) {
      // Time runs on across blocks (block 1 starts at 0.1 s), so the tone has no jump where two
      // blocks meet.
      const double t = (block * frame->nb_samples + i) / 8000.0;
      samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
    }
    // The time base is one sample, so the timestamp is the number of samples before this block.
    frame->pts = block * frame->nb_samples;
    WritePackets(oc.get(), enc.get(), st, frame.get());
  }
  WritePackets(oc.get(), enc.get(), st, nullptr);
  Check(av_write_trailer(oc.get()), "writing the trailer");
}

// Averages only the middle of the rectangle, because scaling, chroma subsampling and compression
// blend colours near its edges. A rectangle 13 wide is read from column 3 to column 9. At least
// one pixel is read even from an empty rectangle, so the count is never zero, but the pixel at its
// corner must exist.
ColorValue MeanColour(const std::uint8_t* bgra, std::ptrdiff_t stride, const Rect& rect) {
  const int w = rect.Width();
  const int h = rect.Height();
  const int left = rect.Left + w / 4;
  const int right = std::max(left + 1, rect.Right - w / 4);
  const int top = rect.Top + h / 4;
  const int bottom = std::max(top + 1, rect.Bottom - h / 4);
  std::uint64_t sum[3] = {};
  std::uint64_t count = 0;
  for (int y = top; y < bottom; ++y) {
    const std::uint8_t* row = bgra + y * stride;
    for (int x = left; x < right; ++x) {
      sum[0] += row[x * 4 + 2];
      sum[1] += row[x * 4 + 1];
      sum[2] += row[x * 4 + 0];
      ++count;
    }
  }
  // Adding half the count rounds to nearest: a sum of 5 over 2 pixels gives 3.
  auto mean = [&](int i) { return static_cast<std::uint8_t>((sum[i] + count / 2) / count); };
  return RGB(mean(0), mean(1), mean(2));
}

// Gives -1 when there is no mark to read. Under 12 pixels of width some cells would have no column
// at all.
int ReadFrameMark(const std::uint8_t* bgra, std::ptrdiff_t stride, int width, int height) {
  if (bgra == nullptr || width < kMarkCells || height < 4) {
    return -1;
  }
  const int markH = MarkHeight(height);
  int luma[kMarkCells] = {};
  for (int cell = 0; cell < kMarkCells; ++cell) {
    const Rect r{CellLeft(cell, width), 0, CellLeft(cell + 1, width), markH};
    const ColorValue c = MeanColour(bgra, stride, r);
    // The usual luma weights in thousandths; they add up to 1000, so pure white gives 255.
    luma[cell] = (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000;
  }
  const int white = luma[kMarkBits];
  const int black = luma[kMarkBits + 1];
  // The two reference cells must differ clearly, or the picture holds no mark.
  if (white - black < 96) {
    return -1;
  }
  // Halfway between the picture's own white and black, so a mark survives a shifted range: 235 and
  // 16 give 125.
  const int threshold = (white + black) / 2;
  int n = 0;
  for (int cell = 0; cell < kMarkBits; ++cell) {
    n = n * 2 + (luma[cell] > threshold ? 1 : 0);
  }
  return n;
}

// Copies the bitmap into top-down BGRA for the reader above; an empty bitmap gives -1.
int ReadFrameMark(const TBitmap& surface) {
  if (surface.Empty()) {
    return -1;
  }
  // Gathered through Pixel so that any pixel format reads the same.
  const int w = surface.Width();
  const int h = surface.Height();
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const ColorValue c = surface.Pixel(x, y);
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
    }
  }
  return ReadFrameMark(bgra.data(), std::ptrdiff_t{w} * 4, w, h);
}

// Two rows of four blocks in the lower half. At 160 x 120 the rows start at 60 and 90, and block 5
// covers x 40 to 80 and y 90 to 120. The drawing code uses this same list, so a test can compare
// decoded colours with it.
std::vector<ColourBlock> KnownColourBlocks(int width, int height) {
  static const ColorValue kColours[8] = {
      RGB(255, 0, 0), RGB(0, 255, 0),     RGB(0, 0, 255),    RGB(255, 255, 255),
      RGB(0, 0, 0),   RGB(128, 128, 128), RGB(200, 100, 50), RGB(50, 150, 200),
  };
  std::vector<ColourBlock> blocks;
  const int top = height / 2;
  // Rounded down: at a height of 121 the blocks end at row 120 and the last row keeps the
  // gradient.
  const int rowH = (height - top) / 2;
  for (int i = 0; i < 8; ++i) {
    const int col = i % 4;
    const int row = i / 4;
    blocks.push_back(
        {Rect{col * width / 4, top + row * rowH, (col + 1) * width / 4, top + (row + 1) * rowH},
         kColours[i]});
  }
  return blocks;
}

}  // namespace kelvane::testfilm
