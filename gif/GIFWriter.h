// Writing an image's GIF stream front to back, whole or while its frames are still being made.
#pragma once

#include "gif/GIFImage.h"
#include "gif/GIFTypes.h"
#include "platform/Streams.h"

namespace kelvane {

// What becomes of a frame once the stream writer has written it.
enum class WrittenFrames {
  TakenOut,  // it leaves the image with its compressed data: memory does not grow with a run
  Kept,      // it stays, as a save leaves the image
};

// Writes an image's GIF stream front to back, never seeking, so the destination may be a
// pipe: the head (header, logical screen, global colour table, loop extension), each frame's
// blocks, the tail (image comment, trailer). A save writes the whole image with it at once
// (Finish). A run that writes while it captures tells it of each frame that is done
// (FrameDone), and the frame goes out then and is taken out of the image, so that memory does
// not grow with the number of frames; the bytes are those a save of the whole image writes.
// The start of the stream depends on whether there is more than one frame and on the first
// frame's colours, so the first frame is held back until a second one is in the image or the
// stream ends. Looping, comment and background colour must be set before then.
class GIFStreamWriter {
 public:
  GIFStreamWriter(TGIFImage& image, TStream& dest, WrittenFrames written = WrittenFrames::TakenOut);
  // The oldest frame of the image not yet written is final (its picture, position, delay,
  // disposal): it is encoded if it is not yet, and written.
  void FrameDone();
  // Every frame not yet written is final: they are written, then the end of the stream. An
  // image that never had a frame raises the image-is-empty error, having written nothing.
  void Finish();

 private:
  void Ready(TGIFFrame& frame);
  void WriteDoneFrames(bool last);
  // The version is settled first (a comment needs 89a) and the screen recomputed.
  void WriteHead();
  void WriteTail();

  TGIFImage& image_;
  TStream& dest_;
  bool takeOut_;
  int next_ = 0;  // the image's first frame not yet written: always 0 when they are taken out
  int done_ = 0;  // frames from next_ on that are final but not yet written
  bool headWritten_ = false;
  TGIFVersion version_ = gvUnknown;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
};

}  // namespace kelvane
