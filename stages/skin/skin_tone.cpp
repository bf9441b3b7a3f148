/*
 * Estimates the skin colour of an image and turns nearby hues by a weighted part of the step to a
 * target hue. SkinToneStage drives it: the found colour goes to SkinTarget, the found and target
 * hues go to BuildHueShift, and ApplyHueShift runs the resulting tables over the hue plane before
 * the same operation is appended to the configuration's chain. ShiftHue reads the module-wide
 * gShift, so the tables must be built first and left alone while an appended operation can still
 * run. A black found or target colour means there is nothing to correct and ends the stage without
 * a shift.
 */
#include "stages/skin/skin_tone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"
#include "image/image_rect.h"
#include "image/walkers.h"
#include "pipeline/color_chain.h"
#include "pipeline/color_space.h"
#include "pipeline/display_gamma.h"
#include "pipeline/driver.h"
#include "pipeline/hue_circle.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"

namespace lustrado {

namespace {

SkinToneParameters gBlock;
HueShiftTables gShift;

constexpr int16_t kMaxSkinDistanceByStrength[5] = {30, 60, 100, 150, 200};

// ShiftHue leaves saturation as it is, so a filled entry matches this pair only for saturation 0
// with a resulting hue of 192; such pixels are merely computed again.
constexpr uint8_t kUncomputedSaturation = 0, kUncomputedHue = 192;

uint32_t Pack(Rgb8 c) { return c.r | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b) << 16; }
Rgb8 Unpack(uint32_t p) {
  return {static_cast<uint8_t>(p & 255), static_cast<uint8_t>((p >> 8) & 255), static_cast<uint8_t>((p >> 16) & 255)};
}

struct ChromaPoint {
  double x, y;
};
ChromaPoint PointOf(uint32_t ihs) {
  const double s = (ihs >> 16) & 255;
  const uint32_t h = ihs >> 24;
  // The sine comes from the cosine table a quarter turn back: hue 64 reads entry 0.
  return {s * CosTable[h], s * CosTable[(h + 256 - 64) & 255]};
}

void ShiftHueOperation(uint8_t* px, const void*) { ShiftHue(px); }

// The hue of every pixel of the ihs view through ShiftHue, remembered per
// saturation and hue pair.
Status ApplyHueShift(const ImageView& ihs, ProgressCallback progress) {
  // The result depends on saturation and hue alone, so 65536 entries cover every pixel, with one
  // half of the block for each result byte.
  auto* cache = static_cast<uint8_t*>(AllocateBlock(2 * 65536));
  if (cache == nullptr) return memFullErr;
  ScopeExit release([cache] { ReleaseBlock(cache); });
  uint8_t* cachedSaturation = cache;
  uint8_t* cachedHue = cache + 65536;
  std::memset(cachedSaturation, kUncomputedSaturation, 65536);
  std::memset(cachedHue, kUncomputedHue, 65536);
  return WalkRowPairs(
      ChannelPlane8(ihs, 2), ChannelPlane8(ihs, 3),
      [cachedSaturation, cachedHue](const uint8_t* sat, uint8_t* hue, uint32_t count, int32_t satStep,
                                    int32_t hueStep) {
        for (uint32_t i = 0; i < count; ++i, sat += satStep, hue += hueStep) {
          const uint32_t key = static_cast<uint32_t>(*sat) << 8 | *hue;
          if (cachedSaturation[key] == kUncomputedSaturation && cachedHue[key] == kUncomputedHue) {
            uint8_t px[4] = {0, 0, *sat, *hue};
            ShiftHue(px);
            cachedSaturation[key] = px[2];
            cachedHue[key] = px[3];
          }
          *hue = cachedHue[key];
        }
      },
      progress);
}

}  // namespace

SkinToneParameters& SkinToneBlock() { return gBlock; }

void ResetSkinToneForTests() { gBlock = SkinToneParameters{}; }

const HueShiftTables& CurrentHueShift() { return gShift; }

void SetSkinToneParameters(SettingsWords words, void* block) {
  auto* p = static_cast<SkinToneParameters*>(block);
  const int k = std::clamp<int>(ColorCorrectionOf(words), 1, 5);
  p->maxSkinDistance = kMaxSkinDistanceByStrength[k - 1];
  const Rgb8 target = Unpack(GammaMapColor(PrefSkinPackedOf(words), MonitorGammaOf(words)));
  p->targetSkin[0] = target.r;
  p->targetSkin[1] = target.g;
  p->targetSkin[2] = target.b;
}

