// Reading a GIF stream block by block into an image, and the pieces of the stream's syntax
// that reading needs.
#pragma once

#include <cstdint>
#include <string>

#include "gif/GIFImage.h"
#include "platform/Classes.h"
#include "platform/Streams.h"

namespace kelvane {

// Reads a GIF stream into an image one image block at a time, so that a caller can take
// each frame and let it go before the next one is read: memory then does not grow with the
// number of frames (kelvane-cli info). ReadStream runs it over its copy of the input. Blocks,
// extensions and errors are those of ReadStream; an InputStream (a pipe) is read to its end
// and never asked for its size.
class GIFStreamReader {
 public:
  // Empties the image (NewImage) and reads the header, the logical screen and the global
  // colour table into it.
  GIFStreamReader(TGIFImage& image, TStream& input);
  // Reads on to the end of the next image block and appends that frame to the image. False,
  // with nothing appended, once the stream has ended: at the trailer, at the end of the input
  // or at a stray byte after an image. Extensions met on the way set the loop count and the
  // image comment.
  bool ReadFrame();
  // Frames read so far, whether or not the caller still holds them.
  int FramesRead() const { return framesRead_; }
  // The loop count as the last loop extension gives it (the image keeps at most 30000), or
  // -1 when none came.
  int LoopCount() const { return loopCount_; }
  // Where the input ended when it ended inside an extension, as "inside the comment
  // extension after frame 2" ("" otherwise): reading then stops with the frames before it,
  // and the image is marked corrupted.
  const std::string& CutShort() const { return cutShort_; }

 private:
  bool AtEnd();
  std::uint8_t SkipZeroBytes();

  TGIFImage& image_;
  TStream& input_;
  TMemoryStream* memory_;
  std::uint8_t c_ = 0;
  bool ended_ = false;
  int framesRead_ = 0;
  int loopCount_ = -1;
  std::string cutShort_;
  // The block read last, for a message about what follows it.
  std::string lastBlock_ = "logical screen";
};

// Whether ext is an application extension that carries a loop count (NETSCAPE2.0 or
// ANIMEXTS1.0 with a first sub-block of at least 3 bytes starting with 1).
bool IsLoopExtension(const TExtension& ext);
// Reads data sub-blocks into lines, one line a sub-block, up to a zero length or the end of
// the input.
void ReadSubBlockLines(TStream& stream, TStringList& lines);

}  // namespace kelvane
