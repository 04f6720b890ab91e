// The graphic base (notifications, files) and the reference-counted shared image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Exceptions.h"
#include "platform/Graphics.h"

using namespace kelvane;

namespace {

// A graphic whose writing fails half-way, after it has produced some bytes.
class FailingGraphic : public TGraphic {
 public:
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  void Draw(BitmapCanvas&, const Rect&) override {}
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream& stream) override {
    // These bytes are written before the throw, so a save going straight into the target file
    // would already have destroyed its old contents.
    stream.WriteBuffer(std::vector<std::uint8_t>{1, 2, 3});
    Progress(ProgressStage::Starting, 0, "");
    Progress(ProgressStage::Ending, 0, "Disk on fire");
    throw EInvalidGraphicOperation("Disk on fire");
  }

 protected:
  bool GetEmpty() const override { return false; }
  int GetWidth() const override { return 1; }
  int GetHeight() const override { return 1; }
};

class CountedImage : public TSharedImage {
 public:
  // Counts in a variable of the caller, which must outlive the image: the count is read after the
  // image has deleted itself.
  explicit CountedImage(int& freed) : freed_(freed) {}

 protected:
  void FreeHandle() override { ++freed_; }

 private:
  int& freed_;
};

}  // namespace

TEST(Graphic, AFailedSaveLeavesTheExistingFileAndReportsProgress) {
  // The process id keeps test processes running at the same time from sharing a file.
  const auto file = std::filesystem::temp_directory_path() /
                    ("kelvane-platform-keep-" + std::to_string(::getpid()) + ".gif");
  // The temporary stream is closed at the end of this statement, so the old contents are on disk
  // before the save starts.
  std::ofstream(file) << "old contents";
  FailingGraphic g;
  std::vector<std::pair<ProgressStage, std::string>> reports;
  g.OnProgress = [&](TPersistent& sender, ProgressStage stage, std::uint8_t,
                     const std::string& msg) {
    EXPECT_EQ(&sender, &g);
    reports.emplace_back(stage, msg);
  };
  EXPECT_THROW(g.SaveToFile(file.string()), EInvalidGraphicOperation);
  std::ifstream in(file);
  std::string contents((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(contents, "old contents");
  // One report for Starting and one for Ending, both made before the throw; the save itself adds
  // none.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].first, ProgressStage::Ending);
  EXPECT_EQ(reports[1].second, "Disk on fire");
  std::filesystem::remove(file);
}

TEST(Graphic, BitmapFilesRoundTripAndMissingFilesNameTheReason) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("kelvane-platform-file-" + std::to_string(::getpid()) + ".bmp");
  TBitmap b(3, 2, pf24bit);
  b.SetPixel(2, 1, clFuchsia);
  b.SaveToFile(file.string());
  TBitmap back;
  back.LoadFromFile(file.string());
  EXPECT_EQ(back.Pixel(2, 1), clFuchsia);
  // Removed so that the next load meets a missing file.
  std::filesystem::remove(file);
  // Caught by hand rather than with EXPECT_THROW, because the message is examined too.
  try {
    back.LoadFromFile(file.string());
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
  try {
    b.SaveToFile("/nonexistent-dir/x.bmp");
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
}

TEST(Graphic, TransparentFlagNotifiesOnlyOnChange) {
  TBitmap b(1, 1);
  int changes = 0;
  b.OnChange = [&](TPersistent&) { ++changes; };
  b.SetTransparent(true);
  b.SetTransparent(true);
  b.SetTransparent(false);
  // False to true and true to false count; setting true a second time does not.
  EXPECT_EQ(changes, 2);
}

TEST(SharedImage, TheLastReleaseFreesTheHandle) {
  int freed = 0;
  // Made with new because the last Release deletes the object; image must not be used after that.
  // The count starts at 0, so two references give 2.
  auto* image = new CountedImage(freed);
  image->Reference();
  image->Reference();
  EXPECT_EQ(image->RefCount(), 2);
  image->Release();
  EXPECT_EQ(freed, 0);
  image->Release();  // deletes it
  EXPECT_EQ(freed, 1);
}
