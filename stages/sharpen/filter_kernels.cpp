/*
 * Probes the processor once, on first use, and lists the usable kernel sets from baseline upwards;
 * callers get the last or the whole list.
 */
#include "stages/sharpen/filter_kernels.h"

namespace lustrado {

FilterKernels MakeBaselineKernels();
bool MakeAvx2Kernels(FilterKernels* k);
bool MakeAvx512Kernels(FilterKernels* k);

namespace {

// Entries of here point into this same object, so a copy would still refer to the original.
struct Sets {
  FilterKernels baseline, avx2, avx512;
  KernelSet here[3];
  uint32_t count = 0;
  Sets() {
    baseline = MakeBaselineKernels();
    here[count++] = {"baseline", &baseline};
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2") && MakeAvx2Kernels(&avx2)) here[count++] = {"AVX2", &avx2};
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && MakeAvx512Kernels(&avx512))
      here[count++] = {"AVX-512", &avx512};
#endif
  }
};

const Sets& AllSets() {
  static const Sets sets;
  return sets;
}

}  // namespace

const FilterKernels& BaselineKernels() { return AllSets().baseline; }

const FilterKernels& Kernels() {
  const Sets& sets = AllSets();
  // Later entries win, so order matters: with AVX2 but no AVX-512, count is 2 and here[1] is
  // taken.
  return *sets.here[sets.count - 1].kernels;
}

KernelSets KernelSetsHere() {
  const Sets& sets = AllSets();
  return {sets.here, sets.count};
}

}  // namespace lustrado
