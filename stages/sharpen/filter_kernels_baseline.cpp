// Builds the baseline table of row loops; the namespace macro must precede the include.
#define LUSTRADO_KERNEL_NS baseline_kernels
#include "stages/sharpen/filter_kernels_impl.h"

namespace lustrado {

FilterKernels MakeBaselineKernels() { return baseline_kernels::MakeKernels(); }

}  // namespace lustrado
