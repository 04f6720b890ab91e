// Where the time of one conversion goes, stage by stage, on one film:
//   decode   the player steps to each frame and draws it into the video surface
//   copy     the capture rectangle is copied (scaled) into the capture bitmap
//   frame    AddFrame keeps a copy of the capture bitmap
//   reduce   each frame is reduced to 256 colours (the 8-bit bitmap stream)
//   compress each 8-bit raster is LZW-compressed
//   save     the whole GIF is written as the desktop app saves it (reduction and compression
//            again, on every core, then the bytes)
//
//   bench_road FILM [GIFWIDTHxGIFHEIGHT]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/road/ConversionRoad.h"
#include "color/BitmapStream.h"
#include "lzw/LzwEncoder.h"
#include "platform/Graphics.h"

using namespace kelvane;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_road FILM [WxH]\n");
    return 2;
  }
  // Left to itself the C library gives a megabyte-sized buffer a mapping of its own or not
  // depending on what was freed before, so a stage's time would swing with page faults that
  // have nothing to do with it. Every buffer comes from the heap instead.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  try {
    ConversionSettings s;
    TConversionRoad road(s);
    road.OpenFilm(argv[1]);
    if (argc > 2)
      std::sscanf(argv[2], "%dx%d", &s.GifWidth, &s.GifHeight);
    const int frames = s.FilmFrames;

    TMediaPlayer& player = road.Player();
    TBitmap capture;
    capture.SetSize(s.GifWidth, s.GifHeight);
    std::vector<TBitmap> shots;
    shots.reserve(static_cast<std::size_t>(frames));
    double decodeMs = 0, copyMs = 0;
    player.Rewind();
    player.SetFrames(1);
    for (int i = 0; i < frames; ++i) {
      auto t = Clock::now();
      player.Step();
      decodeMs += msSince(t);
      t = Clock::now();
      StretchBlt(capture, Rect(0, 0, s.GifWidth, s.GifHeight), road.Surface(), s.CaptureRect);
      copyMs += msSince(t);
      shots.push_back(capture);
      shots.back().ScanLine(0);  // make the copy its own, as AddFrame does
    }

    double reduceMs = 0, compressMs = 0;
    std::size_t compressed = 0;
    for (auto& shot : shots) {
      auto t = Clock::now();
      const auto stream = BitmapToMemoryStream(shot, pf8bit, mmHistogram);
      reduceMs += msSince(t);
      const std::uint8_t* bmp = stream->Memory();
      const std::uint32_t offset = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | bmp[13] << 24;
      const RasterDescription raster{s.GifWidth, s.GifHeight, 8};
      TMemoryStream out;
      t = Clock::now();
      CompressRaster(out, raster, false, {},
                     std::span<const std::uint8_t>(bmp + offset, RasterBytes(raster)));
      compressMs += msSince(t);
      compressed += static_cast<std::size_t>(out.Size());
    }

    // The whole road as kelvane-cli runs it, for the total and the save.
    auto t = Clock::now();
    road.Convert(TRunOptions{});
    const double convertMs = msSince(t);
    t = Clock::now();
    road.Save("/tmp/kelvane-bench-road.gif");
    const double saveMs = msSince(t);

    const double perFrame = 1.0 / frames;
    std::printf("film %s: %d frames, GIF %dx%d, %zu bytes of LZW data\n", argv[1], frames,
                s.GifWidth, s.GifHeight, compressed);
    std::printf("| stage | ms total | ms per frame |\n|---|---|---|\n");
    std::printf("| decode + draw | %.1f | %.3f |\n", decodeMs, decodeMs * perFrame);
    std::printf("| copy (stretching) | %.1f | %.3f |\n", copyMs, copyMs * perFrame);
    std::printf("| reduce to 256 colours | %.1f | %.3f |\n", reduceMs, reduceMs * perFrame);
    std::printf("| LZW compress | %.1f | %.3f |\n", compressMs, compressMs * perFrame);
    std::printf("| whole capture run (Convert) | %.1f | %.3f |\n", convertMs, convertMs * perFrame);
    std::printf("| whole save (SaveToFile, all cores) | %.1f | %.3f |\n", saveMs,
                saveMs * perFrame);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_road: %s\n", e.what());
    return 1;
  }
  return 0;
}
