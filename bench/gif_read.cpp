// Loading a GIF file and decoding all of its frames, beside giflib's DGifSlurp on the same
// bytes, for real multi-frame files of the public corpus (tests/data/corpus/gif). Both read
// from memory. Each iteration runs both readers once, so the ratio comes from one run on one
// machine state:
//
//   bench_gif_read --benchmark_counters_tabular=true
//
// kelvane_ms and giflib_ms are the mean wall times of one load; speedup = giflib_ms /
// kelvane_ms (above 1: faster than giflib). On a busy machine a load of a tenth of a
// millisecond is as often preempted as not, and the wall ratio of one run swings widely; the
// thread's CPU time does not count the time taken away, so cpu_speedup (giflib's CPU time over
// ours) is the figure to compare there. Ours does more than giflib: every frame becomes a bitmap.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "gif/GIFImage.h"

namespace kelvane {
namespace {

const std::filesystem::path kCorpus =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/corpus/gif";

const char* const kFiles[] = {
    "wuffs/muybridge.gif",                      // 15 frames, 9.8 KB
    "giflib/pic/fire.gif",                      // 33 frames, 21 KB
    "gdk-pixbuf/aero.gif",                      // 56 frames, 35 KB, local tables
    "pillow/chi.gif",                           // 31 frames, 86 KB
    "image-gif/tests/samples/moon_impact.gif",  // 14 frames, 171 KB
    "libnsgif/data/waves.gif",                  // 10 frames, 187 KB
};

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

int LoadOurs(const std::vector<std::uint8_t>& bytes) {
  TMemoryStream stream(bytes);
  TGIFImage image;
  image.ReadStream(stream.Size(), stream, false);
  image.DecodeAllFrames();
  return image.Count();
}

struct MemorySource {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* buffer, int count) {
  auto* src = static_cast<MemorySource*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(count), src->bytes->size() - src->pos);
  std::memcpy(buffer, src->bytes->data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

int LoadGiflib(const std::vector<std::uint8_t>& bytes) {
  MemorySource source{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadMemory, &error);
  if (!gif)
    throw std::runtime_error("giflib cannot open the file");
  const int ok = DGifSlurp(gif);
  const int count = gif->ImageCount;
  DGifCloseFile(gif, &error);
  if (ok != GIF_OK)
    throw std::runtime_error("giflib cannot read the file");
  return count;
}

// The CPU time this thread has used, in seconds.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_ReadAndDecode(benchmark::State& state, const char* file) {
  const std::vector<std::uint8_t> bytes = ReadAll(kCorpus / file);
  using Clock = std::chrono::steady_clock;
  double ours = 0;
  double theirs = 0;
  double oursCpu = 0;
  double theirsCpu = 0;
  int frames = 0;
  for (auto _ : state) {
    const double c0 = ThreadSeconds();
    const auto t0 = Clock::now();
    frames = LoadOurs(bytes);
    const auto t1 = Clock::now();
    const double c1 = ThreadSeconds();
    benchmark::DoNotOptimize(LoadGiflib(bytes));
    const auto t2 = Clock::now();
    const double c2 = ThreadSeconds();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    oursCpu += c1 - c0;
    theirsCpu += c2 - c1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["frames"] = frames;
  state.counters["kelvane_ms"] = 1000 * ours / n;
  state.counters["giflib_ms"] = 1000 * theirs / n;
  state.counters["speedup"] = theirs / ours;
  state.counters["cpu_speedup"] = theirsCpu / oursCpu;
}

const bool registered = [] {
  for (const char* file : kFiles) {
    benchmark::RegisterBenchmark(("ReadAndDecode/" + std::string(file)).c_str(), BM_ReadAndDecode,
                                 file)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace kelvane

// The heap settings of kelvane-cli (app/cli/main.cpp): freed frame buffers stay in the heap
// instead of going back to the system, so a new frame's buffers do not fault in every page
// again. --system-heap measures with the C library's defaults.
int main(int argc, char** argv) {
  bool systemHeap = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--system-heap") == 0)
      systemHeap = true;
    else
      args.push_back(argv[i]);
  }
  if (!systemHeap) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
