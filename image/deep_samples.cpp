/*
 * Reduces deep samples to 8 bits for the correction and afterwards carries the 8-bit change back
 * to them. The carrying functions work out the reduction again from the deep samples, so these
 * must be unchanged since they were reduced, and carrying twice would apply the change twice.
 */
#include "image/deep_samples.h"

#include <cmath>

namespace lustrado {

uint8_t ReduceSampleFloat(float v) {
  // Not a number counts as black.
  if (!(v > 0.0f)) return 0;
  // Tested before the rounding, so infinity and values above 1 become 255.
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(std::lround(static_cast<double>(v) * 255.0));
}

void ReduceSamples16(const uint16_t* deep, size_t deepStep, uint8_t* eight, size_t eightStep, size_t pixels,
                     int colours) {
  for (size_t i = 0; i < pixels; ++i, deep += deepStep, eight += eightStep)
    for (int k = 0; k < colours; ++k) eight[k] = ReduceSample16(deep[k]);
}

void ReduceSamplesFloat(const float* deep, size_t deepStep, uint8_t* eight, size_t eightStep, size_t pixels,
                        int colours) {
  for (size_t i = 0; i < pixels; ++i, deep += deepStep, eight += eightStep)
    for (int k = 0; k < colours; ++k) eight[k] = ReduceSampleFloat(deep[k]);
}

void CarryCorrection16(uint16_t* deep, size_t deepStep, const uint8_t* corrected, size_t correctedStep,
                       size_t pixels, int colours) {
  for (size_t i = 0; i < pixels; ++i, deep += deepStep, corrected += correctedStep)
    for (int k = 0; k < colours; ++k) {
      // Deep 1000 reduces to 4; corrected to 10 it becomes 1000 + 257 * 6 = 2542, still 28 below
      // its step (1028 before, 2570 now).
      const int32_t moved = deep[k] + 257 * (int32_t{corrected[k]} - ReduceSample16(deep[k]));
      deep[k] = static_cast<uint16_t>(moved < 0 ? 0 : moved > 65535 ? 65535 : moved);
    }
}

void CarryCorrectionFloat(float* deep, size_t deepStep, const uint8_t* corrected, size_t correctedStep,
                          size_t pixels, int colours) {
  for (size_t i = 0; i < pixels; ++i, deep += deepStep, corrected += correctedStep)
    for (int k = 0; k < colours; ++k) {
      // A sample of 1.5 reduces to 255 and keeps a residual of 0.5, so highlights above 1 are not
      // cut off.
      const int q = ReduceSampleFloat(deep[k]);
      // From the 8-bit step itself, so that a sample on a step lands exactly on c / 255.
      const float residual = deep[k] - static_cast<float>(q) / 255.0f;
      deep[k] = static_cast<float>(corrected[k]) / 255.0f + residual;
    }
}

}  // namespace lustrado
