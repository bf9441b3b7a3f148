// The skin mask from the likelihood image: the threshold at which the
// likelihood has its strongest edges (the boundary of a skin area is where
// the likelihood changes fastest), the binarisation, and a binary median
// filter that removes isolated pixels and fills small holes.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

inline constexpr int kLikelihoodLevels = 101;  // 0..100

// What the last threshold search saw, per likelihood level; kept for the log.
struct ThresholdSearchStats {
  uint32_t levelCount[kLikelihoodLevels] = {};
  uint32_t levelGradient[kLikelihoodLevels] = {};  // sum while searching, then the mean
};
const ThresholdSearchStats& LastThresholdSearch();

// The level (0..89) whose window of 2 halfWindow + 1 levels has the largest
// summed mean gradient; levels seen in fewer than rows x cols / divisor
// pixels count for nothing. 0 when no level has an edge. The view must hold
// likelihoods of at most 100 (else -200).
[[nodiscard]] Status SelectSkinThreshold(const ImageView& likelihood, int16_t levelCountDivisor,
                                         int16_t halfWindow, int16_t* threshold, ProgressCallback progress);

// Appends "line threshold gradient0 ... gradient100" for the last search.
[[nodiscard]] Status LogThresholdSearch(int16_t threshold, const char* path);

// In place: 1 where the sample is above the threshold, else 0.
[[nodiscard]] Status BinarizeMask(const ImageView& mask, int16_t threshold, ProgressCallback progress);

// In place rank filter of a 0/1 mask over a (2 radius + 1)² window with the
// edges replicated; percent 50 is the median. Radius 0..7.
[[nodiscard]] Status MedianFilterMask(const ImageView& mask, int16_t radius, int16_t percent,
                                      ProgressCallback progress);

// The log line counter and the statistics back to their load-time state (tests).
void ResetSkinMaskForTests();

}  // namespace lustrado
