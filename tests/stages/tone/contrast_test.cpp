#include "stages/tone/contrast.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory.h"
#include "host/settings.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"

namespace lustrado {
namespace {

// A grey picture: grey v has intensity 16 v at gamma 1, so its coarse
// intensity bin is v itself.
struct GreyImage {
  std::vector<uint8_t> pixels;
  PipelineImage image;
  GreyImage(uint32_t rows, uint32_t cols, uint8_t (*level)(uint32_t r, uint32_t c)) : pixels(rows * cols * 3) {
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) std::memset(&pixels[(r * cols + c) * 3], level(r, c), 3);
    image.rgb = Color(pixels.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3);
    image.activeRect = WholeImage(rows, cols);
  }
  ~GreyImage() { FreeIhs(image); }
};

// Half the pixels crowd into 100..109, the rest spread over 16..235:
// equalisation spreads the crowd.
uint8_t Crowded(uint32_t r, uint32_t c) {
  const uint32_t i = r * 64 + c;
  return static_cast<uint8_t>(i % 2 ? 100 + (i / 2) % 10 : 16 + (i / 2) % 220);
}
// Seven eighths of the pixels in 100..109: very uneven.
uint8_t Packed(uint32_t r, uint32_t c) {
  const uint32_t i = r * 64 + c;
  return static_cast<uint8_t>(i % 8 ? 100 + (i / 8) % 10 : 16 + (i / 8) % 220);
}
uint8_t Even(uint32_t r, uint32_t c) { return static_cast<uint8_t>((r * 64 + c) % 256); }

ContrastParameters WithStrength(int16_t s) {
  AdjustmentSettings settings = FixedDefaults();
  settings.contrastEnhancement = s;
  ContrastParameters p;
  p.measureOnly = 0;
  p.amountPercent = 42;
  ContrastSetter(ToSettingsWords(settings), &p);
  return p;
}

// A coarse histogram: count at every bin first..last, entry 256 the total.
std::vector<uint32_t> Coarse(int first, int last, uint32_t count) {
  std::vector<uint32_t> h(kCoarseBins + 1, 0);
  for (int k = first; k <= last; ++k) h[k] = count, h[kCoarseBins] += count;
  return h;
}

TEST(ContrastSetter, StrengthPicksItsRowAndLeavesTheRunsMemoryAlone) {
  const struct {
    int16_t s;
    double cut, minSlope, maxSlope;
    int16_t low, high;
  } rows[] = {{1, 1.0, 0.9, 1.1, 3, 6}, {2, 0.925, 0.7, 1.3, 4, 7}, {3, 0.85, 0.5, 1.5, 5, 8},
              {4, 0.7, 0.4, 2.0, 7, 11}, {5, 0.5, 0.3, 2.5, 10, 15}};
  for (const auto& row : rows) {
    const ContrastParameters p = WithStrength(row.s);
    EXPECT_EQ(p.darkPeakCut, row.cut) << row.s;
    EXPECT_EQ(p.minSlope, row.minSlope) << row.s;
    EXPECT_EQ(p.maxSlope, row.maxSlope) << row.s;
    EXPECT_EQ(p.blackShiftLow, row.low) << row.s;
    EXPECT_EQ(p.blackShiftHigh, row.high) << row.s;
    EXPECT_EQ(p.measureOnly, 0u);
    EXPECT_EQ(p.amountPercent, 42);
  }
  const ContrastParameters built, three = WithStrength(3);
  EXPECT_EQ(built.darkPeakCut, three.darkPeakCut);
  EXPECT_EQ(built.minSlope, three.minSlope);
  EXPECT_EQ(built.maxSlope, three.maxSlope);
  EXPECT_EQ(built.blackShiftLow, three.blackShiftLow);
  EXPECT_EQ(built.blackShiftHigh, three.blackShiftHigh);
  EXPECT_EQ(built.measureOnly, 1u);
  EXPECT_EQ(built.amountPercent, -1);
}

TEST(ContrastUnevenness, FlatAndOneBinHistogramsAndTheAmountLimits) {
  EXPECT_EQ(CoarseUnevenness(Coarse(0, 255, 10).data(), 3.0), 0.0);
  // 768 pixels in one bin: m = 3, s = 1: (765 + 255 x 3) / 768.
  std::vector<uint32_t> one(kCoarseBins + 1, 0);
  one[40] = one[kCoarseBins] = 768;
  const double u = CoarseUnevenness(one.data(), 3.0);
  EXPECT_DOUBLE_EQ(u, 1530.0 / 768.0);
  // Fewer than 256 pixels: no mean count to deviate from.
  one[40] = one[kCoarseBins] = 255;
  EXPECT_EQ(CoarseUnevenness(one.data(), 3.0), 0.0);

  const ContrastParameters p;
  const struct {
    double ug;
    int16_t amount;
  } cases[] = {{0.0, 100}, {1.0, 100}, {1.25, 50}, {1.4, 20}, {1.5, 0}, {u, 0}};
  for (const auto& c : cases) EXPECT_EQ(ContrastAmount(p, c.ug), c.amount) << c.ug;
}

TEST(ContrastTiles, TheMostEvenTilesWinTiesGoToTheFirstMet) {
  double ut[kMaxTiles * kMaxTiles];
  bool chosen[kMaxTiles * kMaxTiles];
  auto at = [](int row, int col) { return row + kMaxTiles * col; };
  auto reset = [&] {
    for (double& u : ut) u = 0.9;
  };
  // None within the limit: the three most even. (0, 3) and (1, 0) tie; rows
  // outer, columns inner meets (0, 3) first although its index is larger.
  reset();
  ut[at(0, 3)] = 0.2;
  ut[at(1, 0)] = 0.2;
  ut[at(2, 1)] = 0.3;
  ut[at(3, 2)] = 0.3;
  ChooseTiles(ut, 4, 4, 0.1, 2, chosen);
  for (int i = 0; i < kMaxTiles * kMaxTiles; ++i) EXPECT_EQ(chosen[i], i == at(0, 3) || i == at(1, 0)) << i;
  reset();
  ut[at(0, 3)] = 0.2;
  ut[at(1, 0)] = 0.2;
  ut[at(2, 1)] = 0.3;
  ut[at(3, 2)] = 0.3;
  ChooseTiles(ut, 4, 4, 0.1, 3, chosen);
  for (int i = 0; i < kMaxTiles * kMaxTiles; ++i)
    EXPECT_EQ(chosen[i], i == at(0, 3) || i == at(1, 0) || i == at(2, 1)) << i;
  // Enough within the limit: all of them, and only them.
  reset();
  for (int col = 0; col < 4; ++col) ut[at(1, col)] = 0.5;
  ChooseTiles(ut, 4, 4, 0.5, 3, chosen);
  for (int i = 0; i < kMaxTiles * kMaxTiles; ++i) EXPECT_EQ(chosen[i], i % kMaxTiles == 1 && i / kMaxTiles < 4) << i;
}

TEST(ContrastDarkPeak, ExcessOfTheFirstBinsIsCut) {
  ContrastParameters p;
  std::vector<uint32_t> h = Coarse(0, 255, 100);  // level 100
  h[0] = 1100, h[14] = 300, h[15] = 5000;
  h[kCoarseBins] = 100 * 253 + 1100 + 300 + 5000;
  const uint32_t total = h[kCoarseBins];
  const uint32_t level = total / 256;
  ReduceDarkPeak(p, h.data());
  const uint32_t cut0 = static_cast<uint32_t>((1100 - level) * 0.85), cut14 = static_cast<uint32_t>((300 - level) * 0.85);
  EXPECT_EQ(h[0], 1100 - cut0);
  EXPECT_EQ(h[14], 300 - cut14);
  EXPECT_EQ(h[15], 5000u);  // only the first 15 bins
  EXPECT_EQ(h[1], 100u);    // below the level: untouched
  EXPECT_EQ(h[kCoarseBins], total - cut0 - cut14);
}

// The curve for a histogram of `count` pixels at every bin lo..200.
struct Curve {
  ContrastCurveInfo info;
  float l[256];
};
Curve CurveFor(const ContrastParameters& p, int lo, int16_t amount, std::vector<uint32_t> selected = {}) {
  const std::vector<uint32_t> global = Coarse(lo, 200, 1000);
  if (selected.empty()) selected = global;
  Curve c;
  c.info = BuildContrastCurve(p, global.data(), selected.data(), amount, c.l);
  return c;
}

TEST(ContrastCurve, BlackPointAtStrengthThree) {
  const ContrastParameters p;
  const struct {
    int lo, newLo, hi;  // hi: 2 % of the pixels lie above it
  } cases[] = {{0, 0, 196}, {5, 0, 197}, {7, 4, 197}, {8, 8, 197}, {20, 20, 197}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lo);
    const Curve k = CurveFor(p, c.lo, 0);  // amount 0: no equalisation
    EXPECT_EQ(k.info.lo, c.lo);
    EXPECT_EQ(k.info.hi, c.hi);
    EXPECT_EQ(k.info.newLo, c.newLo);
    EXPECT_EQ(k.info.weight, 0.0);
    // Below lo scaled onto 0..newLo; lo..hi a straight line onto newLo..hi; above unchanged.
    for (int v = 0; v < c.lo; ++v) EXPECT_FLOAT_EQ(k.l[v], float(double(v * c.newLo) / c.lo)) << v;
    const double slope = double(c.hi - c.newLo) / (c.hi - c.lo);
    for (int v = c.lo; v <= c.hi; ++v) EXPECT_NEAR(k.l[v], c.newLo + (v - c.lo) * slope, 1e-4) << v;
    for (int v = c.hi + 1; v < 256; ++v) EXPECT_EQ(k.l[v], float(v)) << v;
  }
}

