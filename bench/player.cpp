// The animation player composing every frame of GIF animations in sequence, as it plays them,
// beside Pillow composing the same files in the same run. One player plays file after file, as
// the preview window's does. Both sides start from the file's bytes in memory, so both parse
// and decode too; Pillow seeks frame by frame and loads each
// frame, converting it only where it is not true colour yet (the first frame of a palette
// image), which is the least it does to hold the composed picture in true colour, as the
// player's screen is.
//
// Cases:
//   corpus          every animation of the corpus that Pillow opens, one cycle
//   corpus x2       the same, two cycles, as a looping player shows them (frame 0 again after
//                   the last is composed anew on both sides)
//   film            60 frames of 320 x 240 film-like pictures written as the conversion writes
//                   them: each frame whole, with its own colour table
//   film optimised  the same frames cut to what changed, with a transparent colour (--optimize)
// A film case plays its file 8 times a round ("files" counts the plays).
//
// The two sides take turns, a pass over a case each, in rounds; the figures are the medians of
// the rounds (CPU time of each process), so a change of the machine's load during the run
// reaches both sides alike. "worst" is the highest ratio of one round's pair.
//
//   bench_player [--rounds=N]           the comparison (the default)
//   bench_player --benchmark_filter=.   also the Google Benchmark timing of the corpus case
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/FilmFrame.h"
#include "color/FrameQuantizer.h"
#include "gif/FrameDifference.h"
#include "gif/GIFImage.h"
#include "platform/Streams.h"
#include "player/GIFAnimator.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
const fs::path kCorpus = fs::path(KELVANE_SOURCE_DIR) / "tests" / "data" / "corpus" / "gif";

struct BenchFile {
  std::string path;
  std::vector<std::uint8_t> bytes;
};

struct Case {
  std::string name;
  std::vector<BenchFile> files;
  int cycles = 1;
  std::string list;  // the file that names the files for Pillow
};

// Composes every frame of the file from its bytes, cycles times over, on player (one player
// plays file after file, as the preview window's does); returns the frames composed.
int ComposeAll(const BenchFile& file, TGIFAnimator& player, int cycles = 1) {
  TMemoryStream stream;
  stream.WriteBuffer(file.bytes.data(), static_cast<std::int64_t>(file.bytes.size()));
  stream.SetPosition(0);
  TGIFImage image;
  image.LoadFromStream(stream);
  player.SetImage(image);
  ColorValue transparent = clNone;
  for (int c = 0; c < cycles; ++c)
    for (int i = 0; i < player.Image().Count(); ++i)
      benchmark::DoNotOptimize(player.GetFrameBitmap(i, transparent).ScanLine(0).data());
  return player.Image().Count() * cycles;
}

// The animations: files of more than one image that Pillow opens (outside the fuzzer's
// folder) and that the player composes throughout.
const std::vector<BenchFile>& CorpusFiles() {
  static const std::vector<BenchFile> files = [] {
    std::vector<BenchFile> out;
    QueueDispatcher queue;
    TGIFAnimator player(queue);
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
      BenchFile file{(kCorpus / f[0]).string(), {}};
      std::ifstream gif(file.path, std::ios::binary);
      file.bytes.assign(std::istreambuf_iterator<char>(gif), {});
      try {
        ComposeAll(file, player);
      } catch (const std::exception&) {
        continue;
      }
      out.push_back(std::move(file));
    }
    return out;
  }();
  return files;
}

// A GIF of film frames as the conversion adds them (its default palette and dither): whole
// frames, or with optimise each cut to what changed from the frame before.
BenchFile FilmGif(bool optimise, const fs::path& folder) {
  constexpr int kFrames = 60, kWidth = 320, kHeight = 240;
  FrameQuantizer quantizer(PaletteKind::Popularity, DitherKind::None, 256);
  quantizer.FinishSamples();
  FrameDiffer differ;
  TGIFImage image;
  for (int k = 0; k < kFrames; ++k) {
    const IndexedFrame reduced = quantizer.Quantize(FilmFrame(k, kWidth, kHeight));
    if (!optimise) {
      image.AddFrame(IndexedBitmap(reduced, 0, 0, reduced.Width, reduced.Height));
      continue;
    }
    const FrameChange change = differ.Next(reduced, false);
    const int index = image.AddFrame(
        IndexedBitmap(change.Picture, 0, 0, change.Picture.Width, change.Picture.Height));
    TGIFFrame& frame = image.GetFrame(index);
    frame.SetTopLeft(Point{change.Left, change.Top});
    frame.SetDisposalMethod(dmLeave);
    if (change.TransparentIndex >= 0) {
      const RGBQuad& c = change.Picture.Palette[static_cast<std::size_t>(change.TransparentIndex)];
      frame.SetTransparentColor(RGB(c.rgbRed, c.rgbGreen, c.rgbBlue));
    }
  }
  for (int k = 0; k < image.Count(); ++k)
    image.GetFrame(k).SetAnimateInterval(40);
  BenchFile file{(folder / (optimise ? "film-optimised.gif" : "film.gif")).string(), {}};
  image.SaveToFile(file.path);
  std::ifstream gif(file.path, std::ios::binary);
  file.bytes.assign(std::istreambuf_iterator<char>(gif), {});
  return file;
}

