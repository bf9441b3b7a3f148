/*
 * Stateless arithmetic on histograms that the caller owns, along with a ramp and a colour
 * distance. Sums are unsigned 32-bit and wrap around silently, so the counts have to be small
 * enough for them.
 */
#include "image/histogram_utils.h"

#include <cmath>
#include <cstring>

namespace lustrado {

// With counts 5, 0, 7 and threshold 5 from the bottom, the running count 5 does not exceed it, so
// the result is bin 2 with count 12. Threshold 0 finds the first bin that is not empty.
uint16_t findPercentileBin(const uint32_t* counts, uint16_t binCount, uint32_t threshold, BinDirection direction,
                           uint32_t* runningCount) {
  uint32_t running = 0;
  for (uint32_t n = 0; n < binCount; ++n) {
    const uint32_t bin = direction == BinDirection::fromBottom ? n : binCount - 1u - n;
    running += counts[bin];
    if (running > threshold) {
      *runningCount = running;
      return static_cast<uint16_t>(bin);
    }
  }
  *runningCount = running;
  // Not a valid index: callers must check for it before using the result on the counts.
  return binCount;
}

uint32_t sumBins(const uint32_t* counts, uint16_t binCount, uint16_t first, uint16_t last) {
  // Without this, binCount - 1u would wrap around to a huge end.
  if (binCount == 0) return 0;
  const uint32_t end = last >= binCount ? binCount - 1u : last;
  uint32_t sum = 0;
  for (uint32_t k = first; k <= end; ++k) sum += counts[k];
  return sum;
}

uint16_t meanBin(const uint32_t* counts, uint16_t binCount, uint16_t first, uint16_t last) {
  const uint32_t end = binCount == 0 ? 0 : (last >= binCount ? binCount - 1u : last);
  uint32_t weighted = 0;
  uint32_t total = 0;
  if (binCount != 0) {
    for (uint32_t k = first; k <= end; ++k) {
      // For 256 bins this sum cannot wrap up to 16843009 counts, since 255 times that is exactly
      // the 32-bit maximum.
      weighted += k * counts[k];
      total += counts[k];
    }
  }
  if (total == 0) return static_cast<uint16_t>((static_cast<uint32_t>(first) + end) / 2);
  return static_cast<uint16_t>(weighted / total);
}

void rebinHistogram(const uint32_t* source, uint32_t* destination, uint16_t sourceBins, uint16_t destBins) {
  std::memset(destination, 0, static_cast<size_t>(destBins) * sizeof(uint32_t));
  // From 2 bins to 4, the counts land in bins 0 and 2 and the others stay zero.
  for (uint32_t i = 0; i < sourceBins; ++i) destination[(i * destBins) / sourceBins] += source[i];
}

// When low equals high, one of the two tests returns first, so the division never sees a zero
// width.
double fallingRamp(double x, double low, double high) {
  if (x <= low) return 1.0;
  if (x >= high) return 0.0;
  return (high - x) / (high - low);
}

// Black to white gives the largest result, 441.
uint32_t colorDistance(const uint8_t* a, const uint8_t* b) {
  const int32_t d0 = a[0] - b[0];
  const int32_t d1 = a[1] - b[1];
  const int32_t d2 = a[2] - b[2];
  return static_cast<uint32_t>(std::sqrt(static_cast<double>(d0 * d0 + d1 * d1 + d2 * d2)));
}

}  // namespace lustrado
