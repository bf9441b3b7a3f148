#include "pipeline/color_chain.h"

#include <cstring>

#include "image/memory.h"
#include "image/walkers.h"
#include "pipeline/color_space.h"
#include "pipeline/pipeline.h"

namespace lustrado {

namespace {

void RgbToIhsDirectOp(uint8_t* px, const void*) { RgbToIhsDirect(px); }
void IhsToRgbDirectOp(uint8_t* px, const void*) { IhsToRgbDirect(px); }
void RgbToIhsTabledOp(uint8_t* px, const void* lin) { RgbToIhsTabled(px, static_cast<const uint16_t*>(lin)); }
void IhsToRgbTabledOp(uint8_t* px, const void* enc) { IhsToRgbTabled(px, static_cast<const uint8_t*>(enc)); }

inline constexpr uint32_t kCacheSets = 32768;
inline constexpr uint32_t kNoColor = 0xFFFFFFFF;  // no pixel key has a fourth byte

// One set of the colour cache: the two most recent colours that share the
// low five bits of every channel, newest first. Kept together so that a
// lookup touches one cache line.
struct CacheSet {
  uint32_t key0, key1, result0, result1;
};

struct ReplayState {
  const CollectedOperations* ops;
  uint64_t misses;
};

// A colour not in its set: run the operations and make it the newest entry.
[[gnu::noinline]] uint32_t ComputeAndCache(CacheSet& set, uint32_t key, ReplayState& state) {
  ++state.misses;
  uint8_t px[4] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16), 0};
  const CollectedOperations& ops = *state.ops;
  for (int32_t k = 0; k < ops.count; ++k) ops.operations[k].fn(px, ops.operations[k].context);
  uint32_t result;
  std::memcpy(&result, px, 4);
  set.key1 = set.key0;
  set.key0 = key;
  set.result1 = set.result0;
  set.result0 = result;
  return result;
}

// Set index: the low five bits of each channel, so that neighbouring shades
// fall into different sets.
inline uint32_t SetIndex(uint32_t key) { return ((key & 31) << 10) | ((key >> 3) & 0x3E0) | ((key >> 16) & 31); }

inline uint32_t Lookup(CacheSet* cache, uint32_t key, ReplayState& state) {
  CacheSet& set = cache[SetIndex(key)];
  if (set.key0 == key) return set.result0;
  if (set.key1 == key) return set.result1;  // no reordering on this hit
  return ComputeAndCache(set, key, state);
}

inline void ReplacePixel(CacheSet* cache, uint8_t* p, ReplayState& state) {
  const uint32_t result = Lookup(cache, p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16), state);
  p[0] = static_cast<uint8_t>(result);
  p[1] = static_cast<uint8_t>(result >> 8);
  p[2] = static_cast<uint8_t>(result >> 16);
}

}  // namespace

ChainOperation RgbToIhsOperation(double workingGamma) {
  if (workingGamma == 1.0) return {RgbToIhsDirectOp, nullptr};
  return {RgbToIhsTabledOp, ColorSpaceTables().lin};
}

ChainOperation IhsToRgbOperation(double workingGamma) {
  if (workingGamma == 1.0) return {IhsToRgbDirectOp, nullptr};
  return {IhsToRgbTabledOp, ColorSpaceTables().enc};
}

int32_t CurrentSpace(const ColorTransformChain& chain) {
  return chain.count > 0 ? chain.entries[chain.count - 1].outSpace : spaceRgb;
}

Status AppendOperation(PipelineConfig& config, ChainOperation op, int32_t inSpace, int32_t outSpace) {
  ColorTransformChain& chain = config.chain;
  const int32_t current = CurrentSpace(chain);
  const int needed = inSpace != current ? 2 : 1;
  if (chain.count < 0 || chain.count + needed > kChainCapacity) {
    chain.overflowed = 1;
    return badArgumentErr;
  }
  if (inSpace != current) {
    if (current == spaceRgb)
      chain.entries[chain.count++] = {RgbToIhsOperation(config.workingGamma), spaceRgb, spaceIhs};
    else
      chain.entries[chain.count++] = {IhsToRgbOperation(config.workingGamma), spaceIhs, spaceRgb};
  }
  chain.entries[chain.count++] = {op, inSpace, outSpace};
  return noErr;
}

CollectedOperations CollectOperations(const PipelineConfig& config) {
  CollectedOperations collected;
  const ColorTransformChain& chain = config.chain;
  int32_t lastOut = spaceRgb;
  for (int i = 0; i < chain.count && i < kChainCapacity; ++i) {
    const ChainEntry& e = chain.entries[i];
    if (e.operation.fn == nullptr) continue;
    collected.operations[collected.count++] = e.operation;
    lastOut = e.outSpace;
  }
  if (lastOut != spaceRgb) collected.operations[collected.count++] = IhsToRgbOperation(config.workingGamma);
  return collected;
}

Status ApplyChain(const ImageView& color, const PipelineConfig& config, ProgressCallback progress,
                  ChainCacheStats* stats) {
  if (Status s = CheckKind(color, kindColor); s != noErr) return s;
  if (config.chain.overflowed) return badArgumentErr;
  const CollectedOperations ops = CollectOperations(config);
  if (ops.count == 0) return noErr;

  BuildLinTable(config.workingGamma);
  BuildEncTable(config.workingGamma);

  auto* cache = static_cast<CacheSet*>(AllocateBlock(kCacheSets * sizeof(CacheSet)));
  if (cache == nullptr) return memFullErr;
  ScopeExit release([cache] { ReleaseBlock(cache); });
  for (uint32_t i = 0; i < kCacheSets; ++i) cache[i] = {kNoColor, kNoColor, 0, 0};

  ReplayState state{&ops, 0};
  const Status status = WalkRows(
      NormalizedColor(color),
      [cache, &state](uint8_t* p, uint32_t count, int32_t step) {
        if (count == 0) return;
        uint8_t* const last = p + static_cast<intptr_t>(count - 1) * step;
        if (step >= 3) {
          // Every pixel but the row's last is followed by at least one more
          // byte of the row, so its colour can be read as one word.
          for (; p != last; p += step) {
            uint32_t word;
            std::memcpy(&word, p, 4);
            const uint32_t result = Lookup(cache, word & 0xFFFFFF, state);
            const auto low = static_cast<uint16_t>(result);
            std::memcpy(p, &low, 2);
            p[2] = static_cast<uint8_t>(result >> 16);
          }
        } else {
          for (; p != last; p += step) ReplacePixel(cache, p, state);
        }
        ReplacePixel(cache, last, state);
      },
      progress);
  if (stats != nullptr) {
    stats->pixels += static_cast<uint64_t>(color.rows) * color.cols;
    stats->misses += state.misses;
  }
  return status;
}

}  // namespace lustrado
