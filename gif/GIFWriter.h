// Writing an image's GIF stream while its frames are still being made.
#pragma once

#include "gif/GIFImage.h"
#include "gif/GIFTypes.h"
#include "platform/Streams.h"

namespace kelvane {

// Writes an image's GIF stream while its frames are still being made: each frame goes out
// once it is done and is then taken out of the image with its compressed data, so that memory
// does not grow with the number of frames. The bytes are those SaveToStream would write for
// the whole image. The stream is written front to back, never sought in, so the destination
// may be a pipe. The start of the stream depends on whether there is more than one frame and
// on the first frame's colours, so the first frame is held back until a second one is in the
// image or the stream ends. Looping, comment and background colour must be set before then.
class TGIFStreamWriter {
 public:
  TGIFStreamWriter(TGIFImage& image, TStream& dest);
  // The oldest frame of the image not yet written is final (its picture, position, delay,
  // disposal): it is encoded if it is not yet, written, and taken out of the image.
  void FrameDone();
  // Every frame left in the image is final: they are written, then the end of the stream. An
  // image that never had a frame raises the image-is-empty error, having written nothing.
  void Finish();

 private:
  void Ready(TGIFFrame& frame);
  void WriteDoneFrames(bool last);

  TGIFImage& image_;
  TStream& dest_;
  int done_ = 0;  // frames at the front of the image that are final but not yet written
  bool headWritten_ = false;
  TGIFVersion version_ = gvUnknown;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
};

}  // namespace kelvane
