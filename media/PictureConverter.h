// The decoder's pictures as the display shows them: any pixel format converted to 32-bit
// B,G,R,0 (libswscale, with the film's colour matrix and range), stretched to the shown width
// where the pixels are not square, and turned as the film's display matrix says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media/AvPtr.h"
#include "media/DecodedPicture.h"
#include "media/FrameBuffer.h"

namespace kelvane {

class TBitmap;

// The turn a player gives the picture, clockwise in degrees (0, 90, 180 or 270), from the
// display matrix a phone writes for a film shot upright.
int RotationOf(const AVStream* stream);

// Why no converter could be made for pictures of the source format: the converter does not
// take the format (EMediaError naming film and format), or it does and found no room for
// itself (EOutOfMemory). Always raises.
[[noreturn]] void RaiseConverterFailure(AVPixelFormat source, const std::string& film);

// What converting a film's pictures takes besides the pictures themselves.
struct PictureShape {
  int Width = 0;  // the size with the pixel shape applied, before the turn
  int Height = 0;
  int Rotation = 0;
  std::string Name;  // the film's, for messages
};

struct TDecodedPicture::Held {
  av::FramePtr Picture;
  std::shared_ptr<const PictureShape> Shape;
  std::size_t Bytes = 0;
};

class PictureConverter {
 public:
  // pictureWidth x pictureHeight: the size with the pixel shape applied, before the turn;
  // name: the film's, for messages.
  void SetUp(int pictureWidth, int pictureHeight, int rotation, const std::string& name);
  // The same for pictures held apart from their decoder: one shape is shared by all of a
  // film's, and a converter that met it last has nothing to do.
  void SetUp(const std::shared_ptr<const PictureShape>& shape);

  // A new reference to picture, with this converter's shape, for converting it elsewhere.
  // Raises EOutOfMemory when there is no room for the reference.
  TDecodedPicture Hold(const AVFrame* picture) const;

  // Converts the decoded picture into out, turned. Raises EMediaError when the pixel format
  // cannot be converted.
  void Convert(const AVFrame* picture, FrameBuffer& out);
  // Converts the picture straight into a 32-bit surface of the shown size, the same pixels
  // as DrawFrame of Convert's gives, with one pass over the picture less. Returns false,
  // having done nothing, where that does not apply (another surface, a picture that is scaled
  // or turned, rows too narrow for the converter's wide stores).
  bool ConvertInto(const AVFrame* picture, TBitmap& surface);

  std::int64_t Conversions() const { return conversions_; }

 private:
  // The converter from the picture's format to B,G,R,A at the picture size, made again when
  // the pictures change.
  SwsContext* Converter(const AVFrame* picture);

  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  int rotation_ = 0;
  std::string name_;
  std::shared_ptr<const PictureShape> shape_;
  av::SwsContextPtr sws_;
  struct ConversionKey {
    int width = 0, height = 0, format = -1, colorSpace = -1;
    bool fullRange = false;
    bool operator==(const ConversionKey&) const = default;
  } key_;
  FrameBuffer upright_;  // the picture before it is turned, for turned films
  std::int64_t conversions_ = 0;
};

}  // namespace kelvane
