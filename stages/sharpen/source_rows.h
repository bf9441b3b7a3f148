// Unfiltered rows of a plane that a filter rewrites in place, as contiguous
// samples: the plane's own rows when its samples are adjacent, otherwise
// copies gathered as each row enters the filter's window.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/memory.h"
#include "stages/sharpen/filter_kernels.h"
#include "image/image_view.h"

namespace lustrado {

class SourceRows {
 public:
  SourceRows() = default;
  SourceRows(const SourceRows&) = delete;
  SourceRows& operator=(const SourceRows&) = delete;
  ~SourceRows() {
    ReleaseBlock(copies_);
    ReleaseBlock(tags_);
  }

  // capacity: the most rows the filter needs at once. False when out of memory.
  [[nodiscard]] bool Init(const ImageView& plane, int32_t capacity) {
    plane_ = plane;
    last_ = static_cast<int32_t>(plane.rows) - 1;
    if (plane.pixelStride == 1) return true;
    capacity_ = capacity;
    copies_ = static_cast<uint8_t*>(AllocateBlock(static_cast<uint64_t>(capacity) * plane.cols));
    tags_ = static_cast<int32_t*>(AllocateBlock(static_cast<uint64_t>(capacity) * sizeof(int32_t)));
    if (copies_ == nullptr || tags_ == nullptr) return false;
    std::fill(tags_, tags_ + capacity, -1);
    return true;
  }

  bool Contiguous() const { return copies_ == nullptr; }

  // Row j with the first and last rows repeated beyond the plane. A row must
  // be asked for before the filter writes it back.
  const uint8_t* Row(int32_t j) {
    j = std::clamp(j, 0, last_);
    const uint8_t* src = RowAddress(plane_, static_cast<uint32_t>(j));
    if (copies_ == nullptr) return src;
    const int32_t slot = j % capacity_;
    uint8_t* copy = copies_ + static_cast<size_t>(slot) * plane_.cols;
    if (tags_[slot] != j) {
      const int32_t step = plane_.pixelStride;
      if (step == 3) {
        Kernels().gather3(src, copy, plane_.cols);
      } else {
        for (uint32_t x = 0; x < plane_.cols; ++x, src += step) copy[x] = *src;
      }
      tags_[slot] = j;
    }
    return copy;
  }

  void Store(int32_t j, const uint8_t* samples) const { StoreRow(plane_, j, samples); }

  // Writes a finished row of contiguous samples into a plane.
  static void StoreRow(const ImageView& plane, int32_t j, const uint8_t* samples) {
    uint8_t* dst = RowAddress(plane, static_cast<uint32_t>(j));
    const int32_t step = plane.pixelStride;
    if (step == 1) {
      std::memcpy(dst, samples, plane.cols);
      return;
    }
    if (step == 3) {
      Kernels().scatter3(samples, dst, plane.cols);
      return;
    }
    for (uint32_t x = 0; x < plane.cols; ++x, dst += step) *dst = samples[x];
  }

 private:
  ImageView plane_;
  int32_t last_ = 0;
  int32_t capacity_ = 0;
  uint8_t* copies_ = nullptr;
  int32_t* tags_ = nullptr;
};

}  // namespace lustrado
