// The intensity/saturation/hue space and its exact integer conversions.
//
// A pixel lives in a 4-byte buffer. Space 0: R, G, B and a byte without
// meaning. Space 1: 16-bit intensity (little-endian, 0..4095, linear light),
// 8-bit saturation, 8-bit hue (a full circle; red 235, green 64, blue 149).
// The direct conversions treat the bytes as linear (gamma 1); the tabled ones
// go through Lin and Enc, built for a gamma.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

struct GammaTables {
  double linGamma = -1.0;   // gamma Lin was built for
  double encExponent = -1.0;  // 1 / gamma Enc was built for
  uint16_t lin[256] = {};
  uint8_t enc[4096] = {};
};

// Module state shared by the chain replay and the whole-image conversions.
GammaTables& ColorSpaceTables();
void ResetColorSpaceTables();

// Lin[i] = min(trunc((i / 256)^g * 4096 + 0.5), 4095); rebuilt only when g changes.
void BuildLinTable(double gamma);
// Enc[j] = min(trunc((j / 4096)^(1/g) * 256 + 0.5), 255); only for g > 0.
void BuildEncTable(double gamma);

void RgbToIhsDirect(uint8_t* px);
void IhsToRgbDirect(uint8_t* px);
void RgbToIhsTabled(uint8_t* px, const uint16_t* lin);
void IhsToRgbTabled(uint8_t* px, const uint8_t* enc);

// Single colours for the skin analysis, direct conversions.
// ColorToIhs: R, G, B in bits 0-7, 8-15, 16-23 -> I in bits 0-15, S 16-23, H 24-31.
uint32_t ColorToIhs(uint32_t packedRgb);
// IhsToColor: the inverse, R, G, B packed as above.
uint32_t IhsToColor(uint32_t packedIhs);

// Whole-image conversions. The destination is allocated when invalid, and
// released again when the conversion fails.
[[nodiscard]] Status ImageRgbToIhs(const ImageView& color, ImageView& ihs, double gamma, ProgressCallback progress);
[[nodiscard]] Status ImageIhsToRgb(const ImageView& ihs, ImageView& color, double gamma, ProgressCallback progress);

}  // namespace lustrado
