/*
 * Checks the small histogram and colour helpers on inputs short enough to work out by hand. Most
 * cases sit on an edge: a threshold that is met but not passed, an empty or overlong range, or a
 * result that is truncated. Output variables start with stale values so that a helper that adds to
 * them is caught.
 */
#include "image/histogram_utils.h"

#include <gtest/gtest.h>

#include <vector>

namespace lustrado {
namespace {

TEST(FindPercentileBin, StopsAtFirstBinThatExceedsThreshold) {
  // With threshold 0 the empty bins do not count as exceeding it, so the search from the bottom
  // goes on to bin 2.
  const uint32_t counts[] = {0, 0, 5, 5};
  uint32_t running = 99;
  EXPECT_EQ(findPercentileBin(counts, 4, 0, BinDirection::fromBottom, &running), 2);
  EXPECT_EQ(running, 5u);
  EXPECT_EQ(findPercentileBin(counts, 4, 0, BinDirection::fromTop, &running), 3);
  EXPECT_EQ(running, 5u);
  // Equal to the running count is not enough: the next bin decides.
  EXPECT_EQ(findPercentileBin(counts, 4, 5, BinDirection::fromBottom, &running), 3);
  EXPECT_EQ(running, 10u);
  EXPECT_EQ(findPercentileBin(counts, 4, 5, BinDirection::fromTop, &running), 2);
  EXPECT_EQ(running, 10u);
}

// The total is 10 and a threshold of 10 is not exceeded. The result is then the bin count, from
// either end, which is no valid index; callers must check it before using it.
TEST(FindPercentileBin, ThresholdNeverExceededGivesBinCountAndTotal) {
  const uint32_t counts[] = {1, 2, 3, 4};
  for (BinDirection d : {BinDirection::fromBottom, BinDirection::fromTop}) {
    uint32_t running = 0;
    EXPECT_EQ(findPercentileBin(counts, 4, 10, d, &running), 4);
    EXPECT_EQ(running, 10u);
    EXPECT_EQ(findPercentileBin(counts, 0, 0, d, &running), 0);
    EXPECT_EQ(running, 0u);
  }
}

TEST(SumBins, ClampsLastBinAndHandlesEmptyRange) {
  const uint32_t counts[] = {1, 2, 4, 8};
  EXPECT_EQ(sumBins(counts, 4, 0, 3), 15u);
  // The last bin is cut to 3, so the sum is 2 + 4 + 8.
  EXPECT_EQ(sumBins(counts, 4, 1, 60000), 14u);
  EXPECT_EQ(sumBins(counts, 4, 2, 1), 0u);
  EXPECT_EQ(sumBins(counts, 4, 2, 2), 4u);
}

TEST(MeanBin, WeightedMeanOrMiddleOfEmptyRange) {
  const uint32_t counts[] = {0, 3, 0, 1, 0, 0, 0, 0};
  // The mean is 6 / 4 = 1.5 and is truncated to 1.
  EXPECT_EQ(meanBin(counts, 8, 0, 7), 1);  // (3 + 3) / 4
  EXPECT_EQ(meanBin(counts, 8, 2, 3), 3);
  EXPECT_EQ(meanBin(counts, 8, 4, 7), 5);      // no counts: (4 + 7) / 2
  EXPECT_EQ(meanBin(counts, 8, 4, 1000), 5);   // last clamped to 7 first
}

TEST(RebinHistogram, SixteenFineBinsPerCoarseBin) {
  std::vector<uint32_t> fine(4096);
  for (uint32_t i = 0; i < 4096; ++i) fine[i] = i;
  std::vector<uint32_t> coarse(256, 12345);
  rebinHistogram(fine.data(), coarse.data(), 4096, 256);
  uint32_t first = 0, last = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    first += i;
    last += 4080 + i;
  }
  EXPECT_EQ(coarse[0], first);
  EXPECT_EQ(coarse[255], last);
  // Coarse bin 1 takes fine bins 16 to 31: 16 times 16 plus 0 + 1 + ... + 15 = 120, or 376.
  EXPECT_EQ(coarse[1], 16u * 16u + 120u);
}

TEST(FallingRamp, FallsLinearlyFromLowToHigh) {
  EXPECT_EQ(fallingRamp(5, 5, 8), 1.0);
  EXPECT_EQ(fallingRamp(8, 5, 8), 0.0);
  // (8 - 6.5) / (8 - 5) = 0.5; inputs outside the two ends are held at 1 and 0.
  EXPECT_EQ(fallingRamp(6.5, 5, 8), 0.5);
  EXPECT_EQ(fallingRamp(-3, 5, 8), 1.0);
  EXPECT_EQ(fallingRamp(100, 5, 8), 0.0);
}

TEST(ColorDistance, TruncatesTheEuclideanDistance) {
  const uint8_t a[] = {10, 20, 30};
  const uint8_t b[] = {13, 24, 30};
  const uint8_t c[] = {0, 0, 0};
  const uint8_t d[] = {255, 255, 255};
  const uint8_t e[] = {11, 21, 31};
  EXPECT_EQ(colorDistance(a, b), 5u);
  EXPECT_EQ(colorDistance(b, a), 5u);
  EXPECT_EQ(colorDistance(c, d), 441u);  // sqrt(195075) = 441.67
  EXPECT_EQ(colorDistance(a, e), 1u);    // sqrt(3) = 1.73
  EXPECT_EQ(colorDistance(a, a), 0u);
}

}  // namespace
}  // namespace lustrado
