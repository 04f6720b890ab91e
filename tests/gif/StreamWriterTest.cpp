// Writing a GIF while its frames are still being made gives the bytes of the whole image's
// save, front to back, and lets every written frame go.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "GifTestUtil.h"
#include "gif/GIFImage.h"
#include "gif/GIFWriter.h"
#include "platform/Exceptions.h"
#include "support/PipeStream.h"

namespace kelvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

using FrameMaker = std::function<void(TGIFImage&)>;

struct Case {
  const char* what;
  std::vector<FrameMaker> frames;  // each appends one frame and sets it up
  FrameMaker settings;             // image settings, made before the first frame
  const char* version;
};

void Film(TGIFImage& image, int seed) {
  image.AddFrame(test::FilmPicture(40, 30, seed));
}

const Case kCases[] = {
    {"one frame", {[](TGIFImage& i) { Film(i, 0); }}, nullptr, "87a"},
    {"one frame with a delay",
     {[](TGIFImage& i) {
       Film(i, 0);
       i.GetFrame(0).SetAnimateInterval(125);
     }},
     nullptr,
     "89a"},
    {"one frame that is to loop",
     {[](TGIFImage& i) { Film(i, 0); }},
     [](TGIFImage& i) { i.SetLooping(true); },
     "87a"},
    {"frames of every depth, placed, timed, looping, with a comment",
     {[](TGIFImage& i) { Film(i, 0); },
      [](TGIFImage& i) {
        i.AddFrame(test::IndexedPicture(40, 30, pf4bit, 1));
        i.GetFrame(i.Count() - 1).SetAnimateInterval(70);
      },
      [](TGIFImage& i) {
        i.AddFrame(test::IndexedPicture(20, 10, pf1bit, 2));
        TGIFFrame& f = i.GetFrame(i.Count() - 1);
        f.SetTopLeft({5, 7});
        f.SetDisposalMethod(dmRestoreBackground);
      },
      [](TGIFImage& i) {
        Film(i, 3);
        i.GetFrame(i.Count() - 1).IsGrayscale = true;
      },
      [](TGIFImage& i) { Film(i, 4); }},
     [](TGIFImage& i) {
       i.SetLooping(true);
       i.SetRepeatCount(3);
       i.SetComment(TStringList{"made while capturing"});
     },
     "89a"},
    {"frames encoded before they are done",
     {[](TGIFImage& i) {
        Film(i, 0);
        i.GetFrame(i.Count() - 1).EncodeRasterData();
      },
      [](TGIFImage& i) {
        Film(i, 1);
        i.GetFrame(i.Count() - 1).EncodeRasterData();
      },
      [](TGIFImage& i) { Film(i, 2); }},
     nullptr,
     "89a"},
};

// When the frames are declared done, as the run's encoder may do it.
enum class Schedule {
  EachAtOnce,   // every frame as soon as it is in the image
  TwoBehind,    // frames done two behind the newest, the rest at the end
  AllAtTheEnd,  // nothing before Finish
};

TEST(GIFStreamWriter, WritesTheWholeSavesBytesAndLetsTheFramesGo) {
  for (const Case& c : kCases) {
    TGIFImage whole;
    if (c.settings)
      c.settings(whole);
    for (const auto& make : c.frames)
      make(whole);
    const Bytes expected = test::SaveBytes(whole);
    ASSERT_EQ(std::string(expected.begin() + 3, expected.begin() + 6), c.version) << c.what;

    for (const Schedule schedule :
         {Schedule::EachAtOnce, Schedule::TwoBehind, Schedule::AllAtTheEnd}) {
      for (const WrittenFrames after : {WrittenFrames::TakenOut, WrittenFrames::Kept}) {
        const bool kept = after == WrittenFrames::Kept;
        SCOPED_TRACE(std::string(c.what) + ", schedule " +
                     std::to_string(static_cast<int>(schedule)) +
                     (kept ? ", frames kept" : ", frames taken out"));
        TGIFImage image;
        if (c.settings)
          c.settings(image);
        PipeStream pipe;
        GIFStreamWriter writer(image, pipe, after);
        int written = 0;
        for (std::size_t k = 0; k < c.frames.size(); ++k) {
          c.frames[k](image);
          if (schedule == Schedule::EachAtOnce) {
            writer.FrameDone();
            ++written;
          } else if (schedule == Schedule::TwoBehind && k >= 2) {
            writer.FrameDone();
            ++written;
          }
          if (k == 0) {
            // Until a second frame comes, the start of the stream is not known.
            EXPECT_TRUE(pipe.bytes.empty());
            EXPECT_EQ(image.Count(), 1);
          } else {
            EXPECT_EQ(pipe.bytes.empty(), written == 0);
            EXPECT_EQ(image.Count(), static_cast<int>(k) + 1 - (kept ? 0 : written))
                << "written frames go, unless kept";
          }
        }
        writer.Finish();
        EXPECT_EQ(image.Count(), kept ? static_cast<int>(c.frames.size()) : 0);
        EXPECT_TRUE(pipe.bytes == expected);
        if (kept) {
          EXPECT_TRUE(test::SaveBytes(image) == expected) << "a kept image saves the same again";
        }
      }
    }
  }
}

TEST(GIFStreamWriter, RefusesWhatItCannotWriteAsTheWholeImageWould) {
  // No frame at all: the save's image-is-empty error, and nothing written.
  {
    TGIFImage image;
    PipeStream pipe;
    GIFStreamWriter writer(image, pipe);
    EXPECT_THROW(writer.FrameDone(), EInvalidGraphicOperation);
    EXPECT_THROW(writer.Finish(), EInvalidGraphicOperation);
    EXPECT_TRUE(pipe.bytes.empty());
  }
  // A frame that reaches beyond the screen already written would need another start.
  {
    TGIFImage image;
    PipeStream pipe;
    GIFStreamWriter writer(image, pipe);
    image.AddFrame(test::FilmPicture(40, 30, 0));
    image.AddFrame(test::FilmPicture(40, 30, 1));
    writer.FrameDone();
    writer.FrameDone();
    image.AddFrame(test::FilmPicture(41, 30, 2));
    EXPECT_THROW(writer.FrameDone(), EInvalidGraphicOperation);
  }
}

}  // namespace
}  // namespace kelvane
