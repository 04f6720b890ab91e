// The animation player composing every frame of the corpus's animations in sequence, as it
// plays them, beside Pillow composing the same files (seeking frame by frame, converting to
// RGBA) in the same run. Both sides start from the file's bytes in memory, so both decode too.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Streams.h"
#include "player/GIFAnimator.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
const fs::path kCorpus = fs::path(KELVANE_SOURCE_DIR) / "tests" / "data" / "corpus" / "gif";

struct TFile {
  std::string path;
  std::vector<std::uint8_t> bytes;
};

// Composes every frame of the file from its bytes; returns the frames composed.
int ComposeAll(const TFile& file, TDispatcher& queue) {
  TMemoryStream stream;
  stream.WriteBuffer(file.bytes.data(), static_cast<std::int64_t>(file.bytes.size()));
  stream.SetPosition(0);
  TGIFImage image;
  image.LoadFromStream(stream);
  TGIFAnimator player(queue);
  player.SetImage(image);
  TColor transparent = clNone;
  for (int i = 0; i < player.Image().Count(); ++i)
    benchmark::DoNotOptimize(player.GetFrameBitmap(i, transparent).ScanLine(0).data());
  return player.Image().Count();
}

// The animations: files of more than one image that Pillow opens (outside the fuzzer's
// folder) and that the player composes throughout.
const std::vector<TFile>& Files() {
  static const std::vector<TFile> files = [] {
    std::vector<TFile> out;
    TQueueDispatcher queue;
    std::ifstream in(kCorpus / "manifest.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string cell; std::getline(ss, cell, '\t');)
        f.push_back(cell);
      if (f.size() < 17 || f[8] == "-" || std::stoi(f[8]) < 2 || f[16] != "yes" ||
          f[0].rfind("libnsgif/ns-afl-gif/", 0) == 0)
        continue;
      TFile file{(kCorpus / f[0]).string(), {}};
      std::ifstream gif(file.path, std::ios::binary);
      file.bytes.assign(std::istreambuf_iterator<char>(gif), {});
      try {
        ComposeAll(file, queue);
      } catch (const std::exception&) {
        continue;
      }
      out.push_back(std::move(file));
    }
    return out;
  }();
  return files;
}

void BM_ComposeCorpusAnimations(benchmark::State& state) {
  TQueueDispatcher queue;
  int frames = 0;
  for (auto _ : state) {
    frames = 0;
    for (const TFile& file : Files())
      frames += ComposeAll(file, queue);
  }
  state.counters["files"] = static_cast<double>(Files().size());
  state.counters["frames"] = frames;
  state.counters["frame_time"] =
      benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComposeCorpusAnimations)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void CompareWithPillow(int rounds) {
  TQueueDispatcher queue;
  double best = 1e300;
  int frames = 0;
  for (int r = 0; r < rounds; ++r) {
    frames = 0;
    const double start = CpuNow();
    for (const TFile& file : Files())
      frames += ComposeAll(file, queue);
    best = std::min(best, CpuNow() - start);
  }
  const double ours = best / frames * 1e3;

  const fs::path list =
      fs::temp_directory_path() / ("kelvane-bench-gifs-" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream out(list);
    for (const TFile& file : Files())
      out << file.path << "\n";
  }
  const auto script = fs::path(__FILE__).parent_path() / "player_pillow.py";
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command =
      python + " " + script.string() + " " + list.string() + " " + std::to_string(rounds);
  int pillowFrames = 0;
  double pillow = 0;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%d %lf", &pillowFrames, &pillow) != 2)
      pillow = 0;
    pclose(pipe);
  }
  fs::remove(list);

  std::printf("\n%zu animations of the corpus, %d frames, CPU time per frame (best of %d):\n",
              Files().size(), frames, rounds);
  std::printf("  %-40s %8.4f ms\n", "TGIFAnimator::GetFrameBitmap", ours);
  if (pillow <= 0) {
    std::printf("  Pillow did not run (%s)\n", command.c_str());
    return;
  }
  std::printf("  %-40s %8.4f ms (%d frames)\n", "Pillow seek + convert(\"RGBA\")", pillow,
              pillowFrames);
  std::printf("  the player takes %.2f of Pillow's time per frame\n", ours / pillow);
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kelvane::CompareWithPillow(7);
  return 0;
}
