// How many frames a run leaves with its encoders and how many workers encode them: what a run's
// peak memory follows, at every picture size.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "app/road/FrameEncoder.h"

using namespace kelvane;

namespace {

std::size_t BitmapBytes(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// A 4:2:0 picture of the decoder's: a byte a pixel of brightness and half that of colour.
std::size_t PictureBytes(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

}  // namespace

// Where the workers draw the film's pictures, each worker holds a bitmap of its frame besides
// its work buffers, so their number falls with the picture: three at 1080p, where a fourth and
// fifth held some 13 MB each for little speed, but every core at 720p, which ran far slower on
// four. No more pictures wait than there are workers to take them. Captured bitmaps keep their
// own rule: they wait as the bitmaps they are, and their workers hold only the work buffers.
TEST(FrameEncoderSizes, FollowWhatEachFrameHoldsAtTheWorkers) {
  struct Case {
    const char* what;
    int threads, width, height;
    bool pictures;
    std::size_t inFlight;
    int workers;
  };
  const Case cases[] = {
      {"720p pictures, 5 cores", 5, 1280, 720, true, 5, 5},
      {"1080p pictures, 5 cores", 5, 1920, 1080, true, 3, 3},
      {"1080p pictures, 2 cores", 2, 1920, 1080, true, 2, 2},
      {"1080p pictures, 1 core", 1, 1920, 1080, true, 1, 1},
      {"1440p pictures, 8 cores", 8, 2560, 1440, true, 2, 2},
      {"4K pictures, 8 cores", 8, 3840, 2160, true, 1, 1},
      {"8192 x 8192 pictures, 8 cores", 8, 8192, 8192, true, 1, 1},
      {"1080p captures, 5 cores", 5, 1920, 1080, false, 2, 5},
      {"4K captures, 8 cores", 8, 3840, 2160, false, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameEncoder::Sizes sizes =
        FrameEncoder::SizesFor(c.threads, BitmapBytes(c.width, c.height),
                               c.pictures ? PictureBytes(c.width, c.height) : 0);
    EXPECT_EQ(sizes.InFlight, c.inFlight);
    EXPECT_EQ(sizes.Workers, c.workers);
  }
}
