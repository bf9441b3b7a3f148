// The tuning block of the sharpening stage, with the strength setter of the
// settings fan-out.
#pragma once
#include <cstdint>

#include "base/settings_setter.h"

namespace lustrado {

// The initial values are what the setter writes for sharpening 3 and noise
// suppression 3.
struct SharpenParameters {
  uint32_t adaptive = 1;            // 1: measure and adapt; 0: the simple mask
  double simpleWidth = 1.0;         // simple path's binomial width; <= 0 changes nothing
  int16_t simpleAmount = 130;       // simple path's amount, percent
  double growthTolerance = 0.05;    // edge walk: how far the step may shrink while growing
  double saturationTolerance = 0.05;  // edge walk: when the step counts as complete
  int16_t edgeMedianRadius = 2;     // median on the luminance before the edges are measured
  int16_t preBlurScale = 0;         // pre-blur width for a low top gradient
  int16_t preBlurLow = 150;
  int16_t preBlurHigh = 200;
  int16_t medianBlendLow = 0;
  int16_t medianBlendHigh = 1;
  double edgeFraction = 0.95;       // the top 5 % of gradients are edge candidates
  int16_t walkLength = 8;           // longest walk along an edge profile (1 to 25)
  int16_t minEdgeStep = 50;         // least total step of a measured edge
  double fragmentFraction = 0.0;    // reserved
  int16_t isolationRadius = 1;      // isolated-point filter on the sharpness map
  int16_t isolationPercent = 70;
  double sharpestFraction = 0.99;   // the sharpest 1 % of edge pixels decide
  int16_t minSharpness = 10;        // least sharpness accepted
  int16_t noiseBoxRadius = 4;       // box mean over the gradient before its histogram
  double valleyAreaFactor = 0.95;
  double valleyDepthFactor = 0.9;
  double valleyAreaScale = 0.007;   // fractions of the counted pixels
  double valleyDepthScale = 0.0015;
  int16_t noiseFull = 20;           // gradient peaks up to here are noise in full
  int16_t noiseCeiling = 40;        // peaks above here are not noise
  double combPeakWeight = 2.5;
  double combRunWeight = 0.05;
  double widthFactor = 1.5;         // mask standard deviation per unit of edge blur
  int16_t sharpenAmount = 200;      // percent
  double minSharpenWidth = 0.4;     // narrower masks are not applied
  double softnessThreshold = 0.6;   // edge blur above which the colour planes are blurred
  double weightLowFactor = 1.5;     // weight-table limits per unit of (1 + noise level)
  double weightHighFactor = 3.0;
  double combFull = 2.0;            // comb score up to which the full amount applies
  double combZero = 3.0;            // comb score from which the amount is 0
};

// The module's block (what the configuration's empty reference stands for).
SharpenParameters& SharpenBlock();

// Fan-out setter: the sharpening and noise-suppression strengths (word 1).
// Strength 1 switches sharpening off; 2 to 5 switch it back on, so that one
// run at strength 1 does not disable it for the rest of the module's life.
void SetSharpenStrengths(SettingsWords words, void* block);

// The built-in block again (tests).
void ResetSharpenForTests();

}  // namespace lustrado

namespace lustrado {

// What one run of the adaptive path measured and chose, in that order.
struct SharpenEstimate {
  double edgeBlur = 0.0;      // blur of the sharpest edges (Gaussian sigma, pixels); 0: no usable edge
  double noiseLevel = 0.0;    // gradient value of the noise
  double combScore = 0.0;     // alternation score of the gradient histogram
  double blurWidth = 0.0;     // binomial width of the colour-plane blur
  double sharpenWidth = 0.0;  // binomial width of the luminance unsharp mask
  int16_t amount = 0;         // unsharp amount, percent; 0 leaves the image as it is
  int16_t weightLow = 0;      // gradient where the weight table starts to rise
  int16_t weightHigh = 0;     // gradient where it is nearly full
  int16_t weightTop = 255;
  int16_t weightCeiling = 256;
};

}  // namespace lustrado
