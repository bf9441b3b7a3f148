// Rectangles in image coordinates: columns left..right-1, rows top..bottom-1.
#pragma once
#include <cstdint>

namespace lustrado {

struct ImageRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const ImageRect&, const ImageRect&) = default;
};

bool IsEmpty(const ImageRect& r);
int32_t Area(const ImageRect& r);
ImageRect WholeImage(uint32_t rows, uint32_t cols);
ImageRect Inflate(const ImageRect& r, int32_t e);
ImageRect Inset(uint32_t rows, uint32_t cols, int32_t margin);
// Cell (i, j) of an n x m grid over the rectangle; grid lines at the nearest
// pixel, halves upwards, so cells tile the rectangle exactly.
ImageRect GridCell(const ImageRect& r, uint16_t i, uint16_t n, uint16_t j, uint16_t m);

}  // namespace lustrado
