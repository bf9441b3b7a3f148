#include "pipeline/color_chain.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "image/walkers.h"
#include "pipeline/color_space.h"
#include "pipeline/color_table.h"
#include "pipeline/pipeline.h"

namespace lustrado {

namespace {

void RgbToIhsDirectOp(uint8_t* px, const void*) { RgbToIhsDirect(px); }
void IhsToRgbDirectOp(uint8_t* px, const void*) { IhsToRgbDirect(px); }
void RgbToIhsTabledOp(uint8_t* px, const void* lin) { RgbToIhsTabled(px, static_cast<const uint16_t*>(lin)); }
void IhsToRgbTabledOp(uint8_t* px, const void* enc) { IhsToRgbTabled(px, static_cast<const uint8_t*>(enc)); }

// The colour table (pipeline/color_table.h): every colour's result, once
// computed, for all the replaying threads together. A block's storage is
// given out on the first miss inside it. A photograph's neighbouring pixels
// have close colours, so their lookups stay in a few blocks, and a colourful
// photograph (half a million colours at 24 megapixels) fills a few thousand
// of them. The directory starts pointing every colour at the empty block 0,
// so a lookup never branches on a missing block.
//
// Storage for at most this many blocks (32 MiB, half the cube): beyond it a
// colour outside the blocks given out is computed every time it comes.
inline constexpr uint32_t kMostBlocks = 1u << 14;
inline constexpr uint32_t kFewestBlocks = 64;

struct ColourTable {
  uint32_t* directory;  // block numbers by the top five bits of each channel
  uint32_t* entries;    // the blocks, by the low three bits of each channel
  uint32_t blocks;      // storage for this many (block 0 included)
  uint32_t nextBlock;   // the next not yet given out, shared by the threads
};

// The threads read and write the table's words at the same time; each word
// is read and written whole, and a result once stored never changes.
inline uint32_t LoadRelaxed(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline uint32_t LoadAcquire(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void StoreRelaxed(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

// One replaying thread's own, apart from the others' so that the threads
// share no line they write.
struct alignas(64) ReplayState {
  const CollectedOperations* ops;
  ColourTable* table;
  uint32_t spare;  // a block this thread took but another thread's won its place
  bool full;       // no storage left for blocks
  uint64_t misses;
};

uint32_t RunOperations(uint32_t key, const CollectedOperations& ops) {
  uint8_t px[4] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16), 0};
  for (int32_t k = 0; k < ops.count; ++k) ops.operations[k].fn(px, ops.operations[k].context);
  // Only R, G, B are kept: the fourth byte is scratch space of the operations.
  return px[0] | (uint32_t{px[1]} << 8) | (uint32_t{px[2]} << 16);
}

// The block of a colour's shades, given out now if it has none; 0 when the
// storage has run out.
uint32_t BlockFor(uint32_t d, ReplayState& state) {
  ColourTable& table = *state.table;
  uint32_t block = LoadAcquire(&table.directory[d]);
  if (block != 0) return block;
  block = state.spare;
  if (block == 0) {
    if (state.full) return 0;
    block = __atomic_fetch_add(&table.nextBlock, 1, __ATOMIC_RELAXED);
    if (block >= table.blocks) {
      state.full = true;
      return 0;
    }
    std::memset(table.entries + uint64_t{block} * kBlockEntries, 0, kBlockEntries * sizeof(uint32_t));
  }
  uint32_t expected = 0;
  // Release: a thread that finds the block in the directory sees it emptied.
  if (__atomic_compare_exchange_n(&table.directory[d], &expected, block, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    state.spare = 0;
    return block;
  }
  state.spare = block;  // another thread gave the place a block first
  return expected;
}

// A colour not in the table: run the operations and store the result.
[[gnu::noinline]] uint32_t ComputeAndStore(uint32_t key, ReplayState& state) {
  ++state.misses;
  const uint32_t result = RunOperations(key, *state.ops) | kComputed;
  if (const uint32_t block = BlockFor(DirectoryIndex(key), state); block != 0)
    StoreRelaxed(&state.table->entries[uint64_t{block} * kBlockEntries + EntryIndex(key)], result);
  return result;
}

// R, G, B of the colour's result (with the mark above them). The table's
// addresses come as values: the pixel stores could alias the table struct.
inline uint32_t Lookup(const uint32_t* directory, const uint32_t* entries, uint32_t key, ReplayState& state) {
  const uint32_t block = LoadAcquire(&directory[DirectoryIndex(key)]);
  const uint32_t result = LoadRelaxed(&entries[block * kBlockEntries + EntryIndex(key)]);
  if (result == 0) [[unlikely]] return ComputeAndStore(key, state);
  return result;
}

// Four packed pixels (12 bytes), read and written as three words.
inline void ReplaceFour(const uint32_t* directory, const uint32_t* entries, uint8_t* p, ReplayState& state) {
  uint32_t w[3];
  std::memcpy(w, p, 12);
  const uint32_t r0 = Lookup(directory, entries, w[0] & 0xFFFFFF, state) & 0xFFFFFF;
  const uint32_t r1 = Lookup(directory, entries, ((w[0] >> 24) | (w[1] << 8)) & 0xFFFFFF, state) & 0xFFFFFF;
  const uint32_t r2 = Lookup(directory, entries, ((w[1] >> 16) | (w[2] << 16)) & 0xFFFFFF, state) & 0xFFFFFF;
  const uint32_t r3 = Lookup(directory, entries, w[2] >> 8, state);
  w[0] = r0 | (r1 << 24);
  w[1] = (r1 >> 8) | (r2 << 16);
  w[2] = (r2 >> 16) | (r3 << 8);
  std::memcpy(p, w, 12);
}

inline void ReplacePixel(const uint32_t* directory, const uint32_t* entries, uint8_t* p, ReplayState& state) {
  const uint32_t result = Lookup(directory, entries, p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16), state);
  p[0] = static_cast<uint8_t>(result);
  p[1] = static_cast<uint8_t>(result >> 8);
  p[2] = static_cast<uint8_t>(result >> 16);
}

bool gWideReplay = true;

}  // namespace

void UseWideChainReplay(bool use) { gWideReplay = use; }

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
  // shared out in bands, all threads filling one table: it only saves work,
  // it never changes a result. Storage for a block per 128 pixels, at least
  // kFewestBlocks: a block's storage is only touched once it is given out,
  // and a photograph's colours fill a few thousand blocks (coffee.png at one
  // megapixel 2 539, at 24 megapixels 4 075).
  const ImageView pixels = NormalizedColor(color);
  const uint64_t count = uint64_t{pixels.rows} * pixels.cols;
  const auto blocks = static_cast<uint32_t>(std::clamp<uint64_t>(count / 128, kFewestBlocks, kMostBlocks - 1) + 1);
  auto* storage = static_cast<uint32_t*>(
      AllocateBlock((kDirectoryEntries + uint64_t{blocks} * kBlockEntries) * sizeof(uint32_t)));
  if (storage == nullptr) return memFullErr;
  ScopeExit release([storage] { ReleaseBlock(storage); });
  ColourTable table = {storage, storage + kDirectoryEntries, blocks, 1};
  std::memset(storage, 0, (kDirectoryEntries + kBlockEntries) * sizeof(uint32_t));  // and block 0

