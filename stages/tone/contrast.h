// Slot 3: a partial, slope-limited equalisation of the intensity histogram,
// gathered from the representative parts of the image, plus a slightly
// lifted black level pulled down to black. Works on the intensities of the
// ihs view through a 4096-entry table; hue and saturation stay.
//
// Called twice per run: the runner's analysis call, before any slot has
// touched the image, only measures how much equalisation the image needs;
// the slot call measures the changed image again for the curve's shape and
// applies it with the amount of the first.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/settings_setter.h"
#include "base/status.h"
#include "image/image_rect.h"
#include "image/image_view.h"

namespace lustrado {

struct PipelineImage;
struct PipelineConfig;

struct ContrastParameters {
  int16_t tilesAcross = 4;  // tile columns over activeRect, 1..10
  int16_t tilesDown = 4;    // tile rows, 1..10
  double globalDeviationSteps = 3.0;  // quantisation divisor of the whole image's unevenness
  double tileDeviationSteps = 0.4;    // ... of one tile's
  double tileSelectFactor = 1.1;      // representative: at most this times the whole image's unevenness
  int16_t minTilesDivisor = 8;        // at least tiles / divisor + 1 tiles are used
  double darkPeakRange = 0.06;        // share of the coarse bins the dark peak reduction covers
  double darkPeakCut = 0.85;          // share of a dark bin's excess removed; contrast strength
  double fullAmountDeviation = 1.0;   // unevenness at or below which the amount is 100 %
  double zeroAmountDeviation = 1.5;   // ... at or above which it is 0 %
  double minSlope = 0.5;              // slope limits of the equalised segment; contrast strength
  double maxSlope = 1.5;
  int16_t blackShiftLow = 5;   // black level at or below which black moves to 0; contrast strength
  int16_t blackShiftHigh = 8;  // ... at or above which it stays
  int16_t amountPercent = -1;  // measured by the run's first call; -1 when none is held
  uint32_t measureOnly = 1;    // the next call only measures
  double whiteFraction = 0.02;   // share of the pixels that may lie above the equalised range
  double blackFraction = 0.001;  // ... below it
};

// The module's block (what the configuration's empty reference stands for).
ContrastParameters& ContrastBlock();

// Fan-out setter: darkPeakCut, the slope limits and the black shift from
// contrastEnhancement. Never touches the two fields of the run's memory.
void ContrastSetter(SettingsWords words, void* block);

[[nodiscard]] Status ContrastStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);

// Called by the runner before the analysis call: a run that ended between
// the two calls (an abort, another stage failing) must not leave the next
// run's analysis call applying a curve.
void ContrastRunStart(PipelineConfig& config);

// ---- The parts of the stage on their own.

inline constexpr int kCoarseBins = 256;  // entry 256 holds the pixel count

// Unevenness of a coarse histogram (257 entries) with quantisation divisor d.
double CoarseUnevenness(const uint32_t* coarse, double d);

// 0..100 from the whole image's unevenness.
int16_t ContrastAmount(const ContrastParameters& p, double unevenness);

// Tiles are indexed row + 10 x column, up to 10 x 10. Marks in `chosen` the
// tiles whose unevenness is at most limit, or, when fewer than need qualify,
// the need most even ones (ties to the first met, rows outer, columns
// inner). unevenness is used up in the second case.
inline constexpr int kMaxTiles = 10;
void ChooseTiles(double unevenness[kMaxTiles * kMaxTiles], int across, int down, double limit, int need,
                 bool chosen[kMaxTiles * kMaxTiles]);

// Lowers the first bins of the selected histogram towards its average.
void ReduceDarkPeak(const ContrastParameters& p, uint32_t selected[kCoarseBins + 1]);

struct ContrastMeasure {
  double unevenness = 0;   // Ug
  int16_t amountPercent = 0;
  uint32_t tilesUsed = 0;
};

// Tiles, the global and the selected coarse histograms (257 entries each)
// and the amount, over activeRect of an ihs view.
[[nodiscard]] Status MeasureContrast(const ContrastParameters& p, const ImageView& ihs, const ImageRect& activeRect,
                                     uint32_t* global, uint32_t* selected, ContrastMeasure* out,
                                     ProgressCallback progress);

struct ContrastCurveInfo {
  int32_t lo = 0, hi = 0, newLo = 0;  // coarse levels: lo..hi becomes newLo..hi
  double weight = 0;                  // share of equalisation after the slope limits
};

// The 256-value tone curve from the global histogram (N > 0) and the selected
// one (whose end bins are lowered here) with the amount.
ContrastCurveInfo BuildContrastCurve(const ContrastParameters& p, const uint32_t* global, uint32_t* selected,
                                     int16_t amountPercent, float curve[256]);

// The intensity table for a curve; true when it moves some level by more than 16.
bool BuildIntensityTable(const float curve[256], uint16_t table[4096]);

// The table the chain operation reads; valid until the chain is replayed.
const uint16_t* IntensityTable();

// The built-in block again (tests).
void ResetContrastForTests();

}  // namespace lustrado
