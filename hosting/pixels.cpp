/*
 * Copies pixels row by row between a host image and a tightly packed RGB buffer that the caller
 * provides. Channel counts other than 1 and 3 are handled as 4.
 */
#include "hosting/pixels.h"

#include <cstring>

namespace lustrado::hosting {

void PackRgb(const Pixels& p, uint8_t* rgb) {
  const size_t cols = static_cast<size_t>(p.cols);
  for (int32_t y = 0; y < p.rows; ++y) {
    // The host's rows advance by rowBytes, which may include padding; the packed rows advance by
    // exactly cols * 3.
    const uint8_t* src = p.data + y * p.rowBytes;
    uint8_t* dst = rgb + y * cols * 3;
    if (p.channels == 3) {
      std::memcpy(dst, src, cols * 3);
    } else if (p.channels == 1) {
      for (size_t x = 0; x < cols; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
    } else {
      for (size_t x = 0; x < cols; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
    }
  }
}

void UnpackRgb(const uint8_t* rgb, const Pixels& p) {
  const size_t cols = static_cast<size_t>(p.cols);
  for (int32_t y = 0; y < p.rows; ++y) {
    const uint8_t* src = rgb + y * cols * 3;
    uint8_t* dst = p.data + y * p.rowBytes;
    if (p.channels == 3) {
      std::memcpy(dst, src, cols * 3);
    } else if (p.channels == 1) {
      // Pure red, 255, 0, 0, gives (76245 + 500) / 1000 = 76.
      for (size_t x = 0; x < cols; ++x, src += 3) dst[x] = Luma(src[0], src[1], src[2]);
    } else {
      // The fourth byte is stepped over, which keeps the host's alpha.
      for (size_t x = 0; x < cols; ++x, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
    }
  }
}

}  // namespace lustrado::hosting
