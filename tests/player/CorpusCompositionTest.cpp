// The player's composition against the composed frames that independent suites publish for
// the GIFs of the corpus: pygif's .rgba frames, peterdn's frames/ and image-rs's reference/
// first frames. Where a reference shows no picture (alpha 0) the player shows the colour its
// brush rules choose for "nothing drawn here". Also: composing frame n straight after n - 1
// gives the same pixels as composing n from scratch, for every multi-frame file of the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "PlayerFixture.h"
#include "PngRead.h"
#include "player/GIFAnimator.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
const fs::path kCorpus = fs::path(KELVANE_TEST_DATA) / "corpus" / "gif";

struct ReferencePicture {
  std::string gif;    // relative to the corpus folder
  int image = 0;      // the image (frame of the model) whose composition it shows
  std::string label;  // the reference file
  RgbaPicture picture;
};

// Image descriptors of every file, with their delays ("-" without a graphic control block).
std::map<std::string, std::vector<std::string>> Delays() {
  std::map<std::string, std::vector<std::string>> out;
  std::ifstream in(kCorpus / "frames.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');)
      f.push_back(cell);
    if (f.size() > 6)
      out[f[0]].push_back(f[6]);
  }
  return out;
}

std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r");
  const auto e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// pygif: <name>.conf names the GIF, the screen size and the displayed frames with their
// pixels. Its displayed frames merge images shown without a delay: a displayed frame ends at
// an image with a delay, or at the last image.
void AddPygif(std::vector<ReferencePicture>& refs) {
  const auto delays = Delays();
  for (const auto& entry : fs::directory_iterator(kCorpus / "pygif-test-suite")) {
    if (entry.path().extension() != ".conf")
      continue;
    std::map<std::string, std::map<std::string, std::string>> conf;
    std::ifstream in(entry.path());
    std::string section, line;
    while (std::getline(in, line)) {
      line = Trim(line);
      if (line.empty() || line[0] == '#')
        continue;
      if (line[0] == '[') {
        section = line.substr(1, line.find(']') - 1);
        continue;
      }
      const auto eq = line.find('=');
      if (eq != std::string::npos)
        conf[section][Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    const std::string gif = "pygif-test-suite/" + conf["config"]["input"];
    const int width = std::stoi(conf["config"]["width"]);
    const int height = std::stoi(conf["config"]["height"]);
    std::vector<std::string> frames;
    std::stringstream list(conf["config"]["frames"]);
    for (std::string f; std::getline(list, f, ',');)
      if (!Trim(f).empty())
        frames.push_back(Trim(f));
    const auto it = delays.find(gif);
    const std::vector<std::string> images =
        it == delays.end() ? std::vector<std::string>{} : it->second;
    std::vector<int> shown;
    if (frames.size() == images.size()) {
      for (int i = 0; i < static_cast<int>(images.size()); ++i)
        shown.push_back(i);
    } else {
      for (int i = 0; i < static_cast<int>(images.size()); ++i)
        if ((images[i] != "-" && images[i] != "0") || i + 1 == static_cast<int>(images.size()))
          shown.push_back(i);
    }
    for (std::size_t k = 0; k < frames.size(); ++k) {
      ReferencePicture ref;
      ref.gif = gif;
      ref.image = k < shown.size() ? shown[k] : -1;
      ref.label = conf[frames[k]]["pixels"];
      ref.picture.width = width;
      ref.picture.height = height;
      std::ifstream px(kCorpus / "pygif-test-suite" / ref.label, std::ios::binary);
      ref.picture.rgba.assign(std::istreambuf_iterator<char>(px), {});
      refs.push_back(std::move(ref));
    }
  }
}

// peterdn: frames/<name>-<n>.png is image n of <name>.gif; <name>.png the only image.
void AddPeterdn(std::vector<ReferencePicture>& refs) {
  const fs::path dir = kCorpus / "peterdn-gif-test-suite";
  for (const auto& entry : fs::directory_iterator(dir / "frames")) {
    const std::string stem = entry.path().stem().string();
    const auto dash = stem.rfind('-');
    ReferencePicture ref;
    if (dash != std::string::npos &&
        stem.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
      ref.gif = "peterdn-gif-test-suite/" + stem.substr(0, dash) + ".gif";
      ref.image = std::stoi(stem.substr(dash + 1));
    } else {
      ref.gif = "peterdn-gif-test-suite/" + stem + ".gif";
    }
    ref.label = "frames/" + entry.path().filename().string();
    ASSERT_TRUE(ReadPng(entry.path().string(), ref.picture)) << ref.label;
    refs.push_back(std::move(ref));
  }
}

// image-rs: reference/gif/<kind>/<name>.gif.png is the first frame of images/gif/<kind>/<name>.gif.
void AddImageRs(std::vector<ReferencePicture>& refs) {
  const fs::path dir = kCorpus / "image-rs" / "reference" / "gif";
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != ".png")
      continue;
    ReferencePicture ref;
    const fs::path rel = fs::relative(entry.path(), dir);
    ref.gif = "image-rs/images/gif/" + (rel.parent_path() / rel.stem()).string();
    ref.label = "reference/gif/" + rel.string();
    ASSERT_TRUE(ReadPng(entry.path().string(), ref.picture)) << ref.label;
    refs.push_back(std::move(ref));
  }
}

