#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory.h"
#include "base/parallel.h"
#include "host/settings.h"
#include "image/image_ops.h"
#include "image/image_view.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"
#include "stages/sharpen/binomial_filter.h"
#include "stages/sharpen/edge_blur.h"
#include "stages/sharpen/luminance.h"
#include "stages/sharpen/noise_level.h"
#include "stages/sharpen/plane_filters.h"
#include "stages/sharpen/sharpen_parameters.h"
#include "stages/sharpen/sharpen_stage.h"
#include "tests/module/ppm.h"
#include "tests/stages/sharpen/plane_support.h"

namespace lustrado {
namespace {

using sharpen_test::Plane;

SharpenParameters WithStrengths(int16_t sharpening, int16_t noise) {
  AdjustmentSettings s = FixedDefaults();
  s.sharpening = sharpening;
  s.noiseSuppression = noise;
  SharpenParameters p;
  SetSharpenStrengths(ToSettingsWords(s), &p);
  return p;
}

// A picture of squares whose edges are blurred steps (Gaussian of sigma),
// with a little deterministic noise.
struct Picture {
  uint32_t rows, cols;
  std::vector<uint8_t> bytes;
  PipelineImage image;
  Picture(uint32_t r, uint32_t c, double sigma, int noise = 2) : rows(r), cols(c), bytes(r * c * 3) {
    auto step = [sigma](double d) { return sigma > 0 ? 0.5 * (1 + std::erf(d / (sigma * std::sqrt(2.0)))) : d >= 0; };
    uint32_t seed = 5;
    for (uint32_t y = 0; y < r; ++y)
      for (uint32_t x = 0; x < c; ++x) {
        // Distance to the nearest square border, signed by the square's colour.
        const double fx = std::fmod(x + 0.5, 24.0) - 12.0, fy = std::fmod(y + 0.5, 24.0) - 12.0;
        const double v = 0.5 + (step(6.0 - std::abs(fx)) * step(6.0 - std::abs(fy))) * 0.5 - 0.25;
        seed = seed * 1103515245u + 12345u;
        const int n = noise > 0 ? static_cast<int>((seed >> 16) % (2 * noise + 1)) - noise : 0;
        const int base = static_cast<int>(40 + 180 * v) + n;
        uint8_t* p = &bytes[(y * c + x) * 3];
        p[0] = static_cast<uint8_t>(std::clamp(base + 20, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(base, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(base - 30, 0, 255));
      }
    image.rgb = Color(bytes.data(), r, c, 3, 0, static_cast<int32_t>(c * 3), 3);
    image.activeRect = WholeImage(r, c);
  }
  explicit Picture(const testing_host::RgbImage& photo)
      : rows(static_cast<uint32_t>(photo.height)), cols(static_cast<uint32_t>(photo.width)), bytes(photo.pixels) {
    image.rgb = Color(bytes.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3);
    image.activeRect = WholeImage(rows, cols);
  }
};

// Hears the stage's decision.
struct Heard {
  int calls = 0;
  SharpenDecision decision{};
};
// The observer RunStage's configuration names, while a Listening lives.
const PipelineObserver* gListener = nullptr;
class Listening {
 public:
  Listening() {
    observer_.user = &heard;
    observer_.sharpenDecided = [](void* user, const SharpenDecision& d) {
      auto* h = static_cast<Heard*>(user);
      ++h->calls;
      h->decision = d;
    };
    gListener = &observer_;
  }
  ~Listening() { gListener = nullptr; }
  Heard heard;

 private:
  PipelineObserver observer_;
};

Status RunStage(Picture& t, SharpenParameters& p, ProgressCallback progress = SilentProgress) {
  PipelineConfig config;
  config.parameterBlocks[BlockIndex(Slot::sharpen)] = &p;
  config.observer = gListener;
  return SharpenStage(&t.image, &config, progress);
}

// ------------------------------------------------------------ edge blur

TEST(EdgeSharpness, IdealStepIsOneHundred) {
  Plane p(1, 40);
  for (uint32_t x = 20; x < 40; ++x) p.At(0, x) = 200;
  const EdgeWalkLimits limits{50, 8, 0.0, 0.05, 0.05};
  // One row: the rows above and below are the row itself (stride 0).
  EXPECT_EQ(EdgeSharpness(&p.At(0, 19), 1, 0, limits), 100);
  EXPECT_EQ(EdgeSharpness(&p.At(0, 20), 1, 0, limits), 100);
  // Too small a step is no edge; a second edge within the walk is none either.
  const EdgeWalkLimits strict{201, 8, 0.0, 0.05, 0.05};
  EXPECT_EQ(EdgeSharpness(&p.At(0, 19), 1, 0, strict), 0);
  p.At(0, 24) = 0;
  p.At(0, 16) = 255;
  EXPECT_EQ(EdgeSharpness(&p.At(0, 19), 1, 0, limits), 0);
  // A ramp over four samples: the steepest difference is a quarter of the step.
  Plane ramp(1, 40);
  for (uint32_t x = 0; x < 40; ++x) ramp.At(0, x) = static_cast<uint8_t>(std::clamp<int>((x - 18) * 50, 0, 200));
  EXPECT_EQ(EdgeSharpness(&ramp.At(0, 20), 1, 0, limits), 25);
}

TEST(EdgeBlur, UniformImageOrNarrowRectangleMeasuresNoEdge) {
  const SharpenParameters p;
  Plane flat(40, 40, 1, 120);
  ImageView g;
  ASSERT_EQ(GradientMagnitude(flat.View(), g, 1, SilentProgress), noErr);
  SharpenEstimate e;
  e.edgeBlur = 7;
  uint32_t* h = nullptr;
  ASSERT_EQ(EstimateEdgeBlur(flat.View(), g, WholeImage(40, 40), p, e, &h, SilentProgress), noErr);
  EXPECT_EQ(e.edgeBlur, 0.0);
  EXPECT_EQ(flat.Samples(), Plane(40, 40, 1, 120).Samples());
  FreeHistogram(h);
  Free(g);

  // Real edges, but a rectangle too narrow for the walk (16 = 2 x walkLength).
  Picture t(64, 64, 1.0, 0);
  ImageView y;
  ASSERT_EQ(ExtractLuminance(t.image.rgb, y, kLuminanceWeights, SilentProgress), noErr);
  ASSERT_EQ(GradientMagnitude(y, g, 1, SilentProgress), noErr);
  for (ImageRect r : {ImageRect{10, 0, 26, 64}, ImageRect{0, 5, 64, 21}, ImageRect{}, ImageRect{30, 30, 10, 10}}) {
    e.edgeBlur = 7;
    ASSERT_EQ(EstimateEdgeBlur(y, g, r, p, e, &h, SilentProgress), noErr);
    EXPECT_EQ(e.edgeBlur, 0.0) << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom;
  }
  // The whole picture has edges to measure.
  ASSERT_EQ(EstimateEdgeBlur(y, g, WholeImage(64, 64), p, e, &h, SilentProgress), noErr);
  EXPECT_GT(e.edgeBlur, 0.5);
  SharpenParameters longWalk = p;
  longWalk.walkLength = 26;
  EXPECT_EQ(EstimateEdgeBlur(y, g, WholeImage(64, 64), longWalk, e, &h, SilentProgress), badArgumentErr);
  longWalk.walkLength = 0;
  EXPECT_EQ(EstimateEdgeBlur(y, g, WholeImage(64, 64), longWalk, e, &h, SilentProgress), badArgumentErr);
  FreeHistogram(h);
  Free(g);
  Free(y);
}

int32_t gMapPolls = 0, gMapStopAt = 0;
int32_t MapPolls(int32_t code) {
  if (code < 0) return 0;
  return ++gMapPolls >= gMapStopAt ? 1 : 0;
}

TEST(EdgeBlur, SharpnessCountsAreThoseOfTheFilteredMapOnAnyNumberOfThreads) {
  // A luminance large enough for seven threads, with softened squares, and
  // its gradient. The inner rectangle keeps a different margin on each side,
  // at least the walk.
  Picture t(1203, 1600, 1.2);
  ImageView y, g;
  ASSERT_EQ(ExtractLuminance(t.image.rgb, y, kLuminanceWeights, SilentProgress), noErr);
  ASSERT_EQ(GradientMagnitude(y, g, 1, SilentProgress), noErr);
  constexpr int32_t kWalk = 8;
  const ImageRect inner{11, 9, static_cast<int32_t>(y.cols) - 10, static_cast<int32_t>(y.rows) - kWalk};
  const EdgeWalkLimits limits{10, kWalk, 1.0, 0.05, 0.05};
  constexpr int32_t kThreshold = 20;
  // Also the shortest walk with the map reaching one sample from the edges,
  // where a filter of radius 2 reads beyond the plane.
  const EdgeWalkLimits shortest{10, 1, 1.0, 0.05, 0.05};
  const struct {
    const EdgeWalkLimits* limits;
    ImageRect inner;
  } walks[] = {{&limits, inner}, {&shortest, Inset(y.rows, y.cols, 1)}};
  for (const auto& walk : walks) {
    // The map as a plane, then the isolated-point filter and the histogram.
    Plane map(y.rows, y.cols, 1, 0);
    uint32_t measured = 0;
    for (int32_t row = walk.inner.top; row < walk.inner.bottom; ++row)
      for (int32_t col = walk.inner.left; col < walk.inner.right; ++col) {
        const auto r = static_cast<uint32_t>(row), c = static_cast<uint32_t>(col);
        map.At(r, c) = *SampleAddress(g, r, c) >= kThreshold
                           ? EdgeSharpness(SampleAddress(y, r, c), 1, y.rowStride, *walk.limits)
                           : 0;
        measured += map.At(r, c) != 0;
      }
    ASSERT_GT(measured, 1000u);
    for (int16_t radius : {0, 1, 2}) {
      Plane filtered = map;
      ASSERT_EQ(NeighbourCountFilter(filtered.View(), radius, 40, SilentProgress), noErr);
      uint32_t* expected = nullptr;
      ASSERT_EQ(CountSamples(filtered.View(), &expected, SilentProgress), noErr);
      if (radius == 1) {
        ASSERT_NE(filtered.Samples(), map.Samples());  // the filter takes some points away
      }
      for (uint32_t threads : {1u, 2u, 7u}) {
        SCOPED_TRACE("walk " + std::to_string(walk.limits->longestWalk) + ", radius " + std::to_string(radius) +
                     ", " + std::to_string(threads) + " threads");
        SetWorkerThreads(threads);
        uint32_t counts[256];
        gMapPolls = 0;
        gMapStopAt = INT32_MAX;  // only counts
        ASSERT_EQ(SharpnessCounts(y, g, walk.inner, kThreshold, *walk.limits, radius, 40, counts, MapPolls), noErr);
        EXPECT_TRUE(std::equal(counts, counts + 256, expected));
        EXPECT_EQ(gMapPolls, static_cast<int32_t>(y.rows));
      }
      FreeHistogram(expected);
    }
  }
  // A stop at poll 100: as many polls with seven threads as with one.
  for (uint32_t threads : {1u, 7u}) {
    SCOPED_TRACE("a stop, " + std::to_string(threads) + " threads");
    SetWorkerThreads(threads);
    uint32_t counts[256];
    gMapPolls = 0;
    gMapStopAt = 100;
    EXPECT_EQ(SharpnessCounts(y, g, inner, kThreshold, limits, 1, 40, counts, MapPolls), userAbortStatus);
    EXPECT_EQ(gMapPolls, 100);
  }
  SetWorkerThreads(0);
  // No inner rectangle: an empty map. Filters beyond the largest radius or
  // with a percent outside 0 to 100 are refused, as NeighbourCountFilter
  // refuses them.
  uint32_t counts[256];
  ASSERT_EQ(SharpnessCounts(y, g, ImageRect{}, kThreshold, limits, 1, 40, counts, SilentProgress), noErr);
  EXPECT_EQ(counts[0], y.rows * y.cols);
  EXPECT_EQ(SharpnessCounts(y, g, inner, kThreshold, limits, 8, 40, counts, SilentProgress), badArgumentErr);
  EXPECT_EQ(SharpnessCounts(y, g, inner, kThreshold, limits, 1, 101, counts, SilentProgress), badArgumentErr);
  Free(g);
  Free(y);
}

// ------------------------------------------------------------ noise and comb

TEST(NoiseLevel, ThePeaksThatCountAsNoise) {
  const SharpenParameters standard;                 // noiseFull 20, noiseCeiling 40
  const SharpenParameters weakest = WithStrengths(3, 1);  // 5 and 10
  struct Case {
    const char* what;
    uint8_t left, right;  // two halves of the gradient plane
    const SharpenParameters* p;
    double level;
  };
  const Case cases[] = {
      {"one peak at 12", 12, 12, &standard, 12.0},
      {"peaks at 30 and 70", 30, 70, &standard, 10.0},  // 20 x 10 / 20, and 0
      {"one peak at 12, noise strength 1", 12, 12, &weakest, 0.0},
      {"one peak above the ceiling", 50, 50, &standard, 0.0},
  };
  for (const Case& c : cases) {
    Plane g(60, 120);
    for (uint32_t y = 0; y < 60; ++y)
      for (uint32_t x = 0; x < 120; ++x) g.At(y, x) = x < 60 ? c.left : c.right;
    SharpenEstimate e;
    e.noiseLevel = 99;
    ASSERT_EQ(EstimateNoiseLevel(g.View(), WholeImage(60, 120), *c.p, e, SilentProgress), noErr) << c.what;
    EXPECT_DOUBLE_EQ(e.noiseLevel, c.level) << c.what;
  }
  // Nothing left inside the borders: no noise measured.
  Plane g(8, 8, 1, 12);
  SharpenEstimate e;
  ASSERT_EQ(EstimateNoiseLevel(g.View(), WholeImage(8, 8), standard, e, SilentProgress), noErr);
  EXPECT_EQ(e.noiseLevel, 0.0);
}

TEST(NoiseLevel, ExtremaAndValleys) {
  double positions[kMaxExtrema];
  // Leading zeros, a plateau peak (middle rounded down), a dip, a peak.
  const double h[] = {0, 0, 5, 9, 9, 9, 9, 4, 2, 6, 1};
  ASSERT_EQ(FindExtrema(h, 11, kMaxExtrema, positions), 3);
  EXPECT_EQ(positions[0], 4);  // (3 + 6) / 2
  EXPECT_EQ(positions[1], 8);
  EXPECT_EQ(positions[2], 9);
  EXPECT_EQ(FindExtrema(h, 11, 2, positions), 2);
  const double empty[4] = {};
  EXPECT_EQ(FindExtrema(empty, 4, kMaxExtrema, positions), 0);

  // A deep valley between two large peaks stays; a shallow one is filled.
  std::vector<uint32_t> deep(255, 0), shallow(255, 0);
  for (int i = 0; i < 255; ++i) {
    deep[i] = static_cast<uint32_t>(1000 * std::exp(-(i - 20) * (i - 20) / 20.0) + 1000 * std::exp(-(i - 60) * (i - 60) / 20.0));
    shallow[i] = static_cast<uint32_t>(1000 * std::exp(-(i - 20) * (i - 20) / 200.0) +
                                       950 * std::exp(-(i - 34) * (i - 34) / 200.0));
  }
  ValleyResult r = MergeValleys(deep.data(), 255, 0.95, 0.9, 100, 20, positions, kMaxExtrema);
  ASSERT_EQ(r.status, noErr);
  ASSERT_EQ(r.count, 3);
  EXPECT_EQ(positions[0], 20);
  EXPECT_EQ(positions[2], 60);
  r = MergeValleys(shallow.data(), 255, 0.95, 0.9, 100, 20, positions, kMaxExtrema);
  ASSERT_EQ(r.status, noErr);
  EXPECT_EQ(r.count, 1);
  FailAllocationAfter(1);
  r = MergeValleys(deep.data(), 255, 0.95, 0.9, 100, 20, positions, kMaxExtrema);
  FailAllocationAfter(0);
  EXPECT_EQ(r.status, valleyMemErr);
}

TEST(CombScore, TheWalksOfTheExamples) {
  const SharpenParameters p;
  std::vector<uint32_t> h(256, 0);
  h[0] = 10, h[1] = 20, h[2] = 30;  // bin 1 is no dip: the walk stops at once
  SharpenEstimate e;
  e.combScore = 9;
  CombScore(h.data(), p, e);
  EXPECT_DOUBLE_EQ(e.combScore, 0.0);

  std::fill(h.begin(), h.end(), 0);
  for (int i = 0; i <= 40; i += 2) h[i] = 100;
  CombScore(h.data(), p, e);
  EXPECT_NEAR(e.combScore, 0.05 * 41 + 2.5, 1e-12);
  e.edgeBlur = 1.0;
  e.noiseLevel = 3;
  DeriveSharpenSettings(e, p);
  EXPECT_EQ(e.amount, 0);  // at or above combZero
  EXPECT_GT(e.sharpenWidth, 0.0);

  // Starting at bin 2 and stopping there is a run of 1.
  std::fill(h.begin(), h.end(), 0);
  h[0] = 50, h[1] = 10, h[2] = 5, h[3] = 40;
  CombScore(h.data(), p, e);
  EXPECT_DOUBLE_EQ(e.combScore, 0.05);
}

// ------------------------------------------------------------ settings

TEST(DeriveSharpenSettings, WidthsAmountAndLimits) {
  SharpenEstimate e;
  e.edgeBlur = 3.0;
  e.noiseLevel = 9.0;
  e.combScore = 0.5;
  DeriveSharpenSettings(e, WithStrengths(3, 3));
  EXPECT_DOUBLE_EQ(e.blurWidth, 4.5);  // a = 1.5
  EXPECT_DOUBLE_EQ(e.sharpenWidth, 6.0);  // d = 1.5 sqrt(11.25) = 5.03
  EXPECT_EQ(e.amount, 200);
  EXPECT_EQ(e.weightLow, 15);
  EXPECT_EQ(e.weightHigh, 30);
  EXPECT_EQ(e.weightTop, 255);
  EXPECT_EQ(e.weightCeiling, 256);

  // Width 0.3 at strength 2 (least 0.6): not applied, the amount stays.
  e = SharpenEstimate{};
  e.edgeBlur = std::sqrt(0.15) / 1.5;
  DeriveSharpenSettings(e, WithStrengths(2, 3));
  EXPECT_EQ(e.sharpenWidth, 0.0);
  EXPECT_EQ(e.blurWidth, 0.0);
  EXPECT_EQ(e.amount, 150);

  // Between combFull and combZero the amount falls linearly.
  e = SharpenEstimate{};
  e.edgeBlur = 0.5;
  e.combScore = 2.5;
  DeriveSharpenSettings(e, WithStrengths(3, 3));
  EXPECT_EQ(e.amount, 100);

  // No edge: nothing to do.
  e = SharpenEstimate{};
  DeriveSharpenSettings(e, WithStrengths(5, 5));
  EXPECT_EQ(e.amount, 0);
  EXPECT_EQ(e.sharpenWidth, 0.0);
}

TEST(DeriveSharpenSettings, WeightTableNeverDividesByZero) {
  // 0.5 x 1 and 1.0 x 1 both round to 1: the low limit goes one below.
  SharpenEstimate e;
  e.edgeBlur = 1.0;
  DeriveSharpenSettings(e, WithStrengths(3, 1));
  EXPECT_EQ(e.weightHigh, 1);
  EXPECT_EQ(e.weightLow, 0);
  uint8_t table[256];
  BuildWeightTable(table, e.weightLow, e.weightHigh, e.weightTop, e.weightCeiling);
  for (int i = 1; i < 254; ++i) EXPECT_GE(table[i], table[i - 1]) << i;
  EXPECT_EQ(table[0], 30);
  // A noise level beyond the table keeps high at 255 and low below it.
  e.noiseLevel = 300;
  DeriveSharpenSettings(e, WithStrengths(3, 5));
  EXPECT_EQ(e.weightHigh, 255);
  EXPECT_EQ(e.weightLow, 254);

  BuildWeightTable(table, 15, 30, 255, 256);
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(table[15], 30);    // 255 / (1 + e^2)
  EXPECT_EQ(table[30], 225);   // 255 / (1 + e^-2)
  EXPECT_EQ(table[253], 255);
  EXPECT_EQ(table[254], 254);  // the falling factor at the top: 1 / (1 + e^-6)
  EXPECT_EQ(table[255], 225);  // and 1 / (1 + e^-2)
}

// ------------------------------------------------------------ the stage

class SharpenStageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSharpenForTests(); }
  void TearDown() override {
    FailAllocationAfter(0);
    ResetSharpenForTests();
  }
};

TEST_F(SharpenStageTest, FlatPictureIsMeasuredAndLeftAlone) {
  Picture t(48, 48, 1.0, 0);
  std::fill(t.bytes.begin(), t.bytes.end(), 140);
  const std::vector<uint8_t> before = t.bytes;
  t.image.ihsCurrent = 1;
  SharpenParameters p;
  Listening listening;
  ASSERT_EQ(RunStage(t, p), noErr);
  EXPECT_EQ(t.bytes, before);
  ASSERT_EQ(listening.heard.calls, 1);
  EXPECT_EQ(listening.heard.decision.adaptive, 1u);
  EXPECT_EQ(listening.heard.decision.edgeBlur, 0.0);
  EXPECT_EQ(listening.heard.decision.amount, 0);
  EXPECT_EQ(t.image.ihsCurrent, 0u);
  EXPECT_EQ(t.image.rgbCurrent, 1u);
}

TEST_F(SharpenStageTest, SofterPictureMeasuresSofterAndIsSharpened) {
  Picture sharp(96, 96, 0.6), soft(96, 96, 1.5);
  const std::vector<uint8_t> before = soft.bytes;
  SharpenParameters p;
  Listening listening;
  ASSERT_EQ(RunStage(sharp, p), noErr);
  const SharpenDecision first = listening.heard.decision;
  ASSERT_EQ(RunStage(soft, p), noErr);
  const SharpenDecision second = listening.heard.decision;
  EXPECT_GT(first.edgeBlur, 0.0);
  EXPECT_GT(second.edgeBlur, first.edgeBlur);
  EXPECT_GT(second.edgeBlur, p.softnessThreshold);
  EXPECT_GT(second.blurWidth, 0.0);  // soft enough for the noise blur
  EXPECT_GT(second.sharpenWidth, first.sharpenWidth);
  EXPECT_EQ(second.amount, 200);
  EXPECT_NE(soft.bytes, before);
  // Sharpened: the steepest luminance step across an edge grows.
  auto steepest = [](const Picture& t) {
    int best = 0;
    for (uint32_t x = 1; x < t.cols; ++x) best = std::max(best, std::abs(t.bytes[(40 * t.cols + x) * 3 + 1] - t.bytes[(40 * t.cols + x - 1) * 3 + 1]));
    return best;
  };
  EXPECT_GT(steepest(soft), steepest(Picture(96, 96, 1.5)));
}

TEST_F(SharpenStageTest, StrengthOneAndTheSimplePath) {
  Picture t(40, 40, 1.5);
  const std::vector<uint8_t> before = t.bytes;
  SharpenParameters off = WithStrengths(1, 4);
  Listening listening;
  ASSERT_EQ(RunStage(t, off), noErr);
  EXPECT_EQ(t.bytes, before);
  EXPECT_EQ(listening.heard.decision.adaptive, 0u);
  EXPECT_EQ(listening.heard.decision.sharpenWidth, 0.0);

  // The simple path: the plain unsharp mask of the luminance.
  SharpenParameters simple;
  simple.adaptive = 0;
  ASSERT_EQ(RunStage(t, simple), noErr);
  Picture expected(40, 40, 1.5);
  ImageView y;
  ASSERT_EQ(ExtractLuminance(expected.image.rgb, y, kLuminanceWeights, SilentProgress), noErr);
  ASSERT_EQ(FilterPlane(y, ImageView{}, 1.0, 130, SilentProgress), noErr);
  ASSERT_EQ(ApplyLuminance(expected.image.rgb, y, kLuminanceWeights, SilentProgress), noErr);
  Free(y);
  EXPECT_EQ(t.bytes, expected.bytes);
  EXPECT_NE(t.bytes, before);
}

TEST_F(SharpenStageTest, EmptyReferenceSelectsTheModuleBlock) {
  Picture t(24, 24, 1.5);
  PipelineConfig config;
  SharpenBlock().adaptive = 0;
  SharpenBlock().simpleWidth = 0.0;
  ASSERT_EQ(SharpenStage(&t.image, &config, SilentProgress), noErr);
  EXPECT_EQ(config.parameterBlocks[BlockIndex(Slot::sharpen)], &SharpenBlock());
}

int32_t gPolls = 0, gBlurPhases = 0, gRows = 0;
bool gAborting = false;
// Aborts at the fifth poll of the second phase of one step per row: the
// first is the sharpness map, the second the blur of the colour channels.
int32_t AbortInColourBlur(int32_t code) {
  if (code == -gRows && ++gBlurPhases == 2) gPolls = 0;
  if (code >= 0 && gBlurPhases >= 2 && ++gPolls >= 5) gAborting = true;
  return gAborting && code >= 0 ? 1 : 0;
}

TEST_F(SharpenStageTest, AbortDuringTheColourBlur) {
  Picture t(64, 64, 1.5);
  const std::vector<uint8_t> before = t.bytes;
  t.image.ihsCurrent = 1;
  SharpenParameters p;
  gRows = 64, gBlurPhases = 0, gPolls = 0, gAborting = false;
  EXPECT_EQ(RunStage(t, p, AbortInColourBlur), userAbortStatus);
  EXPECT_EQ(t.image.rgbCurrent, 0u);
  EXPECT_EQ(t.image.ihsCurrent, 1u);
  // The channels go together, a row at a time: some rows at the top are
  // blurred, the bottom half is not.
  int top = 0, bottom = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t i = y * 64 * 3; i < (y + 1) * 64 * 3; ++i) (y < 32 ? top : bottom) += t.bytes[i] != before[i];
  EXPECT_GT(top, 0);
  EXPECT_EQ(bottom, 0);
}

int32_t gCounted = 0, gStopAt = 0;
int32_t CountPolls(int32_t code) {
  if (code >= 0) ++gCounted;
  return 0;
}
// Answers the abort from the chosen poll on, as the bridge does.
int32_t StopFromPoll(int32_t code) {
  if (code < 0) return 0;
  return ++gCounted >= gStopAt ? 1 : 0;
}

TEST_F(SharpenStageTest, AnAbortAtAnyPollEndsTheStageWithStatusOne) {
  {
    Picture t(48, 48, 1.5);
    SharpenParameters p;
    gCounted = 0;
    ASSERT_EQ(RunStage(t, p, CountPolls), noErr);
  }
  const int32_t polls = gCounted;
  ASSERT_GT(polls, 20);
  for (gStopAt = 1; gStopAt <= polls; ++gStopAt) {
    Picture t(48, 48, 1.5);
    t.image.ihsCurrent = 1;
    SharpenParameters p;
    gCounted = 0;
    const Status s = RunStage(t, p, StopFromPoll);
    EXPECT_EQ(s, userAbortStatus) << gStopAt;
    // Stopped before the path nothing changed; stopped on the way the pixels
    // are not the latest; stopped at the last poll they are complete.
    const uint32_t rgbCurrent = gStopAt == 1 || gStopAt == polls ? 1u : 0u;
    const uint32_t ihsCurrent = gStopAt == polls ? 0u : 1u;
    EXPECT_EQ(t.image.rgbCurrent, rgbCurrent) << gStopAt;
    EXPECT_EQ(t.image.ihsCurrent, ihsCurrent) << gStopAt;
    if (gStopAt == 1) {
      EXPECT_EQ(t.bytes, Picture(48, 48, 1.5).bytes);
    }
  }
}

TEST_F(SharpenStageTest, EveryFailedAllocationEndsTheStageCleanly) {
  for (int n = 1;; ++n) {
    Picture t(64, 64, 1.5);
    t.image.ihsCurrent = 1;
    SharpenParameters p;
    FailAllocationAfter(n);
    const Status s = RunStage(t, p);
    FailAllocationAfter(0);
    if (s == noErr) {
      EXPECT_GT(n, 6);
      EXPECT_EQ(t.image.ihsCurrent, 0u);
      break;
    }
    EXPECT_TRUE(s == memFullErr || s == valleyMemErr) << n << ": " << s;
    EXPECT_EQ(t.image.rgbCurrent, 0u) << n;
    EXPECT_EQ(t.image.ihsCurrent, 1u) << n;
  }
  // Without a current intensity view the pixels stay the representation in charge.
  Picture t(64, 64, 1.5);
  SharpenParameters p;
  FailAllocationAfter(1);
  EXPECT_EQ(RunStage(t, p), memFullErr);
  FailAllocationAfter(0);
  EXPECT_EQ(t.image.rgbCurrent, 1u);
}

TEST_F(SharpenStageTest, TheModuleRunsItAtFullSizeWithTheUsersStrengths) {
  EXPECT_EQ(StaticPipelineConfig().stages[5], &SharpenStage);
  EXPECT_EQ(fullResolutionStageFunction, &SharpenStage);
  AdjustmentSettings s = FixedDefaults();
  s.sharpening = 2;
  s.noiseSuppression = 5;
  SpreadSettings(s);
  EXPECT_EQ(SharpenBlock().sharpenAmount, 150);
  EXPECT_EQ(SharpenBlock().combZero, 2.1);
  s.sharpening = 1;
  SpreadSettings(s);
  EXPECT_EQ(SharpenBlock().adaptive, 0u);
  s.sharpening = 4;
  SpreadSettings(s);
  EXPECT_EQ(SharpenBlock().adaptive, 1u);
  EXPECT_EQ(SharpenBlock().simpleWidth, 1.0);
  ResetPipelineModuleState();
}

// The test photographs and softened copies of them (a Gaussian of 1.5 pixels).
TEST_F(SharpenStageTest, SoftenedPhotographsMeasureSofterAndAreSharpened) {
  for (const char* stem : {"astronaut", "chelsea", "coffee", "rocket"}) {
    testing_host::RgbImage sharpPhoto, softPhoto;
    const std::string dir = LUSTRADO_SHARPEN_PHOTOS;
    ASSERT_TRUE(testing_host::ReadPpm((dir + "/" + stem + ".ppm").c_str(), sharpPhoto)) << stem;
    ASSERT_TRUE(testing_host::ReadPpm((dir + "/" + stem + "_blurred.ppm").c_str(), softPhoto)) << stem;
    Picture sharp(sharpPhoto), soft(softPhoto);
    SharpenParameters p;
    Listening listening;
    ASSERT_EQ(RunStage(sharp, p), noErr) << stem;
    const SharpenDecision original = listening.heard.decision;
    ASSERT_EQ(RunStage(soft, p), noErr) << stem;
    const SharpenDecision softened = listening.heard.decision;
    EXPECT_GT(softened.edgeBlur, original.edgeBlur) << stem;
    EXPECT_GT(softened.amount, 0) << stem;
    EXPECT_GT(softened.sharpenWidth, 0.0) << stem;
    EXPECT_NE(soft.bytes, softPhoto.pixels) << stem;
  }
}

}  // namespace
}  // namespace lustrado
