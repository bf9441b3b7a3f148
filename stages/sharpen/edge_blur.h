// How soft the image is: the Gaussian blur that would explain its sharpest
// edges, measured by walking edge profiles in the median-filtered luminance.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_rect.h"
#include "image/image_view.h"
#include "stages/sharpen/sharpen_parameters.h"

namespace lustrado {

struct EdgeWalkLimits {
  EdgeWalkLimits(int32_t leastStep, int32_t longestWalk, double blurCorrection, double growthTolerance,
                 double saturationTolerance);
  int32_t leastStep;      // smaller total steps are no edge
  int32_t longestWalk;    // 1 to 25 samples each way
  double blurCorrection;  // pi x the pre-blur width
  // trunc((1 - growthTolerance) x g) and trunc((1 - saturationTolerance) x g)
  // for every difference (or sum of two) the walk meets, worked out once.
  int16_t shrunk[511];
  int16_t completed[256];
};

// 100 x the steepest one-pixel difference over the edge's full height, at
// most 255; 0 where the profile is no clean edge. Reads up to longestWalk
// samples away from p in each direction.
uint8_t EdgeSharpness(const uint8_t* p, int32_t pixelStride, int32_t rowStride, const EdgeWalkLimits& limits);

// The 256-bin histogram of the sharpness map after NeighbourCountFilter of
// radius and percent (none for radius 0), without the map itself. The map
// has y's size: EdgeSharpness of y inside `inner` wherever the gradient g
// reaches threshold, 0 elsewhere. y and g have one size; inner is empty or
// lies at least max(longestWalk, 1) samples inside them. A phase of
// max(y.rows, 2) steps with a poll after each row; an abort gives status 1.
[[nodiscard]] Status SharpnessCounts(const ImageView& y, const ImageView& g, const ImageRect& inner,
                                     int32_t threshold, const EdgeWalkLimits& limits, int16_t radius, int16_t percent,
                                     uint32_t counts[256], ProgressCallback progress);

// Writes edgeBlur. *histogram receives the gradient histogram inside
// activeRect shrunk by edgeMedianRadius + 1 (allocated when null; the caller
// frees it). Changes y inside activeRect (the median).
[[nodiscard]] Status EstimateEdgeBlur(const ImageView& y, const ImageView& g, const ImageRect& activeRect,
                                      const SharpenParameters& p, SharpenEstimate& e, uint32_t** histogram,
                                      ProgressCallback progress);

}  // namespace lustrado
