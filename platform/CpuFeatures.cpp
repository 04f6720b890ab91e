/*
 * The first call queries the processor for both features, whichever was asked for; later calls
 * read the stored answers.
 */
#include "platform/CpuFeatures.h"

namespace kelvane {

bool CpuHas(CpuFeature feature) {
#ifdef KELVANE_X86_KERNELS
  static const bool avx2 = [] {
    // Needed in case a static initialiser calls this before the runtime has detected the
    // processor.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  static const bool bmi2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
  }();
  switch (feature) {
    case CpuFeature::Avx2:
      return avx2;
    case CpuFeature::Bmi2:
      return bmi2;
  }
  return false;
#else
  (void)feature;
  return false;
#endif
}

}  // namespace kelvane
