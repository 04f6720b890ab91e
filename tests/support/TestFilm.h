// Test films made with libavcodec/libavformat: every frame carries its own number as a row
// of large black and white squares across the top quarter of the picture, readable again
// from a 32-bit B,G,R,0 surface even after lossy coding or scaling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace kelvane {
class TBitmap;
}

namespace kelvane::testfilm {

// Codec and container. The lossless kinds store RGB, so colours come back exactly.
enum class FilmKind {
  Ffv1Avi,   // FFV1, RGB, in AVI (lossless)
  RawAvi,    // uncompressed BGR in AVI (lossless)
  Ffv1Mkv,   // FFV1, RGB, in Matroska (lossless)
  Mpeg4Avi,  // MPEG-4 part 2 with B-frames, in AVI
  Mpeg4Mp4,  // MPEG-4 part 2 with B-frames, in MP4
  H264Mp4,   // H.264 (libx264) with B-frames, in MP4
  H264Mkv,   // H.264 (libx264) with B-frames, in Matroska
  Mpeg2Mpg,  // MPEG-2 with B-frames in an MPEG program stream (timestamps do not start at 0)
  Mpeg2Ts,   // MPEG-2 with B-frames in an MPEG transport stream: every picture timed
  H264Raw,   // a bare H.264 stream (Annex B) without container: no length, no index
  MjpegAvi,  // Motion JPEG in AVI: every frame a picture of its own
  Ffv1Nut,   // FFV1, RGB, in NUT
};

enum class ColourMatrix { Bt601, Bt709 };

struct TestFilmOptions {
  FilmKind Kind = FilmKind::Ffv1Avi;
  int Width = 320;
  int Height = 240;
  int Frames = 30;
  int FpsNum = 25;
  int FpsDen = 1;
  // Draws KnownColourBlocks in the lower half.
  bool ColourBlocks = false;
  // Pixel shape (sample aspect ratio) written into the stream.
  int SarNum = 1;
  int SarDen = 1;
  // For the YUV kinds: the matrix and range the colours are coded with; tagged in the
  // stream when Tagged is set (H.264 and Matroska/MP4 carry the tags).
  ColourMatrix Matrix = ColourMatrix::Bt601;
  bool FullRange = false;
  bool Tagged = false;
  int GopSize = 12;
  // The first frame's timestamp, in frames: some films do not start at time 0. (AVI has
  // no such thing; its muxer would write empty frames before.)
  int FirstTimestamp = 0;

  // Films as other tools write them.
  // Each frame's start in units of FpsDen/FpsNum seconds, never descending, one per frame: a
  // variable frame rate. Negative starts are kept as they are where the container allows them.
  // Empty: frame n starts at n (plus FirstTimestamp). AVI has no timestamps; its muxer fills the
  // gaps with empty chunks that repeat the picture before.
  std::vector<std::int64_t> Timestamps;
  // Where the film ends in the same units, when that is after the last frame's start + 1.
  // For AVI, empty chunks fill the slots up to it.
  std::int64_t EndTimestamp = 0;
  // The frame whose data is replaced by bytes no decoder makes a picture of; -1 for none.
  int CorruptFrame = -1;
  // For AVI: the frame count its headers claim instead of the true one; 0 leaves them true.
  int ClaimedFrames = 0;
  // A display matrix (MP4 and Matroska) as phones write it, made by
  // av_display_rotation_set(Rotation); 0 for none. Through MP4, -90 is a clip that players
  // show turned a quarter counterclockwise.
  int Rotation = 0;
  // The number the first frame's mark carries; the frames after it count on. Two films
  // joined end to end then carry different marks.
  int FirstMark = 0;
  // Packets left out at the start, in decoding order: a recording cut out of a longer
  // stream, starting in the middle of a group of pictures.
  int CutBefore = 0;
};

// Whether this FFmpeg build can write the kind (H.264 needs libx264).
bool CanWrite(FilmKind kind);
// The usual file name extension of the kind, with the dot.
std::string Extension(FilmKind kind);
std::string KindName(FilmKind kind);

// Writes the film; throws std::runtime_error with FFmpeg's reason on failure.
void WriteTestFilm(const std::string& path, const TestFilmOptions& options);

// Turns back a B,G,R,x picture that was shown turned by degrees counterclockwise (0, 90, 180,
// 270), so that it reads as the film's own picture again. Returns the new size in
// width and height.
std::vector<std::uint8_t> TurnBack(const std::uint8_t* bgra,
                                   std::ptrdiff_t stride,
                                   int& width,
                                   int& height,
                                   int degrees);

// Writes one second of a 440 Hz tone as a WAV file: a film file without a picture.
void WriteAudioOnlyFile(const std::string& path);

// The frame number marked in a picture of 32-bit B,G,R,x pixels, or -1 when no mark can be
// read (the reference squares are not black and white).
int ReadFrameMark(const std::uint8_t* bgra, std::ptrdiff_t stride, int width, int height);
int ReadFrameMark(const TBitmap& surface);

// The largest frame number a mark can carry.
inline constexpr int kMaxMarkedFrame = 1023;

struct ColourBlock {
  Rect Area;          // where it lies in the picture
  ColorValue Colour;  // its colour (red in the low byte)
};
// The colour blocks of a width x height picture (lower half, 4 across, 2 down).
std::vector<ColourBlock> KnownColourBlocks(int width, int height);

// The mean colour of the middle half of rect, to compare with a block's colour.
ColorValue MeanColour(const std::uint8_t* bgra, std::ptrdiff_t stride, const Rect& rect);

}  // namespace kelvane::testfilm
