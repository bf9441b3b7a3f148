#include "pipeline/color_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/parallel.h"
#include "pipeline/color_space.h"
#include "pipeline/pipeline.h"

namespace lustrado {
namespace {

struct CallCounter {
  int calls = 0;
};

// Inverts R, G, B and counts how often the chain had to compute a colour.
void CountingInvert(uint8_t* px, const void* context) {
  ++const_cast<CallCounter*>(static_cast<const CallCounter*>(context))->calls;
  px[0] = static_cast<uint8_t>(255 - px[0]);
  px[1] = static_cast<uint8_t>(255 - px[1]);
  px[2] = static_cast<uint8_t>(255 - px[2]);
}

void HalveSaturation(uint8_t* px, const void*) { px[2] = static_cast<uint8_t>(px[2] / 2); }
void ShiftHue(uint8_t* px, const void* context) {
  px[3] = static_cast<uint8_t>(px[3] + *static_cast<const int*>(context));
}
void Darken(uint8_t* px, const void* table) {
  const auto* t = static_cast<const uint8_t*>(table);
  for (int k = 0; k < 3; ++k) px[k] = t[px[k]];
}

class ColorChainTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetColorSpaceTables(); }
  void TearDown() override {
    ResetColorSpaceTables();
    FailAllocationAfter(0);
  }
  PipelineConfig config;
};

TEST_F(ColorChainTest, SpaceOneOperationOnEmptyChainCollectsThreeEntries) {
  ASSERT_EQ(AppendOperation(config, {HalveSaturation, nullptr}, spaceIhs, spaceIhs), noErr);
  ASSERT_EQ(config.chain.count, 2);
  EXPECT_EQ(config.chain.entries[0].inSpace, spaceRgb);
  EXPECT_EQ(config.chain.entries[0].outSpace, spaceIhs);
  EXPECT_EQ(CurrentSpace(config.chain), spaceIhs);

  const CollectedOperations ops = CollectOperations(config);
  ASSERT_EQ(ops.count, 3);
  EXPECT_EQ(ops.operations[0].fn, RgbToIhsOperation(1.0).fn);
  EXPECT_EQ(ops.operations[1].fn, &HalveSaturation);
  EXPECT_EQ(ops.operations[2].fn, IhsToRgbOperation(1.0).fn);
}

TEST_F(ColorChainTest, ConversionsFollowTheWorkingGammaInForce) {
  int shift = 3;
  ASSERT_EQ(AppendOperation(config, {HalveSaturation, nullptr}, spaceIhs, spaceIhs), noErr);  // direct in
  config.workingGamma = 2.2;
  ASSERT_EQ(AppendOperation(config, {ShiftHue, &shift}, spaceIhs, spaceIhs), noErr);  // no conversion
  ASSERT_EQ(config.chain.count, 3);
  CollectedOperations ops = CollectOperations(config);
  ASSERT_EQ(ops.count, 4);
  EXPECT_EQ(ops.operations[0].fn, RgbToIhsOperation(1.0).fn);
  EXPECT_EQ(ops.operations[3].fn, IhsToRgbOperation(2.2).fn);  // closing one: gamma at collection
  EXPECT_NE(RgbToIhsOperation(1.0).fn, RgbToIhsOperation(2.2).fn);

  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i / 2);
  ASSERT_EQ(AppendOperation(config, {Darken, table}, spaceRgb, spaceRgb), noErr);
  ASSERT_EQ(config.chain.count, 5);
  EXPECT_EQ(config.chain.entries[3].operation.fn, IhsToRgbOperation(2.2).fn);
  ops = CollectOperations(config);
  EXPECT_EQ(ops.count, 5);  // ends in space 0: no closing conversion
}

