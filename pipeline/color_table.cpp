/*
 * Chooses the wide loop once, on the first call, by testing the processor for AVX2 where that loop
 * is built.
 */
#include "pipeline/color_table.h"

namespace lustrado {

#if defined(LUSTRADO_AVX2_REPLAY_BUILT)
FoundRunKernel WideFoundRunAvx2();
#endif

FoundRunKernel WideFoundRun() {
  static const FoundRunKernel kernel = []() -> FoundRunKernel {
#if defined(LUSTRADO_AVX2_REPLAY_BUILT)
    if (__builtin_cpu_supports("avx2")) return WideFoundRunAvx2();
#endif
    return nullptr;
  }();
  return kernel;
}

}  // namespace lustrado
