// The body of a wide set's source: the row loops in LUSTRADO_KERNEL_NS where
// the build defines it (only where the compiler targets that set), and
// LUSTRADO_MAKE_KERNELS, which fills a set with them or says there is none.
#include <cstdint>

#include "stages/sharpen/filter_kernels.h"

#if defined(LUSTRADO_KERNEL_NS)
#include "stages/sharpen/filter_kernels_impl.h"
#endif

namespace lustrado {

bool LUSTRADO_MAKE_KERNELS(FilterKernels* k) {
#if defined(LUSTRADO_KERNEL_NS)
  *k = LUSTRADO_KERNEL_NS::MakeKernels();
  return true;
#else
  (void)k;
  return false;
#endif
}

}  // namespace lustrado