  const uint32_t threads = StreamingBandThreads(pixels);
  ReplayState states[kMaxPassThreads];
  for (uint32_t t = 0; t < threads; ++t) states[t] = {&ops, &table, 0, false, 0};

  const FoundRunKernel wide = gWideReplay ? WideFoundRun() : nullptr;
  const Status status = WalkRowsInBands(
      pixels, threads,
      [&states, wide](uint32_t thread, uint8_t* p, uint32_t n, int32_t step) {
        ReplayState& state = states[thread];
        const uint32_t* const directory = state.table->directory;
        const uint32_t* const entries = state.table->entries;
        if (n == 0) return;
        if (step == 3) {
          // Packed pixels: runs of colours all in the table in wide vectors,
          // where there are; four at a time, read and written as three
          // words, for the rest and for eight with a colour to compute.
          if (wide != nullptr) {
            while (n >= 8) {
              const uint32_t done = wide(p, n, directory, entries);
              p += 3 * done;
              n -= done;
              if (n < 8) break;
              ReplaceFour(directory, entries, p, state);
              ReplaceFour(directory, entries, p + 12, state);
              p += 24;
              n -= 8;
            }
          }
          for (; n >= 4; n -= 4, p += 12) ReplaceFour(directory, entries, p, state);
          if (n == 0) return;
        }
        uint8_t* const last = p + static_cast<intptr_t>(n - 1) * step;
        if (step >= 3) {
          // Every pixel but the row's last is followed by at least one more
          // byte of the row, so its colour can be read as one word.
          for (; p != last; p += step) {
            uint32_t word;
            std::memcpy(&word, p, 4);
            const uint32_t result = Lookup(directory, entries, word & 0xFFFFFF, state);
            const auto low = static_cast<uint16_t>(result);
            std::memcpy(p, &low, 2);
            p[2] = static_cast<uint8_t>(result >> 16);
          }
        } else {
          for (; p != last; p += step) ReplacePixel(directory, entries, p, state);
        }
        ReplacePixel(directory, entries, last, state);
      },
      progress);
  if (stats != nullptr) {
    stats->pixels += count;
    for (uint32_t t = 0; t < threads; ++t) stats->misses += states[t].misses;
  }
  return status;
}

}  // namespace lustrado