TEST(ContrastCurve, OneLevelAndAnEmptySegment) {
  const ContrastParameters p;
  // Every pixel in one bin: lo = hi, the identity.
  const std::vector<uint32_t> global = Coarse(90, 90, 5000);
  std::vector<uint32_t> selected = global;
  float l[256];
  const ContrastCurveInfo info = BuildContrastCurve(p, global.data(), selected.data(), 100, l);
  EXPECT_EQ(info.lo, 90);
  EXPECT_EQ(info.hi, 90);
  EXPECT_EQ(info.newLo, 90);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(l[v], float(v));
  uint16_t table[4096];
  EXPECT_FALSE(BuildIntensityTable(l, table));
  for (int v = 0; v < 4096; ++v) ASSERT_EQ(table[v], v);

  // Nothing selected between lo and hi (S = 0): a straight line with the
  // single-precision slope.
  const Curve k = CurveFor(p, 5, 100, std::vector<uint32_t>(kCoarseBins + 1, 0));
  const float slope = float(197.0 / 192.0);
  for (int v = 5; v <= 197; ++v) EXPECT_EQ(k.l[v], float((v - 5) * double(slope))) << v;
}

TEST(ContrastCurve, SlopeLimits) {
  // A crowd of pixels at bins 60..69 over an even floor.
  std::vector<uint32_t> bumpy = Coarse(10, 200, 1000);
  for (int k = 60; k < 70; ++k) bumpy[k] = 6000, bumpy[kCoarseBins] += 5000;

  // Strength 3 with the black point kept (lo = 10): the full amount is cut
  // back until every step's slope lies within 0.5..1.5.
  const ContrastParameters three;
  std::vector<uint32_t> selected = bumpy;
  float l[256];
  ContrastCurveInfo info = BuildContrastCurve(three, bumpy.data(), selected.data(), 100, l);
  ASSERT_EQ(info.newLo, info.lo);
  EXPECT_GT(info.weight, 0.0);
  EXPECT_LT(info.weight, 1.0);
  double steepest = 0, flattest = 10;
  for (int v = info.lo; v < info.hi; ++v) {
    steepest = std::max(steepest, double(l[v + 1] - l[v]));
    flattest = std::min(flattest, double(l[v + 1] - l[v]));
  }
  EXPECT_NEAR(steepest, 1.5, 1e-3);
  EXPECT_GE(flattest, 0.5 - 1e-4);

  // Strength 1 with the black point moved from 3 to 0: the straight line
  // alone is steeper than 1.1, so any step above the average forces w to 0.
  const ContrastParameters one = WithStrength(1);
  std::vector<uint32_t> moved = Coarse(3, 30, 1000);
  for (int k = 10; k < 15; ++k) moved[k] = 6000, moved[kCoarseBins] += 5000;
  selected = moved;
  info = BuildContrastCurve(one, moved.data(), selected.data(), 100, l);
  EXPECT_EQ(info.lo, 3);
  EXPECT_EQ(info.newLo, 0);
  EXPECT_EQ(info.hi, 29);  // 29 / 26 output levels per input level
  EXPECT_EQ(info.weight, 0.0);
  for (int v = info.lo; v <= info.hi; ++v)
    EXPECT_NEAR(l[v], (v - 3) * double(info.hi) / (info.hi - 3), 1e-4) << v;
}

