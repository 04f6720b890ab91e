// The BMP layout of TBitmap: files written by ImageMagick read to the colours ImageMagick
// reads from them, every pixel format written and read back, and broken files refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Graphics.h"

using namespace kelvane;

namespace {

const std::string kData = std::string(KELVANE_TEST_DATA) + "/platform/";

using PixelMap = std::map<std::pair<int, int>, ColorValue>;

// Colours of an ImageMagick "txt:" dump: lines "x,y: (...)  #RRGGBB ...".
PixelMap ParseTxt(std::istream& in) {
  PixelMap pixels;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    int x = 0, y = 0;
    if (std::sscanf(line.c_str(), "%d,%d:", &x, &y) != 2)
      continue;
    const auto hash = line.find('#');
    const unsigned long hex = std::stoul(line.substr(hash + 1, 6), nullptr, 16);
    pixels[{x, y}] = RGB(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                         static_cast<std::uint8_t>(hex));
  }
  return pixels;
}

PixelMap PixelsOf(const TBitmap& b) {
  PixelMap pixels;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      pixels[{x, y}] = b.Pixel(x, y);
  return pixels;
}

// ImageMagick's reading of a file, or nothing when the tool is not there.
std::optional<PixelMap> ReadWithImageMagick(const std::string& file) {
  FILE* pipe = ::popen(("convert '" + file + "' -alpha off txt:- 2>/dev/null").c_str(), "r");
  if (pipe == nullptr)
    return std::nullopt;
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
    text.append(buf, n);
  if (::pclose(pipe) != 0)
    return std::nullopt;
  std::istringstream in(text);
  return ParseTxt(in);
}

TBitmap Reload(TBitmap& b) {
  TMemoryStream s;
  b.SaveToStream(s);
  s.SetPosition(0);
  TBitmap back;
  back.LoadFromStream(s);
  EXPECT_EQ(s.Position(), s.Size());
  return back;
}

struct StreamFixture {
  const char* file;
  TPixelFormat format;
  int paletteEntries;
};

const StreamFixture kFixtures[] = {
    {"bits1", pf1bit, 2},        {"bits4", pf4bit, 16},  {"bits8", pf8bit, 256},
    {"shorttable8", pf8bit, 35}, {"bits24", pf24bit, 0}, {"topdown24", pf24bit, 0},
    {"core24", pf24bit, 0},      {"bits32", pf32bit, 0}, {"rgb555", pf15bit, 0},
    {"rgb555plain", pf15bit, 0}, {"rgb565", pf16bit, 0},
};

}  // namespace

TEST(BmpFile, ReadsWhatImageMagickWrites) {
  for (const StreamFixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    TBitmap b;
    b.LoadFromFile(kData + f.file + ".bmp");
    std::ifstream txt(kData + f.file + ".txt");
    const PixelMap expected = ParseTxt(txt);
    ASSERT_EQ(expected.size(), 35u);
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.Height(), 5);
    EXPECT_EQ(b.PixelFormat(), f.format);
    EXPECT_EQ(static_cast<int>(b.Palette().size()), f.paletteEntries);
    EXPECT_EQ(b.HandleType(), BitmapHandleType::Dib);
    EXPECT_EQ(PixelsOf(b), expected);

    // What we write of it reads back the same, in the same format.
    TBitmap back = Reload(b);
    EXPECT_EQ(back.PixelFormat(), f.format);
    EXPECT_EQ(PixelsOf(back), expected);
  }
}

TEST(BmpFile, EveryPixelFormatRoundTripsAndImageMagickAgrees) {
  TBitmap picture(9, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x)
      picture.SetPixel(x, y,
                       RGB(static_cast<std::uint8_t>(x * 31), static_cast<std::uint8_t>(y * 120),
                           static_cast<std::uint8_t>(255 - x * 20)));
  const std::pair<TPixelFormat, TPixelFormat> formats[] = {
      {pfDevice, pf32bit}, {pf1bit, pf1bit},   {pf4bit, pf4bit},   {pf8bit, pf8bit},
      {pf15bit, pf15bit},  {pf16bit, pf16bit}, {pf24bit, pf24bit}, {pf32bit, pf32bit}};
  const auto file = std::filesystem::temp_directory_path() /
                    ("kelvane-platform-roundtrip-" + std::to_string(::getpid()) + ".bmp");
  for (const auto& [format, loadedAs] : formats) {
    SCOPED_TRACE(PixelFormatBits(format));
    TBitmap b(picture);
    b.SetPixelFormat(format);
    const PixelMap drawn = PixelsOf(b);
    TBitmap back = Reload(b);
    EXPECT_EQ(back.PixelFormat(), loadedAs);
    // The full table is written, so a short palette comes back padded with black.
    ASSERT_GE(back.Palette().size(), b.Palette().size());
    EXPECT_TRUE(std::equal(b.Palette().begin(), b.Palette().end(), back.Palette().begin()));
    EXPECT_EQ(PixelsOf(back), drawn);

    b.SaveToFile(file.string());
    if (const auto seen = ReadWithImageMagick(file.string())) {
      EXPECT_EQ(*seen, drawn);
    }
  }
  std::filesystem::remove(file);
}