uint8_t ChromaFromXY(double x, double y) {
  // Rounded to nearest and capped: (3, 4) gives 5, while (200, 200) has length 282.8 and gives
  // 255.
  return static_cast<uint8_t>(std::min(std::trunc(std::sqrt(x * x + y * y) + 0.5), 255.0));
}

uint8_t HueFromXY(double x, double y) {
  int32_t hue;
  // x = 0 is taken out first, and the origin gets 64. The other branches divide the smaller
  // coordinate by the larger, which keeps the ratio within 0 to 1 and the divisor off zero; the
  // octant sets the base angle and the sign of the step.
  if (x == 0) {
    hue = y >= 0 ? 64 : 192;
  } else if (x > 0) {
    if (y >= 0)
      hue = y <= x ? NearestStepOfRatio(y / x) : 64 - NearestStepOfRatio(x / y);
    else
      hue = -y <= x ? -NearestStepOfRatio(-y / x) : 192 + NearestStepOfRatio(x / -y);
  } else {
    if (y >= 0)
      hue = y <= -x ? 128 - NearestStepOfRatio(y / -x) : 64 + NearestStepOfRatio(-x / y);
    else
      hue = -y <= -x ? 128 + NearestStepOfRatio(-y / -x) : 192 - NearestStepOfRatio(-x / -y);
  }
  // The octant just below the positive x axis yields negative values, wrapped here: -10 becomes
  // 246.
  return static_cast<uint8_t>(hue & 255);
}

int32_t HueDifference(int32_t from, int32_t to) {
  // The shorter way round: 250 to 5 is -245, taken as 11. Opposite hues keep a magnitude of 128: 0
  // to 128 gives -128, and 128 to 0 gives 128.
  int32_t d = to - from;
  if (d > 127)
    d -= 256;
  else if (d < -127)
    d += 256;
  return d;
}

Rgb8 SkinTarget(Rgb8 found, const SkinToneParameters& block) {
  const uint32_t preferred = ColorToIhs(Pack({block.targetSkin[0], block.targetSkin[1], block.targetSkin[2]}));
  const uint32_t f = ColorToIhs(Pack(found));
  const ChromaPoint p = PointOf(preferred), q = PointOf(f);
  const auto d = static_cast<uint16_t>(std::trunc(std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y)) + 0.5));
  if (block.maxSkinDistance < d) return {};
  // At distance 0 t is 1 and the target is the preferred tone itself; with a positive pullBack the
  // share of the found colour grows with the distance.
  const double t = 1.0 - (block.pullBack / block.maxSkinDistance) * d;
  const double x = t * p.x + (1.0 - t) * q.x;
  const double y = t * p.y + (1.0 - t) * q.y;
  // Intensity comes from the preferred tone, chroma and hue from the mixed point.
  const uint32_t ihs = (preferred & 0xFFFF) | static_cast<uint32_t>(ChromaFromXY(x, y)) << 16 |
                       static_cast<uint32_t>(HueFromXY(x, y)) << 24;
  return Unpack(IhsToColor(ihs));
}

void BuildHueShift(uint8_t sF, uint8_t hF, uint8_t hT, uint8_t g, uint8_t w, int16_t eS, int16_t eH) {
  const int32_t shift = HueDifference(hF, hT);
  const double fS = static_cast<float>(eS * 0.01);
  const double fH = static_cast<float>(eH * 0.01);
  for (int i = 0; i < 256; ++i) {
    // Full weight at the found saturation, falling linearly to fS at distance g and 0 beyond. With
    // g = 40 and eS = 50, distances 20, 40 and 41 give 0.75, 0.5 and 0.
    const int32_t m = std::abs(sF - i);
    // A window of no width keeps the found saturation alone (and no 0 / 0).
    gShift.saturationWeight[i] = m > g ? 0.0 : m == 0 ? 1.0 : 1.0 - (static_cast<double>(m) / g) * (1.0 - fS);
  }
  for (int i = 0; i < 256; ++i) {
    const int32_t m = std::abs(HueDifference(hF, i));
    // Distance is measured round the circle, and w itself already lies outside, so w = 0 gives no
    // shift and no division. With w = 20, eH = 0 and a shift of 10, a hue 10 away moves by 5.
    gShift.hueShift[i] = m < w ? (1.0 - (static_cast<double>(m) / w) * (1.0 - fH)) * shift : 0.0;
  }
}

