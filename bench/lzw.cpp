// LZW codec throughput beside giflib on the same 640x480 8-bit rasters of picture-like
// content (gradients, flat shapes, mild texture, 252 colours), in megabytes of pixels per
// second. Prints the ratio of each of ours to giflib's after the runs.
//
// The film cases compress the frames that kelvane-cli really hands to the encoder: the index
// rasters of a GIF made from a film. The GIF is taken from KELVANE_LZW_FILM_GIF when that is
// set; otherwise it is made at run time with make_test_film and kelvane-cli from the same
// build tree as this benchmark, and the film cases are skipped with a message when neither
// is at hand. KELVANE_LZW_GIFS adds one case per GIF it lists (see SuiteGifs), e.g. the
// suite's grain, screen, cartoon and bars films as kelvane-cli wrote them; noise is the
// worst case, built in.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lzw/Interlace.h"
#include "lzw/LzwDecoder.h"
#include "lzw/LzwEncoder.h"
#include "platform/Streams.h"
#include "tests/lzw/PictureContent.h"

namespace {

using namespace kelvane;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr std::int64_t kPixels = std::int64_t{kWidth} * kHeight;

struct Fixture {
  std::vector<std::uint8_t> indices;  // top row first
  std::vector<std::uint8_t> raster;   // bottom-up, as CompressRaster reads it
  std::vector<std::uint8_t> block;    // our image-data block
  std::vector<std::uint8_t> gif;      // giflib's GIF of the same indices
};

const Fixture& TheFixture() {
  static const Fixture f = [] {
    Fixture x;
    x.indices = lzwtest::PictureIndices(kWidth, kHeight, 8, 5);
    x.raster.resize(x.indices.size());
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(&x.raster[static_cast<std::size_t>(kHeight - 1 - y) * kWidth],
                  &x.indices[static_cast<std::size_t>(y) * kWidth], kWidth);
    }
    return x;
  }();
  return f;
}

// ---- the film frames ----

struct FilmFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> indices;  // top row first
  std::vector<std::uint8_t> raster;   // bottom-up rows padded to 32 bits
};

struct Film {
  std::string source;  // the GIF the frames came from, or why there are none
  std::vector<FilmFrame> frames;
  std::int64_t pixels = 0;
};

// Makes the film's GIF with the tools of this build tree; returns its path, or "" with the
// reason in `why`.
std::string MakeFilmGif(std::string& why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path build = fs::canonical("/proc/self/exe", ec).parent_path().parent_path();
  const fs::path maker = build / "tests" / "make_test_film";
  const fs::path cli = build / "app" / "kelvane-cli";
  if (ec || !fs::exists(maker) || !fs::exists(cli)) {
    why =
        "no make_test_film and kelvane-cli beside this benchmark (build them, or set "
        "KELVANE_LZW_FILM_GIF to a GIF)";
    return {};
  }
  const fs::path dir = fs::temp_directory_path() / "kelvane-bench-lzw";
  fs::create_directories(dir, ec);
  const fs::path film = dir / "film.mp4";
  const fs::path gif = dir / "film.gif";
  const std::string make = "'" + maker.string() + "' '" + film.string() +
                           "' 640x480 50 25 h264 >/dev/null 2>&1 && '" + cli.string() + "' '" +
                           film.string() + "' -q -o '" + gif.string() + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0 || !fs::exists(gif)) {
    why = "making the film's GIF failed: " + make;
    return {};
  }
  return gif.string();
}

