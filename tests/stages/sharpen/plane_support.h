// Small planes for the filter tests, and straightforward out-of-place
// versions of the filters to compare the in-place ones with.
#pragma once
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "image/image_view.h"

namespace lustrado::sharpen_test {

// An 8-bit plane in a buffer of its own; with stride 3 its samples sit
// between two other channels, as in a colour view.
struct Plane {
  uint32_t rows, cols;
  int32_t stride;
  std::vector<uint8_t> storage;
  Plane(uint32_t r, uint32_t c, int32_t pixelStride = 1, uint8_t fill = 0)
      : rows(r), cols(c), stride(pixelStride), storage(static_cast<size_t>(r) * c * pixelStride + 1, 77) {
    for (uint32_t y = 0; y < r; ++y)
      for (uint32_t x = 0; x < c; ++x) At(y, x) = fill;
  }
  uint8_t& At(uint32_t y, uint32_t x) { return storage[(static_cast<size_t>(y) * cols + x) * stride]; }
  uint8_t At(uint32_t y, uint32_t x) const { return storage[(static_cast<size_t>(y) * cols + x) * stride]; }
  int Clamped(int y, int x) const {
    return At(static_cast<uint32_t>(std::clamp(y, 0, static_cast<int>(rows) - 1)),
              static_cast<uint32_t>(std::clamp(x, 0, static_cast<int>(cols) - 1)));
  }
  ImageView View() {
    return Plane8(storage.data(), rows, cols, static_cast<int32_t>(cols) * stride, stride);
  }
  std::vector<uint8_t> Samples() const {
    std::vector<uint8_t> s;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols; ++x) s.push_back(At(y, x));
    return s;
  }
  void Randomise(uint32_t seed, int zeroPercent = 0) {
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols; ++x)
        At(y, x) = static_cast<int>(rng() % 100) < zeroPercent ? 0 : static_cast<uint8_t>(rng() % 256);
  }
};

// Plane sizes around the filters' radii, and the degenerate ones.
struct Size {
  uint32_t rows, cols;
};
inline const std::vector<Size> kSizes = {{1, 1}, {1, 9},  {9, 1},  {2, 3},  {3, 2},   {4, 4},   {6, 7},
                                         {7, 6}, {8, 8},  {13, 5}, {5, 14}, {15, 16}, {16, 17}, {33, 31},
                                         {5, 40}, {20, 67}};

}  // namespace lustrado::sharpen_test
