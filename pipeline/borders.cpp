/*
 * Measures uniform margins on the four sides of a picture and narrows the image's activeRect to
 * what lies inside them. The scan itself only measures a margin at the top of a view, so detection
 * hands it the active area in four rotations and moves the matching edge inward by each result.
 * The observer then gets the final rectangle, and the area outside it is painted if the parameters
 * ask for it. When the configuration has no parameter block, the shared built-in one is stored
 * there.
 */
#include "pipeline/borders.h"

#include "image/image_ops.h"
#include "base/memory.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"
#include "image/histogram_utils.h"

namespace lustrado {

namespace {
BorderParameters gBuiltInBorders;

// Sign extension turns a negative threshold into a huge limit: -1 becomes 4294967295, which no
// distance exceeds, so that test never fires.
inline uint32_t AsUnsigned(int16_t threshold) { return static_cast<uint32_t>(static_cast<int32_t>(threshold)); }
}  // namespace

BorderParameters& BuiltInBorderParameters() { return gBuiltInBorders; }

BorderScan ScanBorder(const ImageView& view, int16_t blockSize, int16_t jumpThreshold, int16_t meanThreshold,
                      int16_t maxThreshold, int16_t searchPercent) {
  if (view.kind != kindColor || blockSize <= 0) return {badArgumentErr, 0};
  const ImageView v = NormalizedColor(view);
  const uint32_t b = static_cast<uint32_t>(blockSize);
  // Only whole blocks count: with blocks of 10, 103 columns give 10 blocks and the last 3 columns
  // are ignored.
  const uint32_t nx = v.cols / b;
  const uint32_t ny = v.rows / b;
  if (nx == 0 || ny == 0) return {noErr, 0};

  // Block colours of the current block row, then the row's mean colour.
  auto* blocks = static_cast<uint8_t*>(AllocateBlock(3ull * nx + 3));
  if (blocks == nullptr) return {memFullErr, 0};
  ScopeExit release([blocks] { ReleaseBlock(blocks); });
  uint8_t* rowMean = blocks + 3ull * nx;

  const uint32_t jumpLimit = AsUnsigned(jumpThreshold);
  const uint32_t meanLimit = AsUnsigned(meanThreshold);
  const uint32_t maxLimit = AsUnsigned(maxThreshold);
  // With 200 block rows and 5 percent this is 10: content first seen in row 30, with no jump after
  // it, ends the scan at row 41.
  const int64_t window = (static_cast<int64_t>(searchPercent) * ny) / 100;
  const uint64_t blockArea = static_cast<uint64_t>(b) * b;

  int64_t start = -1;
  uint32_t jump = 0;
  uint8_t previousMean[3] = {0, 0, 0};
  for (uint32_t i = 0; i < ny; ++i) {
    uint64_t rowSum[3] = {0, 0, 0};
    for (uint32_t k = 0; k < nx; ++k) {
      uint64_t sum[3] = {0, 0, 0};
      for (uint32_t y = i * b; y < i * b + b; ++y) {
        const uint8_t* p = SampleAddress(v, y, k * b);
        for (uint32_t x = 0; x < b; ++x, p += v.pixelStride) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      for (int c = 0; c < 3; ++c) {
        blocks[3 * k + c] = static_cast<uint8_t>(sum[c] / blockArea);
        rowSum[c] += blocks[3 * k + c];
      }
    }
    for (int c = 0; c < 3; ++c) rowMean[c] = static_cast<uint8_t>(rowSum[c] / nx);

    uint64_t stepSum = 0;
    uint32_t maxStep = 0;
    for (uint32_t k = 1; k < nx; ++k) {
      const uint32_t d = colorDistance(blocks + 3 * (k - 1), blocks + 3 * k);
      stepSum += d;
      if (d > maxStep) maxStep = d;
    }
    const uint64_t meanStep = stepSum / nx;
    // Row 0 has no predecessor; compared with the zeroed previousMean, a bright first row would
    // pass for a jump.
    const uint32_t step = i > 0 ? colorDistance(rowMean, previousMean) : 0;

    if (start == -1 && (meanStep > meanLimit || maxStep > maxLimit)) start = i;
    // A jump overrides an earlier content row, and successive jumps keep moving the edge: with
    // limit 24, steps of 40, 30 and 3 at rows 2, 3 and 4 return row 3.
    if (i > 0 && step > jumpLimit) {
      start = i;
      jump = step;
    }
    if (start != -1 && ((jump != 0 && step < jumpLimit) || start + window < static_cast<int64_t>(i)))
      return {noErr, static_cast<uint32_t>(b * start)};
    for (int c = 0; c < 3; ++c) previousMean[c] = rowMean[c];
  }
  return {noErr, 0};
}

Status DetectBorders(PipelineImage& image, PipelineConfig& config, ProgressCallback progress) {
  auto* params = static_cast<BorderParameters*>(config.parameterBlocks[kBorderBlockIndex]);
  if (params == nullptr) {
    params = &gBuiltInBorders;
    config.parameterBlocks[kBorderBlockIndex] = params;
  }
  if (Status s = MakeRgbCurrent(image, progress); s != noErr) return s;

  ImageView v = SubView(image.rgb, image.activeRect);
  // Zero rows and columns make each scan report thickness 0, so an empty rectangle stays as it is.
  if (IsEmpty(image.activeRect)) v.rows = v.cols = 0;

  ImageRect r = image.activeRect;
  // The order must match edges and direction below: the quarter turn brings the left side to the
  // top.
  const ImageView sides[4] = {v, Rotate90(v), Rotate180(v), Rotate270(v)};
  int32_t* edges[4] = {&r.top, &r.left, &r.bottom, &r.right};
  const int32_t direction[4] = {1, 1, -1, -1};
  for (int side = 0; side < 4; ++side) {
    const BorderScan scan = ScanBorder(sides[side], params->blockSize, params->jumpThreshold,
                                       params->meanThreshold, params->maxThreshold, params->searchPercent);
    if (scan.status != noErr) return scan.status;
    *edges[side] += direction[side] * static_cast<int32_t>(scan.thickness);
  }
  // Margins that meet or cross leave no picture: then nothing is a border
  // (for instance an image of two flat halves).
  if (!IsEmpty(r)) image.activeRect = r;

  if (const PipelineObserver* o = config.observer; o != nullptr && o->bordersFound != nullptr)
    o->bordersFound(o->user, image.activeRect, image.rgb.rows, image.rgb.cols);

  if (!params->fillBorder) return noErr;
  const uint32_t packed = params->fillColor[0] | (static_cast<uint32_t>(params->fillColor[1]) << 8) |
                          (static_cast<uint32_t>(params->fillColor[2]) << 16);
  const Status status = FillOutside(image.rgb, image.activeRect, packed, progress);
  MarkRgbChanged(image);
  return status;
}

}  // namespace lustrado
