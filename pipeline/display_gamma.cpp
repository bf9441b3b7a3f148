/*
 * Turns the ratio of image gamma to monitor gamma into a 256-entry table, sends the R, G and B
 * bytes through it and appends the same mapping to the configuration's operations.
 * PrepareDisplayGamma and DisplayGamma derive the exponent alike and fill one shared table, so a
 * pass that was handed the pointer early applies what DisplayGamma would. DisplayGamma then only
 * does the bookkeeping.
 */
#include "pipeline/display_gamma.h"

#include <cmath>

#include "image/image_ops.h"
#include "pipeline/color_chain.h"
#include "pipeline/pipeline.h"

namespace lustrado {

namespace {

// The recorded operation holds this table's address, not a copy, so refilling it with another
// exponent changes what a later replay does.
uint8_t gDisplayTable[256];

void ApplyGammaTable(uint8_t* px, const void* context) {
  const auto* table = static_cast<const uint8_t*>(context);
  px[0] = table[px[0]];
  px[1] = table[px[1]];
  px[2] = table[px[2]];
}

}  // namespace

uint8_t GammaMap(uint8_t v, double x) {
  const double y = 255.0 * std::pow(v / 255.0, x) + 0.5;
  // Only an exponent of 0 or less (or not a number) can leave 0..255.
  if (y >= 255.0) return 255;
  // A NaN fails both comparisons and gives 0. For v = 128 and x = 0.5, y is about 181.17, which
  // truncates to 181.
  return y > 0.0 ? static_cast<uint8_t>(y) : 0;
}

uint32_t GammaMapColor(uint32_t packedRgb, double x) {
  uint32_t out = 0;
  for (int k = 0; k < 3; ++k) out |= static_cast<uint32_t>(GammaMap(static_cast<uint8_t>(packedRgb >> (8 * k)), x)) << (8 * k);
  return out;
}

int32_t BuildGammaTable(double x, uint8_t table[256]) {
  int32_t changed = 0;
  for (int i = 0; i < 256; ++i) {
    table[i] = GammaMap(static_cast<uint8_t>(i), x);
    if (table[i] != i) changed = 1;
  }
  return changed;
}

const uint8_t* DisplayGammaTable() { return gDisplayTable; }

namespace {

// With no gamma chosen (its estimate skipped) the pixels are still encoded
// for the gamma the photograph was made for.
double DisplayExponent(const PipelineImage& image, const PipelineConfig& config) {
  // An image gamma of 1.8 on a 2.25 monitor gives 0.8, which lightens the midtones.
  const double from = image.gammaChosen ? image.gamma : config.imageGamma;
  return from / config.monitorGamma;
}

}  // namespace

const uint8_t* PrepareDisplayGamma(const PipelineImage& image, const PipelineConfig& config) {
  const double x = DisplayExponent(image, config);
  return x != 1.0 && BuildGammaTable(x, gDisplayTable) ? gDisplayTable : nullptr;
}

Status DisplayGamma(PipelineImage& image, PipelineConfig& config, ProgressCallback progress) {
  progress(-2);
  Status status = MakeRgbCurrent(image, progress);
  if (status == noErr && progress(0) != 0) status = userAbortStatus;
  if (status == noErr) {
    const double x = DisplayExponent(image, config);
    if (x != 1.0 && BuildGammaTable(x, gDisplayTable)) {
      if (!image.finalTableApplied)
        status = ApplyChannelTables(image.rgb, gDisplayTable, gDisplayTable, gDisplayTable, progress);
      if (status != noErr) {
        MarkIhsChanged(image);
      } else {
        MarkRgbChanged(image);
        status = AppendOperation(config, {ApplyGammaTable, gDisplayTable}, spaceRgb, spaceRgb);
      }
    }
  }
  if (status == noErr && progress(0) != 0) status = userAbortStatus;
  progress(-1);
  return status;
}

}  // namespace lustrado
