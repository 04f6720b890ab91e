// LZW codec throughput beside giflib on the same 640x480 8-bit rasters of picture-like
// content (gradients, flat shapes, mild texture, 252 colours), in megabytes of pixels per
// second. Prints the ratio of each of ours to giflib's after the runs.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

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
                  std::vector<GifPixelType>& line) {
  int error = 0;
  GifFileType* g = EGifOpen(&sink, WriteSink, &error);
  GifColorType grey[256];
  for (int i = 0; i < 256; ++i)
    grey[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i),
               static_cast<GifByteType>(i)};
  ColorMapObject* map = GifMakeMapObject(256, grey);
  EGifPutScreenDesc(g, kWidth, kHeight, 8, 0, map);
  EGifPutImageDesc(g, 0, 0, kWidth, kHeight, false, nullptr);
  for (int y = 0; y < kHeight; ++y) {
    // EGifPutLine masks its input in place; the copy is part of using it.
    std::memcpy(line.data(), &indices[static_cast<std::size_t>(y) * kWidth], kWidth);
    if (EGifPutLine(g, line.data(), kWidth) != GIF_OK)
      throw std::runtime_error("EGifPutLine");
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
}

void GiflibDecode(const std::vector<std::uint8_t>& gif, std::vector<std::uint8_t>& out) {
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
  for (int y = 0; y < kHeight; ++y) {
    if (DGifGetLine(g, &out[static_cast<std::size_t>(y) * kWidth], kWidth) != GIF_OK) {
      throw std::runtime_error("DGifGetLine");
    }
  }
  DGifCloseFile(g, &error);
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
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("BM_CompressRaster", "BM_GiflibEGifPutLine");
  reporter.Ratio("BM_DecompressRaster", "BM_GiflibDGifGetLine");
  reporter.Ratio("BM_DecompressRasterGiflibData", "BM_GiflibDGifGetLine");
  benchmark::Shutdown();
  return 0;
}
