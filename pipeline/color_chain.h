// The record of per-pixel colour corrections made by the stages, replayed on
// the full-size image in one pass through a colour cache.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

struct PipelineConfig;

// Rewrites one pixel held in a 4-byte buffer in place. context is whatever
// the operation reads (a stage's table in module state); it must stay
// unchanged until the chain has been replayed. The replay calls operations
// from several threads at once, so an operation only reads its context and
// its result depends on the pixel alone.
using PixelFunction = void (*)(uint8_t* px, const void* context);

struct ChainOperation {
  PixelFunction fn = nullptr;
  const void* context = nullptr;
};

enum ColorSpaceId : int32_t {
  spaceRgb = 0,
  spaceIhs = 1,
};

struct ChainEntry {
  ChainOperation operation;
  int32_t inSpace = spaceRgb;
  int32_t outSpace = spaceRgb;
};

inline constexpr int kChainCapacity = 20;

struct ColorTransformChain {
  ChainEntry entries[kChainCapacity];
  int16_t count = 0;
  // Set when an operation did not fit: such a chain is refused at replay
  // rather than applied with a correction missing.
  int16_t overflowed = 0;
};

// The chain's current space: the output space of its last entry, 0 when empty.
int32_t CurrentSpace(const ColorTransformChain& chain);

// Adds op, preceded by the conversion into its input space when the chain is
// in the other space (direct or tabled by the configuration's workingGamma).
// -200 when the chain has no room; the chain is then marked unusable.
[[nodiscard]] Status AppendOperation(PipelineConfig& config, ChainOperation op, int32_t inSpace, int32_t outSpace);

struct CollectedOperations {
  ChainOperation operations[kChainCapacity + 1];
  int32_t count = 0;
};

// The operations in order, closed by the conversion back to R, G, B when the
// chain ends in the intensity/saturation/hue space.
CollectedOperations CollectOperations(const PipelineConfig& config);

struct ChainCacheStats {
  uint64_t pixels = 0;
  uint64_t misses = 0;
};

// Replays the chain over a colour view (kind 3) through a table of results
// that all the replaying threads fill together: each colour is computed
// once (for the colours of at most half the colour cube; the others each
// time they come). misses counts the colours computed.
[[nodiscard]] Status ApplyChain(const ImageView& color, const PipelineConfig& config, ProgressCallback progress,
                                ChainCacheStats* stats = nullptr);

// Whether the replay may use the wide loop of the machine (on by default);
// tests turn it off to compare.
void UseWideChainReplay(bool use);

// The conversions as chain operations (context unused or the module's tables).
ChainOperation RgbToIhsOperation(double workingGamma);
ChainOperation IhsToRgbOperation(double workingGamma);

}  // namespace lustrado
