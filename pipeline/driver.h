// Runs the configured pipeline on the host's pixels: directly for a small
// image; for a large one the estimating stages work on a reduced copy, their
// chain is replayed at full size and the full-resolution stage runs there.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_rect.h"
#include "image/image_view.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"
#include "pipeline/slots.h"

namespace lustrado {

// What a host asks of one run beyond the settings: parts left out and who
// hears the decisions. They change the run's copy of the configuration only.
struct RunOptions {
  uint32_t skippedSlots = 0;  // bit StageIndex(slot) set: that slot's stage is left out
  bool skipBorders = false;
  bool skipDisplayGamma = false;
  const PipelineObserver* observer = nullptr;

  RunOptions& Skip(Slot slot) {
    skippedSlots |= 1u << StageIndex(slot);
    return *this;
  }
};

// The running configuration a run starts from: the module's, with the options applied.
PipelineConfig RunningConfig(const RunOptions& options);

[[nodiscard]] Status Process(uint8_t** data, uint32_t rows, uint32_t cols, int32_t left, int32_t top, int32_t right,
                             int32_t bottom, int32_t rowStride, ProgressCallback progress,
                             const RunOptions& options);
// The same with no options.
[[nodiscard]] Status Process(uint8_t** data, uint32_t rows, uint32_t cols, int32_t left, int32_t top, int32_t right,
                             int32_t bottom, int32_t rowStride, ProgressCallback progress);

// Size of the reduced copy of a rows x cols image for a pixel limit; at least
// one row and one column of a non-empty image.
struct ReducedSize {
  uint32_t rows;
  uint32_t cols;
};
ReducedSize ReducedSizeOf(uint32_t rows, uint32_t cols, uint32_t limit);

// Allocates destination as a point-sampled colour copy of about limit pixels
// (any previous descriptor is overwritten, not freed).
[[nodiscard]] Status Reduce(const ImageView& source, uint32_t limit, ImageView& destination,
                            ProgressCallback progress);
// As Reduce, but a source that is small enough already is shared, not copied.
[[nodiscard]] Status ReduceOrShare(const ImageView& source, uint32_t limit, ImageView& destination,
                                   ProgressCallback progress);
// Point sampling of one plane onto another on a centred grid.
[[nodiscard]] Status ResampleNearest(const ImageView& source, const ImageView& destination,
                                     ProgressCallback progress);

// Carries the active rectangle found on a reduced copy (whose whole extent is
// reducedFull) back onto the full-size target rectangle.
ImageRect MapRect(const ImageRect& reducedFull, const ImageRect& reducedActive, const ImageRect& target);

}  // namespace lustrado
