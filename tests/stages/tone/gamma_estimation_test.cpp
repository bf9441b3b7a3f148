/*
 * Tests the stage that estimates an image's gamma from histograms of pixel brightness and
 * saturation, then splits the user's gamma into a decoding gamma and a saturation exponent whose
 * product is the user's value. The arithmetic is tested first on its own: the per-pixel curve, the
 * settings, the split and the estimate. The later tests run the whole stage through a fixture and
 * check what it writes: pixels, both gammas, the flags telling which view is current, and the
 * correction chain. Settings reach the stage as a parameter block held by address in the
 * configuration. Module state outlives a run, so the fixture resets it around every test.
 */
#include "stages/tone/gamma_estimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host/settings.h"
#include "base/memory.h"
#include "pipeline/display_gamma.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"

namespace lustrado {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// A small test image in a buffer of its own, wrapped as the pipeline wraps the host's.
struct TestImage {
  std::vector<uint8_t> pixels;
  PipelineImage image;
  TestImage(uint32_t rows, uint32_t cols, Rgb (*colour)(uint32_t r, uint32_t c)) : pixels(rows * cols * 3) {
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) {
        const Rgb px = colour(r, c);
        uint8_t* p = &pixels[(r * cols + c) * 3];
        p[0] = px.r, p[1] = px.g, p[2] = px.b;
      }
    // Rows are packed cols * 3 bytes apart with no padding; At relies on the same layout when it
    // indexes pixels directly.
    image.rgb = Color(pixels.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3);
    image.activeRect = WholeImage(rows, cols);
  }
  Rgb At(uint32_t r, uint32_t c) const {
    const uint8_t* p = &pixels[(r * image.rgb.cols + c) * 3];
    return {p[0], p[1], p[2]};
  }
};

// In a 16 x 16 image this gives each level 0..255 exactly once; in 8 x 8 the levels run only up to
// 7 * 16 + 7 = 119.
Rgb Grey(uint32_t r, uint32_t c) { return {static_cast<uint8_t>(r * 16 + c), static_cast<uint8_t>(r * 16 + c), static_cast<uint8_t>(r * 16 + c)}; }
Rgb Orange(uint32_t, uint32_t) { return {200, 100, 50}; }

// Starts from fixed defaults and goes through the setter, so the tests use blocks built the way
// settings build them instead of fields filled in by hand.
GammaEstimationParameters WithSettings(double imageGamma, int16_t colorStrength) {
  AdjustmentSettings s = FixedDefaults();
  s.imageGamma = imageGamma;
  s.colorCorrection = colorStrength;
  GammaEstimationParameters p;
  GammaEstimationSetter(ToSettingsWords(s), &p);
  return p;
}

class GammaStage : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGammaEstimationForTests();
    config_ = PipelineConfig{};
    // A known starting value that differs from the gammas the tests expect, so a write by the
    // stage, or its absence, can be seen.
    config_.workingGamma = 1.0;
  }
  void TearDown() override {
    // A test may end with a simulated allocation failure still armed; it must not reach the next
    // test.
    FailAllocationAfter(0);
    ResetGammaEstimationForTests();
  }
  // Puts the address of p in the configuration, replacing whatever was there, so p has to live as
  // long as the stage may read it.
  Status Run(TestImage& t, GammaEstimationParameters& p, ProgressCallback progress = SilentProgress) {
    config_.parameterBlocks[BlockIndex(Slot::gamma)] = &p;
    return GammaEstimationStage(&t.image, &config_, progress);
  }
  PipelineConfig config_;
};

