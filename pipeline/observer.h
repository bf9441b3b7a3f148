// Optional notifications of what a run found, for reporting hosts. A run's
// configuration names its observer (null by default); each callback may be
// null too. They are called on the host's thread, inside the run.
#pragma once
#include <cstdint>

#include "image/image_rect.h"

namespace lustrado {

// Sharpening and noise suppression: what the stage measured and chose. The
// simple path fills only adaptive (0), sharpenWidth and amount.
struct SharpenDecision {
  uint32_t adaptive;
  double edgeBlur, noiseLevel, combScore;
  double blurWidth, sharpenWidth;
  int16_t amount, weightLow, weightHigh;
};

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

  // Levels and colour cast: the final black and white point of each of R, G,
  // B; how far each channel kept its own black (white) end, 1 = per channel
  // (cast removed), 0 = one point shared by all three; whether the tables
  // changed the image.
  void (*levelsChosen)(void* user, const int32_t black[3], const int32_t white[3], double blackPerChannel,
                       double whitePerChannel, bool applied) = nullptr;

  // Contrast: the amount of equalisation (0..100, judged before the other
  // slots ran); the curve maps coarse intensity levels lo..hi (0..255) onto
  // newLo..hi, newLo being the black point; weight is the share of
  // equalisation left by the slope limits; whether the table changed the image.
  void (*contrastDecided)(void* user, int32_t amountPercent, int32_t lo, int32_t newLo, int32_t hi, double weight,
                          bool applied) = nullptr;

  // Skin tone (slot 5): the skin colour found (black: none) in the encoding
  // of the image being corrected, the mask's threshold (255: nothing could be
  // skin), the regions kept after small ones were dropped and how many of
  // them were judged skin, and the target colour (black: no correction).
  void (*skinToneEstimated)(void* user, const uint8_t found[3], int16_t threshold, uint16_t regionsKept,
                            uint16_t skinRegions, const uint8_t target[3]) = nullptr;
  // The hue step, in 256ths of a turn, applied at the found skin colour.
  void (*skinHueShifted)(void* user, int32_t hueShift) = nullptr;

  // Sharpening and noise suppression: its decisions, once per run of the stage.
  void (*sharpenDecided)(void* user, const SharpenDecision& decision) = nullptr;
};

}  // namespace lustrado