// The colour the player fills "nothing drawn here" with: the current frame's transparent
// colour, else the background colour of a transparent image, else the window colour.
ColorValue BrushColour(TGIFImage& image) {
  const int current = image.FrameIndex();
  if (current >= 0 && current < image.Count() &&
      image.GetFrame(current).TransparentColor() != clNone)
    return ColorToRGB(image.GetFrame(current).TransparentColor()) & 0xFFFFFF;
  if (image.BackgroundColor() != clNone && image.Transparent())
    return ColorToRGB(image.BackgroundColor()) & 0xFFFFFF;
  return ColorToRGB(clWindow) & 0xFFFFFF;
}

// What differs, in a few words, or "" when every pixel agrees.
std::string Compare(const TBitmap& composed, const RgbaPicture& ref, ColorValue brush) {
  if (composed.Width() != ref.width || composed.Height() != ref.height)
    return "size " + std::to_string(composed.Width()) + "x" + std::to_string(composed.Height()) +
           ", reference " + std::to_string(ref.width) + "x" + std::to_string(ref.height);
  if (ref.rgba.size() < static_cast<std::size_t>(ref.width) * ref.height * 4)
    return "reference too short";
  int bad = 0;
  std::string first;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const std::uint8_t* p = &ref.rgba[(static_cast<std::size_t>(y) * ref.width + x) * 4];
      const ColorValue want = p[3] == 0 ? brush : RGB(p[0], p[1], p[2]);
      const ColorValue have = composed.Pixel(x, y);
      if (have != want) {
        if (bad++ == 0) {
          std::ostringstream s;
          s << std::hex << "at " << std::dec << x << "," << y << std::hex << " have " << have
            << " want " << want << (p[3] == 0 ? " (no picture)" : "");
          first = s.str();
        }
      }
    }
  return bad ? std::to_string(bad) + " pixels, first " + first : "";
}

// Files where the player's rules give other pixels than the reference, on purpose.
// Not one of them is the composition's: each is the reader's or the decoder's rule, and the
// player shows what the model holds.
const std::map<std::string, std::string> kOnPurpose = {
    {"pygif-test-suite/image-zero-height.gif",
     "the reader refuses an image descriptor of zero height (Stream read error): nothing to play"},
    {"pygif-test-suite/image-zero-width.gif",
     "the reader refuses an image descriptor of zero width (Stream read error): nothing to play"},
    {"pygif-test-suite/image-zero-size.gif",
     "the reader refuses an image descriptor of zero size (Stream read error): nothing to play"},
    {"pygif-test-suite/max-codes.gif",
     "LZW minimum code size 11 is beyond GIF's 8; the decoder, like giflib, gives no picture"},
    {"pygif-test-suite/no-data.gif",
     "no image descriptor at all: the player has no frame and shows only what is behind it"},
};

