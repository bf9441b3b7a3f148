// Whole-image operations on planes and colour views: histograms, tables,
// thresholds, masks and fills.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_rect.h"
#include "image/image_view.h"

namespace lustrado {

// Counts 8-bit samples into *bins (allocated here when null; cleared first).
[[nodiscard]] Status Histogram8(const ImageView& plane, uint32_t** bins, uint32_t binCount, ProgressCallback progress);
[[nodiscard]] Status Histogram8Full(const ImageView& plane, uint32_t** bins, ProgressCallback progress);
[[nodiscard]] Status Histogram16(const ImageView& plane, uint32_t** bins, uint32_t binCount, ProgressCallback progress);
// Releases a histogram array that Histogram8/16 allocated.
void FreeHistogram(uint32_t*& bins);

// rowLoop, where given, takes rows of adjacent samples in place of the
// plain loop (a faster one of the caller's, with the same results).
using TableRowLoop = void (*)(const uint8_t* table, uint8_t* samples, uint32_t count);
[[nodiscard]] Status ApplyTable8(const ImageView& plane, const uint8_t table[256], ProgressCallback progress,
                                 TableRowLoop rowLoop = nullptr);
[[nodiscard]] Status ApplyTable16(const ImageView& plane, const uint16_t* table, ProgressCallback progress);
[[nodiscard]] Status ApplyChannelTables(const ImageView& color, const uint8_t tableR[256], const uint8_t tableG[256],
                                        const uint8_t tableB[256], ProgressCallback progress);
[[nodiscard]] Status Threshold8(const ImageView& plane, int16_t threshold, ProgressCallback progress);
[[nodiscard]] Status Mask8(const ImageView& plane, const ImageView& mask, ProgressCallback progress);
[[nodiscard]] Status Fill8(const ImageView& plane, uint8_t value, ProgressCallback progress);
[[nodiscard]] Status FillOutside8(const ImageView& plane, const ImageRect& rect, uint8_t value,
                                  ProgressCallback progress);
// colour packed R, G, B in bits 0-7, 8-15, 16-23.
[[nodiscard]] Status FillOutside(const ImageView& color, const ImageRect& rect, uint32_t packedColor,
                                 ProgressCallback progress);

}  // namespace lustrado
