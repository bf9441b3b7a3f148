#include "stages/sharpen/filter_kernels.h"

namespace lustrado {

FilterKernels MakeBaselineKernels();
bool MakeAvx2Kernels(FilterKernels* k);

const FilterKernels& BaselineKernels() {
  static const FilterKernels kernels = MakeBaselineKernels();
  return kernels;
}

const FilterKernels& Kernels() {
  static const FilterKernels kernels = [] {
    FilterKernels k = MakeBaselineKernels();
#if defined(__x86_64__) || defined(__i386__)
    FilterKernels wide;
    if (__builtin_cpu_supports("avx2") && MakeAvx2Kernels(&wide)) k = wide;
#endif
    return k;
  }();
  return kernels;
}

}  // namespace lustrado