TEST_F(ColorChainTest, FullChainRefusesMoreAndIsNotReplayed) {
  CallCounter counter;
  for (int i = 0; i < kChainCapacity; ++i)
    ASSERT_EQ(AppendOperation(config, {CountingInvert, &counter}, spaceRgb, spaceRgb), noErr) << i;
  std::vector<uint8_t> pixels = {10, 20, 30};
  ImageView view = Color(pixels.data(), 1, 1, 3, 0, 3, 3);
  ASSERT_EQ(ApplyChain(view, config, SilentProgress), noErr);
  EXPECT_EQ(counter.calls, kChainCapacity);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{10, 20, 30}));  // an even number of inversions

  EXPECT_EQ(AppendOperation(config, {CountingInvert, &counter}, spaceRgb, spaceRgb), badArgumentErr);
  EXPECT_EQ(config.chain.count, kChainCapacity);
  EXPECT_EQ(ApplyChain(view, config, SilentProgress), badArgumentErr);
}

TEST_F(ColorChainTest, CacheKeepsTwoColoursPerSetAndEvictsTheOlder) {
  CallCounter counter;
  ASSERT_EQ(AppendOperation(config, {CountingInvert, &counter}, spaceRgb, spaceRgb), noErr);
  // c1, c2, c3 differ only in the top three bits of each channel: one set.
  const uint8_t c1[3] = {5, 7, 9}, c2[3] = {37, 71, 105}, c3[3] = {229, 231, 233};
  const uint8_t* sequence[] = {c1, c2, c1, c2, c3, c2, c1};
  // c1 c2: both computed; c1 c2: hits; c3 evicts c1 (the older, hits do not
  // refresh it); c2: hit; c1: computed again.
  const int callsAfter[] = {1, 2, 2, 2, 3, 3, 4};
  for (size_t n = 1; n <= std::size(sequence); ++n) {
    std::vector<uint8_t> pixels;
    for (size_t k = 0; k < n; ++k) pixels.insert(pixels.end(), sequence[k], sequence[k] + 3);
    ImageView view = Color(pixels.data(), 1, static_cast<uint32_t>(n), 3, 0, static_cast<int32_t>(3 * n), 3);
    counter.calls = 0;
    ChainCacheStats stats;
    ASSERT_EQ(ApplyChain(view, config, SilentProgress, &stats), noErr);
    EXPECT_EQ(counter.calls, callsAfter[n - 1]) << n << " pixels";
    EXPECT_EQ(stats.misses, static_cast<uint64_t>(callsAfter[n - 1]));
    EXPECT_EQ(stats.pixels, n);
    for (size_t k = 0; k < n; ++k)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(pixels[3 * k + c], 255 - sequence[k][c]) << k;
  }
  // Hits do not reorder: c1 c2 c1 c3 c1 computes c1 twice.
  std::vector<uint8_t> pixels;
  for (const uint8_t* c : {c1, c2, c1, c3, c1}) pixels.insert(pixels.end(), c, c + 3);
  ImageView view = Color(pixels.data(), 1, 5, 3, 0, 15, 3);
  counter.calls = 0;
  ASSERT_EQ(ApplyChain(view, config, SilentProgress), noErr);
  EXPECT_EQ(counter.calls, 4);
}

// The replay through the cache gives exactly what the operations give pixel
// by pixel, on an image with many colours per cache set.
TEST_F(ColorChainTest, ReplayEqualsOperationsAppliedPixelByPixel) {
  uint8_t curve[256], darker[256];
  for (int i = 0; i < 256; ++i) {
    curve[i] = static_cast<uint8_t>(255 * (i / 255.0) * (i / 255.0) + 0.5);
    darker[i] = static_cast<uint8_t>(i * 3 / 4);
  }
  int shift = -9;
  ASSERT_EQ(AppendOperation(config, {Darken, curve}, spaceRgb, spaceRgb), noErr);
  config.workingGamma = 2.2;
  ASSERT_EQ(AppendOperation(config, {HalveSaturation, nullptr}, spaceIhs, spaceIhs), noErr);
  ASSERT_EQ(AppendOperation(config, {ShiftHue, &shift}, spaceIhs, spaceIhs), noErr);
  ASSERT_EQ(AppendOperation(config, {Darken, darker}, spaceRgb, spaceRgb), noErr);

  const uint32_t rows = 97, cols = 131;
  std::vector<uint8_t> pixels(rows * cols * 3);
  uint32_t seed = 12345;
  for (auto& v : pixels) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  for (size_t k = 0; k < 3000; ++k) pixels[k] = pixels[k + 3000];  // repeated colours too
  std::vector<uint8_t> expected = pixels;
  BuildLinTable(2.2);
  BuildEncTable(2.2);
  const CollectedOperations ops = CollectOperations(config);
  ASSERT_EQ(ops.count, 6);
  for (size_t p = 0; p < rows * cols; ++p) {
    uint8_t px[4] = {expected[3 * p], expected[3 * p + 1], expected[3 * p + 2], 0};
    for (int k = 0; k < ops.count; ++k) ops.operations[k].fn(px, ops.operations[k].context);
    std::memcpy(&expected[3 * p], px, 3);
  }

  std::vector<uint8_t> turned = pixels;
  ImageView view = Color(pixels.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3);
  ASSERT_EQ(ApplyChain(view, config, SilentProgress), noErr);
  EXPECT_EQ(pixels, expected);

  // Walked through a turned view (negative strides), pixel by pixel.
  ImageView turnedView = Color(turned.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3);
  ASSERT_EQ(ApplyChain(Rotate90(turnedView), config, SilentProgress), noErr);
  EXPECT_EQ(turned, expected);
}

