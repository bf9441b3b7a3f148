/*
 * Tests the steps that turn a plane of likelihoods into a clean mask: the search for a threshold,
 * the binarisation and the rank filter. A search leaves its statistics per level in the module,
 * where LastThresholdSearch and LogThresholdSearch find them until the next search replaces them,
 * so the checks follow directly on the search they concern. Binarisation and filter work in place
 * on the plane they are given. The filter is compared with a plain reference written here.
 */
#include "stages/skin/skin_mask.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/memory.h"
#include "tests/platform/temp_dir.h"
#include "tests/stages/skin/skin_test_support.h"

namespace lustrado {
namespace {

using skin_testing::Plane;

class SkinMask : public ::testing::Test {
 protected:
  void SetUp() override { ResetSkinMaskForTests(); }
  void TearDown() override { FailAllocationAfter(0); }
};

// Returns the threshold and leaves the statistics of this search in the module for the caller to
// inspect. The -1 would show an output that was not written.
int16_t Search(Plane& p, int16_t divisor = 2000, int16_t halfWindow = 3) {
  int16_t threshold = -1;
  EXPECT_EQ(SelectSkinThreshold(p.view(), divisor, halfWindow, &threshold, SilentProgress), noErr);
  return threshold;
}

TEST_F(SkinMask, FlatAndTinyImagesHaveNoEdgeAndThreshold0) {
  Plane flat(30, 30, 60);
  EXPECT_EQ(Search(flat), 0);
  // The derivative reaches two pixels to every side, so a margin of two is not examined: 30 - 4 =
  // 26 in both directions.
  EXPECT_EQ(LastThresholdSearch().levelCount[60], 26u * 26u);
  EXPECT_EQ(LastThresholdSearch().levelGradient[60], 0u);

  // With four rows and columns the margins leave nothing to examine, so even this step from 0 to
  // 80 is not seen.
  Plane tiny(4, 4);
  for (uint32_t c = 2; c < 4; ++c)
    for (uint32_t r = 0; r < 4; ++r) tiny.at(r, c) = 80;
  EXPECT_EQ(Search(tiny), 0);
  for (uint32_t n : LastThresholdSearch().levelCount) EXPECT_EQ(n, 0u);
}

TEST_F(SkinMask, AStepImageChoosesTheFirstWindowWithTheStrongestEdge) {
  Plane step(40, 40);
  for (uint32_t r = 0; r < 40; ++r)
    for (uint32_t c = 20; c < 40; ++c) step.at(r, c) = 80;
  // A half window of 3 makes 3 the lowest possible centre, covering levels 0 to 6. It contains
  // level 0, whose gradient equals that of level 80, and the earlier window wins the tie.
  EXPECT_EQ(Search(step), 3);
  const ThresholdSearchStats& s = LastThresholdSearch();
  EXPECT_EQ(s.levelCount[0] + s.levelCount[80], 36u * 36u);
  EXPECT_GT(s.levelGradient[0], 0u);
  EXPECT_EQ(s.levelGradient[0], s.levelGradient[80]);  // the edge seen from both sides
}

TEST_F(SkinMask, TheDerivativeTermsRoundAsTheyShould) {
  // 5 x 5 images examine only their centre pixel, of level 0.
  struct Case {
    uint32_t row, col;  // the positions holding 1
    uint32_t row2, col2;
    uint32_t gradient;  // floor of the square root of |Gx| + |Gy|
  };
  for (const Case& c : {
           Case{2, 3, 2, 3, 1},  // L(x+1, y) - L(x-1, y) = 1
           Case{2, 0, 2, 0, 1},  // (-L(x-2, y)) >> 1 = -1: the shift rounds towards minus infinity
           Case{1, 0, 3, 0, 0},  // (-L(x-2, y-1) - L(x-2, y+1)) / 3 = 0: the division truncates
           Case{0, 4, 0, 4, 1},  // L(x+2, y-2) >> 2 = 0 in Gx, but -L(x+2, y-2) >> 2 = -1 in Gy
       }) {
    Plane p(5, 5);
    // Where both positions are the same this changes nothing; in the third case it sets the second
    // pixel. There -2 / 3 gives 0, while rounding down would give -1 and a gradient of 1.
    p.at(c.row, c.col) = 1;
    p.at(c.row2, c.col2) = 1;
    // 25 pixels / 2000 gives a minimum count of 0, so the one examined pixel is enough for its
    // level to count.
    Search(p);
    EXPECT_EQ(LastThresholdSearch().levelCount[0], 1u);
    EXPECT_EQ(LastThresholdSearch().levelGradient[0], c.gradient) << c.row << "," << c.col;
  }
}

// Planes of adjacent samples have a loop of their own: the same statistics
// as the same likelihoods one sample in three.
TEST_F(SkinMask, AdjacentAndSpacedSamplesGiveTheSameStatistics) {
  Plane p(37, 53);
  uint32_t seed = 12345;
  for (uint8_t& v : p.samples) {
    seed = seed * 1103515245u + 12345u;
    // The remainder keeps the samples within 0 to 100, the levels the search accepts. The fixed
    // seed makes every run use the same plane.
    v = static_cast<uint8_t>((seed >> 16) % 101);
  }
  std::vector<uint8_t> spaced(p.samples.size() * 3, 0);
  // The samples go to the middle of three bytes, and the view below starts at byte 1 and steps by
  // 3. The zeros between them would change the counts if they were read.
  for (size_t i = 0; i < p.samples.size(); ++i) spaced[3 * i + 1] = p.samples[i];
  const int16_t adjacent = Search(p, 400);
  // A copy, because the next search overwrites the statistics.
  const ThresholdSearchStats first = LastThresholdSearch();
  int16_t threshold = -1;
  ASSERT_EQ(SelectSkinThreshold(Plane8(spaced.data() + 1, p.rows, p.cols, static_cast<int32_t>(3 * p.cols), 3), 400,
                                3, &threshold, SilentProgress),
            noErr);
  EXPECT_EQ(threshold, adjacent);
  for (int j = 0; j < kLikelihoodLevels; ++j) {
    EXPECT_EQ(LastThresholdSearch().levelCount[j], first.levelCount[j]) << j;
    EXPECT_EQ(LastThresholdSearch().levelGradient[j], first.levelGradient[j]) << j;
  }
  // Guards against the two runs agreeing merely because both found nothing.
  EXPECT_GT(first.levelGradient[50], 0u);
}

TEST_F(SkinMask, RareLevelsAndTheHalfWindowLimits) {
  // A level seen in fewer than rows x cols / divisor examined pixels counts for nothing.
  Plane p(40, 40);
  for (uint32_t r = 0; r < 40; ++r)
    for (uint32_t c = 20; c < 40; ++c) p.at(r, c) = 80;
  p.at(10, 19) = 40;  // one pixel of level 40 beside the edge
  // 1600 pixels / 2000 gives a minimum count of 0, so even the single pixel is counted.
  Search(p, 2000);
  EXPECT_GT(LastThresholdSearch().levelGradient[40], 0u);
  EXPECT_EQ(Search(p, 800), 3);  // minCount 2: the single pixel no longer counts
  EXPECT_EQ(LastThresholdSearch().levelGradient[40], 0u);
  EXPECT_GT(LastThresholdSearch().levelGradient[0], 0u);
  // No level can reach 1600, since just 36 x 36 = 1296 pixels are examined.
  EXPECT_EQ(Search(p, 1), 0);  // minCount 1600: every level is too rare
  EXPECT_EQ(LastThresholdSearch().levelGradient[0], 0u);
  // A half window of 90 or more examines no window.
  EXPECT_EQ(Search(p, 2000, 90), 0);
}

TEST_F(SkinMask, SearchFailures) {
  int16_t threshold = 7;
  Plane p(10, 10, 3);
  ImageView wrong = p.view();
  wrong.kind = kindPlane16;
  EXPECT_EQ(SelectSkinThreshold(wrong, 2000, 3, &threshold, SilentProgress), badArgumentErr);
  // 101 is one above the highest level and would have no place in the statistics. The threshold, 7
  // until now, must come back as 0.
  p.at(5, 5) = 101;
  EXPECT_EQ(SelectSkinThreshold(p.view(), 2000, 3, &threshold, SilentProgress), badArgumentErr);
  EXPECT_EQ(threshold, 0);
  // 100 is still valid, so the failures that follow are not caused by the samples.
  p.at(5, 5) = 100;
  FailAllocationAfter(1);
  EXPECT_EQ(SelectSkinThreshold(p.view(), 2000, 3, &threshold, SilentProgress), memFullErr);
  EXPECT_EQ(SelectSkinThreshold(p.view(), 2000, 3, &threshold, [](int32_t c) { return c == 0 ? 1 : 0; }),
            userAbortStatus);
  EXPECT_EQ(threshold, 0);
}

TEST_F(SkinMask, TheLogAppendsOneNumberedLinePerSearch) {
  testing::TempDir dir;
  Plane step(40, 40);
  for (uint32_t r = 0; r < 40; ++r)
    for (uint32_t c = 20; c < 40; ++c) step.at(r, c) = 80;
  const std::string path = dir.File("threshold.log");
  // The argument is evaluated first, so the search has stored its statistics before the log writes
  // them.
  ASSERT_EQ(LogThresholdSearch(Search(step), path.c_str()), noErr);
  Plane flat(10, 10, 5);
  ASSERT_EQ(LogThresholdSearch(Search(flat), path.c_str()), noErr);

  std::ifstream in(path);
  std::string first, second, extra;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  EXPECT_FALSE(std::getline(in, extra));
  std::istringstream a(first), b(second);
  long line, threshold, value;
  a >> line >> threshold;
  EXPECT_EQ(line, 1);
  EXPECT_EQ(threshold, 3);
  int values = 0;
  long gradient0 = -1;
  while (a >> value) {
    if (values == 0) gradient0 = value;
    ++values;
  }
  // One gradient for every level from 0 to 100, after the line number and the threshold.
  EXPECT_EQ(values, 101);
  EXPECT_GT(gradient0, 0);
  b >> line >> threshold;
  EXPECT_EQ(line, 2);
  EXPECT_EQ(threshold, 0);

  EXPECT_EQ(LogThresholdSearch(0, dir.File("no/such/dir/log").c_str()), openErr);
}

TEST_F(SkinMask, BinarisationIsStrictlyAboveTheThreshold) {
  Plane p(1, 5);
  const uint8_t in[5] = {0, 15, 16, 100, 255};
  for (uint32_t c = 0; c < 5; ++c) p.at(0, c) = in[c];
  ASSERT_EQ(BinarizeMask(p.view(), 15, SilentProgress), noErr);
  EXPECT_EQ(p.samples, (std::vector<uint8_t>{0, 0, 1, 1, 1}));
  // A threshold of 255 clears any plane, which is how a picture without an edge ends up with no
  // region.
  Plane q(2, 2, 254);
  ASSERT_EQ(BinarizeMask(q.view(), 255, SilentProgress), noErr);
  EXPECT_EQ(q.samples, (std::vector<uint8_t>(4, 0)));
  Plane r(2, 2, 0);
  ASSERT_EQ(BinarizeMask(r.view(), -1, SilentProgress), noErr);  // signed: 0 > -1
  EXPECT_EQ(r.samples, (std::vector<uint8_t>(4, 1)));
  ImageView wrong = r.view();
  wrong.kind = kindColor;
  EXPECT_EQ(BinarizeMask(wrong, 5, SilentProgress), badArgumentErr);
}

// The rank filter written plainly, for comparison.
std::vector<uint8_t> ReferenceMedian(Plane& p, int r, int percent) {
  const int n = (2 * r + 1) * (2 * r + 1);
  // The rank counts up from the lowest sample to 50 percent and down from the highest above that,
  // so rounding differs. For 25 samples, 20 percent gives rank 4 and 80 percent gives 24 - 4 = 20,
  // not the 19 of 24 x 80 / 100.
  const int k = percent <= 50 ? (n - 1) * percent / 100 : n - 1 + (percent - 100) * (n - 1) / 100;
  std::vector<uint8_t> out(p.samples.size());
  const int rows = static_cast<int>(p.rows), cols = static_cast<int>(p.cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // Positions outside the plane take the nearest edge sample, so a window always has n
      // samples.
      int sum = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          sum += p.at(std::clamp(y + dy, 0, rows - 1), std::clamp(x + dx, 0, cols - 1));
      // The sample of rank k is 1 when at least n - k samples are 1. With radius 3 and 50 percent,
      // n is 49 and k is 24, so 25 are needed.
      out[y * cols + x] = sum > n - k - 1 ? 1 : 0;
    }
  return out;
}

TEST_F(SkinMask, MedianRemovesSpecksAndFillsHoles) {
  Plane single(20, 20);
  single.at(10, 10) = 1;
  ASSERT_EQ(MedianFilterMask(single.view(), 3, 50, SilentProgress), noErr);
  EXPECT_EQ(single.samples, std::vector<uint8_t>(400, 0));

  Plane holed(20, 20, 1);
  // The corner window then has 49 - 16 = 33 ones, still more than the 25 needed.
  holed.at(0, 0) = 0;  // even at a corner, where the edge replicates it 16 times
  ASSERT_EQ(MedianFilterMask(holed.view(), 3, 50, SilentProgress), noErr);
  EXPECT_EQ(holed.samples, std::vector<uint8_t>(400, 1));
}

TEST_F(SkinMask, MedianEqualsTheWindowRankOfTheInput) {
  // Pseudo-random masks of several shapes, including one row and one column.
  struct Case {
    uint32_t rows, cols;
    int radius, percent;
  };
  uint32_t seed = 12345;
  for (const Case& c : {Case{1, 30, 3, 50}, Case{30, 1, 2, 50}, Case{17, 23, 3, 50}, Case{40, 9, 7, 50},
                        Case{12, 12, 1, 50}, Case{25, 31, 2, 20}, Case{25, 31, 2, 80}, Case{3, 3, 7, 50}}) {
    Plane p(c.rows, c.cols);
    for (uint8_t& s : p.samples) {
      seed = seed * 1103515245u + 12345u;
      s = (seed >> 16) % 3 != 0;
    }
    // Computed before the call, because the filter overwrites its input.
    const std::vector<uint8_t> expected = ReferenceMedian(p, c.radius, c.percent);
    ASSERT_EQ(MedianFilterMask(p.view(), static_cast<int16_t>(c.radius), static_cast<int16_t>(c.percent),
                               SilentProgress),
              noErr);
    EXPECT_EQ(p.samples, expected) << c.rows << "x" << c.cols << " r" << c.radius;
  }
}

TEST_F(SkinMask, MedianRefusals) {
  Plane p(10, 10);
  // Any filtering would remove this lone pixel, so the comparison at the end shows that neither
  // the refusals nor radius 0 touched the plane.
  p.at(5, 5) = 1;
  const std::vector<uint8_t> before = p.samples;
  EXPECT_EQ(MedianFilterMask(p.view(), 8, 50, SilentProgress), badArgumentErr);
  EXPECT_EQ(MedianFilterMask(p.view(), 0, 50, SilentProgress), noErr);
  ImageView wrong = p.view();
  wrong.kind = kindPlane16;
  EXPECT_EQ(MedianFilterMask(wrong, 3, 50, SilentProgress), badArgumentErr);
  FailAllocationAfter(1);
  EXPECT_EQ(MedianFilterMask(p.view(), 3, 50, SilentProgress), memFullErr);
  EXPECT_EQ(p.samples, before);
}

TEST_F(SkinMask, AnAbortedMedianLeavesRowsEitherFilteredOrAsTheyWere) {
  Plane p(40, 10);
  for (uint32_t r = 0; r < 40; ++r) p.at(r, 5) = 1;  // a thin line the median removes
  int polls = 0;
  // A lambda that captures nothing can serve as a plain function pointer; the static pointer gives
  // it access to the local count.
  static int* counter;
  counter = &polls;
  // The window of output row 8 covers rows 6 to 10, so the input up to row 5 is no longer needed
  // and can be replaced. The results for rows 6 to 8 are dropped at the stop.
  EXPECT_EQ(MedianFilterMask(p.view(), 2, 50, [](int32_t c) { return c == 0 && ++*counter == 2 ? 1 : 0; }),
            userAbortStatus);
  // Polled after output rows 0 and 8: rows 0 to 5 are written back.
  for (uint32_t r = 0; r < 40; ++r) EXPECT_EQ(p.at(r, 5), r <= 5 ? 0 : 1) << r;
}

}  // namespace
}  // namespace lustrado