// The frames of the GIF at `path`, the first `maxFrames` of them at most; none, with the reason
// in `source`, when giflib cannot read it.
Film LoadFilm(const std::string& path, std::size_t maxFrames) {
  Film f;
  int error = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &error);
  if (!g || DGifSlurp(g) != GIF_OK) {
    f.source = "giflib cannot read " + path;
    if (g)
      DGifCloseFile(g, &error);
    return f;
  }
  for (int k = 0; k < g->ImageCount && f.frames.size() < maxFrames; ++k) {
    const SavedImage& image = g->SavedImages[k];
    FilmFrame frame;
    frame.width = image.ImageDesc.Width;
    frame.height = image.ImageDesc.Height;
    const auto w = static_cast<std::size_t>(frame.width);
    const auto h = static_cast<std::size_t>(frame.height);
    frame.indices.assign(image.RasterBits, image.RasterBits + w * h);
    if (image.ImageDesc.Interlace) {
      // DGifSlurp keeps the rows in the file's order; put them back in picture order.
      std::vector<std::uint8_t> rows(frame.indices.size());
      std::int32_t row = 0, pass = 0;
      for (std::size_t i = 0; i < h; ++i) {
        std::memcpy(&rows[static_cast<std::size_t>(row) * w], &frame.indices[i * w], w);
        row = NextInterlaceRow(row, frame.height, pass);
      }
      frame.indices = std::move(rows);
    }
    const std::size_t stride = (w + 3) / 4 * 4;
    frame.raster.assign(stride * h, 0);
    for (std::size_t y = 0; y < h; ++y)
      std::memcpy(&frame.raster[(h - 1 - y) * stride], &frame.indices[y * w], w);
    f.pixels += static_cast<std::int64_t>(w * h);
    f.frames.push_back(std::move(frame));
  }
  DGifCloseFile(g, &error);
  f.source = path;
  return f;
}

const Film& TheFilm() {
  static const Film film = [] {
    std::string path;
    if (const char* given = std::getenv("KELVANE_LZW_FILM_GIF"); given && *given) {
      path = given;
    } else {
      Film none;
      path = MakeFilmGif(none.source);
      if (path.empty())
        return none;
    }
    return LoadFilm(path, SIZE_MAX);
  }();
  return film;
}

// More films, each a case of its own: KELVANE_LZW_GIFS lists GIFs separated by spaces (the
// suite's GIFs: grain, screen recordings, cartoons, bars), of which the first
// KELVANE_LZW_GIF_FRAMES frames (12 unless set) are compressed.
std::vector<std::string> SuiteGifs() {
  std::vector<std::string> paths;
  const char* given = std::getenv("KELVANE_LZW_GIFS");
  std::string list = given ? given : "";
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t space = std::min(list.find(' ', at), list.size());
    if (space > at)
      paths.push_back(list.substr(at, space - at));
    at = space + 1;
  }
  return paths;
}

std::size_t SuiteGifFrames() {
  const char* given = std::getenv("KELVANE_LZW_GIF_FRAMES");
  return given && *given ? static_cast<std::size_t>(std::strtoul(given, nullptr, 10)) : 12;
}

// ---- giflib over memory ----

struct Sink {
  std::vector<std::uint8_t> bytes;
};
int WriteSink(GifFileType* g, const GifByteType* p, int n) {
  auto* s = static_cast<Sink*>(g->UserData);
  s->bytes.insert(s->bytes.end(), p, p + n);
  return n;
}
struct Source {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos;
};
int ReadSource(GifFileType* g, GifByteType* p, int n) {
  auto* s = static_cast<Source*>(g->UserData);
  const std::size_t k =
      std::min<std::size_t>(static_cast<std::size_t>(n), s->bytes->size() - s->pos);
  std::memcpy(p, s->bytes->data() + s->pos, k);
  s->pos += k;
  return static_cast<int>(k);
}

void GiflibEncode(const std::vector<std::uint8_t>& indices,
                  Sink& sink,
                  std::vector<GifPixelType>& line,
                  int width = kWidth,
                  int height = kHeight) {
  int error = 0;
  GifFileType* g = EGifOpen(&sink, WriteSink, &error);
  GifColorType grey[256];
  for (int i = 0; i < 256; ++i)
    grey[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i),
               static_cast<GifByteType>(i)};
  ColorMapObject* map = GifMakeMapObject(256, grey);
  EGifPutScreenDesc(g, width, height, 8, 0, map);
  EGifPutImageDesc(g, 0, 0, width, height, false, nullptr);
  for (int y = 0; y < height; ++y) {
    // EGifPutLine masks its input in place; the copy is part of using it.
    std::memcpy(line.data(), &indices[static_cast<std::size_t>(y) * width], width);
    if (EGifPutLine(g, line.data(), width) != GIF_OK)
      throw std::runtime_error("EGifPutLine");
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
}

