// Built with AVX-512 code generation on 64-bit x86 outside Windows; empty
// elsewhere.
#if defined(LUSTRADO_AVX512_KERNELS)
#define LUSTRADO_KERNEL_NS avx512_kernels
#endif
#define LUSTRADO_MAKE_KERNELS MakeAvx512Kernels
#include "stages/sharpen/filter_kernels_wide.h"
