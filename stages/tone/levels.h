// Slot 1: black and white points for each of red, green and blue, stretched
// with one table per channel. The common range is stretched only when the
// image leaves part of it empty; each channel keeps its own end point (which
// removes a cast) only when the evidence says the channel difference is a
// cast and not the colour of some object.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/settings_setter.h"
#include "base/status.h"

namespace lustrado {

struct PipelineImage;
struct PipelineConfig;

struct LevelsParameters {
  double whiteFraction = 0.001;  // share of the pixels taken as the bright end
  double blackFraction = 0.001;  // share of the pixels taken as the dark end
  double clipFraction = 0.002;   // share of a channel the black margin may clip; contrast strength
  int16_t maxClipMargin = 10;    // largest black-point margin, in levels
  int16_t darkDistanceLow = 20, darkDistanceHigh = 40;  // dark colour vs. percentile black points
  double darkMassLow = 0.03, darkMassHigh = 0.04;
  int16_t blackStretchLow = 80, blackStretchHigh = 140;  // spare range: contrast strength
  int16_t whiteStretchLow = 80, whiteStretchHigh = 140;
  int16_t blackSpreadLow = 40, blackSpreadHigh = 100;  // channel spread: colour strength
  int16_t blackCastLow = 20, blackCastHigh = 40;       // dark-colour distance: colour strength
  int16_t whiteSpreadLow = 40, whiteSpreadHigh = 100;
  int16_t whiteCastLow = 10, whiteCastHigh = 20;  // bright-colour distance: colour strength
};

// The module's block (what the configuration's empty reference stands for).
LevelsParameters& LevelsBlock();

// Fan-out setter: the stretch and clip rows from contrastEnhancement, the
// cast rows from colorCorrection.
void LevelsSetter(SettingsWords words, void* block);

[[nodiscard]] Status LevelsStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);

// The statistics of the area the points are judged on.
struct LevelsHistograms {
  uint32_t channel[3][256];   // per component
  uint32_t brightness[766];   // by R + G + B
  uint32_t sums[3][766];      // per brightness: the total of each component
};

// What the statistics decided, with the reasons on the way.
struct LevelsDecision {
  int32_t lo[3], hi[3];        // channel percentiles (hi already raised by 2)
  uint8_t dark[3], bright[3];  // mean colour of the darkest and brightest pixels
  uint32_t darkDistance, brightDistance;
  double darkMass;
  int32_t black[3];            // black points before the common range is judged
  int32_t spare, spread;
  double blackStretch, whiteStretch;  // rB, rW
  double blackCast, whiteCast;        // wB, wW: how far each channel keeps its own end
  int32_t margin;
  int32_t finalBlack[3], finalWhite[3];
};

// The points for the histograms of N > 0 pixels.
LevelsDecision DecideLevels(const LevelsParameters& p, const LevelsHistograms& h);
// The three tables for the final points; false when they are the identity
// (including the case of equal points in some channel).
bool BuildLevelsTables(const LevelsDecision& d, uint8_t tables[3][256]);

// The tables the chain operation reads; valid until the chain is replayed.
const uint8_t (*LevelsTables())[256];

// The built-in block again (tests).
void ResetLevelsForTests();

}  // namespace lustrado
