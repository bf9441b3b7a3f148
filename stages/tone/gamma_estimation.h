// Slot 2: judges how saturated the image is against the brightness of its
// darker pixels, sets the gamma the later stages decode with, and raises the
// saturation by the ratio between that gamma and the one the colours carry.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/settings_setter.h"
#include "base/status.h"

namespace lustrado {

struct PipelineImage;
struct PipelineConfig;

struct GammaEstimationParameters {
  double lowRatio = 0.14;           // sL / bL at or below it: lowSaturationGamma
  double highRatio = 37.0;          // sL / bL at or above it: highSaturationGamma
  double imageGamma = 1.0;          // the user's "original target gamma", set before every run
  double lowSaturationGamma = 2.0;  // from the colour-correction strength
  double highSaturationGamma = 1.0;
  double maxGammaRatio = 1.2;       // largest ratio between the two gammas
};

// The module's block (what the configuration's empty reference stands for).
GammaEstimationParameters& GammaEstimationBlock();

// Fan-out setter: imageGamma, and lowSaturationGamma from colorCorrection.
void GammaEstimationSetter(SettingsWords words, void* block);

[[nodiscard]] Status GammaEstimationStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);

// The parts of the stage on their own.
struct GammaChoice {
  double lo;  // the new working gamma
  double x;   // saturation exponent hi / lo, 1..maxGammaRatio
};
// The estimate e from the two histograms (766 brightness bins, 256 saturation bins).
double EstimateGamma(const GammaEstimationParameters& p, const uint32_t* brightness, const uint32_t* saturation);
GammaChoice ChooseGammas(const GammaEstimationParameters& p, double e);
// One pixel (R, G, B at px[0], px[step], px[2 step]) through the curve table.
void ApplySaturationCurve(uint8_t* px, int32_t step, const uint8_t* curve);

// The curve the chain operation reads; valid until the chain is replayed.
const uint8_t* SaturationCurveTable();

// The built-in block again (tests).
void ResetGammaEstimationForTests();

}  // namespace lustrado
