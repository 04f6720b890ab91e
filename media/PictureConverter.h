// The decoder's pictures as the display shows them: any pixel format converted to 32-bit
// B,G,R,0 (libswscale, with the film's colour matrix and range), stretched to the shown width
// where the pixels are not square, and turned as the film's display matrix says.
#pragma once

#include <cstdint>
#include <string>

#include "media/AvPtr.h"
#include "media/FrameBuffer.h"

namespace kelvane {

class TBitmap;

// The turn a player gives the picture, clockwise in degrees (0, 90, 180 or 270), from the
// display matrix a phone writes for a film shot upright.
int RotationOf(const AVStream* stream);

class PictureConverter {
 public:
  // pictureWidth x pictureHeight: the size with the pixel shape applied, before the turn;
  // name: the film's, for messages.
  void SetUp(int pictureWidth, int pictureHeight, int rotation, const std::string& name);

  // Converts the decoded picture into out, turned. Raises EMediaError when the pixel format
  // cannot be converted.
  void Convert(const AVFrame* picture, TFrameBuffer& out);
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
  av::SwsContextPtr sws_;
  struct ConversionKey {
    int width = 0, height = 0, format = -1, colorSpace = -1;
    bool fullRange = false;
    bool operator==(const ConversionKey&) const = default;
  } key_;
  TFrameBuffer upright_;  // the picture before it is turned, for turned films
  std::int64_t conversions_ = 0;
};

}  // namespace kelvane
