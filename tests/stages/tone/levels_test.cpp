#include "stages/tone/levels.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory.h"
#include "host/settings.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"

namespace lustrado {
namespace {

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Pixels laid out in rows of `cols`, wrapped as the pipeline wraps the host's.
struct TestImage {
  std::vector<uint8_t> pixels;
  PipelineImage image;
  TestImage(const std::vector<Rgb>& list, uint32_t cols) : pixels(list.size() * 3) {
    for (size_t i = 0; i < list.size(); ++i) {
      pixels[i * 3] = list[i].r;
      pixels[i * 3 + 1] = list[i].g;
      pixels[i * 3 + 2] = list[i].b;
    }
    const uint32_t rows = static_cast<uint32_t>(list.size() / cols);
    image.rgb = Color(pixels.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3);
    image.activeRect = WholeImage(rows, cols);
  }
  Rgb At(size_t i) const { return {pixels[i * 3], pixels[i * 3 + 1], pixels[i * 3 + 2]}; }
};

// `perLevel` pixels of each colour f(v) for v in first..last.
std::vector<Rgb> Ramp(int first, int last, int perLevel, Rgb (*f)(int v)) {
  std::vector<Rgb> list;
  for (int v = first; v <= last; ++v)
    for (int k = 0; k < perLevel; ++k) list.push_back(f(v));
  return list;
}
Rgb Grey(int v) { return {uint8_t(v), uint8_t(v), uint8_t(v)}; }

LevelsParameters WithStrengths(int16_t contrast, int16_t colour) {
  AdjustmentSettings s = FixedDefaults();
  s.contrastEnhancement = contrast;
  s.colorCorrection = colour;
  LevelsParameters p;
  p.maxClipMargin = 3;  // the setter must leave it alone
  LevelsSetter(ToSettingsWords(s), &p);
  return p;
}

// What the stage told the observer.
struct Heard {
  int calls = 0;
  int32_t black[3] = {}, white[3] = {};
  double blackPerChannel = -1, whitePerChannel = -1;
  bool applied = false;
};

class LevelsStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLevelsForTests();
    observer_.user = &heard_;
    observer_.levelsChosen = [](void* user, const int32_t black[3], const int32_t white[3], double wB, double wW,
                                bool applied) {
      auto* h = static_cast<Heard*>(user);
      ++h->calls;
      std::memcpy(h->black, black, sizeof h->black);
      std::memcpy(h->white, white, sizeof h->white);
      h->blackPerChannel = wB;
      h->whitePerChannel = wW;
      h->applied = applied;
    };
  }
  void TearDown() override {
    FailAllocationAfter(0);
    ResetLevelsForTests();
  }
  Status Run(TestImage& t, LevelsParameters* p = nullptr, ProgressCallback progress = SilentProgress) {
    config_.parameterBlocks[BlockIndex(Slot::levels)] = p;
    config_.observer = &observer_;
    return LevelsStage(&t.image, &config_, progress);
  }
  PipelineConfig config_;
  PipelineObserver observer_;
  Heard heard_;
};

