#include "stages/tone/gamma_estimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/image_rect.h"
#include "base/exact_division.h"
#include "base/memory.h"
#include "image/walkers.h"
#include "pipeline/color_chain.h"
#include "pipeline/display_gamma.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"
#include "image/histogram_utils.h"

namespace lustrado {

namespace {

constexpr int kBrightnessBins = 766;  // R + G + B
constexpr int kSaturationBins = 256;

GammaEstimationParameters gBlock;
uint8_t gCurve[256];

constexpr double kLowSaturationGammaByStrength[5] = {1.6, 1.8, 2.0, 2.0, 2.0};

// Chain operation: the same curve on the 4-byte pixel buffer (R, G, B first).
void SaturationCurveOperation(uint8_t* px, const void* context) {
  ApplySaturationCurve(px, 1, static_cast<const uint8_t*>(context));
}

Status CollectHistograms(const PipelineImage& image, uint32_t* brightness, uint32_t* saturation) {
  if (Status s = CheckKind(image.rgb, kindColor); s != noErr) return s;
  // An empty or inverted rectangle holds no pixels; its sub-view would have
  // a wrapped-around size.
  if (IsEmpty(image.activeRect)) return noErr;
  const ImageView area = SubView(image.rgb, image.activeRect);
  if (!IsValid(area)) return noErr;  // nothing inside the borders
  for (uint32_t r = 0; r < area.rows; ++r) {
    const uint8_t* p = SampleAddress(area, r, 0) + area.colorOffset;
    for (uint32_t c = 0; c < area.cols; ++c, p += area.pixelStride) {
      const uint32_t red = p[0], green = p[1], blue = p[2];
      const uint32_t a = std::max({red, green, blue}), b = std::min({red, green, blue});
      ++brightness[red + green + blue];
      ++saturation[a == 0 ? 0 : b == 0 ? 255 : ((a - b) * 256) / a];
    }
  }
  return noErr;
}

}  // namespace

GammaEstimationParameters& GammaEstimationBlock() { return gBlock; }

const uint8_t* SaturationCurveTable() { return gCurve; }

void ResetGammaEstimationForTests() { gBlock = GammaEstimationParameters{}; }

void GammaEstimationSetter(SettingsWords words, void* block) {
  auto* p = static_cast<GammaEstimationParameters*>(block);
  p->imageGamma = ImageGammaOf(words);
  const int k = std::clamp<int>(ColorCorrectionOf(words), 1, 5);
  p->lowSaturationGamma = kLowSaturationGammaByStrength[k - 1];
}

double EstimateGamma(const GammaEstimationParameters& p, const uint32_t* brightness, const uint32_t* saturation) {
  uint32_t n = 0;
  for (int i = 0; i < kBrightnessBins; ++i) n += brightness[i];
  uint32_t running = 0;
  const uint16_t dark = findPercentileBin(brightness, kBrightnessBins, static_cast<uint32_t>(std::trunc(0.1 * n)),
                                          BinDirection::fromBottom, &running);
  const uint16_t vivid = findPercentileBin(saturation, kSaturationBins, static_cast<uint32_t>(std::trunc(0.25 * n)),
                                           BinDirection::fromTop, &running);
  const double bL = dark / 765.0;
  const double sL = vivid / 255.0;
  // Products rather than sL / bL, so that a black image needs no division.
  if (sL <= p.lowRatio * bL) return p.lowSaturationGamma;
  if (sL >= p.highRatio * bL) return p.highSaturationGamma;
  const double r = (sL + 0.01) / (bL + 0.01);
  return p.highSaturationGamma + (p.lowSaturationGamma - p.highSaturationGamma) * std::log(p.highRatio / r) /
                                     std::log(p.highRatio / p.lowRatio);
}

GammaChoice ChooseGammas(const GammaEstimationParameters& p, double e) {
  const double g = p.imageGamma;
  double lo = std::min(e, g);
  const double hi = std::max(e, g);
  if (p.maxGammaRatio * lo < hi) lo = hi / p.maxGammaRatio;
  return {lo, hi / lo};
}

void ApplySaturationCurve(uint8_t* px, int32_t step, const uint8_t* curve) {
  const uint32_t c0 = px[0], c1 = px[step], c2 = px[2 * step];
  const uint32_t a = std::max(std::max(c0, c1), c2), b = std::min(std::min(c0, c1), c2);
  if (a == b) return;
  // The smallest component moves to d; the others keep their places between
  // d and the largest, which stays: the hue stays. Written for every
  // component alike (the largest comes back as itself, a tie as its twin),
  // since which holds which is hard to predict. The quotients' numerators
  // are below 2^16 and their divisors 1..255.
  const uint32_t d = (curve[kByteReciprocals.Divide(256 * b, a)] * a + 128) / 256;
  const uint32_t spread = kByteReciprocals.m[a - b];
  const auto moved = [&](uint32_t c) {
    return static_cast<uint8_t>(d + ByteReciprocals::Apply((a - d) * (c - b), spread));
  };
  px[0] = moved(c0);
  px[step] = moved(c1);
  px[2 * step] = moved(c2);
}

Status GammaEstimationStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress) {
  void*& slot = config->parameterBlocks[BlockIndex(Slot::gamma)];
  if (slot == nullptr) slot = &gBlock;
  const GammaEstimationParameters& p = *static_cast<const GammaEstimationParameters*>(slot);

  progress(-3);
  Status status = MakeRgbCurrent(*image, progress);
  if (status == noErr && progress(0) != 0) status = userAbortStatus;

  double e = 0.0;
  if (status == noErr) {
    auto* counts = static_cast<uint32_t*>(AllocateBlock((kBrightnessBins + kSaturationBins) * sizeof(uint32_t)));
    if (counts == nullptr) {
      status = memFullErr;
    } else {
      ScopeExit release([counts] { ReleaseBlock(counts); });
      std::memset(counts, 0, (kBrightnessBins + kSaturationBins) * sizeof(uint32_t));
      status = CollectHistograms(*image, counts, counts + kBrightnessBins);
      if (status == noErr) e = EstimateGamma(p, counts, counts + kBrightnessBins);
    }
  }
  if (status == noErr && progress(0) != 0) status = userAbortStatus;

  if (status == noErr) {
    const GammaChoice choice = ChooseGammas(p, e);
    // An identity curve changes no pixel here, so the full-size image gets
    // no chain operation either.
    const bool curveMoves = choice.x != 1.0 && BuildGammaTable(choice.x, gCurve) != 0;
    if (curveMoves) {
      status = CheckKind(image->rgb, kindColor);
      if (status == noErr) {
        const ImageView& v = image->rgb;
        // One sample per pixel, at its red component; green and blue follow.
        const ImageView pixels = Generic(v.data + v.colorOffset, v.rows, v.cols, 1, 1, v.rowStride, v.pixelStride, 1);
        status = WalkSamples(pixels, [](uint8_t* px) { ApplySaturationCurve(px, 1, gCurve); }, progress);
      }
      if (status == noErr) {
        MarkRgbChanged(*image);
        status = AppendOperation(*config, {SaturationCurveOperation, gCurve}, spaceRgb, spaceRgb);
      } else if (image->ihsCurrent) {
        // Some rows changed: the other representation is the good one now.
        MarkIhsChanged(*image);
      }
    } else if (image->gamma != choice.lo) {
      MarkRgbChanged(*image);  // the ihs view was decoded with the old gamma
    }

    if (status == noErr && progress(0) != 0) status = userAbortStatus;
    if (status == noErr) {
      config->workingGamma = choice.lo;
      image->gamma = choice.lo;
      image->gammaChosen = 1;
      if (const PipelineObserver* o = config->observer; o != nullptr && o->gammaEstimated != nullptr)
        o->gammaEstimated(o->user, e, choice.lo, choice.x);
    }
  }
  progress(-1);
  return status;
}

}  // namespace lustrado
