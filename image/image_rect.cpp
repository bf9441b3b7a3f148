/*
 * Arithmetic on half-open rectangles in which an empty or inverted rectangle counts as nothing:
 * the area, inflating and grid helpers test for it and answer 0 or the zero rectangle.
 */
#include "image/image_rect.h"

namespace lustrado {

bool IsEmpty(const ImageRect& r) { return !(r.left < r.right && r.top < r.bottom); }

int32_t Area(const ImageRect& r) {
  if (IsEmpty(r)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(r.bottom - r.top) * static_cast<uint32_t>(r.right - r.left));
}

ImageRect WholeImage(uint32_t rows, uint32_t cols) {
  return {0, 0, static_cast<int32_t>(cols), static_cast<int32_t>(rows)};
}

ImageRect Inflate(const ImageRect& r, int32_t e) {
  ImageRect out{r.left - e, r.top - e, r.right + e, r.bottom + e};
  // A negative e can use up the rectangle: Inset(10, 10, 5) gives {5, 5, 5, 5}, which is returned
  // as all zeros.
  return IsEmpty(out) ? ImageRect{} : out;
}

ImageRect Inset(uint32_t rows, uint32_t cols, int32_t margin) { return Inflate(WholeImage(rows, cols), -margin); }

ImageRect GridCell(const ImageRect& r, uint16_t i, uint16_t n, uint16_t j, uint16_t m) {
  if (IsEmpty(r)) return {};
  // 64-bit intermediates: 2 x H x i overflows 32 bits for large grids on large images.
  const int64_t h = static_cast<int64_t>(r.bottom) - r.top;
  const int64_t w = static_cast<int64_t>(r.right) - r.left;
  auto line = [](int64_t origin, int64_t span, int64_t k, int64_t count) {
    // Adding count before dividing by 2 * count rounds to nearest: span 10 in 4 cells puts the
    // lines at 0, 3, 5, 8, 10.
    return static_cast<int32_t>(origin + (count + 2 * span * k) / (2 * count));
  };
  return {line(r.left, w, j, m), line(r.top, h, i, n), line(r.left, w, j + 1, m), line(r.top, h, i + 1, n)};
}

}  // namespace lustrado