TEST(LevelsSetter, StrengthsPickTheirRows) {
  const struct {
    int16_t s;
    double clip;
    int16_t stretchLow, stretchHigh;
  } contrastRows[] = {{1, 0.001, 40, 60}, {2, 0.0015, 60, 100}, {3, 0.002, 80, 140}, {4, 0.01, 120, 170},
                      {5, 0.04, 160, 200}};
  for (const auto& row : contrastRows) {
    const LevelsParameters p = WithStrengths(row.s, 3);
    EXPECT_EQ(p.clipFraction, row.clip) << row.s;
    EXPECT_EQ(p.blackStretchLow, row.stretchLow) << row.s;
    EXPECT_EQ(p.whiteStretchLow, row.stretchLow) << row.s;
    EXPECT_EQ(p.blackStretchHigh, row.stretchHigh) << row.s;
    EXPECT_EQ(p.whiteStretchHigh, row.stretchHigh) << row.s;
  }
  const struct {
    int16_t k, spreadLow, spreadHigh, blackLow, blackHigh, whiteLow, whiteHigh;
  } colourRows[] = {{1, 10, 50, 15, 20, 10, 15},
                    {2, 25, 75, 17, 30, 10, 15},
                    {3, 40, 100, 20, 40, 10, 20},
                    {4, 100, 150, 30, 60, 20, 40},
                    {5, 160, 200, 80, 100, 80, 100}};
  for (const auto& row : colourRows) {
    const LevelsParameters p = WithStrengths(3, row.k);
    EXPECT_EQ(p.blackSpreadLow, row.spreadLow) << row.k;
    EXPECT_EQ(p.whiteSpreadLow, row.spreadLow) << row.k;
    EXPECT_EQ(p.blackSpreadHigh, row.spreadHigh) << row.k;
    EXPECT_EQ(p.whiteSpreadHigh, row.spreadHigh) << row.k;
    EXPECT_EQ(p.blackCastLow, row.blackLow) << row.k;
    EXPECT_EQ(p.blackCastHigh, row.blackHigh) << row.k;
    EXPECT_EQ(p.whiteCastLow, row.whiteLow) << row.k;
    EXPECT_EQ(p.whiteCastHigh, row.whiteHigh) << row.k;
    EXPECT_EQ(p.maxClipMargin, 3);
    EXPECT_EQ(p.darkDistanceLow, 20);
    EXPECT_EQ(p.darkMassHigh, 0.04);
  }
  // The built-in block is the strength-3 row of both tables.
  const LevelsParameters built = LevelsParameters{}, three = WithStrengths(3, 3);
  EXPECT_EQ(std::memcmp(&built.whiteFraction, &three.whiteFraction, 3 * sizeof(double)), 0);
  EXPECT_EQ(built.blackStretchLow, three.blackStretchLow);
  EXPECT_EQ(built.whiteCastHigh, three.whiteCastHigh);
}

TEST_F(LevelsStageTest, FullRangeWithNeutralEndsIsLeftAlone) {
  // Every channel holds far more than trunc(clipFraction x N) pixels at 0 and
  // at 255: the margin is 0 and the tables are the identity.
  std::vector<Rgb> list = Ramp(0, 255, 4, Grey);
  for (int k = 0; k < 64; ++k) list.push_back({0, 0, 0}), list.push_back({255, 255, 255});
  TestImage t(list, 32);
  const std::vector<uint8_t> before = t.pixels;
  ASSERT_EQ(Run(t), noErr);
  EXPECT_EQ(t.pixels, before);
  EXPECT_EQ(config_.chain.count, 0);
  ASSERT_EQ(heard_.calls, 1);
  EXPECT_FALSE(heard_.applied);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(heard_.black[c], 0);
    EXPECT_EQ(heard_.white[c], 255);
  }
}

TEST_F(LevelsStageTest, SpareRangeDecidesHowFarTheCommonPointsMove) {
  // A grey ramp first..last, 20 pixels a level: the black point is `first`,
  // the white point last + 1, so spare = 255 - (last + 1 - first).
  const struct {
    int first, last, spare, black, white;
  } cases[] = {
      {40, 214, 80, 40, 215},   // all the way
      {50, 209, 95, 37, 222},   // 0.75 of the way: trunc(50 x 0.75), 255 - trunc(45 x 0.75)
      {70, 189, 135, 5, 250},   // 1/12 of the way: trunc(70 / 12), 255 - trunc(66 / 12)
      {60, 174, 140, 0, 255},   // not at all: a narrow range is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spare);
    TestImage t(Ramp(c.first, c.last, 20, Grey), 20);
    heard_ = Heard{};
    config_ = PipelineConfig{};
    ASSERT_EQ(Run(t), noErr);
    ASSERT_EQ(heard_.calls, 1);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(heard_.black[k], c.black);
      EXPECT_EQ(heard_.white[k], c.white);
    }
    EXPECT_EQ(heard_.applied, c.black != 0 || c.white != 255);
    EXPECT_EQ(config_.chain.count, heard_.applied ? 1 : 0);
  }
}

