// Built with AVX2 code generation on x86 (on Windows with every aligned
// vector move made an unaligned one, as the stack is not aligned for them);
// empty elsewhere.
#include <cstdint>

#include "stages/sharpen/filter_kernels.h"

#if defined(LUSTRADO_AVX2_KERNELS)
#define LUSTRADO_KERNEL_NS avx2_kernels
#include "stages/sharpen/filter_kernels_impl.h"
#endif

namespace lustrado {

bool MakeAvx2Kernels(FilterKernels* k) {
#if defined(LUSTRADO_AVX2_KERNELS)
  *k = avx2_kernels::MakeKernels();
  return true;
#else
  (void)k;
  return false;
#endif
}

}  // namespace lustrado
