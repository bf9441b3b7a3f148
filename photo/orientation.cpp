/*
 * Turns a photograph upright by building new pixel buffers in which each output position fetches
 * its stored pixel, then swapping them in along with the new size.
 */
#include "photo/orientation.h"

#include <cstring>
#include <vector>

namespace lustrado::photo {

void ApplyOrientation(Photo& p, int orientation) {
  if (orientation < 2 || orientation > 8) return;
  const uint32_t w = p.width, h = p.height;
  const bool swap = orientation >= 5;
  // Orientations 5 to 8 exchange rows and columns, so width and height change places. Stored as 4
  // x 3 with orientation 6, the result is 3 x 4, and its top left pixel comes from x = 0, y = 2,
  // the stored bottom left.
  const uint32_t W = swap ? h : w, H = swap ? w : h;
  std::vector<uint8_t> rgb(p.rgb.size()), alpha(p.alpha.size());
  std::vector<uint16_t> deep(p.deep.size()), deepAlpha(p.deepAlpha.size());
  const int colours = p.grey ? 1 : 3;
  for (uint32_t Y = 0; Y < H; ++Y) {
    for (uint32_t X = 0; X < W; ++X) {
      uint32_t x = X, y = Y;
      switch (orientation) {
        case 2: x = w - 1 - X; break;
        case 3: x = w - 1 - X; y = h - 1 - Y; break;
        case 4: y = h - 1 - Y; break;
        case 5: x = Y; y = X; break;
        case 6: x = Y; y = h - 1 - X; break;
        case 7: x = w - 1 - Y; y = h - 1 - X; break;
        case 8: x = w - 1 - Y; y = X; break;
      }
      const size_t from = static_cast<size_t>(y) * w + x, to = static_cast<size_t>(Y) * W + X;
      // The 8-bit buffer has three bytes a pixel even for grey, while the deep one has a single
      // value then.
      std::memcpy(&rgb[to * 3], &p.rgb[from * 3], 3);
      if (!alpha.empty()) alpha[to] = p.alpha[from];
      if (!deep.empty())
        for (int k = 0; k < colours; ++k) deep[to * colours + k] = p.deep[from * colours + k];
      if (!deepAlpha.empty()) deepAlpha[to] = p.deepAlpha[from];
    }
  }
  p.rgb.swap(rgb);
  p.alpha.swap(alpha);
  p.deep.swap(deep);
  p.deepAlpha.swap(deepAlpha);
  p.width = W;
  p.height = H;
}

}  // namespace lustrado::photo
