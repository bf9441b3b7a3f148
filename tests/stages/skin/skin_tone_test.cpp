#include "stages/skin/skin_tone.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/settings.h"
#include "host/startup.h"
#include "pipeline/color_chain.h"
#include "pipeline/color_space.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"
#include "tests/module/ppm.h"
#include "tests/stages/skin/skin_test_support.h"
#include "ui/preferences.h"

namespace lustrado {
namespace {

using skin_testing::Picture;

class SkinTone : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureModuleStarted());
    ResetSkinToneForTests();
    SetHostColorServices(nullptr);
  }
  void TearDown() override {
    ResetSkinToneForTests();
    SetHostColorServices(nullptr);
  }
};

SkinToneParameters WithSettings(int16_t colorCorrection, double monitorGamma, uint8_t r, uint8_t g, uint8_t b) {
  AdjustmentSettings s = FixedDefaults();
  s.colorCorrection = colorCorrection;
  s.monitorGamma = monitorGamma;
  s.prefSkinR = r, s.prefSkinG = g, s.prefSkinB = b;
  SkinToneParameters p;
  SetSkinToneParameters(ToSettingsWords(s), &p);
  return p;
}

TEST_F(SkinTone, TheSetterMapsStrengthAndPreferredTone) {
  const int16_t distances[5] = {30, 60, 100, 150, 200};
  for (int16_t k = 1; k <= 5; ++k) EXPECT_EQ(WithSettings(k, 1.0, 1, 2, 3).maxSkinDistance, distances[k - 1]);
  SkinToneParameters same = WithSettings(3, 1.0, 233, 200, 181);
  EXPECT_EQ(std::vector<uint8_t>(same.targetSkin, same.targetSkin + 3), (std::vector<uint8_t>{233, 200, 181}));
  SkinToneParameters encoded = WithSettings(3, 2.2, 233, 200, 181);
  EXPECT_EQ(std::vector<uint8_t>(encoded.targetSkin, encoded.targetSkin + 3), (std::vector<uint8_t>{209, 149, 120}));
  // The built-in block is what the setter writes for the defaults.
  const SkinToneParameters defaults = WithSettings(3, 2.2, 233, 200, 181);
  EXPECT_EQ(SkinToneBlock().maxSkinDistance, defaults.maxSkinDistance);
}

TEST_F(SkinTone, HueFromXYRoundsToTheNearestStep) {
  struct Case {
    double x, y;
    int hue;
  };
  for (const Case& c : {Case{1, 0, 0}, Case{0, 1, 64}, Case{-1, 0, 128}, Case{0, -1, 192}, Case{1, 1, 32},
                        Case{1, -1, 224}, Case{-1, 1, 96}, Case{-1, -1, 160}, Case{0, 0, 64}}) {
    EXPECT_EQ(HueFromXY(c.x, c.y), c.hue) << c.x << "," << c.y;
  }
  // Every hue of the circle comes back from its own point.
  for (int h = 0; h < 256; ++h) {
    EXPECT_EQ(HueFromXY(100 * CosTable[h], 100 * CosTable[(h + 192) & 255]), h) << h;
  }
  EXPECT_EQ(ChromaFromXY(3, 4), 5);
  EXPECT_EQ(ChromaFromXY(300, 0), 255);
  EXPECT_EQ(ChromaFromXY(0.3, 0.3), 0);
}

TEST_F(SkinTone, HueDifferenceTakesTheShortWayRound) {
  struct Case {
    int from, to, d;
  };
  for (const Case& c : {Case{250, 5, 11}, Case{5, 250, -11}, Case{0, 128, -128}, Case{128, 0, 128}, Case{10, 10, 0},
                        Case{0, 127, 127}, Case{127, 0, -127}})
    EXPECT_EQ(HueDifference(c.from, c.to), c.d) << c.from << "->" << c.to;
}

