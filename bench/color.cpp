// Colour reduction of 640 x 480 frames to 8 bits, beside Pillow's quantize(256) on the same
// frames in the same run.
//
// The frames look like film: smooth gradients, moving shaded shapes, a textured band and mild
// noise, tens of thousands of colours each, so the histogram has to coarsen its masks many
// times. BM_PopularityReduceFilm reduces frames of a real (H.264) test film instead, as
// kelvane-cli does. After the Google Benchmark table, the program times BitmapToMemoryStream again
// (best CPU time of several passes over all frames), writes the frames to a temporary file and runs
// color_pillow.py on them, and prints both side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "color/BitmapStream.h"
#include "color/MedianCutReduce.h"
#include "color/PopularityReduce.h"
#include "media/MediaPlayer.h"
#include "support/TestFilm.h"

using namespace kelvane;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 8;
constexpr double kPixels = double(kWidth) * kHeight;

std::uint8_t Clamp8(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

TBitmap MakeFrame(int t, std::mt19937& rng) {
  TBitmap frame(kWidth, kHeight, pfDevice);
  std::uniform_int_distribution<int> noise(-2, 2);
  const double cx = 160 + 12.0 * t, cy = 200 + 5.0 * t;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = frame.ScanLine(y).data();
    for (int x = 0; x < kWidth; ++x) {
      // Sky-like background.
      double r = 40 + 150.0 * x / kWidth + 30 * std::sin(y / 37.0);
      double g = 60 + 120.0 * y / kHeight + 20 * std::sin(x / 53.0 + t * 0.3);
      double b = 200 - 110.0 * (x + y) / (kWidth + kHeight);
      // A shaded ball.
      const double d = std::hypot(x - cx, y - cy);
      if (d < 90) {
        const double light = 1.0 - d / 120;
        r = 210 * light + 30;
        g = 70 * light + 20;
        b = 40 * light + 10;
      }
      // A box with its own gradient.
      if (x > 380 && x < 560 && y > 60 + t && y < 220 + t) {
        r = 90 + 0.4 * (x - 380);
        g = 140 - 0.3 * (y - 60);
        b = 60;
      }
      // A textured band at the bottom, like grass.
      if (y > 340 + 10 * std::sin(x / 40.0)) {
        r = 50 + 14 * std::sin(x * 0.9) * std::cos(y * 1.3);
        g = 110 + 25 * std::sin(x * 0.37 + y * 0.71) + 0.1 * (y - 340);
        b = 35 + 8 * std::cos(x * 1.7);
      }
      std::uint8_t* p = row + 4 * x;
      p[0] = Clamp8(b + noise(rng));
      p[1] = Clamp8(g + noise(rng));
      p[2] = Clamp8(r + noise(rng));
    }
  }
  return frame;
}

const std::vector<TBitmap>& Frames() {
  static const std::vector<TBitmap> frames = [] {
    std::mt19937 rng(2024);
    std::vector<TBitmap> v;
    for (int t = 0; t < kFrames; ++t)
      v.push_back(MakeFrame(t, rng));
    return v;
  }();
  return frames;
}

