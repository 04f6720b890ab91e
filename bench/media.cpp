// Stepping through a 640 x 480, 25 fps film with the media player, in steps of 1 and 3
// frames, against a bare decode of the same film (what `ffmpeg -f null` does, in process).
// bench/media.sh runs this beside `ffmpeg -threads 1 -i film -f null -` on the same films,
// both as whole processes under hyperfine.
//
//   bench_media --benchmark_counters_tabular=true
// film_fps: frames of the film passed per second (the figure to compare with ffmpeg's);
// shown_fps: frames converted and drawn per second. threads:1 decodes on one thread.
// The films are written to $KELVANE_BENCH_FILMS (default /tmp/kelvane-bench-media).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "media/AvPtr.h"
#include "media/MediaPlayer.h"
#include "platform/Graphics.h"
#include "support/TestFilm.h"

namespace kelvane {
namespace {

using testfilm::FilmKind;

constexpr int kFilmFrames = 500;  // 20 seconds

std::filesystem::path FilmDir() {
  const char* dir = std::getenv("KELVANE_BENCH_FILMS");
  return dir != nullptr ? dir : "/tmp/kelvane-bench-media";
}

// The benchmark films, written once; the same files bench/media.sh hands to ffmpeg.
std::string BenchFilm(FilmKind kind) {
  static std::map<FilmKind, std::string> films;
  auto it = films.find(kind);
  if (it != films.end()) {
    return it->second;
  }
  std::filesystem::create_directories(FilmDir());
  const std::string path =
      (FilmDir() / ("film640x480_" + testfilm::KindName(kind) + testfilm::Extension(kind)))
          .string();
  if (!std::filesystem::exists(path)) {
    testfilm::TestFilmOptions o;
    o.Kind = kind;
    o.Width = 640;
    o.Height = 480;
    o.Frames = kFilmFrames;
    o.GopSize = 50;
    testfilm::WriteTestFilm(path, o);
  }
  return films.emplace(kind, path).first->second;
}

const FilmKind kKinds[] = {FilmKind::Mpeg4Avi, FilmKind::H264Mp4};

// args: film kind, frames per step, decoder threads (0: the decoder's choice)
void BM_StepThroughFilm(benchmark::State& state) {
  const FilmKind kind = kKinds[state.range(0)];
  if (!testfilm::CanWrite(kind)) {
    state.SkipWithError("no encoder for this film");
    return;
  }
  const int step = static_cast<int>(state.range(1));
  TMediaPlayer player;
  player.FileName = BenchFilm(kind);
  player.DecoderThreads = static_cast<int>(state.range(2));
  player.Open();
  const Rect r = player.DisplayRect();
  TBitmap surface(r.Right, r.Bottom);
  player.SetDisplay(&surface);
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  player.SetFrames(step);
  const std::int64_t last = player.Length() - 1;
  std::int64_t filmFrames = 0;
  std::int64_t shown = 0;
  for (auto _ : state) {
    player.Rewind();
    std::int64_t at = 0;
    while (at + step <= last) {
      player.Step();
      at += step;
      ++shown;
    }
    filmFrames += at + 1;  // frame 0 is decoded by the rewind
  }
  state.SetLabel(testfilm::KindName(kind) + " step " + std::to_string(step) + " threads " +
                 std::to_string(state.range(2)));
  state.counters["film_fps"] =
      benchmark::Counter(static_cast<double>(filmFrames), benchmark::Counter::kIsRate);
  state.counters["shown_fps"] =
      benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepThroughFilm)
    ->ArgNames({"film", "step", "threads"})
    ->ArgsProduct({{0, 1}, {1, 3}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: demux and decode every frame, convert nothing.
void BM_DecodeOnly(benchmark::State& state) {
  const FilmKind kind = kKinds[state.range(0)];
  if (!testfilm::CanWrite(kind)) {
    state.SkipWithError("no encoder for this film");
    return;
  }
  const std::string path = BenchFilm(kind);
  std::int64_t frames = 0;
  for (auto _ : state) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
      state.SkipWithError("cannot open the film");
      return;
    }
    av::FormatContextPtr format(raw);
    avformat_find_stream_info(format.get(), nullptr);
    const AVCodec* codec = nullptr;
    const int si = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    av::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(ctx.get(), format->streams[si]->codecpar);
    ctx->thread_count = static_cast<int>(state.range(1));
    avcodec_open2(ctx.get(), codec, nullptr);
    av::PacketPtr packet(av_packet_alloc());
    av::FramePtr frame(av_frame_alloc());
    auto drain = [&] {
      while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
        ++frames;
      }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
      av::PacketUnref unref{packet.get()};
      if (packet->stream_index == si) {
        avcodec_send_packet(ctx.get(), packet.get());
        drain();
      }
    }
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
  }
  state.SetLabel(testfilm::KindName(kind) + " threads " + std::to_string(state.range(1)));
  state.counters["film_fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOnly)
    ->ArgNames({"film", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One whole pass as its own process, for timing beside ffmpeg with hyperfine: open the
// film, step through it to the end, close. Prints the frames passed and shown.
int StepThrough(const std::string& path, int step, int threads) {
  TMediaPlayer player;
  player.FileName = path;
  player.DecoderThreads = threads;
  player.Open();
  const Rect r = player.DisplayRect();
  TBitmap surface(r.Right, r.Bottom);
  player.SetDisplay(&surface);
  player.SetTimeFormat(PlayerTimeFormat::Frames);
  player.SetFrames(step);
  const std::int64_t last = player.Length() - 1;
  std::int64_t at = 0;
  std::int64_t shown = 1;
  for (; at + step <= last; at += step, ++shown) {
    player.Step();
  }
  std::printf("%lld frames passed, %lld shown\n", static_cast<long long>(at + 1),
              static_cast<long long>(shown));
  return 0;
}

}  // namespace
}  // namespace kelvane

//   bench_media --write-films        writes the films and prints their paths
//   bench_media --step-through FILM STEP THREADS
//   bench_media [benchmark options]
int main(int argc, char** argv) {
  using namespace kelvane;
  if (argc >= 2 && std::string(argv[1]) == "--write-films") {
    for (const testfilm::FilmKind kind : kKinds) {
      if (testfilm::CanWrite(kind)) {
        std::printf("%s\n", BenchFilm(kind).c_str());
      }
    }
    return 0;
  }
  if (argc >= 5 && std::string(argv[1]) == "--step-through") {
    return StepThrough(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