TEST_F(LevelsStageTest, UniformBluishShadowCastIsRemoved) {
  // Blue 15 levels above the others throughout: the darkest pixels have the
  // channels' own dark ends, and the spread is 30.
  TestImage t(Ramp(10, 200, 10, [](int v) { return Rgb{uint8_t(v), uint8_t(v), uint8_t(v + 15)}; }), 10);
  const std::vector<uint8_t> before = t.pixels;
  ASSERT_EQ(Run(t), noErr);
  EXPECT_EQ(heard_.blackPerChannel, 1.0);
  EXPECT_EQ(heard_.whitePerChannel, 1.0);
  EXPECT_EQ(heard_.black[2] - heard_.black[0], 15);
  for (size_t i = 0; i < t.pixels.size() / 3; ++i) {
    const Rgb px = t.At(i);
    ASSERT_TRUE(px.r == px.g && px.g == px.b) << i << ": " << int(px.r) << ',' << int(px.g) << ',' << int(px.b);
  }
  EXPECT_EQ(t.At(0).r, 0);  // and stretched
  // The chain does to a full-size pixel what the stage did here.
  ASSERT_EQ(config_.chain.count, 1);
  const ChainEntry& e = config_.chain.entries[0];
  EXPECT_EQ(e.inSpace, spaceRgb);
  EXPECT_EQ(e.outSpace, spaceRgb);
  for (size_t i = 0; i < t.pixels.size() / 3; i += 37) {
    uint8_t px[4] = {before[i * 3], before[i * 3 + 1], before[i * 3 + 2], 0};
    e.operation.fn(px, e.operation.context);
    EXPECT_EQ((Rgb{px[0], px[1], px[2]}), t.At(i)) << i;
  }
}

TEST_F(LevelsStageTest, SaturatedObjectKeepsItsColour) {
  // A red object supplies the green and blue dark ends while the darkest
  // pixels are neutral grey: the distance is large, the black point shared.
  std::vector<Rgb> list = Ramp(40, 219, 10, Grey);
  const size_t object = list.size();
  for (int k = 0; k < 400; ++k) list.push_back({219, 0, 0});
  TestImage t(list, 20);
  ASSERT_EQ(Run(t), noErr);
  EXPECT_EQ(heard_.blackPerChannel, 0.0);
  EXPECT_EQ(heard_.black[0], heard_.black[1]);
  EXPECT_EQ(heard_.black[1], heard_.black[2]);
  const Rgb red = t.At(object);
  EXPECT_EQ(red.g, 0);
  EXPECT_EQ(red.b, 0);
  EXPECT_GE(red.r, 220);
  for (size_t i = 0; i < object; ++i) {
    const Rgb px = t.At(i);
    ASSERT_TRUE(px.r == px.g && px.g == px.b) << i;
  }
}

TEST(LevelsDecision, FewerThanAThousandPixelsStillIgnoreTheDarkestOne) {
  // 100 pixels: trunc(N x 0.001) = 0, but the percentile threshold is 1, so
  // the one black pixel does not set the dark percentile.
  LevelsHistograms h{};
  auto add = [&h](int v, uint32_t n) {
    for (int c = 0; c < 3; ++c) h.channel[c][v] += n;
    h.brightness[3 * v] += n;
    for (int c = 0; c < 3; ++c) h.sums[c][3 * v] += n * v;
  };
  add(0, 1);
  for (int v = 60; v < 159; ++v) add(v, 1);
  const LevelsDecision d = DecideLevels(LevelsParameters{}, h);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(d.lo[c], 59) << c;
  EXPECT_EQ(d.dark[0], 0);  // the darkest brightness bin, with its own threshold 0
}

TEST(LevelsTables, EqualPointsInOneChannelChangeNothing) {
  uint8_t tables[3][256];
  LevelsDecision d{};
  const struct {
    int32_t black[3], white[3];
    bool changed;
    int32_t probe, expected[3];  // tables[c][probe]
  } cases[] = {
      {{10, 120, 20}, {200, 120, 240}, false, 100, {100, 100, 100}},  // green flat: none moves
      {{0, 0, 0}, {255, 255, 255}, false, 77, {77, 77, 77}},
      {{10, 0, 0}, {200, 255, 255}, true, 100, {120, 100, 100}},  // (255 x 90) / 190
      {{100, 0, 0}, {90, 255, 255}, true, 95, {0, 95, 95}},       // white below black: a step
      {{100, 0, 0}, {90, 255, 255}, true, 100, {255, 100, 100}},
  };
  for (const auto& c : cases) {
    std::memcpy(d.finalBlack, c.black, sizeof d.finalBlack);
    std::memcpy(d.finalWhite, c.white, sizeof d.finalWhite);
    EXPECT_EQ(BuildLevelsTables(d, tables), c.changed) << c.black[0] << ' ' << c.probe;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(tables[k][c.probe], c.expected[k]) << k << ' ' << c.probe;
    if (!c.changed) {
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(tables[k][i], i);
    }
  }
}

