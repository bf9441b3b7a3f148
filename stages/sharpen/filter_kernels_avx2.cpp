// Built with AVX2 code generation on 64-bit x86 outside Windows (where the
// compiler cannot keep the stack aligned for it); empty elsewhere.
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
