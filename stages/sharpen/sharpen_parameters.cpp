/*
 * Turns the sharpening and noise-suppression strengths into tuning values. The setter clamps both
 * to 1 to 5, looks them up in fixed tables and writes just the fields that depend on them, so the
 * rest of the block keeps its values. The module holds one shared block, which the stage uses when
 * its configuration slot is empty.
 */
#include "stages/sharpen/sharpen_parameters.h"

#include <algorithm>

namespace lustrado {

namespace {

SharpenParameters gBlock;

struct BySharpening {
  int16_t amount;
  double minWidth;
};
constexpr BySharpening kBySharpening[4] = {{150, 0.6}, {200, 0.4}, {250, 0.2}, {300, 0.0}};

struct ByNoise {
  int16_t noiseFull, noiseCeiling;
  double softness, lowFactor, highFactor;
};
constexpr ByNoise kByNoise[5] = {
    {5, 10, 1.0, 0.5, 1.0}, {10, 20, 0.8, 1.0, 2.0}, {20, 40, 0.6, 1.5, 3.0},
    {30, 45, 0.5, 2.0, 3.5}, {40, 60, 0.4, 2.5, 4.0},
};

// Rows: sharpening 2 to 5; columns: noise suppression 1 to 5.
constexpr double kCombFull[4][5] = {
    {2.25, 2.0, 1.8, 1.6, 1.4}, {2.5, 2.25, 2.0, 1.8, 1.6}, {3.0, 2.5, 2.25, 2.0, 1.8}, {4.0, 3.0, 2.5, 2.25, 2.0}};
// Each limit lies above its counterpart in kCombFull; the amount fades out between the two.
constexpr double kCombZero[4][5] = {
    {3.35, 3.0, 2.7, 2.4, 2.1}, {3.75, 3.35, 3.0, 2.7, 2.4}, {4.5, 3.75, 3.35, 3.0, 2.7}, {6.0, 4.5, 3.75, 3.35, 3.0}};

}  // namespace

SharpenParameters& SharpenBlock() { return gBlock; }

void ResetSharpenForTests() { gBlock = SharpenParameters{}; }

void SetSharpenStrengths(SettingsWords words, void* block) {
  auto* p = static_cast<SharpenParameters*>(block);
  const int s = std::clamp<int>(SharpeningOf(words), 1, 5);
  const int n = std::clamp<int>(NoiseSuppressionOf(words), 1, 5);
  if (s == 1) {
    p->adaptive = 0;
    p->simpleWidth = 0.0;
    return;
  }
  p->adaptive = 1;
  p->simpleWidth = 1.0;
  p->sharpenAmount = kBySharpening[s - 2].amount;
  p->minSharpenWidth = kBySharpening[s - 2].minWidth;
  const ByNoise& row = kByNoise[n - 1];
  p->noiseFull = row.noiseFull;
  p->noiseCeiling = row.noiseCeiling;
  p->softnessThreshold = row.softness;
  p->weightLowFactor = row.lowFactor;
  p->weightHighFactor = row.highFactor;
  // Sharpening 3 with noise suppression 4 reads row 1, column 3: combFull 1.8 and combZero 2.7.
  p->combFull = kCombFull[s - 2][n - 1];
  p->combZero = kCombZero[s - 2][n - 1];
}

}  // namespace lustrado
