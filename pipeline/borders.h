// Uniform margins (a frame, a scanner bed, a black band) kept out of the
// analysis by narrowing the image's activeRect.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

struct PipelineImage;
struct PipelineConfig;

struct BorderParameters {
  int16_t blockSize = 1;        // side of the square blocks whose mean colours are compared
  int16_t jumpThreshold = 24;   // change of row mean that marks the edge of a border
  int16_t meanThreshold = 5;    // mean neighbour distance above which a row has content
  int16_t maxThreshold = 9;     // largest neighbour distance above which a row has content
  int16_t searchPercent = 5;    // block rows scanned past the first content row
  uint32_t fillBorder = 0;      // paint the border in fillColor
  uint8_t fillColor[3] = {255, 0, 0};
};

BorderParameters& BuiltInBorderParameters();

[[nodiscard]] Status DetectBorders(PipelineImage& image, PipelineConfig& config, ProgressCallback progress);

struct BorderScan {
  Status status;
  uint32_t thickness;  // rows of uniform margin at the top of the view
};

BorderScan ScanBorder(const ImageView& view, int16_t blockSize, int16_t jumpThreshold, int16_t meanThreshold,
                      int16_t maxThreshold, int16_t searchPercent);

}  // namespace lustrado
