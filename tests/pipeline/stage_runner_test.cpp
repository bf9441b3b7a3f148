/*
 * Checks how RunStages goes through the stage slots of a config and how an image's rgb and ihs
 * forms are kept in step. The runner tests fill slots with stages that log themselves, run them
 * with RecordProgress, then read two shared records: Calls() for what the stages saw and Log() for
 * the progress codes. Both records are global, so the fixture resets them before and after a test.
 * The image only views the pixels of picture, so a change made through the image shows up in
 * picture.pixels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory.h"
#include "pipeline/color_space.h"
#include "pipeline/pipeline.h"
#include "tests/pipeline/test_support.h"

namespace lustrado {
namespace {

using namespace testing_support;

// Reduces the call log to the stage names in call order, so one comparison checks which stages
// ran, how often and in what order.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const StageCall& c : Calls()) names.push_back(c.name);
  return names;
}

class StageRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    FillPicture(picture);
    image.rgb = picture.view();
    image.activeRect = WholeImage(picture.rows, picture.cols);
    // Border detection and the monitor gamma step are switched off, so a test sees the effect of
    // its slots alone unless it turns a step on again.
    config.detectBorders = 0;
    config.convertToMonitorGamma = 0;
  }
  void TearDown() override {
    // MakeIhsCurrent may have allocated the ihs view, and this releases it before the module state
    // is reset.
    FreeIhs(image);
    ResetAll();
  }
  TestImage picture{12, 9};
  PipelineImage image;
  PipelineConfig config;
};

TEST_F(StageRunnerTest, EmptyRunIsEightPolledSteps) {
  ASSERT_EQ(RunStages(image, config, RecordProgress), noErr);
  // The first code is -8 and the last is -1; the eight zeros between them are polls, made although
  // no slot holds a stage.
  EXPECT_EQ(Log().codes, (std::vector<int32_t>{-8, 0, 0, 0, 0, 0, 0, 0, 0, -1}));
}

TEST_F(StageRunnerTest, SlotsRunInOrderWithSilentProgressByDefault) {
  config.stages[0] = StageA;
  config.stages[2] = StageB;
  config.stages[5] = StageC;
  config.chain.count = 4;  // left over from an earlier run
  ASSERT_EQ(RunStages(image, config, RecordProgress), noErr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
  // The count of 4 set above must be gone by the time the first stage runs, so the chain is
  // emptied before slot 1.
  EXPECT_EQ(Calls()[0].chainCount, 0);
  EXPECT_EQ(Log().polls(), 8);
}

TEST_F(StageRunnerTest, AbortDuringAStageIsNoticedAtTheNextBoundary) {
  config.stages[0] = RequestAbortStage;
  config.stages[1] = StageA;
  EXPECT_EQ(RunStages(image, config, RecordProgress), userAbortStatus);
  EXPECT_EQ(Names(), (std::vector<std::string>{"abort"}));
  // The stage's own poll went to the silent callback: the runner's poll after
  // slot 1 is the second one it made.
  EXPECT_EQ(Log().codes, (std::vector<int32_t>{-8, 0, 0, -1}));
}

TEST_F(StageRunnerTest, FailingSlotTwoStopsTheRun) {
  config.stages[0] = StageA;
  config.stages[1] = OutOfMemoryStage;
  config.stages[2] = StageB;
  config.stages[5] = StageC;
  config.convertToMonitorGamma = 1;
  config.monitorGamma = 1.8;  // the display gamma step would change pixels
  const std::vector<uint8_t> before = picture.pixels;
  EXPECT_EQ(RunStages(image, config, RecordProgress), memFullErr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "oom"}));
  EXPECT_EQ(picture.pixels, before);
  // The final -1 is sent for a failed run too, not only for one that reaches its end.
  EXPECT_EQ(Log().codes.back(), -1);
}

TEST_F(StageRunnerTest, ContrastStageGetsItsAnalysisCallBeforeTheChainIsEmptied) {
  // The runner recognises the contrast stage by comparing a slot with this pointer, so the early
  // call happens whichever slot holds it.
  contrastStageFunction = ContrastLikeStage;
  config.stages[0] = StageA;
  config.stages[4] = ContrastLikeStage;  // in slot 5 instead of slot 3
  config.chain.count = 3;
  ASSERT_EQ(RunStages(image, config, RecordProgress), noErr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"contrast", "A", "contrast"}));
  // The early call still sees the 3 operations of the previous chain. StageA, called next, sees 0,
  // which places the emptying between the two calls.
  EXPECT_EQ(Calls()[0].chainCount, 3);
  EXPECT_EQ(Calls()[1].chainCount, 0);
}

TEST_F(StageRunnerTest, StageProgressHandsTheRealCallbackToStages) {
  config.stageProgress = 1;
  config.stages[0] = RequestAbortStage;
  config.stages[1] = StageA;
  EXPECT_EQ(RunStages(image, config, RecordProgress), userAbortStatus);
  // The zeros are the runner's first poll, the stage's own poll and the runner's poll after slot
  // 1. With stageProgress 0 the middle one is missing.
  EXPECT_EQ(Log().codes, (std::vector<int32_t>{-8, 0, 0, 0, -1}));  // the stage's own poll is seen
  EXPECT_EQ(Names(), (std::vector<std::string>{"abort"}));
}

TEST_F(StageRunnerTest, RepresentationsAreRebuiltFromTheCurrentOne) {
  const std::vector<uint8_t> original = picture.pixels;
  ASSERT_EQ(MakeIhsCurrent(image, SilentProgress), noErr);
  ASSERT_TRUE(IsValid(image.ihs));
  EXPECT_EQ(image.ihsCurrent, 1u);
  EXPECT_EQ(image.ihs.rows, picture.rows);
  EXPECT_EQ(image.ihs.cols, picture.cols);
  // The expected value is computed for one pixel in a four-byte buffer, because an ihs sample is
  // compared as 4 bytes while the picture stores 3 per pixel.
  uint8_t px[4] = {picture.at(3, 4)[0], picture.at(3, 4)[1], picture.at(3, 4)[2], 0};
  RgbToIhsDirect(px);
  EXPECT_EQ(std::memcmp(SampleAddress(image.ihs, 3, 4), px, 4), 0);

  // rgb changed: ihs is stale and is converted again.
  picture.at(0, 0)[0] = 0;
  picture.at(0, 0)[1] = 0;
  picture.at(0, 0)[2] = 0;
  // Writing to the pixels does not by itself make ihs stale. Without this mark, MakeIhsCurrent
  // would have no sign that a new conversion is needed.
  MarkRgbChanged(image);
  ASSERT_EQ(MakeIhsCurrent(image, SilentProgress), noErr);
  EXPECT_EQ(SampleAddress(image.ihs, 0, 0)[0], 0);

  // ihs changed: rgb is rebuilt from it, at the image's gamma.
  std::memset(SampleAddress(image.ihs, 1, 1), 0, 4);
  MarkIhsChanged(image);
  EXPECT_EQ(image.rgbCurrent, 0u);
  ASSERT_EQ(MakeRgbCurrent(image, SilentProgress), noErr);
  EXPECT_EQ(image.rgbCurrent, 1u);
  EXPECT_EQ(picture.at(1, 1)[0], 0);
  EXPECT_EQ(picture.at(1, 1)[1], 0);
  // Only sample (1, 1) was zeroed. FillPicture starts the first channel at 60, so a zero here
  // would mean the rebuild spread beyond that pixel.
  EXPECT_NE(picture.at(2, 2)[0], 0);

  FreeIhs(image);
  EXPECT_FALSE(IsValid(image.ihs));
  EXPECT_EQ(image.ihsCurrent, 0u) << "a freed view is not current";
  // The view was just freed, so MakeIhsCurrent has to allocate again and meets the forced failure.
  // The flag must then stay 0.
  FailAllocationAfter(1);
  EXPECT_EQ(MakeIhsCurrent(image, SilentProgress), memFullErr);
  EXPECT_EQ(image.ihsCurrent, 0u);
}

TEST(PipelineConfigSetter, CopiesOnlyTheMonitorGamma) {
  PipelineConfig config;
  config.workingGamma = 1.5;
  SettingsWords words{};
  const double monitor = 1.8, imageGamma = 2.2;
  std::memcpy(&words.w[4], &monitor, sizeof monitor);
  // The second double, 2.2, is a decoy: workingGamma must still be 1.5 afterwards. Both doubles
  // are copied in as bytes, since each spans more than one word of the array.
  std::memcpy(&words.w[2], &imageGamma, sizeof imageGamma);
  words.w[0] = 0x00030005;
  PipelineConfigSetter(words, &config);
  EXPECT_EQ(config.monitorGamma, 1.8);
  EXPECT_EQ(config.workingGamma, 1.5);
  EXPECT_EQ(config.detectBorders, 1u);
  EXPECT_EQ(config.directPixelLimit, 100000u);
}

}  // namespace
}  // namespace lustrado
