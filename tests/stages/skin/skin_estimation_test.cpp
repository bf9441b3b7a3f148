/*
 * Runs EstimateSkinColor from picture to colour on small synthetic pictures and checks the status,
 * the colour, the parameter block and the details. The Estimate helper first sets the colour to
 * 77, so a failed run, which leaves it alone, differs from the black given for a picture without
 * skin. The block carries settings in and the threshold back out, so tests change it before the
 * call and read it afterwards.
 */
#include "stages/skin/skin_estimation.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "stages/skin/skin_mask.h"
#include "stages/skin/skin_table.h"
#include "tests/platform/temp_dir.h"
#include "tests/stages/skin/skin_test_support.h"

namespace lustrado {
namespace {

using skin_testing::MessageCapture;
using skin_testing::Picture;

// A background with square patches of a skin colour.
Picture Patches(uint8_t background, uint32_t side, uint32_t patches) {
  Picture p(120, 160);
  p.fill(background, background, background);
  for (uint32_t i = 0; i < patches; ++i) {
    // Four patches go in a row, 10 pixels apart: with side 9, patch 5 starts at row 39, column 29.
    // Nothing clips them, so side and count must fit the picture.
    const uint32_t top = 20 + (i / 4) * (side + 10), left = 10 + (i % 4) * (side + 10);
    for (uint32_t r = top; r < top + side; ++r)
      for (uint32_t c = left; c < left + side; ++c) p.set(r, c, 200, 120, 100);
  }
  return p;
}

class SkinEstimation : public ::testing::Test {
 protected:
  void SetUp() override { ResetSkinMaskForTests(); }
  Status Estimate(Picture& picture, ProgressCallback progress = SilentProgress) {
    rgb_[0] = rgb_[1] = rgb_[2] = 77;
    return EstimateSkinColor(picture.view(), block_, rgb_, progress, &details_);
  }
  void TearDown() override { EXPECT_EQ(LoadedSkinTable().cells, nullptr); }  // freed on every path
  SkinToneParameters block_;
  uint8_t rgb_[3];
  SkinEstimate details_;
};

TEST_F(SkinEstimation, ASkinPatchIsFound) {
  Picture picture = Patches(128, 40, 1);
  ASSERT_EQ(Estimate(picture), noErr);
  EXPECT_EQ(std::vector<uint8_t>(rgb_, rgb_ + 3), (std::vector<uint8_t>{200, 120, 100}));
  EXPECT_GE(block_.threshold, block_.minThreshold);
  EXPECT_LT(block_.threshold, 80);
  EXPECT_EQ(details_.threshold, block_.threshold);
  EXPECT_EQ(details_.regionsKept, 1);
  EXPECT_EQ(details_.skinRegions, 1);
}

TEST_F(SkinEstimation, NoSkinGivesBlackWithStatus0) {
  struct Case {
    const char* what;
    Picture picture;
    int16_t threshold;  // the block's after the run
    uint16_t regionsFound;
  };
  // The search itself gives 0 for a flat plane, but the block ends with 255, which no sample
  // exceeds, so no region appears. The spots have 9 x 9 = 81 pixels each: eight are found and none
  // is kept.
  Case cases[] = {
      {"a flat grey image: no edge, the threshold becomes 255", Patches(128, 0, 0), 255, 0},
      {"only spots under 100 pixels", Patches(128, 9, 8), -1, 8},
  };
  for (Case& c : cases) {
    ASSERT_EQ(Estimate(c.picture), noErr) << c.what;
    EXPECT_EQ(rgb_[0] + rgb_[1] + rgb_[2], 0) << c.what;
    // -1 in the table leaves the threshold unchecked.
    if (c.threshold >= 0) {
      EXPECT_EQ(block_.threshold, c.threshold) << c.what;
    }
    EXPECT_EQ(details_.regionsFound, c.regionsFound) << c.what;
    EXPECT_EQ(details_.regionsKept, 0) << c.what;
  }
}

TEST_F(SkinEstimation, AFixedThresholdIsUsedAsItIs) {
  block_.autoThreshold = 0;
  block_.threshold = 3;  // below the automatic minimum: still used
  Picture picture = Patches(0, 40, 1);
  ASSERT_EQ(Estimate(picture), noErr);
  EXPECT_EQ(block_.threshold, 3);
  EXPECT_EQ(rgb_[0], 200);
  EXPECT_EQ(LastThresholdSearch().levelCount[0], 0u);  // no search ran
}

TEST_F(SkinEstimation, TheChosenThresholdIsReportedAndLogged) {
  testing::TempDir dir;
  const std::string log = dir.File("threshold.log");
  block_.reportThreshold = 1;
  std::snprintf(block_.thresholdLogPath, sizeof block_.thresholdLogPath, "%s", log.c_str());
  Picture picture = Patches(128, 40, 1);
  MessageCapture messages;
  ASSERT_EQ(Estimate(picture), noErr);
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_EQ(messages.shown()[0].text, "Selected threshold: " + std::to_string(block_.threshold));
  EXPECT_EQ(messages.shown()[0].caption, "Skin");
  EXPECT_EQ(messages.shown()[0].icon, platform::MessageIcon::information);
  std::ifstream in(log);
  long line = 0, threshold = -1;
  in >> line >> threshold;
  EXPECT_EQ(line, 1);
  EXPECT_EQ(threshold, block_.threshold);

  // A log that cannot be opened ends the run with an error, although the same picture succeeded
  // just before.
  std::snprintf(block_.thresholdLogPath, sizeof block_.thresholdLogPath, "%s", dir.File("no/dir/log").c_str());
  EXPECT_EQ(Estimate(picture), openErr);
  EXPECT_EQ(rgb_[0], 77);  // not set on failure
}

TEST_F(SkinEstimation, ATableFileThatCannotBeOpenedEndsTheEstimation) {
  testing::TempDir dir;
  std::snprintf(block_.tablePath, sizeof block_.tablePath, "%s", dir.File("missing.tab").c_str());
  Picture picture = Patches(128, 40, 1);
  MessageCapture messages;
  EXPECT_EQ(Estimate(picture), openErr);
  EXPECT_EQ(messages.shown().size(), 1u);
}

// Stops from inside the n-th phase that the estimation opens (the labelling is the fifth).
struct StopInPhase {
  // The callback receives a code and no context, so its state is static and Arm must come before a
  // run.
  static inline int depth, phases, stopAt;
  static inline bool stopped;
  static void Arm(int n) { depth = 0, phases = 0, stopAt = n, stopped = false; }
  static int32_t Progress(int32_t code) {
    if (code < -1) {
      // Codes below -1 open a phase and -1 closes one. The outermost phase opens at depth 0 and is
      // not counted; its direct children open at depth 1 and are, while phases nested deeper are
      // not.
      if (depth == 1) ++phases;
      ++depth;
      return 0;
    }
    if (code == -1) {
      --depth;
      return 0;
    }
    // Once set, stopped stays set, so later polls keep asking for the stop while the phases are
    // being closed.
    if (depth >= 2 && phases == stopAt) stopped = true;
    return stopped ? 1 : 0;
  }
};

TEST_F(SkinEstimation, AStopRequestDuringTheLabellingEndsWithStatus1) {
  Picture picture = Patches(128, 40, 1);
  StopInPhase::Arm(5);
  EXPECT_EQ(Estimate(picture, StopInPhase::Progress), userAbortStatus);
  EXPECT_TRUE(StopInPhase::stopped);
  EXPECT_EQ(StopInPhase::depth, 0);  // every phase closed
  EXPECT_EQ(rgb_[0], 77);
}

}  // namespace
}  // namespace lustrado