TEST_F(ColorChainTest, EmptyChainAndCacheFailureLeavePixelsAlone) {
  std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
  const std::vector<uint8_t> before = pixels;
  ImageView view = Color(pixels.data(), 1, 2, 3, 0, 6, 3);
  FailAllocationAfter(1);
  EXPECT_EQ(ApplyChain(view, config, SilentProgress), noErr);  // nothing to do, nothing allocated
  FailAllocationAfter(0);

  CallCounter counter;
  ASSERT_EQ(AppendOperation(config, {CountingInvert, &counter}, spaceRgb, spaceRgb), noErr);
  FailAllocationAfter(1);
  EXPECT_EQ(ApplyChain(view, config, SilentProgress), memFullErr);
  EXPECT_EQ(pixels, before);
  EXPECT_EQ(ApplyChain(Plane8(pixels.data(), 1, 6, 6, 1), config, SilentProgress), badArgumentErr);
}

TEST_F(ColorChainTest, AbortLeavesTheRowsDoneCorrected) {
  CallCounter counter;
  ASSERT_EQ(AppendOperation(config, {CountingInvert, &counter}, spaceRgb, spaceRgb), noErr);
  const uint32_t rows = 20;
  std::vector<uint8_t> pixels(rows * 3, 0);
  ImageView view = Color(pixels.data(), rows, 1, 3, 0, 3, 3);
  // The walker's first poll comes after 5 of 20 rows.
  EXPECT_EQ(ApplyChain(view, config, [](int32_t code) { return code == 0 ? 1 : 0; }), userAbortStatus);
  for (uint32_t r = 0; r < rows; ++r) EXPECT_EQ(pixels[3 * r], r < 5 ? 255 : 0) << r;
}

TEST_F(ColorChainTest, ReplayGivesTheSamePixelsWithOneTwoAndSevenThreads) {
  uint8_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(255 * (i / 255.0) * (i / 255.0) + 0.5);
  int shift = 5;
  ASSERT_EQ(AppendOperation(config, {Darken, curve}, spaceRgb, spaceRgb), noErr);
  config.workingGamma = 1.8;
  ASSERT_EQ(AppendOperation(config, {HalveSaturation, nullptr}, spaceIhs, spaceIhs), noErr);
  ASSERT_EQ(AppendOperation(config, {ShiftHue, &shift}, spaceIhs, spaceIhs), noErr);

  // Large enough for seven threads; smooth shades with grain, as in a
  // photograph, so that the caches both hit and miss.
  const uint32_t rows = 1200, cols = 1600;
  std::vector<uint8_t> original(rows * cols * 3);
  uint32_t seed = 777;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) {
      seed = seed * 1103515245u + 12345u;
      const int grain = static_cast<int>(seed >> 29);
      uint8_t* p = &original[(r * cols + c) * 3];
      p[0] = static_cast<uint8_t>((r * 255 / rows + grain) & 255);
      p[1] = static_cast<uint8_t>((c * 255 / cols + grain) & 255);
      p[2] = static_cast<uint8_t>(((r + c) / 8 + grain) & 255);
    }
  std::vector<uint8_t> expected = original;
  BuildLinTable(1.8);
  BuildEncTable(1.8);
  const CollectedOperations ops = CollectOperations(config);
  for (size_t p = 0; p < size_t{rows} * cols; ++p) {
    uint8_t px[4] = {expected[3 * p], expected[3 * p + 1], expected[3 * p + 2], 0};
    for (int k = 0; k < ops.count; ++k) ops.operations[k].fn(px, ops.operations[k].context);
    std::memcpy(&expected[3 * p], px, 3);
  }

  for (uint32_t threads : {1u, 2u, 7u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    SetWorkerThreads(threads);
    std::vector<uint8_t> pixels = original;
    ChainCacheStats stats;
    ASSERT_EQ(ApplyChain(Color(pixels.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3), config,
                         SilentProgress, &stats),
              noErr);
    EXPECT_TRUE(pixels == expected);
    EXPECT_EQ(stats.pixels, uint64_t{rows} * cols);
    EXPECT_GT(stats.misses, 0u);
    EXPECT_LT(stats.misses, stats.pixels / 2);  // the caches were used
  }
  SetWorkerThreads(0);
}