void ShiftHue(uint8_t* px) {
  // The factors multiply, so a pixel outside either window keeps its hue. A weight of 0.75 and a
  // shift of 5 give 3.75, taken as 4, and hue 254 becomes 2.
  const auto k = static_cast<int32_t>(gShift.saturationWeight[px[2]] * gShift.hueShift[px[3]] + 0.5);
  px[3] = static_cast<uint8_t>(px[3] + k);  // round the circle either way: modulo 256
}

Status SkinToneStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress) {
  void*& slot = config->parameterBlocks[BlockIndex(Slot::skin)];
  if (slot == nullptr) slot = &gBlock;
  SkinToneParameters& p = *static_cast<SkinToneParameters*>(slot);
  auto poll = [progress] { return progress(0) != 0 ? userAbortStatus : noErr; };
  const PipelineObserver* observer = config->observer;

  progress(-5);
  ImageView reduced;
  ScopeExit cleanUp([&] {
    Free(reduced);
    progress(-1);
  });

  if (Status s = MakeRgbCurrent(*image, progress); s != noErr) return s;
  if (Status s = poll(); s != noErr) return s;
  // An empty or inverted rectangle holds no pixels and so no skin.
  const bool anyPixels = !IsEmpty(image->activeRect);
  if (anyPixels) {
    if (Status s = ReduceOrShare(SubView(image->rgb, image->activeRect), p.estimationPixelLimit, reduced, progress);
        s != noErr)
      return s;
  }
  if (Status s = poll(); s != noErr) return s;
  // Stays black for an empty rectangle, unless the confirmation hook supplies another colour.
  uint8_t found[3] = {};
  SkinEstimate estimate;
  if (anyPixels) {
    if (Status s = EstimateSkinColor(reduced, p, found, progress, &estimate); s != noErr) return s;
  }
  if (Status s = poll(); s != noErr) return s;

  Rgb8 f = Unpack(GammaMapColor(Pack({found[0], found[1], found[2]}), image->gamma));
  if (p.confirmSkinColor != 0 && skinColorConfirmation != nullptr) {
    uint8_t rgb[3] = {f.r, f.g, f.b};
    if (Status s = skinColorConfirmation(rgb, "Skin color"); s != noErr) return s;
    f = {rgb[0], rgb[1], rgb[2]};
  }
  const Rgb8 t = f.IsBlack() ? Rgb8{} : SkinTarget(f, p);
  if (observer != nullptr && observer->skinToneEstimated != nullptr) {
    const uint8_t foundRgb[3] = {f.r, f.g, f.b}, targetRgb[3] = {t.r, t.g, t.b};
    observer->skinToneEstimated(observer->user, foundRgb, estimate.threshold, estimate.regionsKept,
                                estimate.skinRegions, targetRgb);
  }
  if (f.IsBlack() || t.IsBlack()) return noErr;

  if (Status s = MakeIhsCurrent(*image, progress); s != noErr) return s;
  if (Status s = poll(); s != noErr) return s;
  const uint32_t fi = ColorToIhs(Pack(f)), ti = ColorToIhs(Pack(t));
  const auto sF = static_cast<uint8_t>(fi >> 16), hF = static_cast<uint8_t>(fi >> 24);
  const auto hT = static_cast<uint8_t>(ti >> 24);
  // Windows wider than the byte parameters allow are taken as the widest.
  const auto w = static_cast<int32_t>(std::trunc(p.hueWindowDegrees * 256 / 720.0 + 0.5));
  BuildHueShift(sF, hF, hT, static_cast<uint8_t>(std::clamp<int32_t>(p.saturationWindow, 0, 255)),
                static_cast<uint8_t>(std::clamp<int32_t>(w, 0, 255)), p.saturationEdgePercent, p.hueEdgePercent);

  Status status = ApplyHueShift(image->ihs, progress);
  if (status != noErr) {
    image->ihsCurrent = 0;  // partly shifted: rebuilt from rgb by the next user
  } else {
    MarkIhsChanged(*image);
    // Appended only once the whole plane has been shifted, so the chain gets no operation for a
    // partly changed image.
    status = AppendOperation(*config, {ShiftHueOperation, &gShift}, spaceIhs, spaceIhs);
    if (status == noErr && observer != nullptr && observer->skinHueShifted != nullptr)
      observer->skinHueShifted(observer->user, HueDifference(hF, hT));
  }
  if (poll() != noErr) return userAbortStatus;
  return status;
}

}  // namespace lustrado
