// The 24-megapixel photograph of the filter, stage and chain benchmarks: the
// 6000 x 4000 size of the photograph-like inputs in sized_photo.h.
#pragma once
#include "bench/sized_photo.h"

namespace lustrado::bench {

using Picture = SizedPicture;

inline const Picture& Photograph() { return PhotographOf(24); }

}  // namespace lustrado::bench
