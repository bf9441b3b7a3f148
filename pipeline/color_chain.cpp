#include "pipeline/color_chain.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/memory.h"
#include "image/walkers.h"
#include "pipeline/color_space.h"
#include "pipeline/pipeline.h"

namespace lustrado {

namespace {

void RgbToIhsDirectOp(uint8_t* px, const void*) { RgbToIhsDirect(px); }
void IhsToRgbDirectOp(uint8_t* px, const void*) { IhsToRgbDirect(px); }
void RgbToIhsTabledOp(uint8_t* px, const void* lin) { RgbToIhsTabled(px, static_cast<const uint16_t*>(lin)); }
void IhsToRgbTabledOp(uint8_t* px, const void* enc) { IhsToRgbTabled(px, static_cast<const uint8_t*>(enc)); }

inline constexpr uint32_t kNoColor = 0xFFFFFFFF;  // no pixel key has a fourth byte

// One set of the colour cache: the two most recent colours that share the
// low five bits of every channel, newest first. Kept together so that a
// lookup touches one cache line.
struct CacheSet {
  uint32_t key[2];
  uint32_t result[2];
};

// One replaying thread's own: its cache and its count of misses, apart
// from the others' so that the threads share no line they write.
struct alignas(64) ReplayState {
  const CollectedOperations* ops;
  CacheSet* cache;
  uint32_t indexBits;  // of each channel
  uint64_t misses;
  uint64_t pixels;  // replayed by this thread so far
  bool ready;       // the cache has been emptied by its thread
  bool growable;    // its block has room for the large cache
};

inline constexpr uint32_t CacheSets(uint32_t bits) { return 1u << (3 * bits); }

// The cache starts with five bits of each channel per set (32768 sets, which
// hold a smooth photograph's shades) and grows to six (262144 sets, 4 MiB)
// for a thread that has missed more than one colour in 25 after its first
// 2^18 pixels: colourful photographs have too many shades in flight for the
// small cache, and the extra misses cost far more than the larger cache's
// slower hits. Only a thread with at least 2^20 pixels to do may grow.
inline constexpr uint32_t kSmallBits = 5, kLargeBits = 6;
inline constexpr uint64_t kGrowAfterPixels = uint64_t{1} << 18;
inline constexpr uint64_t kGrowablePixels = uint64_t{1} << 20;

// A colour not in its set: run the operations and make it the newest entry.
[[gnu::noinline]] uint32_t ComputeAndCache(CacheSet& set, uint32_t key, ReplayState& state) {
  ++state.misses;
  uint8_t px[4] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16), 0};
  const CollectedOperations& ops = *state.ops;
  for (int32_t k = 0; k < ops.count; ++k) ops.operations[k].fn(px, ops.operations[k].context);
  // Only R, G, B are kept: the fourth byte is scratch space of the operations.
  const uint32_t result = px[0] | (uint32_t{px[1]} << 8) | (uint32_t{px[2]} << 16);
  set.key[1] = set.key[0];
  set.key[0] = key;
  set.result[1] = set.result[0];
  set.result[0] = result;
  return result;
}

// Byte offset of a colour's set: the low `bits` bits of each channel, as
// R G B from the top, so that neighbouring shades fall into different sets.
inline uint32_t SetOffset(uint32_t key, uint32_t bits) {
  const uint32_t mask = (1u << bits) - 1;
  return (((key & mask) << (2 * bits)) | (((key >> 8) & mask) << bits) | ((key >> 16) & mask)) * sizeof(CacheSet);
}

inline CacheSet& SetAt(CacheSet* cache, uint32_t offset) {
  return *reinterpret_cast<CacheSet*>(reinterpret_cast<char*>(cache) + offset);
}

inline uint32_t Lookup(CacheSet& set, uint32_t key, ReplayState& state) {
  const uint32_t d0 = set.key[0] ^ key, d1 = set.key[1] ^ key;
  // Photographs hit either way about equally often, so the way is chosen by
  // indexing rather than by a branch. A hit in way 1 is not moved forward.
  const uint32_t result = set.result[d0 != 0];
  // Neither way holds the colour exactly when both differences are nonzero.
  if (uint64_t{d0} * d1 != 0) [[unlikely]] return ComputeAndCache(set, key, state);
  return result;
}

inline uint32_t Lookup(CacheSet* cache, uint32_t key, ReplayState& state) {
  return Lookup(SetAt(cache, SetOffset(key, state.indexBits)), key, state);
}

inline void ReplacePixel(CacheSet* cache, uint8_t* p, ReplayState& state) {
  const uint32_t result = Lookup(cache, p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16), state);
  p[0] = static_cast<uint8_t>(result);
  p[1] = static_cast<uint8_t>(result >> 8);
  p[2] = static_cast<uint8_t>(result >> 16);
}