TEST_F(SkinTone, TheHueShiftFallsOffWithSaturationAndHue) {
  BuildHueShift(100, 20, 30, 100, 21, 10, 30);
  const HueShiftTables& t = CurrentHueShift();
  const double f10 = static_cast<float>(0.1);
  EXPECT_EQ(t.saturationWeight[100], 1.0);
  EXPECT_DOUBLE_EQ(t.saturationWeight[150], 1.0 - 0.5 * (1.0 - f10));
  EXPECT_NEAR(t.saturationWeight[150], 0.55, 1e-7);
  EXPECT_DOUBLE_EQ(t.saturationWeight[200], f10);
  EXPECT_DOUBLE_EQ(t.saturationWeight[0], f10);
  EXPECT_EQ(t.saturationWeight[201], 0.0);
  EXPECT_EQ(t.hueShift[20], 10.0);
  EXPECT_EQ(t.hueShift[41], 0.0);
  EXPECT_EQ(t.hueShift[255], 0.0);  // 21 steps away: outside the band (exclusive)
  EXPECT_NEAR(t.hueShift[40], (1.0 - (20.0 / 21.0) * (1.0 - static_cast<float>(0.3))) * 10, 1e-12);  // 20 steps: inside
  EXPECT_DOUBLE_EQ(t.hueShift[0], (1.0 - (20.0 / 21.0) * (1.0 - static_cast<float>(0.3))) * 10);
  EXPECT_NEAR(t.hueShift[0], 3.33, 0.01);
}

TEST_F(SkinTone, ShiftHueRoundsTowardsZeroAndWrapsRoundTheCircle) {
  BuildHueShift(100, 250, 4, 100, 21, 10, 30);  // shift +10 at hue 250
  uint8_t px[4] = {0x34, 0x02, 100, 250};
  ShiftHue(px);
  EXPECT_EQ(px[3], 4);
  EXPECT_EQ(px[0], 0x34);
  EXPECT_EQ(px[2], 100);
  // -2.6 moves by -2 and -2.4 by -1: trunc(x + 0.5) truncates towards zero.
  BuildHueShift(100, 10, 0, 100, 21, 10, 30);  // shift -10 at hue 10, saturation weight 1
  const HueShiftTables& t = CurrentHueShift();
  for (int h = 0; h < 256; ++h) {
    uint8_t q[4] = {0, 0, 100, static_cast<uint8_t>(h)};
    ShiftHue(q);
    const int k = static_cast<int>(t.hueShift[h] + 0.5);
    EXPECT_EQ(q[3], (h + k + 256) % 256) << h;
  }
  uint8_t full[4] = {0, 0, 100, 10};
  ShiftHue(full);
  EXPECT_EQ(full[3], 1);  // -10 + 0.5 truncates to -9
}

TEST_F(SkinTone, TheTargetLiesBetweenTheFoundAndThePreferredTone) {
  SkinToneParameters p;  // target (210, 150, 120), distance 100, pull-back 0.5
  const Rgb8 preferred{210, 150, 120};
  const Rgb8 same = SkinTarget(preferred, p);
  EXPECT_FALSE(same.IsBlack());
  // t = 1: the preferred tone rebuilt from its own intensity, saturation and hue.
  const uint32_t ihs = ColorToIhs(210 | 150 << 8 | 120 << 16);
  const uint32_t back = IhsToColor(ihs);
  EXPECT_EQ(same, (Rgb8{static_cast<uint8_t>(back), static_cast<uint8_t>(back >> 8), static_cast<uint8_t>(back >> 16)}));

  // Greys of rising distance: the chromatic distance is the preferred tone's saturation.
  const uint8_t sP = static_cast<uint8_t>(ihs >> 16);
  p.maxSkinDistance = sP;
  EXPECT_FALSE(SkinTarget({128, 128, 128}, p).IsBlack());  // d = maxSkinDistance: corrected
  p.maxSkinDistance = static_cast<int16_t>(sP - 1);
  EXPECT_TRUE(SkinTarget({128, 128, 128}, p).IsBlack());   // just above the limit
  // At the limit the target is half-way (pull-back 0.5): half the saturation.
  p.maxSkinDistance = sP;
  const Rgb8 half = SkinTarget({128, 128, 128}, p);
  const uint32_t h = ColorToIhs(half.r | half.g << 8 | half.b << 16);
  EXPECT_NEAR(static_cast<int>((h >> 16) & 255), sP / 2, 2);
}