// What the stage told the observer.
struct Heard {
  int calls = 0;
  int32_t amount = -5, lo = -1, newLo = -1, hi = -1;
  double weight = -1;
  bool applied = false;
};

class ContrastStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPipelineModuleState();
    ResetContrastForTests();
    observer_.user = &heard_;
    observer_.contrastDecided = [](void* user, int32_t amount, int32_t lo, int32_t newLo, int32_t hi, double w,
                                   bool applied) {
      auto* h = static_cast<Heard*>(user);
      ++h->calls;
      h->amount = amount, h->lo = lo, h->newLo = newLo, h->hi = hi, h->weight = w, h->applied = applied;
    };
  }
  void TearDown() override {
    FailAllocationAfter(0);
    ResetContrastForTests();
    ResetPipelineModuleState();
  }
  Status Call(GreyImage& t, ProgressCallback progress = SilentProgress) {
    config_.observer = &observer_;
    return ContrastStage(&t.image, &config_, progress);
  }
  PipelineConfig config_;
  PipelineObserver observer_;
  Heard heard_;
};

TEST_F(ContrastStageTest, FirstCallMeasuresSecondAppliesWithTheFirstAmount) {
  GreyImage packed(32, 64, Packed);
  {
    // Judged on its own, the packed image would get no equalisation at all.
    ASSERT_EQ(MakeIhsCurrent(packed.image, SilentProgress), noErr);
    uint32_t global[kCoarseBins + 1], selected[kCoarseBins + 1];
    ContrastMeasure m;
    ASSERT_EQ(MeasureContrast(ContrastParameters{}, packed.image.ihs, packed.image.activeRect, global, selected,
                              &m, SilentProgress),
              noErr);
    EXPECT_EQ(m.amountPercent, 0);
  }
  GreyImage even(32, 64, Even);
  ASSERT_EQ(Call(even), noErr);
  const ContrastParameters& p = ContrastBlock();
  EXPECT_EQ(config_.parameterBlocks[BlockIndex(Slot::contrast)], &p);
  EXPECT_EQ(p.measureOnly, 0u);
  EXPECT_EQ(p.amountPercent, 100);  // an even histogram
  EXPECT_EQ(config_.chain.count, 0);
  EXPECT_EQ(heard_.calls, 0);
  EXPECT_EQ(even.image.rgbCurrent, 1u);  // pixels untouched

  // The slot call sees the packed image; the first amount wins.
  const std::vector<uint8_t> before = packed.pixels;
  ASSERT_EQ(Call(packed), noErr);
  EXPECT_EQ(heard_.calls, 1);
  EXPECT_EQ(heard_.amount, 100);
  EXPECT_TRUE(heard_.applied);
  EXPECT_EQ(p.measureOnly, 1u);
  EXPECT_EQ(p.amountPercent, -1);
  EXPECT_EQ(packed.image.rgbCurrent, 0u);
  EXPECT_EQ(packed.image.ihsCurrent, 1u);

  // The chain does to a pixel what the stage did to the intensity view.
  ASSERT_EQ(config_.chain.count, 2);  // the conversion in, then the table
  const ChainEntry& e = config_.chain.entries[1];
  EXPECT_EQ(e.inSpace, spaceIhs);
  EXPECT_EQ(e.outSpace, spaceIhs);
  for (uint32_t i = 0; i < 32 * 64; i += 7) {
    const uint32_t r = i / 64, c = i % 64;
    uint8_t px[4] = {0, 0, 0, 0};
    const uint16_t in = static_cast<uint16_t>(16 * before[i * 3]);
    px[0] = static_cast<uint8_t>(in), px[1] = static_cast<uint8_t>(in >> 8);
    e.operation.fn(px, e.operation.context);
    uint16_t stage;
    std::memcpy(&stage, SampleAddress(packed.image.ihs, r, c), 2);
    EXPECT_EQ(px[0] | (px[1] << 8), stage) << i;
  }
}

