// Small filters on 8-bit planes for the stage's measurements: the gradient
// magnitude, a square box mean, a square percentile (the median) and a
// neighbour count that clears isolated values. All repeat the plane's first
// and last rows and columns beyond its edges; the last three work in place.
//
// Each opens a phase of max(rows / 8, 2) steps and polls on every eighth row;
// an abort gives status 1 with the rows already written back filtered and
// the others unchanged.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

inline constexpr int16_t kMaxFilterRadius = 7;

// Half the sum of the absolute Sobel responses (for shift 1), at most 255.
// The destination is allocated with the source's size unless it is a valid
// 8-bit plane of that size already, and released again on failure.
[[nodiscard]] Status GradientMagnitude(const ImageView& source, ImageView& destination, int32_t shift,
                                       ProgressCallback progress);

// The mean of the (2r + 1)^2 window, truncated.
[[nodiscard]] Status BoxMean(const ImageView& plane, int16_t radius, ProgressCallback progress);

// The sample at position Position(r, percent) of the sorted window, blended
// with the sample itself by blendPercent (100: the percentile alone).
[[nodiscard]] Status PercentileFilter(const ImageView& plane, int16_t radius, int16_t percent, int16_t blendPercent,
                                      ProgressCallback progress);

// A sample stays only when more than (2r + 1)^2 - Position(r, percent) - 1
// samples of its window are non-zero; otherwise it becomes 0.
[[nodiscard]] Status NeighbourCountFilter(const ImageView& plane, int16_t radius, int16_t percent,
                                          ProgressCallback progress);

// That count: (2r + 1)^2 - Position(r, percent) - 1, as 8 bits.
uint16_t NeighbourCountLimit(int16_t radius, int16_t percent);

// Columns first to end - 1 of one row of NeighbourCountFilter, for a pass
// that makes the plane's rows as it goes rather than holding them:
// window[a] is row y + a - r of the plane (the first and last rows repeated
// beyond it), out gets the filtered row y at the same columns. column and
// sums are scratch of cols + 2r and cols values; 1 <= r <= 7.
void NeighbourCountSpan(const uint8_t* const* window, int32_t radius, uint16_t limit, uint32_t cols, uint32_t first,
                        uint32_t end, uint16_t* column, uint16_t* sums, uint8_t* out);

// The 256-bin histogram of an 8-bit plane (Histogram8Full, with its
// progress, allocation and release).
[[nodiscard]] Status CountSamples(const ImageView& plane, uint32_t** bins, ProgressCallback progress);

// 0-based position in the sorted (2r + 1)^2 window for a percent.
int32_t PercentilePosition(int32_t radius, int32_t percent);

}  // namespace lustrado