void SetPerPixel(benchmark::State& state) {
  state.counters["ns_per_pixel"] = benchmark::Counter(
      kPixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BitmapToMemoryStream8(benchmark::State& state) {
  const auto method = static_cast<TMappingMethod>(state.range(0));
  std::vector<TBitmap> frames = Frames();
  std::size_t i = 0;
  for (auto _ : state) {
    auto stream = BitmapToMemoryStream(frames[i++ % frames.size()], pf8bit, method);
    benchmark::DoNotOptimize(stream->Memory());
  }
  SetPerPixel(state);
}
BENCHMARK(BM_BitmapToMemoryStream8)
    ->ArgName("method")
    ->Arg(mmHistogram)
    ->Arg(mmQuantize)
    ->Arg(mmTrunc784)
    ->Arg(mmGrayscale)
    ->Unit(benchmark::kMillisecond);

// The 24-bit read-out alone: what every 8-bit conversion pays before it reduces anything.
void BM_ReadOut24(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto block = DibImage(Frames()[i++ % kFrames], nullptr, pf24bit);
    benchmark::DoNotOptimize(block.data());
  }
  SetPerPixel(state);
}
BENCHMARK(BM_ReadOut24)->Unit(benchmark::kMillisecond);

std::vector<std::vector<std::uint8_t>> Rows24() {
  std::vector<std::vector<std::uint8_t>> all;
  for (const TBitmap& f : Frames()) {
    const auto block = DibImage(f, nullptr, pf24bit);
    all.emplace_back(block.begin() + 54, block.end());
  }
  return all;
}

BitmapInfoHeader Header24() {
  BitmapInfoHeader h;
  h.biWidth = kWidth;
  h.biHeight = kHeight;
  h.biBitCount = 24;
  return h;
}

// The histogram reduction on the rows, counted once.
void BM_PopularityReduce(benchmark::State& state) {
  const auto rows = Rows24();
  std::vector<std::uint8_t> out(Stride8(kWidth) * kHeight);
  std::array<RGBQuad, 256> palette{};
  std::size_t i = 0;
  for (auto _ : state) {
    PopularityReduce(Header24(), palette, rows[i++ % rows.size()].data(), out.data(), 256, 255, 255,
                     255);
    benchmark::DoNotOptimize(out.data());
  }
  SetPerPixel(state);
}
BENCHMARK(BM_PopularityReduce)->Unit(benchmark::kMillisecond);

// The same result by counting the whole image again after every failed pass.
void BM_PopularityRecountEveryPass(benchmark::State& state) {
  const auto rows = Rows24();
  std::vector<std::uint8_t> out(Stride8(kWidth) * kHeight);
  std::array<RGBQuad, 256> palette{};
  auto counts = std::make_unique<ColorCounts>();
  std::size_t i = 0;
  int passes = 0;
  for (auto _ : state) {
    const std::uint8_t* source = rows[i++ % rows.size()].data();
    *counts = ColorCounts{};
    counts->Clear();
    ++passes;
    while (!CountColors(*counts, Header24(), source)) {
      counts->CoarsenMasks();
      counts->Clear();
      ++passes;
    }
    PickPopularColors(*counts, palette, 256);
    MapToPalette(*counts, Header24(), source, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["passes"] = benchmark::Counter(passes, benchmark::Counter::kAvgIterations);
  SetPerPixel(state);
}
BENCHMARK(BM_PopularityRecountEveryPass)->Unit(benchmark::kMillisecond);

// Frames of a real film: the test film that kelvane-cli is timed on (640 x 480 H.264 with the
// colour blocks), decoded by the media player into its 32-bit surface, every fifth frame.
// These have a few thousand colours at 16 bits and need three coarser masks to fit the
// histogram, unlike the noisy frames above.
const std::vector<TBitmap>& FilmFrames() {
  static const std::vector<TBitmap> frames = [] {
    std::vector<TBitmap> v;
    testfilm::TestFilmOptions o;
    o.Kind = testfilm::CanWrite(testfilm::FilmKind::H264Mp4) ? testfilm::FilmKind::H264Mp4
                                                             : testfilm::FilmKind::Mpeg4Avi;
    o.Width = kWidth;
    o.Height = kHeight;
    o.Frames = 5 * kFrames;
    o.ColourBlocks = true;
    const auto path =
        std::filesystem::temp_directory_path() /
        ("kelvane-bench-color-" + std::to_string(::getpid()) + testfilm::Extension(o.Kind));
    testfilm::WriteTestFilm(path.string(), o);
    {
      TMediaPlayer player;
      player.FileName = path.string();
      player.Open();
      TBitmap surface(kWidth, kHeight);
      player.SetDisplay(&surface);
      player.SetTimeFormat(PlayerTimeFormat::Frames);
      player.SetFrames(5);
      player.Rewind();
      for (int i = 0; i < kFrames; ++i) {
        if (i > 0)
          player.Step();
        TBitmap frame(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
          std::copy_n(surface.ScanLine(y).data(), surface.RowBytes(), frame.ScanLine(y).data());
        v.push_back(std::move(frame));
      }
    }
    std::filesystem::remove(path);
    return v;
  }();
  return frames;
}

// The reduction as kelvane-cli runs it on every frame: straight from the 32-bit rows, bottom
// row first, to 256 colours.
void BM_PopularityReduceFilm(benchmark::State& state) {
  const std::vector<TBitmap>& frames = FilmFrames();
  std::vector<std::uint8_t> out(Stride8(kWidth) * kHeight);
  std::array<RGBQuad, 256> palette{};
  std::size_t i = 0;
  for (auto _ : state) {
    const TBitmap& f = frames[i++ % frames.size()];
    const PixelRows rows{f.ScanLine(kHeight - 1).data(), -std::ptrdiff_t{f.RowBytes()}, 4};
    PopularityReduce(kWidth, kHeight, palette, rows, out.data(), 256, 255, 255, 255);
    benchmark::DoNotOptimize(out.data());
  }
  SetPerPixel(state);
}
BENCHMARK(BM_PopularityReduceFilm)->Unit(benchmark::kMillisecond);

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Best CPU time of several passes over all frames, per frame, in milliseconds.
double MillisecondsPerFrame(TMappingMethod method, int rounds) {
  std::vector<TBitmap> frames = Frames();
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const double start = CpuNow();
    for (TBitmap& f : frames)
      benchmark::DoNotOptimize(BitmapToMemoryStream(f, pf8bit, method));
    best = std::min(best, CpuNow() - start);
  }
  return best / kFrames * 1e3;
}

void CompareWithPillow() {
  const auto file = std::filesystem::temp_directory_path() /
                    ("kelvane-bench-frames-" + std::to_string(::getpid()) + ".rgb");
  {
    std::ofstream out(file, std::ios::binary);
    const std::uint32_t head[3] = {kFrames, kWidth, kHeight};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    std::vector<char> rgb(std::size_t(kWidth) * 3);
    for (const TBitmap& f : Frames()) {
      for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t* p = f.ScanLine(y).data();
        for (int x = 0; x < kWidth; ++x) {
          rgb[3 * std::size_t(x)] = char(p[4 * x + 2]);
          rgb[3 * std::size_t(x) + 1] = char(p[4 * x + 1]);
          rgb[3 * std::size_t(x) + 2] = char(p[4 * x]);
        }
        out.write(rgb.data(), std::streamsize(rgb.size()));
      }
    }
  }
  const double histogram = MillisecondsPerFrame(mmHistogram, 7);
  const double quantize = MillisecondsPerFrame(mmQuantize, 7);

  const auto script = std::filesystem::path(__FILE__).parent_path() / "color_pillow.py";
  const std::string python =
      std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command = python + " " + script.string() + " " + file.string() + " 7";
  std::map<std::string, double> pillow;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char name[64];
    double ms = 0, ns = 0;
    while (std::fscanf(pipe, "%63s %lf %lf", name, &ms, &ns) == 3)
      pillow[name] = ms;
    pclose(pipe);
  }
  std::filesystem::remove(file);

  std::printf("\n%d frames of %dx%d, CPU time per frame (best of 7 passes):\n", kFrames, kWidth,
              kHeight);
  std::printf("  %-44s %8.3f ms  %6.2f ns/pixel\n", "BitmapToMemoryStream 8 bits, mmHistogram",
              histogram, histogram * 1e6 / kPixels);
  std::printf("  %-44s %8.3f ms  %6.2f ns/pixel\n", "BitmapToMemoryStream 8 bits, mmQuantize",
              quantize, quantize * 1e6 / kPixels);
  if (pillow.empty()) {
    std::printf("  Pillow did not run (%s)\n", command.c_str());
    return;
  }
  for (const auto& [name, ms] : pillow) {
    std::printf("  %-44s %8.3f ms  %6.2f ns/pixel\n", ("Pillow quantize(256) " + name).c_str(), ms,
                ms * 1e6 / kPixels);
  }
  if (pillow.count("FASTOCTREE"))
    std::printf("  mmHistogram is %.2fx faster than Pillow's FASTOCTREE\n",
                pillow["FASTOCTREE"] / histogram);
  if (pillow.count("MEDIANCUT"))
    std::printf("  mmQuantize is %.2fx faster than Pillow's MEDIANCUT\n",
                pillow["MEDIANCUT"] / quantize);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CompareWithPillow();
  return 0;
}
