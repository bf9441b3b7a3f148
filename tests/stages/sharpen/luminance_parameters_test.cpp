/*
 * Checks two parts of the sharpening stage: splitting pixels into a luminance plane and writing a
 * changed plane back, and turning strength settings into a block of sharpening parameters. The
 * luminance tests share one path: build interleaved 8-bit pixels, extract the plane, overwrite its
 * samples, write it back into the same pixels, compare bytes and free the plane. The strength
 * tests pass two settings through one helper and read the resulting fields. Allocation failure and
 * the worker count are process-wide switches, so the tests that change them set them back to 0.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory.h"
#include "base/parallel.h"
#include "host/settings.h"
#include "stages/sharpen/luminance.h"
#include "stages/sharpen/sharpen_parameters.h"

namespace lustrado {
namespace {

// ------------------------------------------------------------ luminance

struct Pixels {
  uint32_t rows, cols;
  std::vector<uint8_t> bytes;
  Pixels(uint32_t r, uint32_t c) : rows(r), cols(c), bytes(r * c * 3) {}
  // The view points into bytes without owning it, so this object must outlive the view. Rows are
  // packed: with 5 columns, one row is 15 bytes.
  ImageView View() { return Color(bytes.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3); }
};

// The factor f is new luminance times 256 over old, fraction dropped: 250 * 256 / 118 gives 542.
// That would lift 200 past 255, so the ratio 255/200 applies instead: 100 becomes 127.5, stored as
// 127, and 50 becomes 63.75, stored as 63. Luminance 0 leaves nothing to divide by, so the new
// value goes into all three channels.
TEST(Luminance, ThePixelsOfTheExamples) {
  const struct {
    uint8_t in[3];
    uint8_t n;
    uint8_t out[3];
  } cases[] = {
      {{100, 100, 100}, 150, {150, 150, 150}},  // grey: f = 384
      {{200, 100, 50}, 250, {255, 127, 63}},    // y = 118, f = 542: the brightest channel limits
      {{200, 100, 50}, 59, {100, 50, 25}},      // f = 128: half of everything
      {{0, 0, 0}, 30, {30, 30, 30}},
      {{0, 0, 0}, 0, {0, 0, 0}},
      {{3, 0, 0}, 9, {9, 9, 9}},  // luminance 0 although not black: becomes grey
      {{10, 200, 30}, 0, {0, 0, 0}},
  };
  Pixels px(1, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    for (int k = 0; k < 3; ++k) px.bytes[i * 3 + k] = cases[i].in[k];
  // Starts out empty; the extraction allocates it, and the test has to free it.
  ImageView y;
  ASSERT_EQ(ExtractLuminance(px.View(), y, kLuminanceWeights, SilentProgress), noErr);
  EXPECT_EQ(*SampleAddress(y, 0, 0), 100);
  EXPECT_EQ(*SampleAddress(y, 0, 1), 118);
  // The old luminance is overwritten here, so the write-back has to work it out again from the
  // pixels and the same weights.
  for (size_t i = 0; i < std::size(cases); ++i) *SampleAddress(y, 0, static_cast<uint32_t>(i)) = cases[i].n;
  ASSERT_EQ(ApplyLuminance(px.View(), y, kLuminanceWeights, SilentProgress), noErr);
  for (size_t i = 0; i < std::size(cases); ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(px.bytes[i * 3 + k], cases[i].out[k]) << "pixel " << i << " channel " << k;
  Free(y);
}

TEST(Luminance, UnchangedPlaneLeavesEveryPixel) {
  // Every colour of a coarse grid, written back with its own luminance.
  Pixels px(64, 64);
  // 64 * 64 is 16 * 16 * 16, so each combination of 16 levels per channel occurs exactly once.
  // Steps of 17 run from 0 to 255, which includes pure black and pure white.
  for (uint32_t i = 0; i < 64 * 64; ++i) {
    px.bytes[i * 3] = static_cast<uint8_t>((i % 16) * 17);
    px.bytes[i * 3 + 1] = static_cast<uint8_t>(((i / 16) % 16) * 17);
    px.bytes[i * 3 + 2] = static_cast<uint8_t>((i / 256) * 17);
  }
  const std::vector<uint8_t> before = px.bytes;
  ImageView y;
  ASSERT_EQ(ExtractLuminance(px.View(), y, kLuminanceWeights, SilentProgress), noErr);
  ASSERT_EQ(ApplyLuminance(px.View(), y, kLuminanceWeights, SilentProgress), noErr);
  EXPECT_EQ(px.bytes, before);
  Free(y);
}

// A table given to the write-back maps every channel of every pixel after
// it: the same as mapping them in a pass of their own, for packed pixels
// and for pixels with a fourth byte.
TEST(Luminance, TheWriteBackAppliesATableToEveryChannel) {
  uint8_t table[256];
  // As 3 is odd, no two inputs share an output: 0 gives 255, and 86 gives 255 - 2 = 253. A channel
  // left unmapped therefore shows up in nearly every case.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - (i * 3) % 256);
  for (const int32_t pixelStride : {3, 4}) {
    SCOPED_TRACE(pixelStride);
    const uint32_t rows = 9, cols = 70;
    std::vector<uint8_t> bytes(size_t{rows} * cols * pixelStride);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    std::vector<uint8_t> fused = bytes, apart = bytes;
    auto view = [&](std::vector<uint8_t>& b) {
      return Color(b.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * pixelStride), pixelStride);
    };
    ImageView y;
    ASSERT_EQ(ExtractLuminance(view(bytes), y, kLuminanceWeights, SilentProgress), noErr);
    // The sum wraps at 256: row 8, column 69 gives 715, stored as 203.
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) *SampleAddress(y, r, c) = static_cast<uint8_t>(r * 29 + c * 7);
    ASSERT_EQ(ApplyLuminance(view(fused), y, kLuminanceWeights, SilentProgress, table), noErr);
    ASSERT_EQ(ApplyLuminance(view(apart), y, kLuminanceWeights, SilentProgress), noErr);
    // With four bytes per pixel, indices 3, 7, 11 and so on are no colour channel and stay
    // unmapped. The comparison covers them too, so a table applied to the fourth byte would fail.
    for (size_t i = 0; i < apart.size(); ++i)
      if (pixelStride == 3 || i % 4 != 3) apart[i] = table[apart[i]];
    EXPECT_EQ(fused, apart);
    Free(y);
  }
}

TEST(Luminance, WrongViewsAndMissingMemory) {
  Pixels px(4, 5);
  ImageView y;
  // Makes the very first allocation fail; the extraction must report that and leave the plane
  // invalid. The 0 afterwards lifts the failure, which the later plane allocation depends on.
  FailAllocationAfter(1);
  EXPECT_EQ(ExtractLuminance(px.View(), y, kLuminanceWeights, SilentProgress), memFullErr);
  FailAllocationAfter(0);
  EXPECT_FALSE(IsValid(y));
  ImageView plane = ChannelPlane8(px.View(), 0);
  EXPECT_EQ(ExtractLuminance(plane, y, kLuminanceWeights, SilentProgress), badArgumentErr);
  // One column short of the 4 by 5 pixels. Both directions must refuse it, even though the
  // extraction accepts an empty view and allocates for it.
  ImageView other = AllocPlane8(4, 4);
  EXPECT_EQ(ExtractLuminance(px.View(), other, kLuminanceWeights, SilentProgress), badArgumentErr);
  EXPECT_EQ(ApplyLuminance(px.View(), other, kLuminanceWeights, SilentProgress), badArgumentErr);
  EXPECT_EQ(ApplyLuminance(px.View(), px.View(), kLuminanceWeights, SilentProgress), badArgumentErr);
  Free(other);
}

TEST(Luminance, SamePlaneAndPixelsForOneTwoAndSevenThreads) {
  // Large enough for seven threads, with a row count that leaves a short last band.
  Pixels original(1203, 1600);
  uint32_t seed = 97;
  for (auto& v : original.bytes) {
    // A fixed seed repeats the same pixels on each run. The top byte is used because the low bits
    // of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  std::vector<uint8_t> planes[3], pixels[3];
  const uint32_t threadCounts[3] = {1, 2, 7};
  for (int i = 0; i < 3; ++i) {
    SetWorkerThreads(threadCounts[i]);
    // A deep copy, so each thread count starts from the same pixels and not from the previous
    // result.
    Pixels px = original;
    ImageView y;
    ASSERT_EQ(ExtractLuminance(px.View(), y, kLuminanceWeights, SilentProgress), noErr);
    for (uint32_t r = 0; r < y.rows; ++r)
      for (uint32_t c = 0; c < y.cols; ++c) planes[i].push_back(*SampleAddress(y, r, c));
    // A changed plane, so that the write-back moves every pixel.
    for (uint32_t r = 0; r < y.rows; ++r)
      for (uint32_t c = 0; c < y.cols; ++c) *SampleAddress(y, r, c) = static_cast<uint8_t>((r * 7 + c) % 256);
    ASSERT_EQ(ApplyLuminance(px.View(), y, kLuminanceWeights, SilentProgress), noErr);
    pixels[i] = px.bytes;
    Free(y);
  }
  SetWorkerThreads(0);
  // Without this check, a write-back that changed nothing would satisfy the comparisons below.
  // Those use plain truth values, so a mismatch doesn't print from buffers of several million
  // bytes.
  EXPECT_NE(pixels[0], original.bytes);
  EXPECT_TRUE(planes[1] == planes[0]);
  EXPECT_TRUE(planes[2] == planes[0]);
  EXPECT_TRUE(pixels[1] == pixels[0]);
  EXPECT_TRUE(pixels[2] == pixels[0]);
}

// ------------------------------------------------------------ strengths

SharpenParameters WithStrengths(int16_t sharpening, int16_t noise, SharpenParameters start = {}) {
  AdjustmentSettings s = FixedDefaults();
  s.sharpening = sharpening;
  s.noiseSuppression = noise;
  SetSharpenStrengths(ToSettingsWords(s), &start);
  return start;
}

TEST(SharpenStrengths, TheCellsOfTheExamples) {
  const SharpenParameters a = WithStrengths(2, 5);
  EXPECT_EQ(a.sharpenAmount, 150);
  // Compared without tolerance: the field must hold exactly this literal, so computing it with a
  // rounding error would fail.
  EXPECT_EQ(a.minSharpenWidth, 0.6);
  EXPECT_EQ(a.noiseFull, 40);
  EXPECT_EQ(a.noiseCeiling, 60);
  EXPECT_EQ(a.softnessThreshold, 0.4);
  EXPECT_EQ(a.weightLowFactor, 2.5);
  EXPECT_EQ(a.weightHighFactor, 4.0);
  EXPECT_EQ(a.combFull, 1.4);
  EXPECT_EQ(a.combZero, 2.1);
  const SharpenParameters b = WithStrengths(5, 1);
  EXPECT_EQ(b.minSharpenWidth, 0.0);
  EXPECT_EQ(b.sharpenAmount, 300);
  EXPECT_EQ(b.combFull, 4.0);
  EXPECT_EQ(b.combZero, 6.0);
  const SharpenParameters c = WithStrengths(4, 3);
  EXPECT_EQ(c.combFull, 2.25);
  EXPECT_EQ(c.combZero, 3.35);
}

TEST(SharpenStrengths, TheInitialBlockIsStrengthThree) {
  SharpenParameters marked;
  // These marks differ from what strength three sets. Starting from an untouched block, a call
  // that wrote nothing would pass as well.
  marked.sharpenAmount = 1;
  marked.combZero = 9;
  marked.noiseFull = 1;
  const SharpenParameters set = WithStrengths(3, 3, marked);
  const SharpenParameters initial;
  EXPECT_EQ(set.sharpenAmount, initial.sharpenAmount);
  EXPECT_EQ(set.minSharpenWidth, initial.minSharpenWidth);
  EXPECT_EQ(set.noiseFull, initial.noiseFull);
  EXPECT_EQ(set.noiseCeiling, initial.noiseCeiling);
  EXPECT_EQ(set.softnessThreshold, initial.softnessThreshold);
  EXPECT_EQ(set.weightLowFactor, initial.weightLowFactor);
  EXPECT_EQ(set.weightHighFactor, initial.weightHighFactor);
  EXPECT_EQ(set.combFull, initial.combFull);
  EXPECT_EQ(set.combZero, initial.combZero);
}

TEST(SharpenStrengths, StrengthOneSwitchesOffAndTwoToFiveSwitchBackOn) {
  SharpenParameters p;
  p.noiseFull = 33;
  // Noise strength 5 gives a noiseFull of 40 beside sharpening 2, but with sharpening 1 the 33 set
  // above must survive.
  p = WithStrengths(1, 5, p);
  EXPECT_EQ(p.adaptive, 0u);
  EXPECT_EQ(p.simpleWidth, 0.0);
  EXPECT_EQ(p.noiseFull, 33);  // nothing else is written
  EXPECT_EQ(p.sharpenAmount, 200);
  for (int16_t s = 2; s <= 5; ++s) {
    // Each round starts from the switched-off block, so both values of 1 must be written by this
    // call and can't be left over from the round before.
    const SharpenParameters q = WithStrengths(s, 3, p);
    EXPECT_EQ(q.adaptive, 1u) << s;
    EXPECT_EQ(q.simpleWidth, 1.0) << s;
  }
}

}  // namespace
}  // namespace lustrado
