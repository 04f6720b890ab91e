/*
 * Answers processor feature queries from function-local statics, so the probes run once, on the
 * first call, under the language's thread-safe initialisation. Builds for other targets or
 * compilers report false.
 */
#include "platform/CpuFeatures.h"

namespace kelvane {

bool CpuHas(TCpuFeature feature) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  static const bool bmi2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
  }();
  switch (feature) {
    case TCpuFeature::Avx2:
      return avx2;
    case TCpuFeature::Bmi2:
      return bmi2;
  }
  return false;
#else
  (void)feature;
  return false;
#endif
}

}  // namespace kelvane
