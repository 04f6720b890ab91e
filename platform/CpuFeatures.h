// Which processor instructions this machine has, asked once, and the choice between a kernel
// that needs them and its plain form. Every fast kernel is picked through here, so that one
// place decides what "this machine has AVX2" means (and tests can see both forms).
#pragma once

// KELVANE_X86_KERNELS: this compiler builds kernels for x86 instruction sets beyond the ones
// the whole program assumes (functions marked with a target attribute), and their intrinsics
// are here. Such a kernel runs only where CpuHas says the processor has the instructions.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KELVANE_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace kelvane {

enum class CpuFeature { Avx2, Bmi2 };

// Whether the processor running this program has the instructions. Always false where the
// compiler cannot target them.
bool CpuHas(CpuFeature feature);

// `fast` where the processor has the feature, `plain` elsewhere. Both must give the same
// results: the choice is speed only.
template <class Function>
Function PickKernel(CpuFeature feature, Function fast, Function plain) {
  return CpuHas(feature) ? fast : plain;
}

}  // namespace kelvane
