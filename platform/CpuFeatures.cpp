#include "platform/CpuFeatures.h"

namespace kelvane {

bool CpuHas(TCpuFeature feature) {
#ifdef KELVANE_X86_KERNELS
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
