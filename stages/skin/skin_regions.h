// Skin regions: the mask split into 4-connected regions of similar colour
// (so a face and a touching table of another colour stay apart), labelled
// 1..count-1 in the raster order of their first pixel, and small regions
// dropped.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

// Provisional labels live at a time; beyond this the labels are compacted.
inline constexpr uint32_t kMaxProvisionalLabels = 32000;

// mask: kind 1, 0/1; colour: kind 3 of the same size; labels: kind 2,
// allocated here when invalid and released again on failure. count receives
// the number of labels including the background (0 on failure). -201: more
// regions than labels.
[[nodiscard]] Status LabelSkinRegions(const ImageView& mask, const ImageView& color, ImageView& labels,
                                      uint16_t* count, int16_t colorTolerance, ProgressCallback progress);

// The samples of every label. *areas (count entries) is allocated here when
// null, and freed again when counting fails; the caller releases it.
[[nodiscard]] Status RegionAreas(const ImageView& labels, uint16_t count, uint32_t** areas,
                                 ProgressCallback progress);
void FreeRegionAreas(uint32_t*& areas);

// Regions under minArea samples become background; the others are numbered
// again from 1 in their order. count becomes the kept regions plus 1.
[[nodiscard]] Status RemoveSmallRegions(const ImageView& labels, uint16_t* count, const uint32_t* areas,
                                        int32_t minArea, ProgressCallback progress);

}  // namespace lustrado
