#include "color/PopularityNearest.h"

#include <cstddef>

#include "platform/CpuFeatures.h"
#include "platform/NearestColor.h"

namespace kelvane {

void FindNearestPlain(ColorCounts& counts, std::span<const RGBQuad, 256> palette, int wanted) {
  const auto entries = palette.first(std::size_t(wanted));
  for (int k = 0; k < counts.EntryCount; ++k) {
    ColorCount& e = counts.Entries[std::size_t(k)];
    if (e.Count != 0)
      e.PaletteIndex = static_cast<std::uint8_t>(NearestEntry(entries, e.Red, e.Green, e.Blue));
  }
}

void FindNearestBoxed(ColorCounts& counts, std::span<const RGBQuad, 256> palette, int wanted) {
  TNearestColor nearest(palette.first(std::size_t(wanted)));
  for (int k = 0; k < counts.EntryCount; ++k) {
    ColorCount& e = counts.Entries[std::size_t(k)];
    if (e.Count != 0)
      e.PaletteIndex = static_cast<std::uint8_t>(nearest.Find(e.Red, e.Green, e.Blue));
  }
}

#ifdef KELVANE_X86_KERNELS
namespace {

// The distance-and-index lanes of the eight candidates of chunk c.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Lanes(const std::int16_t* redGreen,
                                                                 const std::int16_t* blue,
                                                                 const std::int32_t* index,
                                                                 __m256i targetRedGreen,
                                                                 __m256i targetBlue,
                                                                 int c) {
  const __m256i rg = _mm256_sub_epi16(
      _mm256_load_si256(reinterpret_cast<const __m256i*>(redGreen + 16 * c)), targetRedGreen);
  const __m256i b = _mm256_sub_epi16(
      _mm256_load_si256(reinterpret_cast<const __m256i*>(blue + 16 * c)), targetBlue);
  const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(rg, rg), _mm256_madd_epi16(b, b));
  return _mm256_or_si256(_mm256_slli_epi32(d, 8),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(index + 8 * c)));
}

}  // namespace

// On processors with AVX2 trying every candidate, eight at a time, beats the boxed search. A
// candidate's distance goes to the upper bits of a lane and its index to the lowest eight, so the
// least lane is the least distance and, among equal ones, the lowest index.
[[gnu::target("avx2")]] void FindNearestAvx2(ColorCounts& counts,
                                             std::span<const RGBQuad, 256> palette,
                                             int wanted) {
  if (wanted == 0) {
    FindNearestPlain(counts, palette, wanted);
    return;
  }
  // Red and green as one pair of 16-bit lanes, blue and 0 as another, so that one multiply-add
  // squares and sums each pair. Lanes past the last candidate hold a colour far off the cube,
  // which never wins.
  constexpr std::int16_t kFar = 1000;
  const int chunks = (wanted + 7) / 8;
  alignas(32) std::int16_t redGreen[512];
  alignas(32) std::int16_t blue[512];
  alignas(32) std::int32_t index[256];
  for (int j = 0; j < chunks * 8; ++j) {
    const bool real = j < wanted;
    const RGBQuad& q = palette[std::size_t(real ? j : 0)];
    redGreen[2 * j] = real ? q.rgbRed : kFar;
    redGreen[2 * j + 1] = real ? q.rgbGreen : kFar;
    blue[2 * j] = real ? q.rgbBlue : kFar;
    blue[2 * j + 1] = 0;
    index[j] = j;
  }
  for (int k = 0; k < counts.EntryCount; ++k) {
    ColorCount& e = counts.Entries[std::size_t(k)];
    if (e.Count == 0)
      continue;
    const __m256i targetRedGreen = _mm256_set1_epi32(e.Red | e.Green << 16);
    const __m256i targetBlue = _mm256_set1_epi32(e.Blue);
    // Two minima side by side, so that one chunk need not wait for the one before.
    __m256i best0 = Lanes(redGreen, blue, index, targetRedGreen, targetBlue, 0);
    __m256i best1 = best0;
    int c = 1;
    for (; c + 2 <= chunks; c += 2) {
      best0 = _mm256_min_epi32(best0, Lanes(redGreen, blue, index, targetRedGreen, targetBlue, c));
      best1 =
          _mm256_min_epi32(best1, Lanes(redGreen, blue, index, targetRedGreen, targetBlue, c + 1));
    }
    if (c < chunks)
      best0 = _mm256_min_epi32(best0, Lanes(redGreen, blue, index, targetRedGreen, targetBlue, c));
    const __m256i m = _mm256_min_epi32(best0, best1);
    __m128i x = _mm_min_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    e.PaletteIndex = static_cast<std::uint8_t>(_mm_cvtsi128_si32(x));
  }
}

const FindNearestFunction FindNearest =
    PickKernel<FindNearestFunction>(CpuFeature::Avx2, FindNearestAvx2, FindNearestBoxed);
#else
void FindNearestAvx2(ColorCounts& counts, std::span<const RGBQuad, 256> palette, int wanted) {
  FindNearestBoxed(counts, palette, wanted);
}

const FindNearestFunction FindNearest = FindNearestBoxed;
#endif

}  // namespace kelvane