TEST(CorpusCompositionTest, ComposedFramesAgreeWithPublishedFrames) {
  std::vector<ReferencePicture> refs;
  AddPygif(refs);
  AddPeterdn(refs);
  AddImageRs(refs);
  ASSERT_GT(refs.size(), 150u);

  std::map<std::string, std::string> differs;  // file -> first difference
  int compared = 0;
  std::map<std::string, std::vector<const ReferencePicture*>> byFile;
  for (const ReferencePicture& r : refs)
    byFile[r.gif].push_back(&r);
  QueueDispatcher queue;
  for (auto& [gif, list] : byFile) {
    std::sort(list.begin(), list.end(), [](const ReferencePicture* a, const ReferencePicture* b) {
      return a->image < b->image;
    });
    TGIFAnimator player(queue);
    try {
      TGIFImage image;
      image.LoadFromFile((kCorpus / gif).string());
      player.SetImage(image);
    } catch (const std::exception& e) {
      differs[gif] = std::string("does not load: ") + e.what();
      continue;
    }
    TGIFImage& image = player.Image();
    for (const ReferencePicture* r : list) {
      std::string what;
      if (r->image < 0 || r->image >= image.Count()) {
        what = "no image " + std::to_string(r->image) + " for " + r->label;
      } else {
        try {
          ColorValue transparent = clNone;
          what =
              Compare(player.GetFrameBitmap(r->image, transparent), r->picture, BrushColour(image));
          if (!what.empty())
            what = r->label + ": " + what;
        } catch (const std::exception& e) {
          what = r->label + ": " + e.what();
        }
      }
      ++compared;
      if (!what.empty() && !differs.count(gif))
        differs[gif] = what;
    }
  }
  std::set<std::string> unexpected;
  for (const auto& [gif, what] : differs) {
    const bool listed = kOnPurpose.count(gif) > 0;
    std::cout << (listed ? "  on purpose " : "  DIFFERS    ") << gif << ": " << what << "\n";
    if (!listed)
      unexpected.insert(gif);
  }
  std::cout << compared << " frames of " << byFile.size() << " files compared, " << differs.size()
            << " files differ\n";
  EXPECT_TRUE(unexpected.empty());
  for (const auto& [gif, why] : kOnPurpose)
    EXPECT_TRUE(differs.count(gif)) << gif << " is listed as differing but agrees now";
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

// Every file of the corpus with more than one image descriptor.
std::vector<std::string> MultiFrameFiles() {
  std::vector<std::string> out;
  std::ifstream in(kCorpus / "manifest.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');)
      f.push_back(cell);
    if (f.size() > 9 && f[8] != "-" && std::stoi(f[8]) > 1)
      out.push_back(f[0]);
  }
  return out;
}

TEST(CorpusCompositionTest, FrameAfterFrameEqualsEveryFrameFromScratch) {
  QueueDispatcher queue;
  int files = 0, frames = 0;
  for (const std::string& gif : MultiFrameFiles()) {
    TGIFImage image;
    try {
      image.LoadFromFile((kCorpus / gif).string());
    } catch (const std::exception&) {
      continue;  // the reader refuses it: nothing to play
    }
    TGIFAnimator sequence(queue);
    TGIFAnimator scratch(queue);
    sequence.SetImage(image);
    scratch.SetImage(image);
    ++files;
    for (int n = 0; n < sequence.Image().Count(); ++n) {
      ColorValue a = clNone, b = clNone;
      std::vector<ColorValue> incremental, full;
      std::string failA, failB;
      try {
        incremental = Pixels(sequence.GetFrameBitmap(n, a));
      } catch (const std::exception& e) {
        failA = e.what();
      }
      try {
        scratch.Image().NotifyChanged();  // drops the cache
        full = Pixels(scratch.GetFrameBitmap(n, b));
      } catch (const std::exception& e) {
        failB = e.what();
      }
      ASSERT_EQ(failA, failB) << gif << " frame " << n;
      ASSERT_EQ(a, b) << gif << " frame " << n;
      ASSERT_TRUE(incremental == full) << gif << " frame " << n;
      ++frames;
    }
  }
  std::cout << frames << " frames of " << files << " files composed both ways\n";
  EXPECT_GE(files, 90);
}

// Every file of the corpus.
std::vector<std::string> AllFiles() {
  std::vector<std::string> out;
  std::ifstream in(kCorpus / "manifest.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line))
    out.push_back(line.substr(0, line.find('\t')));
  return out;
}

// The player draws a frame that holds only its compressed data straight from its indices; a
// frame whose picture is decoded already goes through the frame's own drawing. Both give the
// same pixels, and fail on the same frames, for every frame of the corpus: transparent entries
// whose colour other entries share, transparent colours outside the table, interlaced rows, frames
// cut short or reaching past the screen, damaged data.
TEST(CorpusCompositionTest, FramesDrawnFromTheirDataEqualFramesDrawnFromTheirPictures) {
  QueueDispatcher queue;
  int files = 0, frames = 0;
  for (const std::string& gif : AllFiles()) {
    TGIFImage image;
    try {
      image.LoadFromFile((kCorpus / gif).string());
    } catch (const std::exception&) {
      continue;
    }
    TGIFAnimator fromData(queue);
    TGIFAnimator fromPictures(queue);
    fromData.SetImage(image);
    fromPictures.SetImage(image);
    for (int n = 0; n < fromPictures.Image().Count(); ++n) {
      try {
        fromPictures.Image().GetFrame(n).GetBitmap();
      } catch (const std::exception&) {
        // Drawing the frame meets the same damage again.
      }
    }
    ++files;
    for (int n = 0; n < fromData.Image().Count(); ++n) {
      ColorValue a = clNone, b = clNone;
      std::vector<ColorValue> direct, decoded;
      std::string failA, failB;
      try {
        direct = Pixels(fromData.GetFrameBitmap(n, a));
      } catch (const std::exception& e) {
        failA = e.what();
      }
      try {
        decoded = Pixels(fromPictures.GetFrameBitmap(n, b));
      } catch (const std::exception& e) {
        failB = e.what();
      }
      // Which damaged frame speaks first may differ: a frame that failed to decode asks its
      // data for its size again.
      ASSERT_EQ(failA.empty(), failB.empty()) << gif << " frame " << n << ": " << failA << failB;
      ASSERT_EQ(a, b) << gif << " frame " << n;
      ASSERT_TRUE(direct == decoded) << gif << " frame " << n;
      if (failA.empty()) {
        EXPECT_EQ(fromData.Image().GetFrame(n).IsCorrupted,
                  fromPictures.Image().GetFrame(n).IsCorrupted)
            << gif << " frame " << n;
      }
      ++frames;
    }
  }
  std::cout << frames << " frames of " << files << " files drawn both ways\n";
  EXPECT_GE(files, 200);
}

}  // namespace
}  // namespace kelvane::test