// A pipeline image on a copy of the pixels.
// The observer every StageRun's configuration names (set by the fixture below).
const PipelineObserver* gStageObserver = nullptr;

struct StageRun {
  std::vector<uint8_t> pixels;
  PipelineImage image;
  PipelineConfig config;
  StageRun(std::vector<uint8_t> px, uint32_t rows, uint32_t cols, double gamma) : pixels(std::move(px)) {
    image.rgb = Color(pixels.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3);
    image.activeRect = WholeImage(rows, cols);
    image.gamma = gamma;
    config.workingGamma = gamma;
    config.observer = gStageObserver;
  }
  ~StageRun() { FreeIhs(image); }
};

// Observes the stage's decisions.
struct Seen {
  static inline uint8_t found[3], target[3];
  static inline int32_t shift;
  static inline int calls;
  static void Estimated(void*, const uint8_t f[3], int16_t, uint16_t, uint16_t, const uint8_t t[3]) {
    std::memcpy(found, f, 3), std::memcpy(target, t, 3), ++calls;
  }
  static void Shifted(void*, int32_t s) { shift = s; }
};

class SkinToneStageTest : public SkinTone {
 protected:
  void SetUp() override {
    SkinTone::SetUp();
    observer_.skinToneEstimated = Seen::Estimated;
    observer_.skinHueShifted = Seen::Shifted;
    Seen::calls = 0, Seen::shift = 999;
    gStageObserver = &observer_;
  }
  void TearDown() override {
    gStageObserver = nullptr;
    SkinTone::TearDown();
  }
  PipelineObserver observer_;
};

std::vector<uint8_t> SkinPatchPicture(uint32_t rows, uint32_t cols) {
  Picture p(rows, cols);
  p.fill(60, 90, 140);
  for (uint32_t r = rows / 4; r < rows * 3 / 4; ++r)
    for (uint32_t c = cols / 4; c < cols * 3 / 4; ++c)
      p.set(r, c, static_cast<uint8_t>(190 + (r + c) % 11), static_cast<uint8_t>(125 + (r * c) % 7), 100);
  return p.pixels;
}

TEST_F(SkinToneStageTest, NoSkinChangesNothing) {
  Picture grey(60, 80);
  grey.fill(128, 128, 128);
  StageRun run(grey.pixels, 60, 80, 1.0);
  ASSERT_EQ(SkinToneStage(&run.image, &run.config, SilentProgress), noErr);
  EXPECT_EQ(run.pixels, grey.pixels);
  EXPECT_EQ(run.config.chain.count, 0);
  EXPECT_EQ(run.config.parameterBlocks[BlockIndex(Slot::skin)], &SkinToneBlock());
  EXPECT_EQ(Seen::calls, 1);
  EXPECT_EQ(Seen::found[0] + Seen::found[1] + Seen::found[2], 0);
  EXPECT_EQ(Seen::shift, 999);
}

TEST_F(SkinToneStageTest, TooFarFromThePreferredToneChangesNothing) {
  SkinToneBlock().maxSkinDistance = 1;
  StageRun run(SkinPatchPicture(60, 80), 60, 80, 1.0);
  const std::vector<uint8_t> before = run.pixels;
  ASSERT_EQ(SkinToneStage(&run.image, &run.config, SilentProgress), noErr);
  EXPECT_NE(Seen::found[0], 0);       // skin was found...
  EXPECT_EQ(Seen::target[0], 0);      // ...but is not corrected
  EXPECT_EQ(run.config.chain.count, 0);
  EXPECT_EQ(run.pixels, before);
}

