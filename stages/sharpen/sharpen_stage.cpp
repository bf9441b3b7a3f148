/*
 * Sharpens the luminance of an image, with preset values or with values measured from the image
 * itself. The adaptive path extracts the luminance and its gradient, collects edge blur, comb
 * score and noise level in one SharpenEstimate, and derives the widths, amount and weight limits
 * from it. The gradient plane then becomes the weights of the unsharp mask, and the finished
 * luminance goes back into the RGB pixels.
 */
#include "stages/sharpen/sharpen_stage.h"

#include <algorithm>
#include <cmath>

#include "base/memory.h"
#include "image/image_ops.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"
#include "stages/sharpen/binomial_filter.h"
#include "stages/sharpen/edge_blur.h"
#include "stages/sharpen/filter_kernels.h"
#include "stages/sharpen/luminance.h"
#include "stages/sharpen/noise_level.h"
#include "stages/sharpen/plane_filters.h"

namespace lustrado {

namespace {

void Report(const PipelineObserver* observer, const SharpenDecision& decision) {
  if (observer != nullptr && observer->sharpenDecided != nullptr) observer->sharpenDecided(observer->user, decision);
}

// Clamps before the cast, because converting a double outside the int16_t range is undefined.
int16_t RoundedLimit(double v) { return static_cast<int16_t>(std::clamp(std::trunc(v + 0.5), -32768.0, 32767.0)); }

// The luminance back into the pixels, with the display encoding where the
// run handed it to this last pass.
Status WriteBack(PipelineImage& image, const ImageView& y, ProgressCallback progress) {
  const Status status = ApplyLuminance(image.rgb, y, kLuminanceWeights, progress, image.finalTable);
  // A failed pass leaves the flag as it was, so it reports the table as applied only after a
  // complete write.
  if (status == noErr) image.finalTableApplied = image.finalTable != nullptr;
  return status;
}

Status SimplePath(PipelineImage& image, const SharpenParameters& p, const PipelineObserver* observer,
                  ProgressCallback progress) {
  progress(-3);
  Status status = noErr;
  ImageView y;
  ViewGuard releaseY(y);
  Report(observer, {0, 0.0, 0.0, 0.0, 0.0, p.simpleWidth, p.simpleAmount, 0, 0});
  if (p.simpleWidth > 0 && p.simpleAmount != 0) {
    status = ExtractLuminance(image.rgb, y, kLuminanceWeights, progress);
    // The polls run only while status is noErr, so an abort does not replace an earlier error.
    if (status == noErr && progress(0) != 0) status = userAbortStatus;
    if (status == noErr) status = FilterPlane(y, ImageView{}, p.simpleWidth, p.simpleAmount, progress);
    if (status == noErr && progress(0) != 0) status = userAbortStatus;
    if (status == noErr) status = WriteBack(image, y, progress);
    if (status == noErr && progress(0) != 0) status = userAbortStatus;
  }
  progress(-1);
  return status;
}

Status AdaptivePath(PipelineImage& image, const SharpenParameters& p, const PipelineObserver* observer,
                    ProgressCallback progress) {
  ImageView y, g;
  uint32_t* histogram = nullptr;
  ViewGuard releaseY(y);
  ViewGuard releaseG(g);
  // Captured by reference because EstimateEdgeBlur sets the pointer later; the early returns below
  // then release what was allocated.
  ScopeExit releaseHistogram([&histogram] { FreeHistogram(histogram); });
  SharpenEstimate e;

  if (Status s = ExtractLuminance(image.rgb, y, kLuminanceWeights, progress); s != noErr) return s;
  if (Status s = GradientMagnitude(y, g, 1, progress); s != noErr) return s;
  if (Status s = EstimateEdgeBlur(y, g, image.activeRect, p, e, &histogram, progress); s != noErr) return s;
  // Needs the histogram that EstimateEdgeBlur has just handed over.
  CombScore(histogram, p, e);
  if (Status s = EstimateNoiseLevel(g, image.activeRect, p, e, progress); s != noErr) return s;
  DeriveSharpenSettings(e, p);
  Report(observer, {1, e.edgeBlur, e.noiseLevel, e.combScore, e.blurWidth, e.sharpenWidth, e.amount, e.weightLow,
                    e.weightHigh});
  // A mask of width 0 changes nothing, and without it the colour planes
  // stay as they are too.
  if (e.amount == 0 || e.sharpenWidth == 0) return noErr;

  uint8_t table[256];
  BuildWeightTable(table, e.weightLow, e.weightHigh, e.weightTop, e.weightCeiling);
  // From here g holds weights instead of gradients, so the measurements that read gradients must
  // come before this.
  if (Status s = ApplyTable8(g, table, progress, Kernels().lookup); s != noErr) return s;
  // The blur writes the luminance of the pixels it leaves where it can.
  BlurredLuminance blurred{y, kLuminanceWeights.red, kLuminanceWeights.blue, false};
  if (Status s = BlurChannels(image.rgb, e.blurWidth, &blurred, progress); s != noErr) return s;
  // Otherwise y still dates from before the blur and would bring the old luminance back into the
  // blurred pixels.
  if (!blurred.written)
    if (Status s = ExtractLuminance(image.rgb, y, kLuminanceWeights, progress); s != noErr) return s;
  if (Status s = FilterPlane(y, g, e.sharpenWidth, e.amount, progress); s != noErr) return s;
  return WriteBack(image, y, progress);
}

}  // namespace

void DeriveSharpenSettings(SharpenEstimate& e, const SharpenParameters& p) {
  e.blurWidth = 0.0;
  double d = e.edgeBlur * p.widthFactor;
  // Written as a negation so that a NaN also ends up here, with nothing to sharpen.
  if (!(d > 0)) {
    e.sharpenWidth = 0.0;
    e.amount = 0;
  } else {
    if (e.edgeBlur > p.softnessThreshold) {
      // The colour blur a adds to the edge blur as a root of squares, and the mask is widened to
      // match. With edge blur 1.0, threshold 0.6 and factor 1.5, a is 0.4, blurWidth 0.32, d about
      // 1.62 and sharpenWidth 5.22.
      const double a = std::min(e.edgeBlur / 2, e.edgeBlur - p.softnessThreshold);
      e.blurWidth = std::min(2 * a * a, 6.0);
      d = std::sqrt(e.edgeBlur * e.edgeBlur + a * a) * p.widthFactor;
    }
    e.sharpenWidth = std::min(2 * d * d, 6.0);
    e.amount = p.sharpenAmount;
    // Width 0 makes AdaptivePath return before it changes a pixel, even though the amount is still
    // set.
    if (p.minSharpenWidth > e.sharpenWidth) e.sharpenWidth = 0.0;
  }
  if (e.combScore >= p.combZero) {
    e.amount = 0;
  } else if (e.combScore > p.combFull) {
    // Linear fade; both differences are negative, so the quotient is positive. With amount 200,
    // limits 2.0 and 3.0 and score 2.25, the result is 150.
    e.amount = static_cast<int16_t>(std::trunc(e.amount * (e.combScore - p.combZero) / (p.combFull - p.combZero)));
  }
  const double g = 1 + e.noiseLevel;
  e.weightLow = RoundedLimit(p.weightLowFactor * g);
  e.weightHigh = std::min<int16_t>(RoundedLimit(p.weightHighFactor * g), 255);
  e.weightTop = 255;
  e.weightCeiling = 256;
  // The table divides by high - low.
  if (e.weightLow >= e.weightHigh) e.weightLow = static_cast<int16_t>(e.weightHigh - 1);
}

// Multiplies a rising and a falling logistic curve, each one half at the midpoint of its limits.
// Both pairs must differ, as their differences are divisors. With low 15, high 30, top 255 and
// ceiling 256, entry 15 is 30, entry 30 is 225, and entry 255 drops back to 225.
void BuildWeightTable(uint8_t table[256], int16_t low, int16_t high, int16_t top, int16_t ceiling) {
  const double middle = (low + high) / 2.0, end = (top + ceiling) / 2.0;
  for (int i = 0; i < 256; ++i) {
    const double rise = 1 / (1 + std::exp(-4 * (i - middle) / (high - low)));
    const double fall = 1 / (1 + std::exp(4 * (i - end) / (ceiling - top)));
    table[i] = static_cast<uint8_t>(std::trunc(255 * rise * fall + 0.5));
  }
}

Status SharpenStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress) {
  progress(-2);
  // A reference, so the shared block chosen for an empty slot is also stored in the configuration
  // for later runs.
  void*& slot = config->parameterBlocks[BlockIndex(Slot::sharpen)];
  if (slot == nullptr) slot = &SharpenBlock();
  const SharpenParameters& p = *static_cast<const SharpenParameters*>(slot);

  Status status = MakeRgbCurrent(*image, progress);
  if (status == noErr && progress(0) != 0) status = userAbortStatus;
  if (status == noErr) {
    status = CheckKind(image->rgb, kindColor);
    if (status == noErr) status = p.adaptive ? AdaptivePath(*image, p, config->observer, progress)
                          : SimplePath(*image, p, config->observer, progress);
    if (status == noErr) {
      MarkRgbChanged(*image);
    } else if (image->ihsCurrent) {
      // Some pixels may have changed: the intensity view is the good one now.
      // Without it the partly corrected pixels are all there is.
      MarkIhsChanged(*image);
    }
    // Unlike the polls before it, this one replaces any status, so an abort here hides an error
    // from the path.
    if (progress(0) != 0) status = userAbortStatus;
  }
  progress(-1);
  return status;
}

}  // namespace lustrado
