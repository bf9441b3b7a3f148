// Slot 6: measures how soft and how noisy the full-size image is, then
// blurs the colour planes of a soft image against its noise and sharpens its
// luminance with an unsharp mask limited to strong local gradients.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "stages/sharpen/sharpen_parameters.h"

namespace lustrado {

struct PipelineImage;
struct PipelineConfig;

[[nodiscard]] Status SharpenStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);

// The widths, the amount and the weight limits from the three measurements.
void DeriveSharpenSettings(SharpenEstimate& e, const SharpenParameters& p);

// Near 0 for gradients of noise, near 255 on edges (low < high).
void BuildWeightTable(uint8_t table[256], int16_t low, int16_t high, int16_t top, int16_t ceiling);

}  // namespace lustrado
