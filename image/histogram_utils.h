// Small numeric routines over histograms shared by the estimating stages:
// percentile search, bin sums and means, rebinning, the falling ramp that
// softens every threshold, and the distance between two colours.
#pragma once
#include <cstdint>

namespace lustrado {

enum class BinDirection : int32_t {
  fromBottom = 0,  // from bin 0 up
  fromTop = 1,     // from the last bin down
};

// The first bin whose addition makes the running count exceed threshold
// (strictly); *runningCount receives the count including that bin. When the
// threshold is never exceeded: binCount, with the total in *runningCount.
uint16_t findPercentileBin(const uint32_t* counts, uint16_t binCount, uint32_t threshold, BinDirection direction,
                           uint32_t* runningCount);

// Sum over first..last inclusive; last is lowered to binCount - 1 when beyond
// the array; 0 when last < first.
uint32_t sumBins(const uint32_t* counts, uint16_t binCount, uint16_t first, uint16_t last);

// Count-weighted mean bin over first..last (last clamped as in sumBins), in
// unsigned 32-bit sums; the middle of the range when it holds no counts.
uint16_t meanBin(const uint32_t* counts, uint16_t binCount, uint16_t first, uint16_t last);

// Zeroes the destination, then adds source bin i into bin i * destBins / sourceBins.
// Source and destination must not overlap.
void rebinHistogram(const uint32_t* source, uint32_t* destination, uint16_t sourceBins, uint16_t destBins);

// 1 at or below low, 0 at or above high, linear in between.
double fallingRamp(double x, double low, double high);

// Euclidean distance of two colours (3 bytes R, G, B each), truncated.
uint32_t colorDistance(const uint8_t* a, const uint8_t* b);

}  // namespace lustrado
