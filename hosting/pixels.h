// Moving a host's pixels of 1, 3 or 4 channels into the three packed
// channels the module corrects, and back.
#pragma once
#include <cstdint>

#include "hosting/session.h"

namespace lustrado::hosting {

// Rec. 601 luma, rounded: R = G = B = v gives v back.
inline uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// rows × cols × 3 bytes out; grey is spread to R = G = B, alpha is left behind.
void PackRgb(const Pixels& pixels, uint8_t* rgb);
// The corrected colours back; alpha untouched, grey as the luma.
void UnpackRgb(const uint8_t* rgb, const Pixels& pixels);

}  // namespace lustrado::hosting
