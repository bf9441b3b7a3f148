// Optional notifications of what a run found, for reporting hosts. Null by
// default; each callback may be null too.
#pragma once
#include <cstdint>

#include "image/image_rect.h"

namespace lustrado {

struct PipelineObserver {
  // The inside of the borders of the image being processed (rows x cols).
  void (*bordersFound)(void* user, const ImageRect& activeRect, uint32_t rows, uint32_t cols) = nullptr;
  // The border rectangle carried back to the full-size image.
  void (*fullSizeBorders)(void* user, const ImageRect& activeRect) = nullptr;
  // The working gamma and image gamma after the stages ran.
  void (*gammaChosen)(void* user, double workingGamma, double imageGamma) = nullptr;
  // The gamma stage's decision: the estimate from the saturation, the gamma
  // the image is decoded with from then on, and the saturation exponent.
  void (*gammaEstimated)(void* user, double estimate, double workingGamma, double saturationExponent) = nullptr;
  void* user = nullptr;

  // Skin tone (slot 5): the skin colour found (black: none) in the encoding
  // of the image being corrected, the mask's threshold (255: nothing could be
  // skin), the regions kept after small ones were dropped and how many of
  // them were judged skin, and the target colour (black: no correction).
  void (*skinToneEstimated)(void* user, const uint8_t found[3], int16_t threshold, uint16_t regionsKept,
                            uint16_t skinRegions, const uint8_t target[3]) = nullptr;
  // The hue step, in 256ths of a turn, applied at the found skin colour.
  void (*skinHueShifted)(void* user, int32_t hueShift) = nullptr;
};

inline const PipelineObserver* pipelineObserver = nullptr;

}  // namespace lustrado