TEST(SaturationCurve, ThePixelsOfTheExample) {
  uint8_t curve[256];
  ASSERT_EQ(BuildGammaTable(1.2, curve), 1);
  // Anchors the example below. For 200, 100, 50 the index is 256 * 50 / 200 = 64, the smallest
  // channel becomes (49 * 200 + 128) / 256 = 38, and the middle one 38 + 162 * 50 / 150 = 92,
  // which keeps its relative place between the other two.
  EXPECT_EQ(curve[64], 49);
  const struct {
    Rgb in, out;
  } cases[] = {
      {{200, 100, 50}, {200, 92, 38}},  // the largest stays, the others move out
      {{50, 200, 100}, {38, 200, 92}},  // whichever channel holds which
      {{100, 50, 200}, {92, 38, 200}},
      {{120, 120, 120}, {120, 120, 120}},  // grey has no saturation to raise
      {{200, 200, 50}, {200, 200, 38}},    // a tie at the top keeps both
      {{200, 50, 50}, {200, 38, 38}},      // a tie at the bottom moves both
      {{255, 0, 0}, {255, 0, 0}},          // fully saturated already
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    uint8_t px[3] = {c.in.r, c.in.g, c.in.b};
    ApplySaturationCurve(px, 1, curve);
    EXPECT_EQ(px[0], c.out.r) << int(c.in.r) << ',' << int(c.in.g) << ',' << int(c.in.b);
    EXPECT_EQ(px[1], c.out.g) << int(c.in.r) << ',' << int(c.in.g) << ',' << int(c.in.b);
    EXPECT_EQ(px[2], c.out.b) << int(c.in.r) << ',' << int(c.in.g) << ',' << int(c.in.b);
  }
}

// The integer formula with its sort and divisions, as the reference.
void ReferenceSaturationCurve(uint8_t* px, const uint8_t* curve) {
  uint8_t* hi = px;
  uint8_t* mid = px + 1;
  uint8_t* lo = px + 2;
  if (*mid > *hi) std::swap(mid, hi);
  if (*lo > *mid) std::swap(lo, mid);
  if (*mid > *hi) std::swap(mid, hi);
  const uint32_t a = *hi, m = *mid, b = *lo;
  // Grey must leave here: with b equal to a the index would be 256, one past the curve's end, and
  // black would divide by zero. For any b below a the index is at most 255.
  if (a == b) return;
  // Adding 128 rounds to the nearest step. The result never exceeds a, even for a curve value of
  // 255, so the unsigned a - d below cannot wrap.
  const uint32_t d = (curve[(256 * b) / a] * a + 128) / 256;
  if (d == b) return;
  *lo = static_cast<uint8_t>(d);
  *mid = static_cast<uint8_t>(d + ((a - d) * (m - b)) / (a - b));
}

TEST(SaturationCurve, EveryColourAsTheIntegerFormula) {
  uint8_t gamma[256], scrambled[256];
  ASSERT_EQ(BuildGammaTable(1.2, gamma), 1);
  uint32_t state = 12345;  // any curve at all: the quotients do not depend on it
  // Takes the top byte because the low bits of such a generator repeat after short periods. The
  // fixed seed makes a failure repeatable.
  for (uint8_t& v : scrambled) v = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  for (const uint8_t* curve : {static_cast<const uint8_t*>(gamma), static_cast<const uint8_t*>(scrambled)}) {
    // Mismatches are counted and checked once per curve; an expectation on each of the 16.7
    // million colours could flood the log.
    uint32_t wrong = 0;
    for (uint32_t key = 0; key < (1u << 24); ++key) {
      uint8_t expected[3] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                             static_cast<uint8_t>(key >> 16)};
      uint8_t got[3] = {expected[0], expected[1], expected[2]};
      ReferenceSaturationCurve(expected, curve);
      ApplySaturationCurve(got, 1, curve);
      wrong += std::memcmp(expected, got, 3) != 0;
    }
    EXPECT_EQ(wrong, 0u) << (curve == gamma ? "gamma curve" : "scrambled curve");
  }
}

