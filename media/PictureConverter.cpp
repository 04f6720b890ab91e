/*
 * Converts decoded FFmpeg frames into 32-bit B,G,R pixels at the picture's size, turning them
 * upright where the film asks for it. SetUp fixes the size, turn and film name, and must come
 * before any conversion. Convert and ConvertInto both get their swscale context from Converter,
 * which keeps it until the input's properties or the output size change. Convert handles rotation
 * through an intermediate buffer, while ConvertInto writes straight into a bitmap and returns
 * false when the layout does not allow that. Hold keeps a frame together with its shape for later
 * conversion.
 */
#include "media/PictureConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Graphics.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace kelvane {

namespace {

// Turns a B,G,R,A picture clockwise by 90, 180 or 270 degrees into out.
void Rotate(const FrameBuffer& in, int degrees, FrameBuffer& out) {
  // Works backwards: for each output pixel it finds the source pixel. With a 4 by 2 picture turned
  // by 90 degrees, out is 2 by 4 and its top-left pixel comes from sx 0, sy 1, the bottom-left of
  // the source. in and out must be different buffers, as out is allocated before in is read.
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
  // Palette formats are excluded along with RGB, and fewer than three components means grey, which
  // has no colour matrix to choose.
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) &&
         d->nb_components >= 3;
}

// The yuvj formats are ordinary YUV at full range; swscale wants the range said separately.
AVPixelFormat WithoutJpegRange(AVPixelFormat format, bool& fullRange) {
  // fullRange is only ever raised here, so a range the frame itself stated is kept for the other
  // formats.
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

}  // namespace

// The turn a player gives the picture, clockwise in degrees (0, 90, 180 or 270), from the
// display matrix a phone writes for a film shot upright.
int RotationOf(const AVStream* stream) {
  std::size_t size = 0;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
  // A display matrix is nine 32-bit values; anything shorter would be read past its end.
  if (matrix == nullptr || size < 9 * sizeof(std::int32_t)) {
    return 0;
  }
  const double counterClockwise = av_display_rotation_get(matrix);
  if (std::isnan(counterClockwise)) {
    return 0;
  }
  // FFmpeg gives the angle counterclockwise, hence the minus sign, and odd angles go to the
  // nearest quarter turn. An angle of 90 gives -1 turns; since % keeps the sign in C++, adding 4
  // before the second % makes that 3, or 270 degrees clockwise.
  const long turns = std::lround(-counterClockwise / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4) * 90;
}

void PictureConverter::SetUp(int pictureWidth,
                             int pictureHeight,
                             int rotation,
                             const std::string& name) {
  auto shape = std::make_shared<PictureShape>();
  shape->Width = pictureWidth;
  shape->Height = pictureHeight;
  shape->Rotation = rotation;
  shape->Name = name;
  SetUp(shape);
}

void PictureConverter::SetUp(const std::shared_ptr<const PictureShape>& shape) {
  // The same shape object means nothing changed, which makes repeated calls with a shared shape
  // cheap.
  if (shape == shape_) {
    return;
  }
  // The converter's output size is the picture's.
  if (shape->Width != pictureWidth_ || shape->Height != pictureHeight_) {
    // The output size is not part of ConversionKey, so Converter would not notice this change and
    // would go on writing pictures of the old size.
    sws_.reset();
  }
  pictureWidth_ = shape->Width;
  pictureHeight_ = shape->Height;
  rotation_ = shape->Rotation;
  name_ = shape->Name;
  shape_ = shape;
}

TDecodedPicture PictureConverter::Hold(const AVFrame* picture) const {
  auto held = std::make_shared<TDecodedPicture::Held>();
  held->Picture.reset(av_frame_alloc());
  // Takes a new reference to the frame's buffers, so reference-counted pixels are shared, not
  // copied, and outlive the caller's frame.
  if (!held->Picture || av_frame_ref(held->Picture.get(), picture) < 0) {
    throw EOutOfMemory();
  }
  // Sharing the shape is enough: a later SetUp points shape_ at another object and leaves this one
  // as it was.
  held->Shape = shape_;
  for (const AVBufferRef* b : held->Picture->buf) {
    // Counts whole buffers, padding included, because that is the memory the held picture keeps
    // alive. Unused entries of buf are null.
    held->Bytes += b != nullptr ? b->size : 0;
  }
  for (int i = 0; i < held->Picture->nb_extended_buf; ++i) {
    held->Bytes += held->Picture->extended_buf[i]->size;
  }
  return TDecodedPicture(std::move(held));
}

void RaiseConverterFailure(AVPixelFormat source, const std::string& film) {
  // Both formats are ones the converter takes: it could not make room for itself.
  if (sws_isSupportedInput(source) > 0 && sws_isSupportedOutput(AV_PIX_FMT_BGR0) > 0) {
    throw EOutOfMemory();
  }
  const char* format = av_get_pix_fmt_name(source);
  throw EMediaError("Cannot convert the pictures of film " + film + " (pixel format " +
                    (format != nullptr ? format : "?") + ")");
}