// Runs the stage and checks that the pixels are the chain's replay over the
// original, and that only hues near the found skin hue moved.
void CheckStageAgainstReplay(StageRun& run, const std::vector<uint8_t>& original) {
  ASSERT_EQ(SkinToneStage(&run.image, &run.config, SilentProgress), noErr);
  ASSERT_NE(Seen::target[0] + Seen::target[1] + Seen::target[2], 0);
  ASSERT_GE(run.config.chain.count, 2);  // conversion and hue shift
  EXPECT_EQ(run.image.rgbCurrent, 0u);
  EXPECT_EQ(run.image.ihsCurrent, 1u);

  // Hue changes only within the band around the found colour.
  const uint32_t found = ColorToIhs(Seen::found[0] | Seen::found[1] << 8 | Seen::found[2] << 16);
  const int sF = (found >> 16) & 255, hF = static_cast<int>(found >> 24);
  const SkinToneParameters& p = SkinToneBlock();
  StageRun reference(original, run.image.rgb.rows, run.image.rgb.cols, run.image.gamma);
  ASSERT_EQ(MakeIhsCurrent(reference.image, SilentProgress), noErr);
  uint64_t moved = 0;
  for (uint32_t r = 0; r < run.image.rgb.rows; ++r)
    for (uint32_t c = 0; c < run.image.rgb.cols; ++c) {
      const uint8_t* a = SampleAddress(reference.image.ihs, r, c);
      const uint8_t* b = SampleAddress(run.image.ihs, r, c);
      ASSERT_EQ(std::memcmp(a, b, 3), 0);  // intensity and saturation stay
      if (a[3] == b[3]) continue;
      ++moved;
      ASSERT_LE(std::abs(a[2] - sF), p.saturationWindow) << r << "," << c;
      ASSERT_LT(std::abs(HueDifference(hF, a[3])), 21) << r << "," << c;
      ASSERT_EQ(HueDifference(a[3], b[3]) * Seen::shift >= 0, true);  // in the direction of the shift
    }
  EXPECT_GT(moved, 0u);

  ASSERT_EQ(MakeRgbCurrent(run.image, SilentProgress), noErr);
  std::vector<uint8_t> replay = original;
  const ImageView replayView = Color(replay.data(), run.image.rgb.rows, run.image.rgb.cols, 3, 0,
                                     run.image.rgb.rowStride, 3);
  ASSERT_EQ(ApplyChain(replayView, run.config, SilentProgress), noErr);
  EXPECT_TRUE(replay == run.pixels);
}

TEST_F(SkinToneStageTest, ASkinPatchMovesTowardsThePreferredHue) {
  const std::vector<uint8_t> original = SkinPatchPicture(60, 80);
  StageRun run(original, 60, 80, 1.0);
  CheckStageAgainstReplay(run, original);
  EXPECT_NE(Seen::shift, 0);
}

TEST_F(SkinToneStageTest, OnAPortraitTheFaceIsFoundAndReplayed) {
  testing_host::RgbImage photo;
  const std::string path = std::string(LUSTRADO_TEST_PPM_DIR) + "/astronaut.ppm";
  ASSERT_TRUE(testing_host::ReadPpm(path.c_str(), photo)) << path;
  StageRun run(photo.pixels, static_cast<uint32_t>(photo.height), static_cast<uint32_t>(photo.width), 2.0);
  CheckStageAgainstReplay(run, photo.pixels);
  // A warm skin tone, red above green above blue.
  EXPECT_GT(Seen::found[0], Seen::found[1]);
  EXPECT_GT(Seen::found[1], Seen::found[2]);
}

int16_t Refuse(ColorServicesInfo*) { return -128; }
int16_t ChoosePreferred(ColorServicesInfo* info) {
  for (int k = 0; k < 3; ++k) info->colorComponents[k] = SkinToneBlock().targetSkin[k];
  return 0;
}
int16_t ChooseGreen(ColorServicesInfo* info) {
  info->colorComponents[0] = 0, info->colorComponents[1] = 255, info->colorComponents[2] = 0;
  return 0;
}