TEST(GammaEstimationSetter, ColourStrengthPicksTheLowSaturationGamma) {
  const double expected[5] = {1.6, 1.8, 2.0, 2.0, 2.0};
  for (int16_t k = 1; k <= 5; ++k) {
    const GammaEstimationParameters p = WithSettings(1.9, k);
    EXPECT_EQ(p.lowSaturationGamma, expected[k - 1]) << k;
    EXPECT_EQ(p.imageGamma, 1.9);
    EXPECT_EQ(p.highSaturationGamma, 1.0);
  }
  // The built-in block is what strength 3 gives (apart from the user's gamma).
  EXPECT_EQ(GammaEstimationParameters{}.lowSaturationGamma, WithSettings(2.2, 3).lowSaturationGamma);
}

TEST(GammaChoice, TheTwoGammasStayWithinTheirRatio) {
  const GammaEstimationParameters p = WithSettings(2.2, 3);
  const struct {
    // The user's gamma is 2.2 and the exponent may not exceed 1.2. An estimate of 2.0 is kept,
    // since 2.2 / 2.0 = 1.1. An estimate of 1.0 would need 2.2, so the decoding gamma is raised to
    // 2.2 / 1.2, about 1.83, and the exponent stops at 1.2.
    double e, lo, x;
  } cases[] = {{2.0, 2.0, 1.1}, {1.0, 2.2 / 1.2, 1.2}, {2.2 / 1.2, 2.2 / 1.2, 1.2}, {2.2, 2.2, 1.0}};
  for (const auto& c : cases) {
    const GammaChoice g = ChooseGammas(p, c.e);
    EXPECT_DOUBLE_EQ(g.lo, c.lo) << c.e;
    EXPECT_DOUBLE_EQ(g.x, c.x) << c.e;
  }
}

TEST(GammaEstimate, ColourStrengthOneNeverGoesAbove16) {
  const GammaEstimationParameters p = WithSettings(2.2, 1);
  for (Rgb (*colour)(uint32_t, uint32_t) : {Grey, Orange}) {
    TestImage t(8, 8, colour);
    // Brightness is the sum of three channels, 0..765, hence 766 entries.
    std::vector<uint32_t> brightness(766), saturation(256);
    for (uint32_t r = 0; r < 8; ++r)
      for (uint32_t c = 0; c < 8; ++c) {
        const Rgb px = t.At(r, c);
        const int a = std::max({px.r, px.g, px.b}), b = std::min({px.r, px.g, px.b});
        ++brightness[px.r + px.g + px.b];
        // Black has no saturation and would divide by zero. With b = 0 the formula gives 256, one
        // past the last entry, so it is held at 255. Orange lands in (200 - 50) * 256 / 200 = 192.
        ++saturation[a == 0 ? 0 : b == 0 ? 255 : ((a - b) * 256) / a];
      }
    const double e = EstimateGamma(p, brightness.data(), saturation.data());
    EXPECT_LE(e, 1.6);
    EXPECT_GE(e, 1.0);
  }
}

TEST_F(GammaStage, GreyImageTakesTheLowSaturationGammaAndStaysGrey) {
  TestImage t(16, 16, Grey);
  const std::vector<uint8_t> before = t.pixels;
  GammaEstimationParameters p = WithSettings(2.2, 3);
  ASSERT_EQ(Run(t, p), noErr);
  // e = 2.0 against the user's 2.2: decoded with 2.0, saturation raised by 1.1.
  EXPECT_DOUBLE_EQ(config_.workingGamma, 2.0);
  EXPECT_DOUBLE_EQ(t.image.gamma, 2.0);
  EXPECT_EQ(t.pixels, before);
  // The curve joins the chain although no pixel here changed: the chain records the correction
  // itself, not whether this view was affected by it.
  ASSERT_EQ(config_.chain.count, 1);
  uint8_t curve[256];
  BuildGammaTable(1.1, curve);
  EXPECT_EQ(std::memcmp(SaturationCurveTable(), curve, 256), 0);
}

