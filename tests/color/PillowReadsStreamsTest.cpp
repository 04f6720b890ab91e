// Pillow, an independent BMP reader, must read every stream the conversion makes, with the
// colours this test reads from the stream's own table and rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "BmpView.h"
#include "color/BitmapStream.h"
#include "support/TempFolder.h"

using namespace kelvane;
using namespace kelvane::colortest;

namespace {

// Prefers the interpreter at the fixed path, and otherwise lets the shell find python3 on PATH.
std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// A missing interpreter and a missing Pillow both give a nonzero status, so either one skips the
// test.
bool PillowAvailable() {
  return std::system((Python() + " -c 'from PIL import Image' 2>/dev/null").c_str()) == 0;
}

// One line per file: width, height, then the RGB bytes of the picture top row first, in hex.
const char kReader[] = R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    im.load()
    print(im.size[0], im.size[1], im.convert('RGB').tobytes().hex())
)";

// Output lines come in the order of files, which is how the test pairs them with its streams. An
// exception in the script ends the output at that file, so the files after it get no line either.
// Paths join the command unquoted and must hold no spaces or shell characters.
std::string RunPillow(const std::filesystem::path& dir, const std::vector<std::string>& files) {
  const auto script = dir / "read.py";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(script) << kReader;
  std::string command = Python() + " " + script.string();
  for (const auto& f : files)
    command += " " + (dir / f).string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[65536];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    out.append(buffer, n);
  return out;
}

// Must match the reader's hex character for character: lowercase, no separators, six digits a
// pixel with leading zeros kept, so 0x0028ff gives "0028ff".
std::string Hex(const Bmp& b) {
  std::string s;
  char cell[8];
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      std::snprintf(cell, sizeof cell, "%06x", b.Rgb(x, y));
      s += cell;
    }
  return s;
}

TBitmap Picture(TPixelFormat format) {
  // An odd width, so every bit depth pads its rows.
  std::mt19937 rng(9);
  TBitmap b(7, 5, format);
  // Red and green peak at 240 without wrapping, and their pairs make all 35 pixels distinct before
  // the bitmap's format reduces them: too many for a table of 2 or 16 colours.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      b.SetPixel(x, y, RGB(std::uint8_t(x * 40), std::uint8_t(y * 60), std::uint8_t(rng())));
  return b;
}

}  // namespace

TEST(PillowReadsStreams, EveryMethodAndBitDepth) {
  if (!PillowAvailable())
    GTEST_SKIP() << "Pillow is not installed";
  const test::TempFolder folder("pillow");
  const std::filesystem::path& dir = folder.Path();

  struct Made {
    std::string name;
    Bmp bmp;
  };
  std::vector<Made> made;
  for (const TPixelFormat source : {pfDevice, pf24bit, pf16bit, pf8bit, pf4bit}) {
    TBitmap bitmap = Picture(source);
    for (const TPixelFormat target : {pf1bit, pf4bit, pf8bit, pf24bit}) {
      for (const TMappingMethod method :
           {mmHistogram, mmQuantize, mmTrunc784, mmTrunc666, mmTripel, mmGrayscale}) {
        // The other four methods run for 8-bit targets only: 6 + 3 * 2 = 12 streams per source
        // format, 60 in all.
        if (target != pf8bit && method != mmHistogram && method != mmGrayscale)
          continue;
        Bmp b{BitmapToMemoryStream(bitmap, target, method)->Take()};
        ASSERT_EQ(b.FileSize(), b.bytes.size());
        const std::string name = "s" + std::to_string(source) + "-t" + std::to_string(target) +
                                 "-m" + std::to_string(method) + ".bmp";
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.bytes.data()), std::streamsize(b.bytes.size()));
        // The move comes last because the write above still needs the bytes.
        made.push_back({name, std::move(b)});
      }
    }
  }
  std::vector<std::string> names;
  for (const auto& m : made)
    names.push_back(m.name);
  std::istringstream lines(RunPillow(dir, names));
  for (const auto& m : made) {
    SCOPED_TRACE(m.name);
    int w = 0, h = 0;
    std::string pixels;
    // Extraction fails once the output has run out, and stopping here avoids repeating the failure
    // for every later stream.
    ASSERT_TRUE(lines >> w >> h >> pixels) << "Pillow could not read it";
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(pixels, Hex(m.bmp));
  }
}
