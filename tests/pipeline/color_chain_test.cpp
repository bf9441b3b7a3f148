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

// The table keeps every colour once computed, whatever its neighbours:
// colours that share their low bits, or their high bits, are computed once.
TEST_F(ColorChainTest, TableComputesEachColourOnce) {
  CallCounter counter;
  ASSERT_EQ(AppendOperation(config, {CountingInvert, &counter}, spaceRgb, spaceRgb), noErr);
  const uint8_t colours[][3] = {{5, 7, 9}, {37, 71, 105}, {229, 231, 233}, {5, 7, 10}, {6, 7, 9}, {0, 0, 0}, {255, 255, 255}};
  std::vector<uint8_t> pixels;
  for (int round = 0; round < 3; ++round)
    for (const auto& c : colours) pixels.insert(pixels.end(), c, c + 3);
  const std::vector<uint8_t> original = pixels;
  const auto n = static_cast<uint32_t>(pixels.size() / 3);
  ChainCacheStats stats;
  ASSERT_EQ(ApplyChain(Color(pixels.data(), 1, n, 3, 0, static_cast<int32_t>(3 * n), 3), config, SilentProgress, &stats),
            noErr);
  EXPECT_EQ(counter.calls, static_cast<int>(std::size(colours)));
  EXPECT_EQ(stats.misses, std::size(colours));
  EXPECT_EQ(stats.pixels, n);
  for (size_t k = 0; k < pixels.size(); ++k) ASSERT_EQ(pixels[k], 255 - original[k]) << k;
}

// Every colour of the cube through the table, once each: a colour that took
// another's place would come out with the other's result. The image's
// storage holds half the cube, so the rest is computed without being kept.
TEST_F(ColorChainTest, EveryColourGetsItsOwnResult) {
  CallCounter counter;
  ASSERT_EQ(AppendOperation(config, {CountingInvert, &counter}, spaceRgb, spaceRgb), noErr);
  const uint32_t rows = 4096, cols = 4096;
  std::vector<uint8_t> pixels(size_t{rows} * cols * 3);
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    // In an order that walks neither channel alone.
    const uint32_t colour = (c * 2654435761u) & 0xFFFFFF;
    pixels[3 * size_t{c}] = static_cast<uint8_t>(colour);
    pixels[3 * size_t{c} + 1] = static_cast<uint8_t>(colour >> 8);
    pixels[3 * size_t{c} + 2] = static_cast<uint8_t>(colour >> 16);
  }
  const std::vector<uint8_t> original = pixels;
  SetWorkerThreads(1);
  ChainCacheStats stats;
  ASSERT_EQ(ApplyChain(Color(pixels.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3), config,
                       SilentProgress, &stats),
            noErr);
  SetWorkerThreads(0);
  EXPECT_EQ(stats.misses, uint64_t{1} << 24);
  for (size_t k = 0; k < pixels.size(); ++k)
    if (pixels[k] != 255 - original[k]) FAIL() << "byte " << k;
}

// The replay through the table gives exactly what the operations give pixel
// by pixel, on an image of scattered colours.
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

  // With the machine's wide loop and without; also walked through a turned
  // view (negative strides), pixel by pixel.
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide loop" : "one pixel at a time");
    UseWideChainReplay(wide);
    std::vector<uint8_t> replayed = pixels, turned = pixels;
    ImageView view = Color(replayed.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3);
    ASSERT_EQ(ApplyChain(view, config, SilentProgress), noErr);
    EXPECT_EQ(replayed, expected);
    ImageView turnedView = Color(turned.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3);
    ASSERT_EQ(ApplyChain(Rotate90(turnedView), config, SilentProgress), noErr);
    EXPECT_EQ(turned, expected);
  }
  UseWideChainReplay(true);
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
  // photograph, so that the table both finds and misses colours.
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
    EXPECT_LT(stats.misses, stats.pixels / 2);  // the table was used
  }
  SetWorkerThreads(0);
}

// A small image has storage for 64 blocks of shades besides the empty one:
// its colours beyond them are computed every time they come, and still come
// out right.
TEST_F(ColorChainTest, ColoursBeyondTheStorageAreComputedEachTime) {
  CallCounter counter;
  ASSERT_EQ(AppendOperation(config, {CountingInvert, &counter}, spaceRgb, spaceRgb), noErr);
  // 66 colours, each in a block of 8 x 8 x 8 shades of its own, twice over.
  std::vector<uint8_t> pixels;
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < 66; ++k) {
      const uint8_t c[3] = {static_cast<uint8_t>(8 * (k % 32) + 1), static_cast<uint8_t>(8 * (k / 32) + 2), 3};
      pixels.insert(pixels.end(), c, c + 3);
    }
  const std::vector<uint8_t> original = pixels;
  SetWorkerThreads(1);
  ChainCacheStats stats;
  ASSERT_EQ(ApplyChain(Color(pixels.data(), 1, 132, 3, 0, 396, 3), config, SilentProgress, &stats), noErr);
  SetWorkerThreads(0);
  EXPECT_EQ(stats.misses, 64u + 2u * 2u);  // the first 64 kept, the last two every time
  for (size_t k = 0; k < pixels.size(); ++k) ASSERT_EQ(pixels[k], 255 - original[k]) << k;
}

}  // namespace
}  // namespace lustrado
