// The in-memory model: defaults, adding and deleting frames, sharing between copies and the
// settings' rules.
#include <gtest/gtest.h>

#include "GifTestUtil.h"
#include "gif/AnimatedCursor.h"
#include "gif/GIFImage.h"
#include "platform/Exceptions.h"

namespace kelvane {
namespace {

using test::FilmPicture;

TEST(GIFModel, NewImageDefaults) {
  TGIFImage image;
  EXPECT_EQ(image.Count(), 0);
  // An index of -1 stands for "no current frame" and is also what remains after the last frame is
  // removed.
  EXPECT_EQ(image.FrameIndex(), -1);
  EXPECT_EQ(image.Version(), gvUnknown);
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
  EXPECT_EQ(image.ScreenWidth(), 0);
  EXPECT_EQ(image.ScreenHeight(), 0);
  EXPECT_EQ(image.BackgroundColor(), clNone);
  EXPECT_FALSE(image.Looping());
  EXPECT_EQ(image.RepeatCount(), 1);
  EXPECT_FALSE(image.Transparent());  // ...but no frame is transparent
  EXPECT_EQ(image.GlobalColorCount(), 0);
  EXPECT_FALSE(image.Corrupted());
  EXPECT_EQ(image.TransparentColor(), clNone);
  EXPECT_EQ(image.GetPixelFormat(), pfDevice);
}

// The getter combines the image's own flag with the presence of a transparent frame. The flag is
// already on in a new image, so setting a frame colour is enough to turn the result true, and
// clearing the flag turns it off again.
TEST(GIFModel, TransparentFlagNeedsATransparentFrame) {
  TGIFImage image;
  image.AddFrame(FilmPicture(8, 8, 0));
  EXPECT_FALSE(image.Transparent());
  image.GetFrame(0).SetTransparentColor(clRed);
  EXPECT_TRUE(image.Transparent());
  image.SetTransparent(false);
  EXPECT_FALSE(image.Transparent());
}

// The image must own its picture, because the caller goes on drawing into the same bitmap. The
// version follows the content too: one plain frame is 87a, a second frame raises it to 89a.
TEST(GIFModel, AddFrameCopiesTheCapture) {
  TGIFImage image;
  int changes = 0;
  image.OnChange = [&changes](TPersistent&) { ++changes; };
  TBitmap capture = FilmPicture(160, 120, 0);

  EXPECT_EQ(image.AddFrame(capture), 0);
  EXPECT_EQ(image.Version(), gv87a);
  EXPECT_EQ(image.ScreenWidth(), 160);
  EXPECT_EQ(image.ScreenHeight(), 120);
  EXPECT_EQ(image.Width(), 160);
  EXPECT_EQ(image.Height(), 120);
  const TGIFFrame& frame = image.GetFrame(0);
  EXPECT_EQ(frame.TopLeft(), (Point{0, 0}));
  EXPECT_EQ(frame.TransparentColor(), clNone);
  EXPECT_EQ(frame.AnimateInterval(), 0);
  EXPECT_EQ(frame.DisposalMethod(), dmUndefined);
  EXPECT_FALSE(frame.SharedRaster().RasterStream);  // nothing is compressed yet
  EXPECT_EQ(frame.BitmapObject()->PixelFormat(), capture.PixelFormat());

  // The conversion run draws the next picture into the same bitmap.
  const ColorValue before = frame.BitmapObject()->Pixel(10, 10);
  capture.Canvas().Brush.Color = clFuchsia;
  capture.Canvas().FillRect(Rect(0, 0, 160, 120));
  EXPECT_EQ(frame.BitmapObject()->Pixel(10, 10), before);
  // Guards the check above, which would prove nothing if the pixel had been fuchsia from the
  // start.
  EXPECT_NE(before, clFuchsia);

  // The second frame takes the repainted capture, so the two frames now differ although they came
  // from one bitmap object.
  EXPECT_EQ(image.AddFrame(capture), 1);
  EXPECT_EQ(image.Version(), gv89a);
  EXPECT_EQ(image.FrameIndex(), 1);
  EXPECT_EQ(image.GetFrame(1).BitmapObject()->Pixel(10, 10), clFuchsia);
  EXPECT_EQ(changes, 0);  // adding frames fires no change notification
}

TEST(GIFModel, AddFrameOfAnEmptyBitmapAddsAFrameWithoutPicture) {
  TGIFImage image;
  image.AddFrame(FilmPicture(20, 10, 0));
  EXPECT_EQ(image.AddFrame(TBitmap()), 1);
  EXPECT_EQ(image.Count(), 2);
  // Callers of BitmapObject must expect null for a frame without a picture.
  EXPECT_EQ(image.GetFrame(1).BitmapObject(), nullptr);
  // A frame without a picture has no size to add, so the screen keeps the 20 by 10 of frame 0.
  EXPECT_EQ(image.ScreenWidth(), 20);
  EXPECT_EQ(image.ScreenHeight(), 10);
  EXPECT_TRUE(image.Empty());  // the current frame has nothing to show
}

// An Assign that cleared the target before copying would lose its own source here. Equal addresses
// show that the data and pictures were kept, not rebuilt.
TEST(GIFModel, AssignToItselfChangesNothing) {
  TGIFImage image;
  image.AddFrame(FilmPicture(16, 8, 0));
  image.AddFrame(FilmPicture(16, 8, 1));
  TGIFData* data = &image.SharedData();
  TBitmap* first = image.GetFrame(0).BitmapObject();
  image.Assign(image);
  EXPECT_EQ(image.Count(), 2);
  EXPECT_EQ(&image.SharedData(), data);
  EXPECT_EQ(image.GetFrame(0).BitmapObject(), first);
  EXPECT_EQ(image.FrameIndex(), 1);
}

// Copying an image is cheap because the heavy parts are shared. The shared data is split only when
// one side is changed, and the source must not notice that change.
TEST(GIFModel, AssignSharesDataAndRastersUntilTheCommentChanges) {
  TGIFImage source;
  source.AddFrame(FilmPicture(32, 24, 0));
  source.AddFrame(FilmPicture(32, 24, 1));
  source.GetFrame(1).SetTopLeft({4, 2});
  source.SetComment({"made by the tests"});
  source.SetLooping(true);
  source.SetRepeatCount(7);

  TGIFImage copy;
  int changes = 0;
  copy.OnChange = [&changes](TPersistent&) { ++changes; };
  copy.Assign(source);

  // One notification for the whole assignment, however many properties it carries over.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(copy.Equals(source));
  EXPECT_TRUE(source.Equals(copy));
  // One reference held by the source and one by the copy.
  EXPECT_EQ(source.SharedData().RefCount(), 2);
  ASSERT_EQ(copy.Count(), 2);
  for (int k = 0; k < 2; ++k) {
    // The raster item is the same object in both images, while the bitmaps are only required to
    // share their image.
    EXPECT_EQ(&copy.GetFrame(k).SharedRaster(), &source.GetFrame(k).SharedRaster());
    EXPECT_EQ(copy.GetFrame(k).HasLocalColors, source.GetFrame(k).HasLocalColors);
    EXPECT_TRUE(
        copy.GetFrame(k).BitmapObject()->SharesImageWith(*source.GetFrame(k).BitmapObject()));
  }
  EXPECT_EQ(copy.GetFrame(1).TopLeft(), (Point{4, 2}));
  EXPECT_EQ(copy.Version(), gv89a);
  EXPECT_TRUE(copy.Looping());
  EXPECT_EQ(copy.RepeatCount(), 7);
  EXPECT_EQ(copy.ScreenWidth(), source.ScreenWidth());
  EXPECT_EQ(copy.ScreenHeight(), source.ScreenHeight());
  EXPECT_EQ(copy.FrameIndex(), 1);

  // This write separates the copy: it gets data of its own, the source keeps its comment, and the
  // source's reference count falls from 2 back to 1.
  copy.SetComment({"changed"});
  EXPECT_FALSE(copy.Equals(source));
  EXPECT_EQ(source.GetComment(), TStringList{"made by the tests"});
  EXPECT_EQ(copy.GetComment(), TStringList{"changed"});
  EXPECT_EQ(source.SharedData().RefCount(), 1);
}

// A single frame can be turned into an image of its own. The global table of the owner comes
// along, but the frame still uses its local colours, and the version falls back to 87a because
// only one plain frame is left.
TEST(GIFModel, AssignFromAFrameTakesItsOwnersGlobalTable) {
  TGIFImage source;
  source.AddFrame(test::IndexedPicture(8, 4, pf4bit, 0));
  source.AddFrame(test::IndexedPicture(8, 4, pf4bit, 1));
  // Encoding fills the global table and the rasters, which the comparisons below rely on.
  source.EncodeFrames(false);

  TGIFImage single;
  single.Assign(source.GetFrame(1));
  ASSERT_EQ(single.Count(), 1);
  EXPECT_FALSE(single.Equals(source));
  EXPECT_EQ(single.SharedData().ColorTable, source.SharedData().ColorTable);
  EXPECT_EQ(single.Version(), gv87a);
  EXPECT_EQ(&single.GetFrame(0).SharedRaster(), &source.GetFrame(1).SharedRaster());
  EXPECT_TRUE(single.GetFrame(0).HasLocalColors);

  // A frame of the image itself survives being assigned to its own image.
  source.Assign(source.GetFrame(1));
  // The argument belongs to the image being replaced, so the assignment has to finish with the
  // frame before the old frame list goes.
  ASSERT_EQ(source.Count(), 1);
  EXPECT_EQ(source.GetFrame(0).GetBitmap().Width(), 8);
}

// Setters limit their value first and compare afterwards, so a call that ends at the stored value
// stays silent. Thus 65535 is stored as 30000 with one notification, and 40000, limited to the
// same 30000, adds none.
TEST(GIFModel, SettersClampAndCompare) {
  TGIFImage image;
  for (int k = 0; k < 3; ++k)
    image.AddFrame(FilmPicture(4, 4, k));
  int changes = 0;
  image.OnChange = [&changes](TPersistent&) { ++changes; };

  image.SetRepeatCount(65535);
  EXPECT_EQ(image.RepeatCount(), 30000);
  image.SetRepeatCount(40000);  // clamps to the same value: no notification
  EXPECT_EQ(changes, 1);

  struct Case {
    int set;
    int want;
  };
  // With three frames the valid range is -1 to 2: -5 is raised to -1 and 100 is lowered to 2.
  for (const Case c : {Case{-5, -1}, Case{100, 2}, Case{1, 1}, Case{0, 0}}) {
    image.SetFrameIndex(c.set);
    EXPECT_EQ(image.FrameIndex(), c.want) << "SetFrameIndex(" << c.set << ")";
  }
  // Both properties are first put into a known state, and the counter is read only after that and
  // after the index changes above, so exactly the two calls that follow are measured.
  image.SetLooping(false);
  image.SetBackgroundColor(clNone);
  const int before = changes;
  image.SetLooping(true);
  image.SetBackgroundColor(clRed);
  EXPECT_EQ(changes, before + 2);
}

// A single plain frame is 87a, so the 89a seen here can only come from the setter. Each setter
// runs twice with the same value: the first call notifies once, the second not at all.
TEST(GIFModel, FrameSettersRaiseTheVersion) {
  struct Case {
    const char* what;
    void (*set)(TGIFFrame&);
  };
  const Case cases[] = {
      {"delay", [](TGIFFrame& f) { f.SetAnimateInterval(10); }},
      {"disposal", [](TGIFFrame& f) { f.SetDisposalMethod(dmLeave); }},
      {"transparency", [](TGIFFrame& f) { f.SetTransparentColor(clBlack); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TGIFImage image;
    image.AddFrame(FilmPicture(4, 4, 0));
    int changes = 0;
    image.OnChange = [&changes](TPersistent&) { ++changes; };
    c.set(image.GetFrame(0));
    EXPECT_EQ(image.Version(), gv89a);
    EXPECT_EQ(changes, 1);
    c.set(image.GetFrame(0));
    EXPECT_EQ(changes, 1);
  }
}

TEST(GIFModel, DeleteFrameMovesTheCurrentFrame) {
  TGIFImage image;
  image.AddFrame(FilmPicture(10, 10, 0));
  image.AddFrame(FilmPicture(30, 5, 1));
  image.AddFrame(FilmPicture(20, 20, 2));
  ASSERT_EQ(image.FrameIndex(), 2);
  // Deleting the current last frame steps back to the one before it. The screen is worked out
  // again from the frames left, each direction by itself: 10 by 10 and 30 by 5 give 30 by 10.
  image.DeleteFrame(2);
  EXPECT_EQ(image.FrameIndex(), 1);
  EXPECT_EQ(image.ScreenWidth(), 30);
  EXPECT_EQ(image.ScreenHeight(), 10);
  image.SetFrameIndex(0);
  // The deleted frame lies behind the current one, so the index does not move.
  image.DeleteFrame(1);
  EXPECT_EQ(image.FrameIndex(), 0);
  image.DeleteFrame(0);
  EXPECT_EQ(image.FrameIndex(), -1);
  EXPECT_EQ(image.Count(), 0);
  EXPECT_THROW(image.DeleteFrame(0), EInvalidGraphicOperation);
}

// Taking a frame differs from deleting it: the caller becomes its owner, no notification is sent
// and the screen is not worked out again.
TEST(GIFModel, TakeFrameHandsTheFrameOverQuietly) {
  // Taking a frame below the current one lowers the index, as in {2, 0, 1}. Taking the current one
  // lets its successor move up, as in {1, 1, 1}, unless it was the last, where the index steps
  // back, as in {2, 2, 1}. With no current frame the index stays -1.
  const struct {
    int current;
    int take;
    int after;
  } cases[] = {{2, 0, 1}, {1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {0, 2, 0}, {-1, 0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("current " + std::to_string(c.current) + ", take " + std::to_string(c.take));
    TGIFImage image;
    // The widths are 4, 5 and 6, so frame 2 alone sets the screen width. Taking it is the case
    // that would show a screen that had been worked out again.
    for (int k = 0; k < 3; ++k)
      image.AddFrame(FilmPicture(4 + k, 4, k));
    image.SetFrameIndex(c.current);
    int changes = 0;
    image.OnChange = [&changes](TPersistent&) { ++changes; };
    const TGIFFrame* wanted = &image.GetFrame(c.take);
    const std::unique_ptr<TGIFFrame> taken = image.TakeFrame(c.take);
    EXPECT_EQ(taken.get(), wanted);
    // The frame still points to its old image. The image is declared first and so destroyed last,
    // which keeps that pointer valid here.
    EXPECT_EQ(taken->OwnerImage(), &image);
    EXPECT_EQ(image.Count(), 2);
    EXPECT_EQ(image.FrameIndex(), c.after);
    EXPECT_EQ(image.ScreenWidth(), 6);  // the screen stays as it was
    EXPECT_EQ(changes, 0);
  }
  TGIFImage one;
  one.AddFrame(FilmPicture(4, 4, 0));
  one.TakeFrame(0);
  EXPECT_EQ(one.FrameIndex(), -1);
  EXPECT_THROW(one.TakeFrame(0), EInvalidGraphicOperation);
}

TEST(GIFModel, MoveFrameFollowsTheFrame) {
  TGIFImage image;
  for (int k = 0; k < 3; ++k)
    image.AddFrame(FilmPicture(4 + k, 4, k));
  image.MoveFrame(0, 2);
  // The index is 2 before and after the move but names another frame: the order of widths changes
  // from 4, 5, 6 to 5, 6, 4, so the current frame is now the moved one.
  EXPECT_EQ(image.FrameIndex(), 2);
  EXPECT_EQ(image.GetFrame(2).GetWidth(), 4);
  EXPECT_EQ(image.GetFrame(0).GetWidth(), 5);
}

// Asking an image for its bitmap is not a pure read. Without frames it adds an empty one, makes it
// current and moves the version from unknown to 87a, so the returned reference has an object to
// refer to.
TEST(GIFModel, GetBitmapWithoutFramesAddsAnEmptyFrame) {
  TGIFImage image;
  TBitmap& bitmap = image.GetBitmap();
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(image.Count(), 1);
  EXPECT_EQ(image.FrameIndex(), 0);
  EXPECT_EQ(image.Version(), gv87a);
}

// Width and height follow from the frames, so the setters raise and leave the size as it was.
TEST(GIFModel, SizeCannotBeSet) {
  TGIFImage image;
  image.AddFrame(FilmPicture(4, 4, 0));
  EXPECT_THROW(image.SetWidth(10), EInvalidGraphicOperation);
  EXPECT_THROW(image.SetHeight(10), EInvalidGraphicOperation);
  EXPECT_EQ(image.Width(), 4);
}

TEST(GIFModel, LumaGray) {
  struct Case {
    ColorValue color;
    std::uint8_t gray;
  };
  // With the usual weights 0.299, 0.587 and 0.114, pure red, green and blue would give about 76.2,
  // 149.7 and 29.1. The expected 149 and 28 therefore pin down the integer arithmetic, and another
  // way of rounding would break them. White must still reach the full 255.
  const Case cases[] = {{clRed, 76},   {clWhite, 255}, {clBlack, 0},
                        {clLime, 149}, {clBlue, 28},   {RGB(10, 20, 30), 18}};
  for (const Case& c : cases) {
    EXPECT_EQ(LumaGray(c.color), RGB(c.gray, c.gray, c.gray)) << std::hex << c.color;
  }
  TGIFColorTable table;
  table.EntryCount = 2;
  table.Entries[0] = {255, 0, 0};
  table.Entries[1] = {255, 255, 255};
  table.Entries[2] = {255, 0, 0};  // not in use: stays as it is
  LumaGrayTable(table);
  EXPECT_EQ(table.Entries[0], (TGIFColorItem{76, 76, 76}));
  EXPECT_EQ(table.Entries[1], (TGIFColorItem{255, 255, 255}));
  EXPECT_EQ(table.Entries[2], (TGIFColorItem{255, 0, 0}));
}

TEST(GIFModel, ColorTableLookups) {
  TGIFColorTable table;
  // Four entries are in use. Entries 0 and 2 are not set and count as black, which is why black is
  // found at index 0. Entry 5 holds a colour but lies outside the range that is searched.
  table.EntryCount = 4;
  table.Entries[1] = {1, 2, 3};
  table.Entries[3] = {1, 2, 3};
  table.Entries[5] = {9, 9, 9};
  EXPECT_EQ(EntryToColor(table, 1), RGB(1, 2, 3));
  EXPECT_EQ(IndexOfColor(table, RGB(1, 2, 3)), 1);  // the first match
  EXPECT_EQ(IndexOfColor(table, RGB(0, 0, 0)), 0);
  EXPECT_EQ(IndexOfColor(table, RGB(9, 9, 9)), -1);  // past the entries in use
  EXPECT_EQ(IndexOfColor(table, clNone), -1);

  // The powers of two from 2 to 256 map to 1 to 8 bits.
  for (int bits = 1; bits <= 8; ++bits)
    EXPECT_EQ(BitsForColorCount(1 << bits), bits);
  // These are refused rather than rounded up: 0 and 1 are too small, 3 and 100 are no powers of
  // two, and 512 needs more than 8 bits.
  for (int bad : {0, 1, 3, 100, 512}) {
    EXPECT_THROW(BitsForColorCount(bad), EInvalidGraphicOperation) << bad;
  }
  EXPECT_EQ(GIFVersionName(gvUnknown), "");
  EXPECT_EQ(GIFVersionName(gv87a), "87a");
  EXPECT_EQ(GIFVersionName(gv89a), "89a");
}

// Cursor rates count sixtieths of a second and delays count milliseconds, with the fraction cut
// off: 10 * 1000 / 60 gives 166, 6 gives 100 and 1 gives 16.
TEST(GIFModel, AnimatedCursorRatesBecomeDelays) {
  AnimatedCursor cursor;
  for (int rate : {10, 6, 1, 0})
    cursor.Steps.push_back({FilmPicture(8, 8, rate), rate});
  TGIFImage image;
  image.Assign(cursor);
  ASSERT_EQ(image.Count(), 4);
  EXPECT_EQ(image.GetFrame(0).AnimateInterval(), 166);
  EXPECT_EQ(image.GetFrame(1).AnimateInterval(), 100);
  EXPECT_EQ(image.GetFrame(2).AnimateInterval(), 16);
  EXPECT_EQ(image.GetFrame(3).AnimateInterval(), 0);
  EXPECT_EQ(image.BackgroundColor(), clWindow);
  EXPECT_EQ(image.Version(), gv89a);
}

TEST(GIFModel, AssignToABitmapGivesTheCurrentFrame) {
  TGIFImage image;
  image.AddFrame(FilmPicture(6, 6, 0));
  image.AddFrame(FilmPicture(9, 3, 1));
  // The last added frame is current, so index 0 is chosen to show that the assignment follows the
  // current frame.
  image.SetFrameIndex(0);
  image.GetFrame(0).SetTransparentColor(image.GetFrame(0).BitmapObject()->Pixel(0, 0));
  TBitmap bitmap;
  bitmap.Assign(image);
  EXPECT_EQ(bitmap.Width(), 6);
  EXPECT_TRUE(bitmap.Transparent());
  EXPECT_EQ(bitmap.TransparentColor(), image.GetFrame(0).BitmapObject()->Pixel(0, 0));

  TGIFImage empty;
  // The bitmap still holds the earlier picture, so this also shows that assigning an image without
  // frames clears the target.
  bitmap.Assign(empty);
  EXPECT_TRUE(bitmap.Empty());
}

TEST(GIFModel, FrameCommentTravelsWithTheFrame) {
  TGIFImage source;
  source.AddFrame(FilmPicture(4, 4, 0));
  source.GetFrame(0).SetComment({"first", "second"});
  TGIFImage copy;
  copy.Assign(source);
  EXPECT_EQ(copy.GetFrame(0).GetComment(), (TStringList{"first", "second"}));
  // Equal text in different objects: unlike the raster, a frame's comment is copied, so the two
  // frames do not share it.
  EXPECT_NE(copy.GetFrame(0).FindComment(false), source.GetFrame(0).FindComment(false));
}

// Neither side knows how to convert the other, and the error must come up in both directions
// instead of leaving a target silently unchanged.
TEST(GIFModel, UnsupportedSourcesRaiseTheConversionError) {
  TGIFImage image;
  TExtension extension;
  EXPECT_THROW(image.Assign(extension), EConvertError);
  TGIFFrame frame(nullptr);
  EXPECT_THROW(extension.Assign(frame), EConvertError);
}

TEST(GIFModel, DrawShowsTheCurrentFrameWithItsTransparency) {
  TBitmap picture(4, 2);
  picture.Canvas().Brush.Color = clRed;
  picture.Canvas().FillRect(Rect(0, 0, 4, 2));
  picture.SetPixel(0, 0, clBlue);
  TGIFImage image;
  image.AddFrame(picture);

  struct Case {
    bool transparent;
    ColorValue want;  // at the blue pixel
  };
  // One pixel decides between the two cases: the blue corner is painted when the frame has no
  // transparent colour, and the white of the target shows through when blue is transparent. The
  // red pixel is painted in both.
  for (const Case c : {Case{false, clBlue}, Case{true, clWhite}}) {
    image.GetFrame(0).SetTransparentColor(c.transparent ? clBlue : clNone);
    TBitmap target(4, 2);
    target.Canvas().Brush.Color = clWhite;
    target.Canvas().FillRect(Rect(0, 0, 4, 2));
    image.Draw(target.Canvas(), Rect(0, 0, 4, 2));
    EXPECT_EQ(target.Pixel(0, 0), c.want) << c.transparent;
    EXPECT_EQ(target.Pixel(3, 1), clRed);
  }
}

TEST(GIFModel, ClearReturnsToANewImage) {
  TGIFImage image;
  image.AddFrame(FilmPicture(4, 4, 0));
  image.AddFrame(FilmPicture(4, 4, 1));
  image.SetLooping(true);
  image.SetBackgroundColor(clRed);
  // The handler is installed after the setters above, so the count covers Clear alone.
  int changes = 0;
  image.OnChange = [&changes](TPersistent&) { ++changes; };
  image.Clear();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(image.Count(), 0);
  EXPECT_EQ(image.FrameIndex(), -1);
  EXPECT_EQ(image.Version(), gvUnknown);
  EXPECT_FALSE(image.Looping());
  EXPECT_EQ(image.BackgroundColor(), clNone);
  EXPECT_EQ(image.ScreenWidth(), 0);
}

}  // namespace
}  // namespace kelvane