TEST(BmpFile, WritesTheBitmapStreamLayout) {
  TBitmap b(2, 2, pf8bit);
  TMemoryStream s;
  b.SaveToStream(s);
  const auto& d = s.Data();
  const auto u32 = [&](std::size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) |
           (static_cast<std::uint32_t>(d[at + 3]) << 24);
  };
  ASSERT_EQ(d.size(), 1086u);  // 14 + 40 + 1024 + 2 rows of 4 bytes
  EXPECT_EQ(d[0], 'B');
  EXPECT_EQ(d[1], 'M');
  EXPECT_EQ(u32(2), 1086u);
  EXPECT_EQ(u32(10), 1078u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(22), 2u);  // positive height: bottom row first
  EXPECT_EQ(d[28], 8);     // bit count
  EXPECT_EQ(u32(30), 0u);  // no compression
  EXPECT_EQ(u32(34), 8u);  // image size
  EXPECT_EQ(u32(46), 0u);  // colours used: the full table
}

TEST(BmpFile, RowsAreStoredBottomUp) {
  TBitmap b(1, 2, pf24bit);
  b.SetPixel(0, 0, clRed);
  b.SetPixel(0, 1, clBlue);
  TMemoryStream s;
  b.SaveToStream(s);
  const auto& d = s.Data();
  ASSERT_EQ(d.size(), 54u + 8u);
  EXPECT_EQ(d[54 + 0], 0xFF);  // first stored row: the bottom one, blue (B, G, R)
  EXPECT_EQ(d[54 + 2], 0x00);
  EXPECT_EQ(d[58 + 2], 0xFF);  // then the top one, red
}

TEST(BmpFile, CustomBitFieldsAreKept) {
  // A 32-bit image whose masks put red in the low byte: neither of the standard layouts.
  std::vector<std::uint8_t> d = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 66, 0, 0, 0};
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(40), put32(1), put32(1);
  d.push_back(1), d.push_back(0), d.push_back(32), d.push_back(0);
  put32(BI_BITFIELDS), put32(4), put32(0), put32(0), put32(0), put32(0);
  put32(0x0000FF), put32(0x00FF00), put32(0xFF0000);
  put32(0x00332211);  // red 0x11, green 0x22, blue 0x33
  TMemoryStream s(d);
  TBitmap b;
  b.LoadFromStream(s);
  EXPECT_EQ(b.PixelFormat(), pfCustom);
  EXPECT_EQ(b.Pixel(0, 0), RGB(0x11, 0x22, 0x33));
  TBitmap back = Reload(b);
  EXPECT_EQ(back.PixelFormat(), pfCustom);
  EXPECT_EQ(back.Pixel(0, 0), RGB(0x11, 0x22, 0x33));
}

TEST(BmpFile, RefusesBrokenFiles) {
  std::ifstream in(kData + "bits24.bmp", std::ios::binary);
  const std::vector<std::uint8_t> good((std::istreambuf_iterator<char>(in)), {});
  struct Case {
    const char* what;
    std::size_t at;       // byte to change (or the length to cut to when cut is set)
    std::uint32_t value;  // 32-bit little-endian value written there
    bool cut;
    bool readError;  // EReadError rather than EInvalidGraphic
  };
  const Case cases[] = {
      {"not BM", 0, 0x4D42 + 1, false, false},
      {"header size", 14, 20, false, false},
      {"zero width", 18, 0, false, false},
      {"zero height", 22, 0, false, false},
      {"bit count 7", 28, 7, false, false},
      {"run-length compression", 30, 1, false, false},
      {"cut in the rows", 120, 0, true, true},
      {"cut in the header", 30, 0, true, true},
      {"huge claimed size", 18, 0x7FFFFFF0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> d = good;
    if (c.cut) {
      d.resize(c.at);
    } else if (c.at == 28) {
      d[28] = static_cast<std::uint8_t>(c.value);
    } else {
      for (int i = 0; i < 4; ++i)
        d[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
      if (c.at == 0)
        d[2] = d[3] = d[4] = d[5] = 0, d[0] = 'B', d[1] = 'N';
    }
    TMemoryStream s(d);
    TBitmap b(3, 3);
    try {
      b.LoadFromStream(s);
      ADD_FAILURE() << "loaded";
    } catch (const EReadError& e) {
      EXPECT_TRUE(c.readError) << e.what();
    } catch (const EInvalidGraphic& e) {
      EXPECT_FALSE(c.readError);
      EXPECT_STREQ(e.what(), "Bitmap image is not valid");
    }
    EXPECT_EQ(b.Width(), 3) << "a failed load leaves the bitmap as it was";
  }
}

TEST(BmpFile, EmptyBitmapWritesNothingAndAnExhaustedStreamLoadsEmpty) {
  TBitmap empty;
  TMemoryStream s;
  empty.SaveToStream(s);
  EXPECT_EQ(s.Size(), 0);
  TBitmap b(4, 4);
  b.LoadFromStream(s);
  EXPECT_TRUE(b.Empty());
}