TEST_F(SkinToneStageTest, ConfirmingTheSkinColour) {
  SkinToneBlock().confirmSkinColor = 1;
  {  // No colour services: the found colour is used.
    StageRun run(SkinPatchPicture(60, 80), 60, 80, 1.0);
    ASSERT_EQ(SkinToneStage(&run.image, &run.config, SilentProgress), noErr);
    EXPECT_GE(run.config.chain.count, 2);
  }
  {  // The user cancels the picker: the stage ends with that status.
    SetHostColorServices(Refuse);
    StageRun run(SkinPatchPicture(60, 80), 60, 80, 1.0);
    const std::vector<uint8_t> before = run.pixels;
    EXPECT_EQ(SkinToneStage(&run.image, &run.config, SilentProgress), -128);
    EXPECT_EQ(run.config.chain.count, 0);
    EXPECT_EQ(run.pixels, before);
  }
  {  // The preferred tone itself is chosen: distance 0, the target is its own
     // round trip, and the shift is whatever hue that round trip leaves.
    SetHostColorServices(ChoosePreferred);
    StageRun run(SkinPatchPicture(60, 80), 60, 80, 1.0);
    ASSERT_EQ(SkinToneStage(&run.image, &run.config, SilentProgress), noErr);
    const SkinToneParameters& p = SkinToneBlock();
    EXPECT_EQ(std::vector<uint8_t>(Seen::found, Seen::found + 3),
              std::vector<uint8_t>(p.targetSkin, p.targetSkin + 3));
    const Rgb8 t = SkinTarget({p.targetSkin[0], p.targetSkin[1], p.targetSkin[2]}, p);
    EXPECT_EQ(std::vector<uint8_t>(Seen::target, Seen::target + 3), (std::vector<uint8_t>{t.r, t.g, t.b}));
    const uint32_t hF = ColorToIhs(p.targetSkin[0] | p.targetSkin[1] << 8 | p.targetSkin[2] << 16) >> 24;
    const uint32_t hT = ColorToIhs(t.r | t.g << 8 | t.b << 16) >> 24;
    EXPECT_EQ(Seen::shift, HueDifference(static_cast<int32_t>(hF), static_cast<int32_t>(hT)));
    EXPECT_GE(run.config.chain.count, 2);  // appended even when the shift is small
  }
  {  // A colour far from skin is chosen: too far from the preferred tone.
    SetHostColorServices(ChooseGreen);
    StageRun run(SkinPatchPicture(60, 80), 60, 80, 1.0);
    ASSERT_EQ(SkinToneStage(&run.image, &run.config, SilentProgress), noErr);
    EXPECT_EQ(Seen::found[1], 255);
    EXPECT_EQ(run.config.chain.count, 0);
  }
}

// Counts the phases opened directly inside the stage's own; from the given
// one on, every poll inside such a phase asks to stop.
struct PhaseStop {
  static inline int depth, phases, stopFrom;
  static void Arm(int from) { depth = 0, phases = 0, stopFrom = from; }
  static int32_t Progress(int32_t code) {
    if (code < -1) {
      if (++depth == 2) ++phases;
      return 0;
    }
    if (code == -1) {
      --depth;
      return 0;
    }
    return stopFrom > 0 && phases >= stopFrom && depth >= 2 ? 1 : 0;
  }
};

TEST_F(SkinToneStageTest, AnAbortedApplicationMarksTheIhsViewStale) {
  const std::vector<uint8_t> original = SkinPatchPicture(64, 80);
  int phases;
  {
    StageRun counting(original, 64, 80, 1.0);
    PhaseStop::Arm(0);
    ASSERT_EQ(SkinToneStage(&counting.image, &counting.config, PhaseStop::Progress), noErr);
    ASSERT_GE(counting.config.chain.count, 2);
    phases = PhaseStop::phases;  // the last one is the hue application
  }
  StageRun run(original, 64, 80, 1.0);
  PhaseStop::Arm(phases);
  EXPECT_EQ(SkinToneStage(&run.image, &run.config, PhaseStop::Progress), userAbortStatus);
  EXPECT_EQ(PhaseStop::depth, 0);
  EXPECT_EQ(run.image.ihsCurrent, 0u);
  EXPECT_EQ(run.image.rgbCurrent, 1u);
  EXPECT_EQ(run.config.chain.count, 0);
  EXPECT_EQ(run.pixels, original);  // rgb was never written
}

}  // namespace
}  // namespace lustrado