TEST_F(GammaStage, ObserverHearsTheEstimateAndTheChosenGammas) {
  struct Heard {
    int calls = 0;
    double estimate = 0, working = 0, exponent = 0;
  } heard;
  PipelineObserver observer;
  observer.user = &heard;
  // The lambda captures nothing, so it can serve as a plain callback; the results travel through
  // the user pointer.
  observer.gammaEstimated = [](void* user, double e, double lo, double x) {
    auto* h = static_cast<Heard*>(user);
    ++h->calls;
    h->estimate = e;
    h->working = lo;
    h->exponent = x;
  };
  config_.observer = &observer;
  TestImage t(16, 16, Grey);
  GammaEstimationParameters p = WithSettings(2.2, 3);
  const Status status = Run(t, p);
  // The observer is a local while config_ belongs to the fixture. It is detached before the
  // assertion, which returns from the test on failure.
  config_.observer = nullptr;
  ASSERT_EQ(status, noErr);
  EXPECT_EQ(heard.calls, 1);
  EXPECT_DOUBLE_EQ(heard.estimate, 2.0);  // grey: the low-saturation gamma
  EXPECT_DOUBLE_EQ(heard.working, 2.0);
  EXPECT_DOUBLE_EQ(heard.exponent, 1.1);
}

TEST_F(GammaStage, SaturatedImageGetsTheLargestExponent) {
  TestImage t(10, 12, Orange);
  // Marked current beforehand so that the 0 expected below proves the stage cleared it: changed
  // RGB pixels make the intensity view stale.
  t.image.ihsCurrent = 1;
  GammaEstimationParameters p = WithSettings(2.2, 3);
  ASSERT_EQ(Run(t, p), noErr);
  EXPECT_DOUBLE_EQ(t.image.gamma, 2.2 / 1.2);
  EXPECT_DOUBLE_EQ(config_.workingGamma, 2.2 / 1.2);
  for (uint32_t r = 0; r < 10; ++r)
    for (uint32_t c = 0; c < 12; ++c) {
      const Rgb px = t.At(r, c);
      ASSERT_TRUE(px.r == 200 && px.g == 92 && px.b == 38) << r << ',' << c;
    }
  EXPECT_EQ(t.image.ihsCurrent, 0u);
  EXPECT_EQ(t.image.rgbCurrent, 1u);
  // The chain does to a full-size pixel what the stage did here.
  ASSERT_EQ(config_.chain.count, 1);
  const ChainEntry& entry = config_.chain.entries[0];
  EXPECT_EQ(entry.inSpace, spaceRgb);
  EXPECT_EQ(entry.outSpace, spaceRgb);
  uint8_t px[4] = {200, 100, 50, 0};
  entry.operation.fn(px, entry.operation.context);
  EXPECT_EQ(px[0], 200);
  EXPECT_EQ(px[1], 92);
  EXPECT_EQ(px[2], 38);
}

TEST_F(GammaStage, OnlyTheActiveRectangleIsMeasuredButEveryPixelIsCorrected) {
  // A grey frame around a small saturated middle. Measured whole, the grey
  // would decide (e = 2.0); inside the borders only the saturated pixels count.
  // One saturated pixel in the frame shows the curve reaching the whole view.
  TestImage t(12, 12, [](uint32_t r, uint32_t c) -> Rgb {
    const bool inside = r >= 4 && r < 8 && c >= 4 && c < 8;
    return inside || (r == 0 && c == 0) ? Rgb{200, 100, 50} : Rgb{100, 100, 100};
  });
  // The far edges are exclusive: rows and columns 4..7, exactly the 16 saturated pixels.
  t.image.activeRect = ImageRect{4, 4, 8, 8};
  GammaEstimationParameters p = WithSettings(2.2, 3);
  ASSERT_EQ(Run(t, p), noErr);
  EXPECT_DOUBLE_EQ(t.image.gamma, 2.2 / 1.2);
  const Rgb corner = t.At(0, 0), middle = t.At(5, 5), frame = t.At(11, 3);
  EXPECT_TRUE(corner.r == 200 && corner.g == 92 && corner.b == 38);
  EXPECT_TRUE(middle.r == 200 && middle.g == 92 && middle.b == 38);
  EXPECT_TRUE(frame.r == 100 && frame.g == 100 && frame.b == 100);

  TestImage whole(12, 12, [](uint32_t r, uint32_t c) -> Rgb {
    const bool inside = r >= 4 && r < 8 && c >= 4 && c < 8;
    return inside ? Rgb{200, 100, 50} : Rgb{100, 100, 100};
  });
  // Now 128 of the 144 measured pixels are grey. The configuration still carries the first run's
  // chain, so only the image's gamma is checked.
  ASSERT_EQ(Run(whole, p), noErr);
  EXPECT_DOUBLE_EQ(whole.image.gamma, 2.0);
}