SwsContext* PictureConverter::Converter(const AVFrame* frame) {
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
  // Building a context is costly, so it is reused while size, format, colour space and range stay
  // the same; a film may change any of them midway. key_ is stored only once the new context is
  // ready, and a failed creation leaves sws_ null, so the next call tries again.
  if (!sws_ || !(key == key_)) {
    // Without a size change there is nothing to interpolate, so the cheapest scaler does; bicubic
    // is for frames whose size differs from the picture's.
    const bool scaling = frame->width != pictureWidth_ || frame->height != pictureHeight_;
    sws_.reset(sws_getContext(frame->width, frame->height, source, pictureWidth_, pictureHeight_,
                              AV_PIX_FMT_BGR0, scaling ? SWS_BICUBIC : SWS_POINT, nullptr, nullptr,
                              nullptr));
    if (!sws_) {
      RaiseConverterFailure(source, name_);
    }
    if (yuv) {
      const int* coefficients = sws_getCoefficients(colorSpace);
      // The output is full range with default coefficients; brightness 0 and 1 << 16, which is 1.0
      // in 16.16 fixed point, leave brightness, contrast and saturation unchanged.
      sws_setColorspaceDetails(sws_.get(), coefficients, fullRange ? 1 : 0,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    key_ = key;
  }
  return sws_.get();
}

void PictureConverter::Convert(const AVFrame* frame, FrameBuffer& out) {
  SwsContext* converter = Converter(frame);
  // pictureWidth_ and pictureHeight_ are the size before the turn, so a turned film is converted
  // into upright_ first and Rotate then gives out its final size, with the sides swapped for 90
  // and 270 degrees.
  FrameBuffer& into = rotation_ != 0 ? upright_ : out;
  if (into.Width() != pictureWidth_ || into.Height() != pictureHeight_) {
    into.Allocate(pictureWidth_, pictureHeight_);
  }
  std::uint8_t* dst[4] = {into.Data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(into.Stride()), 0, 0, 0};
  sws_scale(converter, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  if (rotation_ != 0) {
    Rotate(upright_, rotation_, out);
  }
  ++conversions_;
}

bool PictureConverter::ConvertInto(const AVFrame* frame, TBitmap& surface) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const int rowBytes = surface.RowBytes();
  // The converter writes whole blocks of pixels, so every row, the last one too, must end
  // on such a block; and bands of rows must not split the rows that share chroma.
  if (rotation_ != 0 || surface.BitsPerPixel() != 32 || surface.Width() != pictureWidth_ ||
      surface.Height() != pictureHeight_ || frame->width != pictureWidth_ ||
      frame->height != pictureHeight_ || rowBytes != pictureWidth_ * 4 || rowBytes % 64 != 0 ||
      format == nullptr ||
      (format->flags &
       (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
      format->log2_chroma_h > 2) {
    // Nothing has been written to the surface yet, so the caller can draw another way. The 64-byte
    // rule means widths in multiples of 16 pixels: 1920 passes, 1366 does not. Palette and
    // hardware frames are refused because their planes are not all plain rows of pixels that can
    // be offset by y.
    return false;
  }
  SwsContext* converter = Converter(frame);
  std::uint8_t* const top = surface.ScanLine(0).data();
  std::uint8_t* const dst[4] = {top, nullptr, nullptr, nullptr};
  const int dstStride[4] = {rowBytes, 0, 0, 0};
  // A band small enough to stay in the cache between its conversion and the clearing of
  // its fourth bytes, which the converter sets to 255.
  constexpr int kBand = 16;
  // swscale wants the bands in order from the top. At height 1080 the last band starts at row 1072
  // and has 8 rows.
  for (int y = 0; y < pictureHeight_; y += kBand) {
    const int rows = std::min(kBand, pictureHeight_ - y);
    const std::uint8_t* src[4] = {};
    for (int plane = 0; plane < 4 && frame->data[plane] != nullptr; ++plane) {
      const bool chroma = (plane == 1 || plane == 2) && format->nb_components >= 3;
      // Chroma planes may have fewer rows than luma: with 4:2:0 the shift is 1, so the band at y
      // 16 starts at chroma row 8. A shift of at most 2 divides 16 evenly, so no chroma row is
      // split between bands.
      const int shift = chroma ? format->log2_chroma_h : 0;
      src[plane] = frame->data[plane] + std::ptrdiff_t{y >> shift} * frame->linesize[plane];
    }
    sws_scale(converter, src, frame->linesize, y, rows, dst, dstStride);
    // Clears the band as one run of bytes, which works because the rows were checked to have no
    // padding between them.
    ClearFourthBytes(top + std::ptrdiff_t{y} * rowBytes, std::size_t(rows) * std::size_t(rowBytes));
  }
  ++conversions_;
  return true;
}

}  // namespace kelvane
