// Built with AVX-512 code generation on 64-bit x86 outside Windows; empty
// elsewhere.
#include <cstdint>

#include "stages/sharpen/filter_kernels.h"

#if defined(LUSTRADO_AVX512_KERNELS)
#define LUSTRADO_KERNEL_NS avx512_kernels
#include "stages/sharpen/filter_kernels_impl.h"
#endif

namespace lustrado {

bool MakeAvx512Kernels(FilterKernels* k) {
#if defined(LUSTRADO_AVX512_KERNELS)
  *k = avx512_kernels::MakeKernels();
  return true;
#else
  (void)k;
  return false;
#endif
}

}  // namespace lustrado
