// Greyscale photographs are corrected as colour; their grey comes back as
// the corrected colour's luma, the same in every host.
#pragma once
#include <cstdint>

namespace lustrado {

// Rec. 601 luma, rounded: R = G = B = v gives v back.
inline uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

}  // namespace lustrado
