// Built with AVX2 code generation on x86 (on Windows with every aligned
// vector move made an unaligned one, as the stack is not aligned for them);
// empty elsewhere.
#if defined(LUSTRADO_AVX2_KERNELS)
#define LUSTRADO_KERNEL_NS avx2_kernels
#endif
#define LUSTRADO_MAKE_KERNELS MakeAvx2Kernels
#include "stages/sharpen/filter_kernels_wide.h"
