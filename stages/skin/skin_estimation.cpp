/*
 * Estimates one skin colour for an image. Pixels are scored with a likelihood table, the scores
 * are cut to a mask at a given or searched threshold, and the mask is smoothed, split into
 * labelled regions and rid of small ones before the colour is taken from the rest. Finding no skin
 * is a normal outcome: noErr with the colour 0, 0, 0.
 */
#include "stages/skin/skin_estimation.h"

#include <cstdio>

#include "base/memory.h"
#include "platform/platform.h"
#include "stages/skin/skin_features.h"
#include "stages/skin/skin_mask.h"
#include "stages/skin/skin_regions.h"
#include "stages/skin/skin_table.h"

namespace lustrado {

Status EstimateSkinColor(const ImageView& color, SkinToneParameters& p, uint8_t result[3], ProgressCallback progress,
                         SkinEstimate* details) {
  ImageView likelihood, labels;
  uint32_t* areas = nullptr;
  uint16_t count = 0;
  SkinEstimate estimate;
  // Announces eight steps, matching the eight poll() calls of a full run; one added or removed
  // below changes this number.
  progress(-8);
  // Runs on every return, so details receives whatever was measured even after an error or abort.
  ScopeExit cleanUp([&] {
    progress(-1);
    FreeRegionAreas(areas);
    Free(likelihood);
    Free(labels);
    FreeSkinTable();
    if (details != nullptr) *details = estimate;
  });
  auto noSkin = [result] {
    result[0] = result[1] = result[2] = 0;
    return noErr;
  };
  auto poll = [progress] { return progress(0) != 0 ? userAbortStatus : noErr; };

  if (Status s = LoadSkinTable(p.tablePath); s != noErr) return s;
  if (Status s = SkinLikelihood(color, likelihood, static_cast<int32_t>(p.interpolateTable), progress); s != noErr)
    return s;
  if (Status s = poll(); s != noErr) return s;

  if (p.autoThreshold != 0) {
    // The search writes into p itself, so the caller's parameters hold the selected threshold
    // afterwards.
    if (Status s = SelectSkinThreshold(likelihood, p.levelCountDivisor, p.thresholdHalfWindow, &p.threshold, progress);
        s != noErr)
      return s;
    if (p.reportThreshold != 0) {
      char text[48];
      std::snprintf(text, sizeof text, "Selected threshold: %d", p.threshold);
      platform::ShowMessage(nullptr, text, "Skin", platform::MessageIcon::information, platform::MessageButtons::ok);
    }
    if (p.thresholdLogPath[0] != '\0') {
      if (Status s = LogThresholdSearch(p.threshold, p.thresholdLogPath); s != noErr) return s;
    }
    // Comes after the message and the log, which therefore show the level found: with minThreshold
    // 60, a found 45 is reported as 45 and then becomes 255.
    if (p.threshold < p.minThreshold) p.threshold = 255;  // no level stands out: nothing is skin
  }
  estimate.threshold = p.threshold;

  if (Status s = poll(); s != noErr) return s;
  if (Status s = BinarizeMask(likelihood, p.threshold, progress); s != noErr) return s;
  if (Status s = poll(); s != noErr) return s;
  if (Status s = MedianFilterMask(likelihood, p.medianRadius, 50, progress); s != noErr) return s;
  if (Status s = poll(); s != noErr) return s;

  const Status labelled = LabelSkinRegions(likelihood, color, labels, &count, p.colorTolerance, progress);
  if (Status s = poll(); s != noErr) return s;  // a stop request wins over the labelling's status
  if (labelled == tooManyRegionsErr) return noSkin();
  if (labelled != noErr) return labelled;
  // count is one more than the number of regions: 4 means three regions, 1 means none.
  estimate.regionsFound = static_cast<uint16_t>(count - 1);
  if (count <= 1) return noSkin();

  if (Status s = RegionAreas(labels, count, &areas, progress); s != noErr) return s;
  if (Status s = poll(); s != noErr) return s;
  // Lowers count as regions go, hence the second test for an empty result below.
  if (Status s = RemoveSmallRegions(labels, &count, areas, p.minRegionArea, progress); s != noErr) return s;
  if (Status s = poll(); s != noErr) return s;
  estimate.regionsKept = static_cast<uint16_t>(count - 1);
  if (count <= 1) return noSkin();

  if (Status s = SkinColorFromRegions(color, labels, count, result, p, progress, &estimate.skinRegions); s != noErr)
    return s;
  return poll();
}

}  // namespace lustrado