TEST_F(GammaStage, InvertedActiveRectangleMeasuresNothing) {
  // A rectangle whose right lies left of its left (as a caller may hand the
  // driver) holds no pixels, like the empty one: the estimate comes from
  // empty histograms and no pixel outside the image is read.
  GammaEstimationParameters p = WithSettings(2.2, 3);
  TestImage empty(8, 8, Orange);
  // The run with an empty rectangle supplies the expected result, so the test need not fix which
  // gamma empty histograms lead to.
  empty.image.activeRect = ImageRect{};
  ASSERT_EQ(Run(empty, p), noErr);
  TestImage inverted(8, 8, Orange);
  inverted.image.activeRect = ImageRect{6, 6, 2, 2};
  ASSERT_EQ(Run(inverted, p), noErr);
  EXPECT_DOUBLE_EQ(inverted.image.gamma, empty.image.gamma);
  EXPECT_EQ(inverted.pixels, empty.pixels);
  // The stage must cope with the rectangle without rewriting it in the image.
  EXPECT_EQ(inverted.image.activeRect, (ImageRect{6, 6, 2, 2}));
}

TEST_F(GammaStage, MatchingImageGammaAppliesNothing) {
  TestImage t(8, 8, Grey);
  const std::vector<uint8_t> before = t.pixels;
  // Estimate and user's gamma are equal, so the exponent is 1.8 / 1.8 = 1 and there is no curve to
  // apply or to put in the chain.
  GammaEstimationParameters p = WithSettings(1.8, 2);  // e = 1.8 on grey
  t.image.ihsCurrent = 1;
  t.image.gamma = 1.8;
  ASSERT_EQ(Run(t, p), noErr);
  EXPECT_EQ(config_.chain.count, 0);
  EXPECT_EQ(t.pixels, before);
  EXPECT_DOUBLE_EQ(config_.workingGamma, 1.8);
  EXPECT_EQ(t.image.ihsCurrent, 1u);  // decoded with this gamma already
  // From another gamma the intensity view has to be decoded again.
  t.image.gamma = 1.0;
  ASSERT_EQ(Run(t, p), noErr);
  EXPECT_DOUBLE_EQ(t.image.gamma, 1.8);
  EXPECT_EQ(t.image.ihsCurrent, 0u);
  EXPECT_EQ(t.image.rgbCurrent, 1u);
}

TEST_F(GammaStage, EmptyReferenceSelectsTheModuleBlock) {
  TestImage t(8, 8, Grey);
  // Calls the stage directly, because Run would fill in the reference. The stage must fall back to
  // the module's block and store its address in the configuration; the fixture's reset undoes this
  // assignment.
  GammaEstimationBlock() = WithSettings(1.8, 2);
  config_.parameterBlocks[BlockIndex(Slot::gamma)] = nullptr;
  ASSERT_EQ(GammaEstimationStage(&t.image, &config_, SilentProgress), noErr);
  EXPECT_EQ(config_.parameterBlocks[BlockIndex(Slot::gamma)], &GammaEstimationBlock());
  EXPECT_DOUBLE_EQ(t.image.gamma, 1.8);
}

