// Re-encoding from the gamma found for the image to the monitor's gamma.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"

namespace lustrado {

struct PipelineImage;
struct PipelineConfig;

// trunc(255 * (v / 255)^x + 0.5), kept within 0..255.
uint8_t GammaMap(uint8_t v, double x);
// R, G, B in bits 0-7, 8-15, 16-23, each through GammaMap.
uint32_t GammaMapColor(uint32_t packedRgb, double x);
// table[i] = GammaMap(i, x); 1 when the table differs from the identity.
int32_t BuildGammaTable(double x, uint8_t table[256]);

// The module's display-gamma table, read by the chain operation it records.
const uint8_t* DisplayGammaTable();

// Re-encodes the pixels for the monitor and records the step in the chain.
// Pixels that went through the table already (finalTableApplied) are left
// as they are.
[[nodiscard]] Status DisplayGamma(PipelineImage& image, PipelineConfig& config, ProgressCallback progress);

// The table DisplayGamma will apply to the image as it is now, for the last
// full-size pass to apply instead; null when it changes nothing.
const uint8_t* PrepareDisplayGamma(const PipelineImage& image, const PipelineConfig& config);

}  // namespace lustrado