TEST_F(ContrastStageTest, OneValuedImageAndNoPixelsChangeNothing) {
  GreyImage one(16, 16, [](uint32_t, uint32_t) -> uint8_t { return 100; });
  GreyImage narrow(16, 16, Even);
  narrow.image.activeRect = ImageRect{5, 5, 5, 12};
  for (GreyImage* t : {&one, &narrow}) {
    const std::vector<uint8_t> before = t->pixels;
    config_ = PipelineConfig{};
    heard_ = Heard{};
    ASSERT_EQ(Call(*t), noErr);
    ASSERT_EQ(Call(*t), noErr);
    EXPECT_EQ(t->pixels, before);
    EXPECT_EQ(t->image.rgbCurrent, 1u);
    EXPECT_EQ(config_.chain.count, 0);
    EXPECT_EQ(ContrastBlock().measureOnly, 1u);
    EXPECT_EQ(ContrastBlock().amountPercent, -1);
  }
  // The one-valued image was judged and left as it was; the empty one not judged at all.
  EXPECT_EQ(heard_.calls, 0);
}

TEST_F(ContrastStageTest, RectangleNarrowerThanTheTilesAddsOnlyItsPixels) {
  // One column, two rows: of the 4 x 4 tiles only two hold a pixel, so an
  // empty tile (unevenness 100) is among the three taken; it adds nothing.
  GreyImage t(8, 8, Even);
  t.image.activeRect = ImageRect{3, 2, 4, 4};
  ASSERT_EQ(MakeIhsCurrent(t.image, SilentProgress), noErr);
  uint32_t global[kCoarseBins + 1], selected[kCoarseBins + 1];
  std::memset(global, 0xAB, sizeof global);
  std::memset(selected, 0xAB, sizeof selected);
  ContrastMeasure m;
  ASSERT_EQ(MeasureContrast(ContrastParameters{}, t.image.ihs, t.image.activeRect, global, selected, &m,
                            SilentProgress),
            noErr);
  EXPECT_EQ(m.tilesUsed, 3u);
  EXPECT_EQ(global[kCoarseBins], 2u);
  for (int k = 0; k <= kCoarseBins; ++k) {
    EXPECT_EQ(selected[k], global[k]) << k;
    EXPECT_EQ(global[k], k == kCoarseBins ? 2u : k == Even(2, 3) || k == Even(3, 3) ? 1u : 0u) << k;
  }
}