TEST_F(LevelsStageTest, OnlyTheActiveRectangleIsJudgedButEveryPixelIsCorrected) {
  // A narrow grey middle in a frame of black and white: judged whole, the
  // image spans 0..255; inside the borders it spans 40..214 and is stretched.
  std::vector<Rgb> list;
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 200; ++c) {
      const bool inside = r >= 5 && r < 15 && c >= 10 && c < 185;
      const int frame[3] = {0, 255, 127};
      list.push_back(inside ? Grey(40 + (c - 10)) : Grey(frame[(r + c) % 3]));
    }
  TestImage t(list, 200);
  t.image.activeRect = ImageRect{10, 5, 185, 15};
  ASSERT_EQ(Run(t), noErr);
  EXPECT_EQ(heard_.black[0], 40);
  EXPECT_EQ(t.At(5 * 200 + 10).r, 0);
  // The frame goes through the same tables: its 127 becomes what 127 inside became.
  EXPECT_NE(t.At(2).r, 127);
  EXPECT_EQ(t.At(2), t.At(5 * 200 + 97));
}

TEST_F(LevelsStageTest, NoPixelsNoDecision) {
  TestImage t(Ramp(50, 150, 4, Grey), 16);
  const std::vector<uint8_t> before = t.pixels;
  for (const ImageRect r : {ImageRect{}, ImageRect{6, 6, 2, 2}, ImageRect{3, 0, 3, 10}}) {
    t.image.activeRect = r;
    ASSERT_EQ(Run(t), noErr);
    EXPECT_EQ(t.pixels, before);
    EXPECT_EQ(config_.chain.count, 0);
    EXPECT_EQ(heard_.calls, 0);
  }
}

TEST_F(LevelsStageTest, EmptyReferenceSelectsTheModuleBlock) {
  TestImage t(Ramp(30, 220, 4, Grey), 16);
  LevelsBlock().blackStretchLow = LevelsBlock().blackStretchHigh = 0;  // never stretch the black end
  ASSERT_EQ(Run(t, nullptr), noErr);
  EXPECT_EQ(config_.parameterBlocks[BlockIndex(Slot::levels)], &LevelsBlock());
  EXPECT_EQ(heard_.black[0], 0);
  EXPECT_LT(heard_.white[0], 255);
}

int gPolls = 0;
int gAbortAt = 0;
int32_t AbortAtPoll(int32_t code) {
  if (code < 0) return 0;
  return ++gPolls == gAbortAt ? 1 : 0;
}

TEST_F(LevelsStageTest, AbortWrongViewAndMissingMemory) {
  const std::vector<Rgb> ramp = Ramp(30, 220, 8, Grey);  // stretched
  {
    // The first poll of the tables' walk: some rows changed, the intensity view takes over.
    TestImage t(ramp, 8);
    t.image.ihsCurrent = 1;
    gPolls = 0;
    // Three polls of the stage's own and those of the two counting walks come first.
    const int before = 1 + int(t.image.rgb.rows / 8) + 1 + int(t.image.rgb.rows / 8) + 1;
    gAbortAt = before + 1;
    EXPECT_EQ(Run(t, nullptr, AbortAtPoll), userAbortStatus);
    EXPECT_EQ(t.image.rgbCurrent, 0u);
    EXPECT_EQ(t.image.ihsCurrent, 1u);
    EXPECT_EQ(config_.chain.count, 0);
    EXPECT_EQ(heard_.calls, 0);
  }
  for (gAbortAt = 1; gAbortAt <= 3; ++gAbortAt) {  // while counting: nothing changes
    TestImage t(ramp, 8);
    const std::vector<uint8_t> before = t.pixels;
    config_ = PipelineConfig{};
    gPolls = 0;
    EXPECT_EQ(Run(t, nullptr, AbortAtPoll), userAbortStatus);
    EXPECT_EQ(t.pixels, before);
    EXPECT_EQ(config_.chain.count, 0);
  }
  gAbortAt = 0;

  TestImage t(ramp, 8);
  const std::vector<uint8_t> before = t.pixels;
  config_ = PipelineConfig{};
  t.image.rgb.kind = kindPlane8;
  EXPECT_EQ(Run(t), badArgumentErr);
  t.image.activeRect = ImageRect{};  // also with nothing to count
  EXPECT_EQ(Run(t), badArgumentErr);
  t.image.activeRect = WholeImage(t.image.rgb.rows, t.image.rgb.cols);
  t.image.rgb.kind = kindColor;
  FailAllocationAfter(1);
  EXPECT_EQ(Run(t), memFullErr);
  EXPECT_EQ(t.pixels, before);
  EXPECT_EQ(config_.chain.count, 0);
}

}  // namespace
}  // namespace lustrado
