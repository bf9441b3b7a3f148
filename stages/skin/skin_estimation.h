// The skin-tone stage's parameter block and the estimation of an image's
// skin colour: likelihood image, threshold and mask, regions, region
// selection and their mean colour.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

inline constexpr int kSkinPathCapacity = 260;

struct SkinToneParameters {
  uint32_t estimationPixelLimit = 150000;    // pixels of the copy the skin colour is estimated on
  char tablePath[kSkinPathCapacity] = {};    // likelihood table file; empty: the built-in table
  uint32_t interpolateTable = 1;             // trilinear likelihood mapping, else the nearest cell
  uint32_t autoThreshold = 1;                // choose the threshold for each image
  uint32_t reportThreshold = 0;              // show the chosen threshold in a message box
  int16_t threshold = 15;                    // overwritten by the automatic choice
  int16_t levelCountDivisor = 2000;          // levels rarer than rows x cols / this are ignored
  int16_t thresholdHalfWindow = 3;
  int16_t minThreshold = 5;                  // a lower automatic choice means no skin (255)
  int16_t colorTolerance = 40;               // largest channel difference between neighbours of a region
  char thresholdLogPath[kSkinPathCapacity] = {};  // log of the automatic choice; empty: none
  int32_t minRegionArea = 100;               // smallest region kept, in pixels of the estimation copy
  int16_t medianRadius = 3;                  // 7 x 7 median of the mask
  double borderFraction = 0.4;               // share of an image side skin regions may cover together
  char classifierPath[kSkinPathCapacity] = {};    // region classifier file; empty: every region is skin
  uint8_t targetSkin[3] = {210, 150, 120};   // preferred tone in the encoding of the ihs view (setter)
  int16_t maxSkinDistance = 100;             // largest chromatic distance corrected (setter)
  double pullBack = 0.5;                     // how far the target falls back at the largest distance
  uint32_t confirmSkinColor = 0;             // let the user confirm the found colour with the host's picker
  int16_t hueWindowDegrees = 60;             // full width of the band of hues that move
  int16_t hueEdgePercent = 30;               // shift at the edge of that band, percent of the full shift
  int16_t saturationWindow = 100;            // half width of the band of saturations that move
  int16_t saturationEdgePercent = 10;        // shift at the edge of the saturation band, percent
};

// What one estimation decided, for reporting.
struct SkinEstimate {
  int16_t threshold = 0;       // the mask's threshold (255: nothing could be skin)
  uint16_t regionsFound = 0;   // regions of the mask
  uint16_t regionsKept = 0;    // regions left after small ones were dropped
  uint16_t skinRegions = 0;    // of those, judged to be skin
};

// The skin colour of a colour view (kind 3) into result (R, G, B); black with
// status 0 when the image shows no usable skin. details may be null.
[[nodiscard]] Status EstimateSkinColor(const ImageView& color, SkinToneParameters& parameters, uint8_t result[3],
                                       ProgressCallback progress, SkinEstimate* details = nullptr);

}  // namespace lustrado
