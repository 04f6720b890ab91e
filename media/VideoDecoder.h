// The decoding core behind the media player: demuxes one film, decodes its video stream and
// converts the frame asked for into a 32-bit B,G,R,0 picture at the display size.
//
// Frame n is the n-th picture the decoder gives, counted from 0 (FrameIndex). Opening reads the
// stream once without decoding to learn how many frames there are and when each starts; a
// decoded picture is then placed by its timestamp, so a frame that cannot be decoded shows the
// picture before it and the frames after it keep their places. Where the stream does not time
// every frame, frame n starts n frame durations after frame 0. Going forward a short way
// decodes on from the current frame; anything else seeks to the key frame before the target
// and decodes up to it. media/README.md walks the whole path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/DecodedPicture.h"
#include "media/FrameBuffer.h"

namespace kelvane {

class TBitmap;

// A decoder thread count: one thread per core that only share the slices of one frame among
// them, never decode several frames at once. That takes no more work and holds no more
// pictures than one thread, so it costs nothing where other work keeps the cores busy, and it
// lets the decoder keep up on films cut in slices (lossless films are, often).
inline constexpr int kDecoderSliceThreads = -1;

// How the decoder runs its threads: Count of them, and whether they only share the slices of
// one frame (else each decodes frames of its own).
struct DecoderThreading {
  int Count = 1;
  bool SlicesOnly = false;
  bool operator==(const DecoderThreading&) const = default;
};

// The threads for a requested count (VideoDecoder's threads argument) on a process that may
// use usableCores processors, for pictures of picturePixels pixels.
DecoderThreading ChooseDecoderThreads(int requested, int usableCores, std::int64_t picturePixels);

class VideoDecoder {
 public:
  // Opens the film and decodes frame 0. threads: 0 lets the decoder choose from the cores the
  // process may use (UsableCores): on two or fewer, slice threads on each; otherwise frame
  // threads, one per core, at most 4. 1 keeps it on the calling thread, kDecoderSliceThreads
  // one per core (at most 4) for slices only. The frame index is read on a thread of its own
  // meanwhile.
  // Raises EMediaError when the file cannot be opened or decoded, is not
  // a regular local file, is a list of other files, or its picture is too large.
  // progress, when set, hears how much of the film has been read (0..100) while its frames
  // are counted.
  VideoDecoder(const std::string& fileName,
               int threads = 0,
               std::function<void(int percent)> progress = {});
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Whether the file holds a video stream; without one only the duration is known.
  bool HasVideo() const;
  // The size the picture is shown at: the coded size with the sample aspect ratio applied.
  int DisplayWidth() const;
  int DisplayHeight() const;
  double FrameRate() const;

  // Length as the film holds it: the frames counted in its stream, and the time from the
  // first frame's start to the last frame's end (for a file without a picture, its stated
  // duration).
  std::int64_t LengthFrames() const;
  std::int64_t LengthMs() const;
  std::int64_t FrameToMs(std::int64_t frame) const;
  // When frame starts, in microseconds after frame 0; LengthFrames() and past: the film's end.
  std::int64_t FrameStartUs(std::int64_t frame) const;
  std::int64_t MsToFrame(std::int64_t ms) const;

  // Makes frame n current; it is converted when first asked for. When n lies past the last
  // frame that can be decoded, that last frame becomes current. Returns the current frame's
  // number.
  std::int64_t GoTo(std::int64_t frame);
  std::int64_t Current() const;
  // The last decodable frame, once decoding has run into the end; -1 until then.
  std::int64_t LastKnownFrame() const;

  // The current frame, converted.
  const FrameBuffer& Frame() const;
  // Converts the current frame straight into a 32-bit surface of the display size, the same
  // pixels as DrawFrame(Frame(), surface) gives, with one pass over the picture less.
  // Returns false, having done nothing, where that does not apply (another surface, a
  // picture that is scaled, rows too narrow for the converter's wide stores).
  bool ConvertInto(TBitmap& surface);
  // The current frame as the decoder made it, held by reference for converting later, on any
  // thread (the same pixels as ConvertInto gives); none without video. Raises EOutOfMemory
  // when there is no room for the reference.
  TDecodedPicture TakePicture() const;

  // For a pass that only samples the film (to gather its colours): while set, the frame
  // shown for n may be an earlier one near it, so that fewer pictures are decoded. Pictures
  // that no other picture refers to (most B-frames) are not decoded, the picture before
  // standing for them, and a key frame past the current frame is reached by a seek rather
  // than by decoding every frame before it. Current() still says the frame asked for.
  // Switching either way makes the next GoTo seek afresh, so that no picture decoded while
  // sampling is shown after it.
  void SetSampling(bool sampling);
  bool Sampling() const;
  // Whether every picture of the film stands alone (its codec has no pictures that refer to
  // others): sampling then shows exactly the frame asked for, and only decodes fewer.
  bool PicturesStandAlone() const;

  // Up to `frames` frames are decoded ahead on a thread of their own while the caller goes on
  // with the frame it has, so that decoding and the caller's work keep two cores busy; 0 (the
  // default) decodes on the caller's thread when a frame is asked for. The frames, their order
  // and the statistics are the same either way. Setting 0 ends the thread.
  void SetDecodeAhead(int frames);

  std::int64_t Seeks() const;
  std::int64_t DecodedFrames() const;
  std::int64_t ConvertedFrames() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane
