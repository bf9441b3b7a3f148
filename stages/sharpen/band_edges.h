// The unfiltered rows around the band edges of a filter that rewrites a
// plane in place with a vertical window of radius r, while its rows are
// shared out in bands (base/parallel.h). They are saved before the pass: a
// band reads its own rows from the plane and those within r outside it from
// the copy, since the neighbouring bands may already have written theirs
// back. 2r rows per edge, in one block, as adjacent samples whatever the
// plane's pixel stride.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/memory.h"
#include "base/parallel.h"
#include "image/image_view.h"
#include "stages/sharpen/filter_kernels.h"

namespace lustrado {

class BandEdges {
 public:
  BandEdges() = default;
  BandEdges(const BandEdges&) = delete;
  BandEdges& operator=(const BandEdges&) = delete;
  ~BandEdges() { ReleaseBlock(saved_); }

  // Band b covers rows offset + layout.Begin(b) to offset + layout.Begin(b +
  // 1) - 1; rows below offset are a band of their own. False when out of
  // memory.
  [[nodiscard]] bool Save(const ImageView& plane, const BandLayout& layout, uint32_t offset, int32_t radius) {
    plane_ = plane;
    layout_ = layout;
    offset_ = offset;
    r_ = radius;
    last_ = static_cast<int32_t>(plane.rows) - 1;
    // Band 0 begins at row 0 unless rows below offset come before it.
    firstEdge_ = offset > 0 ? 0 : 1;
    const uint32_t edges = layout.bands > firstEdge_ ? layout.bands - firstEdge_ : 0;
    saved_ = static_cast<uint8_t*>(AllocateBlock(std::max<uint64_t>(uint64_t{edges} * 2 * radius * plane.cols, 1)));
    if (saved_ == nullptr) return false;
    for (uint32_t b = firstEdge_; b < layout.bands; ++b) {
      const auto edge = static_cast<int32_t>(offset + layout.Begin(b));
      for (int32_t j = std::max(edge - r_, 0); j < std::min(edge + r_, last_ + 1); ++j)
        Gather(plane, static_cast<uint32_t>(j), Saved(b, edge, j));
    }
    return true;
  }

  // Row y of a plane as adjacent samples.
  static void Gather(const ImageView& plane, uint32_t y, uint8_t* samples) {
    const uint8_t* src = RowAddress(plane, y);
    const int32_t step = plane.pixelStride;
    if (step == 1) {
      std::memcpy(samples, src, plane.cols);
    } else if (step == 3) {
      Kernels().gather3(src, samples, plane.cols);
    } else {
      for (uint32_t x = 0; x < plane.cols; ++x, src += step) samples[x] = *src;
    }
  }

  // The rows as the band of rows first to end - 1 reads them.
  class Band {
   public:
    // Row j, the first and last rows repeated beyond the plane; j lies
    // within r of the band. A row of the band itself is the plane's own, so
    // of adjacent samples only in a plane of adjacent samples.
    const uint8_t* Row(int32_t j) const {
      j = std::clamp(j, 0, edges_->last_);
      if (j >= first_ && j < end_) return RowAddress(edges_->plane_, static_cast<uint32_t>(j));
      return SavedRow(j);
    }
    // Whether row j (clamped) is the band's own rather than a saved one.
    bool Own(int32_t j) const {
      j = std::clamp(j, 0, edges_->last_);
      return j >= first_ && j < end_;
    }
    // Row j outside the band (clamped), from the copy.
    const uint8_t* SavedRow(int32_t j) const {
      j = std::clamp(j, 0, edges_->last_);
      const int32_t edge = j < first_ ? first_ : end_;
      return edges_->Saved(edges_->BandAt(edge), edge, j);
    }

   private:
    friend class BandEdges;
    Band(const BandEdges* edges, int32_t first, int32_t end) : edges_(edges), first_(first), end_(end) {}
    const BandEdges* edges_;
    int32_t first_, end_;
  };
  Band ForBand(uint32_t first, uint32_t end) const {
    return Band(this, static_cast<int32_t>(first), static_cast<int32_t>(end));
  }

 private:
  // The band that begins at row `edge`.
  uint32_t BandAt(int32_t edge) const { return layout_.BandOf(static_cast<uint32_t>(edge) - offset_); }
  // Row j of the copy of the edge at row `edge`, the start of band b.
  uint8_t* Saved(uint32_t b, int32_t edge, int32_t j) const {
    return saved_ + (static_cast<size_t>(b - firstEdge_) * 2 * r_ + static_cast<size_t>(j - edge + r_)) * plane_.cols;
  }

  ImageView plane_;
  BandLayout layout_;
  uint32_t offset_ = 0;
  int32_t r_ = 0;
  int32_t last_ = 0;
  uint32_t firstEdge_ = 0;
  uint8_t* saved_ = nullptr;
};

}  // namespace lustrado