void BM_ComposeCorpusAnimations(benchmark::State& state) {
  QueueDispatcher queue;
  TGIFAnimator player(queue);
  int frames = 0;
  for (auto _ : state) {
    frames = 0;
    for (const BenchFile& file : CorpusFiles())
      frames += ComposeAll(file, player);
  }
  state.counters["files"] = static_cast<double>(CorpusFiles().size());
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Pillow's side: bench/player_pillow.py, which runs a pass over a list of files for every
// line it reads and answers with the frames and the CPU seconds.
class PillowPeer {
 public:
  PillowPeer() {
    const auto script = fs::path(KELVANE_SOURCE_DIR) / "bench" / "player_pillow.py";
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      execlp(python.c_str(), python.c_str(), script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~PillowPeer() {
    if (to_)
      std::fclose(to_);
    if (from_)
      std::fclose(from_);
    if (pid_ > 0)
      waitpid(pid_, nullptr, 0);
  }
  // One pass; false when Pillow did not answer.
  bool Pass(const Case& c, int& frames, double& seconds) {
    if (!to_ || !from_)
      return false;
    std::fprintf(to_, "%s %d\n", c.list.c_str(), c.cycles);
    std::fflush(to_);
    return std::fscanf(from_, "%d %lf", &frames, &seconds) == 2;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// A film GIF is played this many times a round (the file opened anew each time, on both
// sides), so that a round lasts long enough for CPU time to be measured on a busy machine.
constexpr int kFilmPlays = 8;

std::vector<BenchFile> Times(int n, const BenchFile& file) {
  return std::vector<BenchFile>(static_cast<std::size_t>(n), file);
}

void CompareWithPillow(int rounds) {
  const fs::path folder =
      fs::temp_directory_path() / ("kelvane-bench-player-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::vector<Case> cases = {{"corpus", CorpusFiles(), 1, {}},
                             {"corpus x2", CorpusFiles(), 2, {}},
                             {"film", Times(kFilmPlays, FilmGif(false, folder)), 1, {}},
                             {"film optimised", Times(kFilmPlays, FilmGif(true, folder)), 1, {}}};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    cases[k].list = (folder / ("case" + std::to_string(k) + ".txt")).string();
    std::ofstream out(cases[k].list);
    for (const BenchFile& file : cases[k].files)
      out << file.path << "\n";
  }

  QueueDispatcher queue;
  TGIFAnimator player(queue);
  PillowPeer pillow;
  std::printf("\nCPU time per frame, median of %d rounds; the two sides take turns:\n", rounds);
  std::printf("| case | files | frames | player ms | Pillow ms | ratio | worst round |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    std::vector<double> ours, theirs, ratios;
    int frames = 0, pillowFrames = 0;
    double pillowSeconds = 0;
    bool pillowRuns = pillow.Pass(c, pillowFrames, pillowSeconds);  // warms both sides up
    for (const BenchFile& file : c.files)
      ComposeAll(file, player, c.cycles);
    for (int r = 0; r < rounds && pillowRuns; ++r) {
      double mine = 0;
      const auto runOurs = [&] {
        frames = 0;
        const double start = CpuNow();
        for (const BenchFile& file : c.files)
          frames += ComposeAll(file, player, c.cycles);
        mine = (CpuNow() - start) / frames * 1e3;
      };
      // Alternate who goes first, so that neither always follows the other.
      if (r % 2 == 0)
        runOurs();
      pillowRuns = pillow.Pass(c, pillowFrames, pillowSeconds);
      if (r % 2 == 1)
        runOurs();
      if (!pillowRuns)
        break;
      ours.push_back(mine);
      theirs.push_back(pillowSeconds / pillowFrames * 1e3);
      ratios.push_back(ours.back() / theirs.back());
    }
    if (!pillowRuns) {
      std::printf("Pillow did not run (bench/player_pillow.py with /usr/bin/python3)\n");
      break;
    }
    if (pillowFrames != frames)
      std::printf("(%s: Pillow composed %d frames, the player %d)\n", c.name.c_str(), pillowFrames,
                  frames);
    std::printf("| %s | %zu | %d | %.4f | %.4f | %.2f | %.2f |\n", c.name.c_str(), c.files.size(),
                frames, Median(ours), Median(theirs), Median(ours) / Median(theirs),
                *std::max_element(ratios.begin(), ratios.end()));
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
  int rounds = 11;
  bool timing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
      argv[i--] = argv[--argc];
    } else if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) {
      timing = true;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  if (timing)
    benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kelvane::CompareWithPillow(rounds);
  return 0;
}
