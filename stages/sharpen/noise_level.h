// Two readings of the gradient histograms: the level of the noise (the
// highest-placed low-gradient peak of the smoothed gradient that still
// counts as noise) and the comb score (how regularly the low end of the raw
// gradient histogram alternates between high and low bins).
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_rect.h"
#include "image/image_view.h"
#include "stages/sharpen/sharpen_parameters.h"

namespace lustrado {

inline constexpr int kMaxExtrema = 21;

// Replaces g by its box mean and writes noiseLevel.
[[nodiscard]] Status EstimateNoiseLevel(const ImageView& g, const ImageRect& activeRect, const SharpenParameters& p,
                                        SharpenEstimate& e, ProgressCallback progress);

// Writes combScore from the 256-bin gradient histogram.
void CombScore(const uint32_t* histogram, const SharpenParameters& p, SharpenEstimate& e);

// Positions of the alternating maxima and minima of bins h[0..count-1]
// (zero beyond both ends), starting with a maximum; at most maxCount.
int32_t FindExtrema(const double* h, int32_t count, int32_t maxCount, double* positions);

struct ValleyResult {
  Status status;  // -1 when the working copy cannot be allocated
  int32_t count;
};
// Fills the valleys that are too shallow or too small for their peaks, then
// reports the extrema of what is left.
ValleyResult MergeValleys(const uint32_t* h, int32_t count, double areaFactor, double depthFactor, double areaScale,
                          double depthScale, double* positions, int32_t maxCount);

}  // namespace lustrado