#if defined(__SSE2__)
// Four packed pixels (12 bytes): their keys, and the byte offsets of their
// sets, worked out side by side.
inline void BlockKeys(const uint8_t* p, uint32_t bits, uint32_t (&keys)[4], uint32_t (&offsets)[4]) {
  uint32_t tail;
  std::memcpy(&tail, p + 8, 4);
  const __m128i v =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(static_cast<int>(tail)));
  // Pixel k starts at byte 3k: move it to byte 4k and drop the fourth byte.
  const __m128i k = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(v, _mm_setr_epi32(0xFFFFFF, 0, 0, 0)),
                   _mm_and_si128(_mm_slli_si128(v, 1), _mm_setr_epi32(0, 0xFFFFFF, 0, 0))),
      _mm_or_si128(_mm_and_si128(_mm_slli_si128(v, 2), _mm_setr_epi32(0, 0, 0xFFFFFF, 0)),
                   _mm_and_si128(_mm_slli_si128(v, 3), _mm_setr_epi32(0, 0, 0, 0xFFFFFF))));
  // SetOffset on each key, times the 16 bytes of a set.
  static_assert(sizeof(CacheSet) == 16);
  const int mask = (1 << bits) - 1;
  const __m128i o = _mm_or_si128(
      _mm_or_si128(_mm_sll_epi32(_mm_and_si128(k, _mm_set1_epi32(mask)), _mm_cvtsi32_si128(static_cast<int>(2 * bits + 4))),
                   _mm_sll_epi32(_mm_and_si128(k, _mm_set1_epi32(mask << 8)), _mm_cvtsi32_si128(static_cast<int>(bits - 4)))),
      _mm_and_si128(_mm_srli_epi32(k, 12), _mm_set1_epi32(mask << 4)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(keys), k);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets), o);
}
#endif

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

  // The replay is a function of each pixel's colour alone, so the rows can be
  // shared out in bands, each thread with a cache of its own: a cache only
  // saves work, it never changes a result. One block for all the caches.
  const ImageView pixels = NormalizedColor(color);
  const uint32_t threads = StreamingBandThreads(pixels);
  const bool growable = uint64_t{pixels.rows} * pixels.cols / threads >= kGrowablePixels;
  const uint32_t sets = CacheSets(growable ? kLargeBits : kSmallBits);
  auto* caches = static_cast<CacheSet*>(AllocateBlock(uint64_t{threads} * sets * sizeof(CacheSet)));
  if (caches == nullptr) return memFullErr;
  ScopeExit release([caches] { ReleaseBlock(caches); });
  ReplayState states[kMaxPassThreads];
  for (uint32_t t = 0; t < threads; ++t)
    states[t] = {&ops, caches + uint64_t{t} * sets, kSmallBits, 0, 0, false, growable};

  const Status status = WalkRowsInBands(
      pixels, threads,
      [&states](uint32_t thread, uint8_t* p, uint32_t count, int32_t step) {
        ReplayState& state = states[thread];
        CacheSet* const cache = state.cache;
        if (!state.ready ||
            (state.growable && state.indexBits == kSmallBits && state.pixels >= kGrowAfterPixels &&
             state.misses * 25 > state.pixels)) {
          // Empty (or grow and empty): the cache only saves work, so what it
          // held does not matter.
          if (state.ready) state.indexBits = kLargeBits;
          for (uint32_t i = 0; i < CacheSets(state.indexBits); ++i) cache[i] = {{kNoColor, kNoColor}, {0, 0}};
          state.ready = true;
        }
        state.pixels += count;
        if (count == 0) return;
#if defined(__SSE2__)
        if (step == 3) {
          const uint32_t bits = state.indexBits;
          // Packed pixels, four at a time, read and written as three words.
          // The lookups stay in pixel order, so the cache sees the colours
          // exactly as one at a time.
          for (; count >= 4; count -= 4, p += 12) {
            uint32_t keys[4], offsets[4];
            BlockKeys(p, bits, keys, offsets);
            const uint32_t r0 = Lookup(SetAt(cache, offsets[0]), keys[0], state);
            const uint32_t r1 = Lookup(SetAt(cache, offsets[1]), keys[1], state);
            const uint32_t r2 = Lookup(SetAt(cache, offsets[2]), keys[2], state);
            const uint32_t r3 = Lookup(SetAt(cache, offsets[3]), keys[3], state);
            const uint32_t w0 = r0 | (r1 << 24), w1 = (r1 >> 8) | (r2 << 16), w2 = (r2 >> 16) | (r3 << 8);
            std::memcpy(p, &w0, 4);
            std::memcpy(p + 4, &w1, 4);
            std::memcpy(p + 8, &w2, 4);
          }
          if (count == 0) return;
        }
#endif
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
    for (uint32_t t = 0; t < threads; ++t) stats->misses += states[t].misses;
  }
  return status;
}

}  // namespace lustrado