// A thread that misses often on a large image moves to the larger cache:
// there three colours that share a small set, taken in turn, stop missing.
// A smooth image, or one too small to grow, keeps the small cache, where
// they miss every time. The pixels are right either way.
TEST_F(ColorChainTest, FrequentMissesOnALargeImageGrowTheCache) {
  CallCounter counter;
  ASSERT_EQ(AppendOperation(config, {CountingInvert, &counter}, spaceRgb, spaceRgb), noErr);
  // One set with five bits of each channel, three sets with six.
  const uint8_t cycle[3][3] = {{5, 7, 9}, {37, 7, 9}, {5, 39, 9}};
  struct Case {
    const char* name;
    uint32_t cols;
    bool randomStart;  // else grey
    bool grows;
  } cases[] = {
      {"many colours, large", 1024, true, true},
      {"one colour, large", 1024, false, false},
      {"many colours, small", 600, true, false},
  };
  // Rows: the start, then grey, then the three colours in turn (or, in the
  // reference image, grey again). Too few of those rows to make a grey
  // image miss often.
  const uint32_t startRows = 300, cycleRows = 40, rows = 1100;
  SetWorkerThreads(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t startBytes = size_t{startRows} * c.cols * 3, cycleStart = size_t{rows - cycleRows} * c.cols * 3;
    std::vector<uint8_t> pixels(size_t{rows} * c.cols * 3, 128);
    uint32_t seed = 99;
    for (size_t k = 0; k < startBytes && c.randomStart; ++k) {
      seed = seed * 1103515245u + 12345u;
      pixels[k] = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<uint8_t> reference = pixels;
    for (size_t k = cycleStart; k < pixels.size(); ++k) pixels[k] = cycle[(k - cycleStart) / 3 % 3][k % 3];
    const std::vector<uint8_t> original = pixels;

    ChainCacheStats referenceStats, stats;
    const auto view = [&](std::vector<uint8_t>& v) {
      return Color(v.data(), rows, c.cols, 3, 0, static_cast<int32_t>(c.cols * 3), 3);
    };
    ASSERT_EQ(ApplyChain(view(reference), config, SilentProgress, &referenceStats), noErr);
    ASSERT_EQ(ApplyChain(view(pixels), config, SilentProgress, &stats), noErr);
    for (size_t k = 0; k < pixels.size(); ++k) ASSERT_EQ(pixels[k], 255 - original[k]) << k;
    // Both images are replayed alike up to the last rows, where the grey
    // ones all hit: the difference is what the three colours cost.
    ASSERT_GE(stats.misses, referenceStats.misses);
    const uint64_t cycleMisses = stats.misses - referenceStats.misses;
    if (c.grows)
      EXPECT_LE(cycleMisses, 3u);
    else
      EXPECT_EQ(cycleMisses, uint64_t{cycleRows} * c.cols);
  }
  SetWorkerThreads(0);
}

}  // namespace
}  // namespace lustrado