int gPolls = 0;
int gAbortAt = 0;
// Answers 1 at the chosen poll only and 0 at later ones, so the stage has to act on that single
// answer. Negative codes are neither counted nor aborted. With gAbortAt at 0 it never aborts, as
// the count starts at 1.
int32_t AbortAtPoll(int32_t code) {
  if (code < 0) return 0;
  return ++gPolls == gAbortAt ? 1 : 0;
}
// Counts by the same rule as AbortAtPoll, so its total gives the valid range for gAbortAt.
int32_t CountPolls(int32_t code) {
  if (code >= 0) ++gPolls;
  return 0;
}

TEST_F(GammaStage, AbortAtAnyPollLeavesBothGammasUnwritten) {
  // Count the polls of a full run first (three of the stage's own, the rest
  // from the curve's walk), then abort at each of them in turn.
  {
    TestImage t(64, 4, Orange);
    GammaEstimationParameters p = WithSettings(2.2, 3);
    gPolls = 0;
    ASSERT_EQ(Run(t, p, CountPolls), noErr);
  }
  const int polls = gPolls;
  // Without this the loop could pass while never aborting inside the curve's walk, or while not
  // running at all.
  ASSERT_GT(polls, 3);
  for (gAbortAt = 1; gAbortAt <= polls; ++gAbortAt) {
    // An aborted run may leave pixels partly corrected, so each round needs a new image and a new
    // configuration. As even the last poll must leave both gammas alone, they may be written only
    // once no abort can follow.
    TestImage t(64, 4, Orange);
    t.image.gamma = 1.0;
    config_ = PipelineConfig{};
    config_.workingGamma = 1.0;
    GammaEstimationParameters p = WithSettings(2.2, 3);
    gPolls = 0;
    EXPECT_EQ(Run(t, p, AbortAtPoll), userAbortStatus) << gAbortAt;
    EXPECT_EQ(t.image.gamma, 1.0) << gAbortAt;
    EXPECT_EQ(config_.workingGamma, 1.0) << gAbortAt;
  }
  gAbortAt = 0;
}

TEST_F(GammaStage, AbortInsideTheCurveLeavesTheOtherViewInCharge) {
  TestImage t(64, 4, Orange);
  t.image.ihsCurrent = 1;
  GammaEstimationParameters p = WithSettings(2.2, 3);
  gPolls = 0;
  gAbortAt = 3;  // the first poll of the curve's walk
  EXPECT_EQ(Run(t, p, AbortAtPoll), userAbortStatus);
  // Some pixels may already be corrected and others not, so RGB no longer counts as current and
  // the intact intensity view takes over. The chain stays empty, or full-size pixels would get a
  // correction this run never finished.
  EXPECT_EQ(t.image.rgbCurrent, 0u);
  EXPECT_EQ(t.image.ihsCurrent, 1u);
  EXPECT_EQ(config_.chain.count, 0);
  gAbortAt = 0;
}

TEST_F(GammaStage, WrongViewAndMissingMemory) {
  TestImage t(8, 8, Orange);
  const std::vector<uint8_t> before = t.pixels;
  GammaEstimationParameters p = WithSettings(2.2, 3);
  t.image.rgb.kind = kindPlane8;
  EXPECT_EQ(Run(t, p), badArgumentErr);
  t.image.rgb.kind = kindColor;
  // Makes the stage's first allocation fail. Pixels, gammas and chain must all be as before, so
  // the memory has to be obtained before anything is changed.
  FailAllocationAfter(1);
  EXPECT_EQ(Run(t, p), memFullErr);
  EXPECT_EQ(t.pixels, before);
  EXPECT_EQ(t.image.gamma, 1.0);
  EXPECT_EQ(config_.workingGamma, 1.0);
  EXPECT_EQ(config_.chain.count, 0);
}

}  // namespace
}  // namespace lustrado
