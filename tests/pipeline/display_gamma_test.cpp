/*
 * Checks the step that re-encodes finished pixels from the gamma they are in to the monitor's.
 * Each byte is raised to the ratio of the two gammas through a 256-entry table, and the step adds
 * the same operation to the configuration's chain so that it can be replayed on another image. The
 * expected pixels come from GammaMap, which has examples of its own first. Log, image and
 * configuration state carries over between calls, so the fixture resets the shared part and builds
 * the rest anew for each test.
 */
#include "pipeline/display_gamma.h"

#include <gtest/gtest.h>

#include <vector>

#include "pipeline/color_chain.h"
#include "pipeline/pipeline.h"
#include "tests/pipeline/test_support.h"

namespace lustrado {
namespace {

using namespace testing_support;

TEST(GammaMap, Examples) {
  struct Case {
    uint8_t v;
    double x;
    uint8_t expected;
  };
  // 128 with 2.2 / 1.8 is 255 * (128 / 255) ^ 1.222 = 109.8, rounded to 110. The ends 0 and 255
  // stay fixed for positive exponents.
  const Case cases[] = {
      {128, 1.0, 128}, {128, 2.2 / 1.8, 110}, {0, 2.2 / 1.8, 0}, {255, 2.2 / 1.8, 255},
      {255, 0.3, 255}, {1, 0.5, 16},  // 255 * sqrt(1/255) = 15.97
  };
  for (const Case& c : cases) EXPECT_EQ(GammaMap(c.v, c.x), c.expected) << int{c.v} << " ^ " << c.x;
  // Exponents no gamma ratio gives stay within the byte.
  EXPECT_EQ(GammaMap(0, -1.0), 255);
  EXPECT_EQ(GammaMap(100, 0.0), 255);
}

TEST(GammaMap, ColorsAndTables) {
  const uint32_t skin = 233 | (200 << 8) | (181 << 16);
  EXPECT_EQ(GammaMapColor(skin, 2.2 / 1.8), 228u | (189u << 8) | (168u << 16));
  EXPECT_EQ(GammaMapColor(skin, 1.0), skin);

  uint8_t table[256];
  // The result says whether the table changes anything: 0 for a table that maps each byte onto
  // itself, 1 otherwise.
  EXPECT_EQ(BuildGammaTable(1.0, table), 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
  EXPECT_EQ(BuildGammaTable(2.2 / 1.8, table), 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], GammaMap(static_cast<uint8_t>(i), 2.2 / 1.8));
  // An exponent this close to 1 still maps every byte onto itself.
  EXPECT_EQ(BuildGammaTable(1.0 + 1e-9, table), 0);
}

class DisplayGammaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    FillPicture(picture);
    // The view points into picture's pixels, so the step changes them in place and the tests read
    // the result from picture.
    image.rgb = picture.view();
    image.activeRect = WholeImage(picture.rows, picture.cols);
    image.gammaChosen = 1;  // as the gamma estimate leaves it
  }
  void TearDown() override {
    FreeIhs(image);
    ResetAll();
  }
  TestImage picture{30, 7};
  PipelineImage image;
  PipelineConfig config;
};

TEST_F(DisplayGammaTest, ReencodesForTheMonitorAndRecordsTheTable) {
  image.gamma = 2.2;
  config.monitorGamma = 1.8;
  // Set beforehand so that the check below can see it cleared: once the RGB pixels change, an IHS
  // copy no longer matches them.
  image.ihsCurrent = 1;
  // A copy is needed because the step overwrites its input.
  const std::vector<uint8_t> before = picture.pixels;
  ASSERT_EQ(DisplayGamma(image, config, RecordProgress), noErr);
  for (size_t k = 0; k < before.size(); ++k) ASSERT_EQ(picture.pixels[k], GammaMap(before[k], 2.2 / 1.8)) << k;
  EXPECT_EQ(image.ihsCurrent, 0u);
  EXPECT_EQ(image.rgbCurrent, 1u);
  ASSERT_EQ(config.chain.count, 1);
  // The chain entry refers to the shared table and holds no copy of its own, so the table has to
  // keep its contents until the chain has been replayed.
  EXPECT_EQ(config.chain.entries[0].operation.context, DisplayGammaTable());
  EXPECT_EQ(Log().codes.front(), -2);
  EXPECT_EQ(Log().codes.back(), -1);
  EXPECT_EQ(Log().polls(), 2 + 3);  // its own two and the walker's three (30 rows)

  // The recorded operation does to any image what the step did.
  TestImage copy(30, 7);
  FillPicture(copy);
  ASSERT_EQ(ApplyChain(copy.view(), config, SilentProgress), noErr);
  EXPECT_EQ(copy.pixels, picture.pixels);
}

TEST_F(DisplayGammaTest, SameGammaChangesNothing) {
  image.gamma = 1.8;
  config.monitorGamma = 1.8;
  const std::vector<uint8_t> before = picture.pixels;
  ASSERT_EQ(DisplayGamma(image, config, SilentProgress), noErr);
  EXPECT_EQ(picture.pixels, before);
  // A step that changes nothing must not be recorded, or a replay would do needless work.
  EXPECT_EQ(config.chain.count, 0);
}

// Without a gamma chosen by a stage, the pixels are still encoded for the
// image gamma, whatever the image's working gamma field holds.
TEST_F(DisplayGammaTest, WithNoGammaChosenTheStepStartsFromTheImageGamma) {
  image.gammaChosen = 0;
  // A decoy: starting from 1.0 would give the exponent 1.0 / 1.8 in place of 2.2 / 1.8.
  image.gamma = 1.0;
  config.imageGamma = 2.2;
  config.monitorGamma = 1.8;
  const std::vector<uint8_t> before = picture.pixels;
  ASSERT_EQ(DisplayGamma(image, config, SilentProgress), noErr);
  for (size_t k = 0; k < before.size(); ++k) ASSERT_EQ(picture.pixels[k], GammaMap(before[k], 2.2 / 1.8)) << k;
  FillPicture(picture);
  // The first run added a chain entry and the gammas differ, so the second half starts from a new
  // configuration. The working gamma is still 1.0, so using it by mistake would change the pixels.
  config = PipelineConfig{};
  config.imageGamma = config.monitorGamma = 1.8;
  ASSERT_EQ(DisplayGamma(image, config, SilentProgress), noErr);
  EXPECT_EQ(picture.pixels, before);
}

TEST_F(DisplayGammaTest, AbortBeforeTheTableLeavesPixels) {
  image.gamma = 2.2;
  config.monitorGamma = 1.0;
  const std::vector<uint8_t> before = picture.pixels;
  Log().abortNow = true;
  EXPECT_EQ(DisplayGamma(image, config, RecordProgress), userAbortStatus);
  EXPECT_EQ(picture.pixels, before);
  EXPECT_EQ(config.chain.count, 0);
  // The closing -1 is reported even after an abort, so a host that opened a progress display on -2
  // can close it.
  EXPECT_EQ(Log().codes, (std::vector<int32_t>{-2, 0, -1}));
}

}  // namespace
}  // namespace lustrado