void GiflibDecode(const std::vector<std::uint8_t>& gif,
                  std::vector<std::uint8_t>& out,
                  int width = kWidth,
                  int height = kHeight) {
  Source src{&gif, 0};
  int error = 0;
  GifFileType* g = DGifOpen(&src, ReadSource, &error);
  GifRecordType type;
  do {
    if (DGifGetRecordType(g, &type) != GIF_OK)
      throw std::runtime_error("DGifGetRecordType");
  } while (type != IMAGE_DESC_RECORD_TYPE);
  if (DGifGetImageDesc(g) != GIF_OK)
    throw std::runtime_error("DGifGetImageDesc");
  for (int y = 0; y < height; ++y) {
    if (DGifGetLine(g, &out[static_cast<std::size_t>(y) * width], width) != GIF_OK) {
      throw std::runtime_error("DGifGetLine");
    }
  }
  DGifCloseFile(g, &error);
}

// Whether giflib decodes our image-data `block` of `frame` to the frame's pixels.
bool DecodesTo(std::span<const std::uint8_t> block, const FilmFrame& frame) {
  Sink sink;
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
  GiflibEncode(frame.indices, sink, line, frame.width, frame.height);
  // giflib's header, screen, table and descriptor, then our block and the trailer.
  constexpr std::size_t kHead = 13 + 768 + 10;
  std::vector<std::uint8_t> ours(kHead + block.size() + 1, 0x3B);
  std::memcpy(ours.data(), sink.bytes.data(), kHead);
  std::memcpy(ours.data() + kHead, block.data(), block.size());
  std::vector<std::uint8_t> decoded(frame.indices.size());
  GiflibDecode(ours, decoded, frame.width, frame.height);
  return decoded == frame.indices;
}

// ---- the benchmarks ----

void BM_CompressRaster(benchmark::State& state) {
  const Fixture& f = TheFixture();
  TMemoryStream out;
  for (auto _ : state) {
    out.SetSize(0);
    out.SetPosition(0);
    CompressRaster(out, {kWidth, kHeight, 8}, false, {}, f.raster);
    benchmark::DoNotOptimize(out.Memory());
  }
  state.SetBytesProcessed(state.iterations() * kPixels);
  state.counters["block_bytes"] = static_cast<double>(out.Size());
}
BENCHMARK(BM_CompressRaster)->Unit(benchmark::kMillisecond);

