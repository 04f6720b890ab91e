// Colours come out as a player shows them: exactly from lossless RGB films, and within a
// small tolerance from YUV films, with each film's matrix and range honoured.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Films.h"
#include "media/MediaPlayer.h"
#include "platform/Graphics.h"

using namespace kelvane;
using namespace kelvane::testfilm;
using kelvane::mediatest::Film;

namespace {

// The largest difference in a single channel, not a sum, so a tolerance bounds red, green and blue
// separately: (200, 60, 40) against (203, 55, 40) gives max(3, 5, 0) = 5, which passes a tolerance
// of 6.
int Distance(ColorValue a, ColorValue b) {
  return std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                   std::abs(GetBValue(a) - GetBValue(b))});
}

std::string Hex(ColorValue c) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
  return text;
}

// The matrix, range and tag are passed to the film writer. The tolerance is per channel, and 0
// demands an exact match.
struct ColourCase {
  const char* name;
  FilmKind kind;
  int width, height;
  ColourMatrix matrix;
  bool fullRange, tagged;
  int tolerance;
};

TEST(Colours, BlocksOfKnownColourComeOutAsTheyWentIn) {
  const ColourCase cases[] = {
      {"lossless FFV1 RGB", FilmKind::Ffv1Avi, 320, 240, ColourMatrix::Bt601, false, false, 0},
      {"uncompressed RGB", FilmKind::RawAvi, 320, 240, ColourMatrix::Bt601, false, false, 0},
      {"MPEG-4, untagged SD (BT.601, limited range)", FilmKind::Mpeg4Avi, 320, 240,
       ColourMatrix::Bt601, false, false, 6},
      {"H.264, tagged BT.709", FilmKind::H264Mkv, 320, 240, ColourMatrix::Bt709, false, true, 6},
      {"H.264, tagged BT.601 full range", FilmKind::H264Mp4, 320, 240, ColourMatrix::Bt601, true,
       true, 6},
      {"H.264, tagged BT.709 full range", FilmKind::H264Mkv, 320, 240, ColourMatrix::Bt709, true,
       true, 6},
      {"MPEG-4, untagged HD (BT.709)", FilmKind::Mpeg4Mp4, 1280, 720, ColourMatrix::Bt709, false,
       false, 6},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A kind that cannot be written here is passed over, and the other cases still run.
    if (!CanWrite(c.kind)) {
      continue;
    }
    TestFilmOptions o;
    o.Kind = c.kind;
    o.Width = c.width;
    o.Height = c.height;
    o.Frames = 3;
    o.ColourBlocks = true;
    o.Matrix = c.matrix;
    o.FullRange = c.fullRange;
    o.Tagged = c.tagged;
    TMediaPlayer player;
    player.FileName = Film(o);
    player.Open();
    player.SetTimeFormat(PlayerTimeFormat::Frames);
    // Positions count from 0, so 2 is the last of the three frames. The mark is checked before any
    // colour, so a wrong frame is not reported as a colour error.
    player.SetPosition(2);
    const FrameBuffer& f = player.Frame();
    ASSERT_EQ(ReadFrameMark(f.Data(), f.Stride(), f.Width(), f.Height()), 2);
    for (const ColourBlock& b : KnownColourBlocks(c.width, c.height)) {
      // The mean over the block is compared, so the tolerance applies to its average and not to
      // single pixels.
      const ColorValue got = MeanColour(f.Data(), f.Stride(), b.Area);
      EXPECT_LE(Distance(got, b.Colour), c.tolerance)
          << "want " << Hex(b.Colour) << ", have " << Hex(got);
    }
    // On the surface the colours are the same, and the unused fourth byte of the screen
    // format is 0.
    TBitmap surface(c.width, c.height);
    // Nothing asks for a repaint afterwards, so attaching the surface must itself draw the current
    // frame.
    player.SetDisplay(&surface);
    for (const ColourBlock& b : KnownColourBlocks(c.width, c.height)) {
      const Rect& r = b.Area;
      const int x = (r.Left + r.Right) / 2;
      const int y = (r.Top + r.Bottom) / 2;
      // Exact even for lossy films: both sides come from the same decoded frame.
      EXPECT_EQ(surface.Pixel(x, y), f.Pixel(x, y));
    }
    for (const int y : {0, c.height / 2, c.height - 1}) {
      const auto row = surface.ScanLine(y);
      for (const int x : {0, 1, c.width / 2, c.width - 1}) {
        // Pixels take four bytes; at width 320 the last column reads byte 319 * 4 + 3 = 1279, the
        // end of the row.
        EXPECT_EQ(row[std::size_t(x) * 4 + 3], 0) << x << "," << y;
      }
    }
  }
}

}  // namespace