Status FailsOnce(PipelineImage*, PipelineConfig*, ProgressCallback) {
  static int calls = 0;
  return ++calls == 1 ? memFullErr : noErr;
}
int gPolls = 0;
int32_t AbortFirstPoll(int32_t code) { return code == 0 && ++gPolls == 1 ? 1 : 0; }

TEST_F(ContrastStageTest, RunEndedBetweenTheCallsLeavesTheNextRunWhole) {
  // The pixels and chain of an undisturbed run, to compare with.
  PipelineConfig base;
  base.detectBorders = 0;
  base.convertToMonitorGamma = 0;
  base.stages[2] = ContrastStage;
  GreyImage reference(32, 64, Crowded);
  PipelineConfig clean = base;
  ASSERT_EQ(RunStages(reference.image, clean, SilentProgress), noErr);
  ASSERT_EQ(clean.chain.count, 2);
  ASSERT_EQ(MakeRgbCurrent(reference.image, SilentProgress), noErr);

  const struct {
    const char* what;
    StageFunction slot1;
    ProgressCallback progress;
    Status status;
  } interruptions[] = {{"another stage fails", FailsOnce, SilentProgress, memFullErr},
                       {"abort after the analysis", nullptr, AbortFirstPoll, userAbortStatus}};
  for (const auto& cut : interruptions) {
    SCOPED_TRACE(cut.what);
    PipelineConfig first = base;
    first.stages[0] = cut.slot1;
    GreyImage t(32, 64, Crowded);
    gPolls = 0;
    ASSERT_EQ(RunStages(t.image, first, cut.progress), cut.status);
    EXPECT_EQ(ContrastBlock().measureOnly, 0u);  // between the two calls

    PipelineConfig next = base;
    next.stages[0] = cut.slot1;
    GreyImage again(32, 64, Crowded);
    ASSERT_EQ(RunStages(again.image, next, SilentProgress), noErr);
    ASSERT_EQ(MakeRgbCurrent(again.image, SilentProgress), noErr);
    EXPECT_EQ(again.pixels, reference.pixels);
    EXPECT_EQ(next.chain.count, 2);  // the curve is in the chain, for the full-size image
    EXPECT_EQ(ContrastBlock().measureOnly, 1u);
  }
}

TEST_F(ContrastStageTest, WrongViewAndMissingMemory) {
  // Every allocation of a call in turn: the working buffer, the 16 tiles, the sum.
  for (int n = 1; n <= 18; ++n) {
    SCOPED_TRACE(n);
    GreyImage t(32, 64, Crowded);
    ASSERT_EQ(MakeIhsCurrent(t.image, SilentProgress), noErr);
    ResetContrastForTests();
    config_ = PipelineConfig{};
    FailAllocationAfter(n);
    EXPECT_EQ(Call(t), memFullErr);
    FailAllocationAfter(0);
    EXPECT_EQ(ContrastBlock().measureOnly, 1u);
    EXPECT_EQ(ContrastBlock().amountPercent, -1);
  }
  GreyImage t(8, 8, Even);
  ASSERT_EQ(MakeIhsCurrent(t.image, SilentProgress), noErr);
  t.image.ihs.kind = kindColor;
  EXPECT_EQ(Call(t), badArgumentErr);
  t.image.ihs.kind = kindIhs;
  ContrastBlock().tilesAcross = 11;
  EXPECT_EQ(Call(t), badArgumentErr);
}

}  // namespace
}  // namespace lustrado