void BM_GiflibEGifPutLine(benchmark::State& state) {
  const Fixture& f = TheFixture();
  Sink sink;
  std::vector<GifPixelType> line(kWidth);
  for (auto _ : state) {
    sink.bytes.clear();
    GiflibEncode(f.indices, sink, line);
    benchmark::DoNotOptimize(sink.bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * kPixels);
  state.counters["gif_bytes"] = static_cast<double>(sink.bytes.size());
}
BENCHMARK(BM_GiflibEGifPutLine)->Unit(benchmark::kMillisecond);

void BM_DecompressRaster(benchmark::State& state) {
  const Fixture& f = TheFixture();
  TMemoryStream in(f.block);
  std::vector<std::uint8_t> raster(f.raster.size());
  bool corrupt = false;
  for (auto _ : state) {
    in.SetPosition(0);
    DecompressRaster(in, {kWidth, kHeight, 8}, false, {}, corrupt, raster, 8, true);
    benchmark::DoNotOptimize(raster.data());
  }
  state.SetBytesProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_DecompressRaster)->Unit(benchmark::kMillisecond);

// The same data as giflib writes it, so each decoder reads its own kind of stream too.
void BM_DecompressRasterGiflibData(benchmark::State& state) {
  const Fixture& f = TheFixture();
  // The image data of giflib's file starts after header, screen, 768-byte table and descriptor.
  TMemoryStream in(std::vector<std::uint8_t>(f.gif.begin() + 13 + 768 + 10, f.gif.end()));
  std::vector<std::uint8_t> raster(f.raster.size());
  bool corrupt = false;
  for (auto _ : state) {
    in.SetPosition(0);
    DecompressRaster(in, {kWidth, kHeight, 8}, false, {}, corrupt, raster, 8, true);
    benchmark::DoNotOptimize(raster.data());
  }
  state.SetBytesProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_DecompressRasterGiflibData)->Unit(benchmark::kMillisecond);

void BM_GiflibDGifGetLine(benchmark::State& state) {
  const Fixture& f = TheFixture();
  std::vector<std::uint8_t> out(f.indices.size());
  for (auto _ : state) {
    GiflibDecode(f.gif, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_GiflibDGifGetLine)->Unit(benchmark::kMillisecond);

// The frames of a film as kelvane-cli compresses them, one after another.
void CompressFilm(benchmark::State& state, const Film& film) {
  if (film.frames.empty()) {
    state.SkipWithError(("no film frames: " + film.source).c_str());
    return;
  }
  TMemoryStream out;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const FilmFrame& frame : film.frames) {
      out.SetSize(0);
      out.SetPosition(0);
      CompressRaster(out, {frame.width, frame.height, 8}, false, {}, frame.raster);
      benchmark::DoNotOptimize(out.Memory());
      bytes += out.Size();
    }
  }
  state.SetBytesProcessed(state.iterations() * film.pixels);
  state.counters["frames"] = static_cast<double>(film.frames.size());
  state.counters["block_bytes"] = static_cast<double>(bytes);
}

void BM_CompressRasterFilm(benchmark::State& state) {
  CompressFilm(state, TheFilm());
}
BENCHMARK(BM_CompressRasterFilm)->Unit(benchmark::kMillisecond);

// Uniform noise of 256 colours: no string is ever long, the worst case.
void BM_CompressRasterNoise(benchmark::State& state) {
  static const std::vector<std::uint8_t> raster = lzwtest::NoiseIndices(kWidth, kHeight, 8, 7);
  TMemoryStream out;
  for (auto _ : state) {
    out.SetSize(0);
    out.SetPosition(0);
    CompressRaster(out, {kWidth, kHeight, 8}, false, {}, raster);
    benchmark::DoNotOptimize(out.Memory());
  }
  state.SetBytesProcessed(state.iterations() * kPixels);
  state.counters["block_bytes"] = static_cast<double>(out.Size());
}
BENCHMARK(BM_CompressRasterNoise)->Unit(benchmark::kMillisecond);

// The same, each frame into a stream of its own as kelvane-cli does: the block's growth from
// nothing is part of the cost.
void BM_CompressRasterFilmFreshStream(benchmark::State& state) {
  const Film& film = TheFilm();
  if (film.frames.empty()) {
    state.SkipWithError(("no film frames: " + film.source).c_str());
    return;
  }
  for (auto _ : state) {
    for (const FilmFrame& frame : film.frames) {
      TMemoryStream out;
      CompressRaster(out, {frame.width, frame.height, 8}, false, {}, frame.raster);
      benchmark::DoNotOptimize(out.Memory());
    }
  }
  state.SetBytesProcessed(state.iterations() * film.pixels);
}
BENCHMARK(BM_CompressRasterFilmFreshStream)->Unit(benchmark::kMillisecond);

void BM_GiflibEGifPutLineFilm(benchmark::State& state) {
  const Film& film = TheFilm();
  if (film.frames.empty()) {
    state.SkipWithError(("no film frames: " + film.source).c_str());
    return;
  }
  Sink sink;
  std::vector<GifPixelType> line;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const FilmFrame& frame : film.frames) {
      line.resize(static_cast<std::size_t>(frame.width));
      sink.bytes.clear();
      GiflibEncode(frame.indices, sink, line, frame.width, frame.height);
      benchmark::DoNotOptimize(sink.bytes.data());
      bytes += static_cast<std::int64_t>(sink.bytes.size());
    }
  }
  state.SetBytesProcessed(state.iterations() * film.pixels);
  state.counters["gif_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GiflibEGifPutLineFilm)->Unit(benchmark::kMillisecond);

// Keeps each run's throughput so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the median stands for the benchmark; otherwise the single run.
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median)
        continue;
      const auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end())
        rates_[r.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Ratio(const char* ours, const char* theirs) const {
    const auto a = rates_.find(ours), b = rates_.find(theirs);
    if (a == rates_.end() || b == rates_.end() || b->second <= 0)
      return;
    std::printf("%-30s %7.1f MB/s   %-22s %7.1f MB/s   ratio %.2f\n", ours, a->second / 1e6, theirs,
                b->second / 1e6, a->second / b->second);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Build the fixture and check both ways that the four codecs agree before timing them.
  auto& f = const_cast<Fixture&>(TheFixture());
  {
    TMemoryStream out;
    CompressRaster(out, {kWidth, kHeight, 8}, false, {}, f.raster);
    f.block = out.Take();
    Sink sink;
    std::vector<GifPixelType> line(kWidth);
    GiflibEncode(f.indices, sink, line);
    f.gif = std::move(sink.bytes);

    // Our block inside a GIF, decoded by giflib.
    std::vector<std::uint8_t> ours(f.gif.begin(), f.gif.begin() + 13 + 768 + 10);
    ours.insert(ours.end(), f.block.begin(), f.block.end());
    ours.push_back(0x3B);
    std::vector<std::uint8_t> decoded(f.indices.size());
    GiflibDecode(ours, decoded);
    // giflib's block decoded by us.
    TMemoryStream in(std::vector<std::uint8_t>(f.gif.begin() + 13 + 768 + 10, f.gif.end()));
    std::vector<std::uint8_t> raster(f.raster.size());
    bool corrupt = false;
    DecompressRaster(in, {kWidth, kHeight, 8}, false, {}, corrupt, raster, 8, false);
    if (decoded != f.indices || raster != f.raster) {
      std::fprintf(stderr, "the codecs disagree: no timing\n");
      return 1;
    }
    std::printf(
        "checked: giflib decodes our %zu-byte block and we decode giflib's %zu-byte file to the "
        "same %lld pixels\n",
        f.block.size(), f.gif.size(), static_cast<long long>(kPixels));
  }
  {
    // The film: giflib decodes each of our frames' blocks to the frame's pixels.
    const Film& film = TheFilm();
    if (film.frames.empty()) {
      std::printf("film cases skipped: %s\n", film.source.c_str());
    } else {
      std::size_t bytes = 0;
      for (const FilmFrame& frame : film.frames) {
        TMemoryStream out;
        CompressRaster(out, {frame.width, frame.height, 8}, false, {}, frame.raster);
        if (!DecodesTo(out.Bytes(), frame)) {
          std::fprintf(stderr, "giflib decodes a film frame differently: no timing\n");
          return 1;
        }
        bytes += static_cast<std::size_t>(out.Size());
      }
      std::printf("checked: %zu film frames (%lld pixels, %zu block bytes) from %s\n",
                  film.frames.size(), static_cast<long long>(film.pixels), bytes,
                  film.source.c_str());
    }
  }
  // The suite's films, loaded once here; giflib decodes our blocks of their frames to the same
  // pixels, or nothing is timed.
  static std::deque<Film> suite;  // the cases keep references: no moves
  for (const std::string& path : SuiteGifs()) {
    suite.push_back(LoadFilm(path, SuiteGifFrames()));
    const Film& film = suite.back();
    for (const FilmFrame& frame : film.frames) {
      TMemoryStream out;
      CompressRaster(out, {frame.width, frame.height, 8}, false, {}, frame.raster);
      if (!DecodesTo(out.Bytes(), frame)) {
        std::fprintf(stderr, "giflib decodes a frame of %s differently: no timing\n", path.c_str());
        return 1;
      }
    }
    std::string name = std::filesystem::path(path).stem().string();
    benchmark::RegisterBenchmark(("BM_CompressRasterGif/" + name).c_str(),
                                 [&film](benchmark::State& state) { CompressFilm(state, film); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("BM_CompressRaster", "BM_GiflibEGifPutLine");
  reporter.Ratio("BM_CompressRasterFilm", "BM_GiflibEGifPutLineFilm");
  reporter.Ratio("BM_CompressRasterFilmFreshStream", "BM_GiflibEGifPutLineFilm");
  reporter.Ratio("BM_DecompressRaster", "BM_GiflibDGifGetLine");
  reporter.Ratio("BM_DecompressRasterGiflibData", "BM_GiflibDGifGetLine");
  benchmark::Shutdown();
  return 0;
}
