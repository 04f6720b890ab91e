// Saving a converted film: 100 frames of 320 x 240 added from device-format captures, then
// written as one GIF, on one and on two encoding threads (wall time). The whole save is
// measured, and its two halves on their own: colour reduction to 8 bits (the default
// popularity method) and LZW compression. giflib's encoder compressing the same indices is
// the peer for the second half.
//
//   bench_gif_save --benchmark_counters_tabular=true
// Each benchmark reports frames/s ("items_per_second"); 1 / that is the time per frame.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/FilmFrame.h"
#include "color/BitmapStream.h"
#include "gif/GIFImage.h"
#include "lzw/FrameRaster.h"
#include "lzw/LzwEncoder.h"

namespace kelvane {
namespace {

constexpr int kFrames = 100;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

const std::vector<TBitmap>& Captures() {
  static const std::vector<TBitmap> captures = [] {
    std::vector<TBitmap> list;
    for (int k = 0; k < kFrames; ++k)
      list.push_back(FilmFrame(k, kWidth, kHeight));
    return list;
  }();
  return captures;
}

const std::vector<std::unique_ptr<TMemoryStream>>& Reduced() {
  static const std::vector<std::unique_ptr<TMemoryStream>> reduced = [] {
    std::vector<std::unique_ptr<TMemoryStream>> list;
    for (TBitmap capture : Captures()) {
      list.push_back(BitmapToMemoryStream(capture, pf8bit, mmHistogram));
    }
    return list;
  }();
  return reduced;
}

void BM_SaveFilm(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TGIFImage image;
    for (const TBitmap& capture : Captures())
      image.AddFrame(capture);
    TMemoryStream out;
    state.ResumeTiming();
    image.SaveToStream(out);
    bytes = static_cast<std::size_t>(out.Size());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["gif_bytes"] = static_cast<double>(bytes);
}

void BM_ColourReduction(benchmark::State& state) {
  for (auto _ : state) {
    for (TBitmap capture : Captures()) {  // copies share the pixels
      auto stream = BitmapToMemoryStream(capture, pf8bit, mmHistogram);
      benchmark::DoNotOptimize(stream->Memory());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_Compression(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& reduced : Reduced()) {
      const BitmapStreamView view = ViewBitmapStream(*reduced);
      TMemoryStream out;
      CompressRaster(out, view.Raster, false, {}, view.Rows);
      bytes += static_cast<std::size_t>(out.Size());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["lzw_bytes"] = static_cast<double>(bytes);
}

int WriteNowhere(GifFileType* gif, const GifByteType*, int count) {
  *static_cast<std::size_t*>(gif->UserData) += static_cast<std::size_t>(count);
  return count;
}

// giflib's encoder on the same 8-bit indices: the peer of BM_Compression.
void BM_GiflibCompression(benchmark::State& state) {
  std::vector<std::vector<GifPixelType>> frames;
  for (const auto& reduced : Reduced()) {
    const BitmapStreamView view = ViewBitmapStream(*reduced);
    const std::size_t stride = RowStride(view.Raster);
    std::vector<GifPixelType> top(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      const std::uint8_t* row =
          view.Rows.data() + stride * static_cast<std::size_t>(kHeight - 1 - y);
      std::copy(row, row + kWidth, top.begin() + static_cast<std::ptrdiff_t>(y) * kWidth);
    }
    frames.push_back(std::move(top));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (auto& pixels : frames) {
      int error = 0;
      GifFileType* gif = EGifOpen(&bytes, WriteNowhere, &error);
      ColorMapObject* map = GifMakeMapObject(256, nullptr);
      EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
      EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
      for (int y = 0; y < kHeight; ++y) {
        EGifPutLine(gif, pixels.data() + static_cast<std::ptrdiff_t>(y) * kWidth, kWidth);
      }
      EGifCloseFile(gif, &error);
      GifFreeMapObject(map);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["gif_bytes"] = static_cast<double>(bytes);
}

// The argument is the number of encoding threads.
BENCHMARK(BM_SaveFilm)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourReduction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compression)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibCompression)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvane

BENCHMARK_MAIN();
