#include "pipeline/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory.h"
#include "pipeline/color_space.h"
#include "pipeline/display_gamma.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"
#include "tests/pipeline/test_support.h"

namespace lustrado {
namespace {

using namespace testing_support;

TEST(ReducedSize, ScalesToAboutTheLimit) {
  struct Case {
    uint32_t rows, cols, expectedRows, expectedCols;
  };
  // The scale is the square root of pixels over limit, and each side is divided by it and rounded:
  // 480 x 640 gives 1.753, so 274 x 365. Keeping at least one line means that very thin images
  // stay above the limit, such as 1 x 200000.
  const Case cases[] = {
      {480, 640, 274, 365},      {1500, 2000, 274, 365}, {1000, 1000, 316, 316},
      {4000, 6000, 258, 387},    {300, 300, 300, 300},   // already small: s = 1
      {1, 400000, 1, 200000},                            // s = 2
      {1, 1000000, 1, 316228},   {1000000, 1, 316228, 1}, // a side below half the scale keeps one line
  };
  for (const Case& c : cases) {
    const ReducedSize s = ReducedSizeOf(c.rows, c.cols, 100000);
    EXPECT_EQ(s.rows, c.expectedRows) << c.rows << "x" << c.cols;
    EXPECT_EQ(s.cols, c.expectedCols) << c.rows << "x" << c.cols;
  }
  EXPECT_EQ(ReducedSizeOf(10, 10, 0).rows, 1u);  // a limit of 0 counts as 1
  // An empty image stays empty; the minimum of one line does not apply to it.
  EXPECT_EQ(ReducedSizeOf(0, 10, 100).rows, 0u);
}

TEST(ResampleNearest, CentredGridRowsAndColumns) {
  // Each source sample holds its row (low byte in column 0, high in column 1).
  const uint32_t rows = 1500;
  std::vector<uint8_t> src(rows * 2);
  for (uint32_t r = 0; r < rows; ++r) {
    src[2 * r] = static_cast<uint8_t>(r);
    src[2 * r + 1] = static_cast<uint8_t>(r >> 8);
  }
  std::vector<uint8_t> dst(274 * 2, 0);
  ASSERT_EQ(ResampleNearest(Plane8(src.data(), rows, 2, 2, 1), Plane8(dst.data(), 274, 2, 2, 1), SilentProgress),
            noErr);
  // The division is rounded down and the remainder shared between both ends: the last row gives
  // 273 * 1500 / 274 = 1494, which leaves 5 of 1499, so sampling starts at row 2.
  for (uint32_t i = 0; i < 274; ++i) ASSERT_EQ(dst[2 * i] | (dst[2 * i + 1] << 8), 2 + i * 1500 / 274) << i;

  // Columns: 2000 onto 365 starts at column 2.
  std::vector<uint8_t> wide(2000 * 2);
  // Here the low byte is in row 0 and the high byte in row 1, so that a column number above 255
  // can be read back.
  for (uint32_t c = 0; c < 2000; ++c) {
    wide[c] = static_cast<uint8_t>(c);
    wide[2000 + c] = static_cast<uint8_t>(c >> 8);
  }
  std::vector<uint8_t> narrow(2 * 365, 0);
  ASSERT_EQ(ResampleNearest(Plane8(wide.data(), 2, 2000, 2000, 1), Plane8(narrow.data(), 2, 365, 365, 1),
                            SilentProgress),
            noErr);
  for (uint32_t j = 0; j < 365; ++j) ASSERT_EQ(narrow[j] | (narrow[365 + j] << 8), 2 + j * 2000 / 365) << j;
}

TEST(ResampleNearest, PollsEverySixteenRowsAndFreesTablesOnFailure) {
  ResetAll();
  std::vector<uint8_t> src(100 * 3, 7), dst(40 * 3, 0);
  ASSERT_EQ(ResampleNearest(Plane8(src.data(), 100, 3, 3, 1), Plane8(dst.data(), 40, 3, 3, 1), RecordProgress),
            noErr);
  EXPECT_EQ(Log().codes, (std::vector<int32_t>{-2, 0, 0, 0, -1}));  // rows 0, 16, 32
  // Resampling makes two allocations, and each is made to fail in turn.
  for (int n : {1, 2}) {
    FailAllocationAfter(n);
    EXPECT_EQ(ResampleNearest(Plane8(src.data(), 100, 3, 3, 1), Plane8(dst.data(), 40, 3, 3, 1), SilentProgress),
              memFullErr);
  }
  ResetAll();
}

TEST(MapRect, CarriesTheReducedBorderBack) {
  const ImageRect reduced{0, 0, 365, 274}, target{0, 0, 2000, 1500};
  // An inset of n reduced lines becomes the ceiling of (n + 1) * full / reduced, less one. With n
  // = 0 that is 2000 / 365 = 5.48, so 6 - 1 = 5: even without a border the edge is trimmed by what
  // one reduced line may hide.
  EXPECT_EQ(MapRect(reduced, reduced, target), (ImageRect{5, 5, 1995, 1495}));
  // A border of 3 reduced rows ends at the last full-size row reduced row 3 covers.
  EXPECT_EQ(MapRect(reduced, ImageRect{0, 3, 365, 274}, target), (ImageRect{5, 21, 1995, 1495}));
  // An inset of 10 columns gives 11 * 2000 / 365 = 60.3, so 61 - 1 = 60 on both sides.
  EXPECT_EQ(MapRect(reduced, ImageRect{10, 0, 355, 274}, target), (ImageRect{60, 5, 1940, 1495}));
  EXPECT_EQ(MapRect(reduced, ImageRect{}, target), ImageRect{});
  EXPECT_EQ(MapRect(reduced, reduced, ImageRect{}), ImageRect{});
  EXPECT_EQ(MapRect(ImageRect{0, 0, 2, 2}, ImageRect{0, 0, 2, 2}, ImageRect{0, 0, 3, 3}), (ImageRect{1, 1, 2, 2}));
  // Insets that meet give the empty rectangle.
  EXPECT_EQ(MapRect(ImageRect{0, 0, 2, 2}, ImageRect{0, 0, 1, 1}, ImageRect{0, 0, 3, 3}), ImageRect{});
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const StageCall& c : Calls()) names.push_back(c.name);
  return names;
}

class DriverTest : public ::testing::Test {
 protected:
  // The built-in configuration with its slots emptied: each test installs
  // the stages it needs.
  void SetUp() override {
    ResetAll();
    // The configuration is one static object, so a stage left in a slot would run in the next test
    // too.
    for (StageFunction& stage : Config().stages) stage = nullptr;
  }
  void TearDown() override { ResetAll(); }
  // Processes the whole image: the rectangle covers it and the rows are packed without padding.
  static Status Run(TestImage& image, ProgressCallback progress = RecordProgress,
                    const RunOptions& options = RunOptions{}) {
    // Process takes the address of the pixel pointer, so it gets a local one, not the vector's
    // own.
    uint8_t* data = image.pixels.data();
    return Process(&data, image.rows, image.cols, 0, 0, static_cast<int32_t>(image.cols),
                   static_cast<int32_t>(image.rows), static_cast<int32_t>(image.cols * 3), progress, options);
  }
  static PipelineConfig& Config() { return StaticPipelineConfig(); }
};

TEST_F(DriverTest, SizeDecidesBetweenDirectAndReducedPath) {
  Config().stages[0] = StageA;
  struct Case {
    uint32_t rows, cols, seenRows, seenCols;
  };
  // 200000 pixels still run directly. Larger images are reduced to about 100000 pixels, not to the
  // 200000 that decide the path.
  const Case cases[] = {
      {400, 500, 400, 500},  // exactly 200000 pixels
      {480, 640, 274, 365},
      {1000, 1000, 316, 316},
      {1500, 2000, 274, 365},
  };
  for (const Case& c : cases) {
    Calls().clear();
    TestImage image(c.rows, c.cols);
    FillUniform(image, 100, 110, 120);
    ASSERT_EQ(Run(image), noErr);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].rows, c.seenRows) << c.rows << "x" << c.cols;
    EXPECT_EQ(Calls()[0].cols, c.seenCols) << c.rows << "x" << c.cols;
  }
}

TEST_F(DriverTest, FullResolutionStageBetweenOthersForcesTheDirectPath) {
  // The driver recognises the full-resolution stage by comparing slots with this pointer, so it
  // must be set before the run.
  fullResolutionStageFunction = FullResStage;
  Config().stages[0] = StageA;
  Config().stages[2] = FullResStage;
  Config().stages[4] = StageB;
  TestImage image(480, 640);
  FillUniform(image, 90, 90, 90);
  ASSERT_EQ(Run(image), noErr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "full", "B"}));
  // With stages on both sides, A and B see the full size as well, not just the stage that needs
  // it.
  for (const StageCall& c : Calls()) EXPECT_EQ(c.rows * c.cols, 480u * 640u) << c.name;
}

// The per-pixel result the chain of InvertStage, GammaStage and
// DesaturateStage followed by the display gamma gives.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& pixels, double monitorGamma) {
  // 2.2 is the gamma GammaStage settles on; it serves both the tables and the exponent of the last
  // step.
  BuildLinTable(2.2);
  BuildEncTable(2.2);
  const GammaTables& t = ColorSpaceTables();
  std::vector<uint8_t> out = pixels;
  for (size_t k = 0; k < out.size(); k += 3) {
    uint8_t px[4] = {out[k], out[k + 1], out[k + 2], 0};
    // The order and the rounding to bytes between steps must match the chain, since the tests
    // compare exactly.
    InvertPixel(px, nullptr);
    RgbToIhsTabled(px, t.lin);
    HalveSaturation(px, nullptr);
    IhsToRgbTabled(px, t.enc);
    for (int c = 0; c < 3; ++c) out[k + c] = GammaMap(px[c], 2.2 / monitorGamma);
  }
  return out;
}

// What the observer's callbacks were told; calls counts the reports of full-size borders.
struct Reported {
  ImageRect fullSize;
  double workingGamma = 0;
  int calls = 0;
};

TEST_F(DriverTest, ReducedPathReplaysTheChainAndSharpensAtFullSize) {
  fullResolutionStageFunction = FullResStage;
  Config().stages[0] = InvertStage;
  Config().stages[1] = GammaStage;
  Config().stages[2] = DesaturateStage;
  // As the last stage it does not force the direct path: the others run reduced, and this one
  // follows at full size after the replay.
  Config().stages[5] = FullResStage;
  Config().monitorGamma = 1.8;
  Reported reported;
  PipelineObserver observer;
  observer.user = &reported;
  // The callbacks capture nothing and reach the record through the user pointer.
  observer.fullSizeBorders = [](void* user, const ImageRect& r) {
    static_cast<Reported*>(user)->fullSize = r;
    ++static_cast<Reported*>(user)->calls;
  };
  observer.gammaChosen = [](void* user, double working, double) { static_cast<Reported*>(user)->workingGamma = working; };
  RunOptions options;
  options.observer = &observer;

  TestImage image(480, 640);
  FillPicture(image);
  // Worked out before the run, which overwrites the pixels in place.
  const std::vector<uint8_t> expected = Reference(image.pixels, 1.8);
  ASSERT_EQ(Run(image, RecordProgress, options), noErr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"invert", "gamma", "desaturate", "full"}));
  // The first stage saw the reduced copy, so the full-size result below can come only from the
  // replay.
  EXPECT_EQ(Calls()[0].rows, 274u);
  const StageCall& full = Calls()[3];
  EXPECT_EQ(full.rows, 480u);
  EXPECT_EQ(full.cols, 640u);
  EXPECT_EQ(full.imageGamma, 2.2);  // found on the reduced copy
  // No border found: still inset by the scale factor's ceiling less one.
  EXPECT_EQ(full.activeRect, (ImageRect{1, 1, 639, 479}));
  EXPECT_EQ(reported.fullSize, full.activeRect);
  EXPECT_EQ(reported.workingGamma, 2.2);
  // The reduced path opens with -4, the direct path with -2.
  EXPECT_EQ(Log().codes.front(), -4);
  EXPECT_EQ(Log().codes.back(), -1);
  EXPECT_TRUE(image.pixels == expected);
}

TEST_F(DriverTest, DirectPathGivesTheSamePixels) {
  fullResolutionStageFunction = FullResStage;
  Config().stages[0] = InvertStage;
  Config().stages[1] = GammaStage;
  Config().stages[2] = DesaturateStage;
  Config().stages[5] = FullResStage;
  Config().monitorGamma = 1.8;
  // 60000 pixels, few enough for the direct path; the stages and the expected formula are those of
  // the reduced test.
  TestImage image(200, 300);
  FillPicture(image);
  const std::vector<uint8_t> expected = Reference(image.pixels, 1.8);
  ASSERT_EQ(Run(image), noErr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"invert", "gamma", "desaturate", "full"}));
  EXPECT_EQ(Log().codes.front(), -2);
  EXPECT_TRUE(image.pixels == expected);
}

TEST_F(DriverTest, FullResolutionStageFirstRunsOnceBeforeTheReducedRun) {
  fullResolutionStageFunction = FullResStage;
  TestImage image(480, 640);
  FillPicture(image);
  Config().stages[0] = FullResStage;
  ASSERT_EQ(Run(image), noErr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"full"}));  // it is also the last stage

  // The second run uses the image as the first one left it. That is harmless, because just the
  // order and sizes of the calls are checked.
  Calls().clear();
  Config().stages[3] = StageB;
  ASSERT_EQ(Run(image), noErr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"full", "B"}));
  EXPECT_EQ(Calls()[0].rows, 480u);
  EXPECT_EQ(Calls()[0].activeRect, (ImageRect{1, 1, 639, 479}));  // borders found on the reduced copy first
  // Once the full-resolution stage has run, the remaining stage works on the reduced copy again.
  EXPECT_EQ(Calls()[1].rows, 274u);
}

TEST_F(DriverTest, NoStagesAtAll) {
  TestImage large(480, 640);
  FillPicture(large);
  const std::vector<uint8_t> before = large.pixels;
  ASSERT_EQ(Run(large), noErr);
  // With no stage to run, a large image returns before the first progress report and without the
  // display gamma.
  EXPECT_TRUE(Log().codes.empty());
  EXPECT_TRUE(large.pixels == before);

  // A small image still goes through the runner: borders and display gamma.
  StaticPipelineConfig().monitorGamma = 2.0;  // image gamma 1.0: mid-tones brighten
  TestImage small(40, 50);
  FillPicture(small);
  const std::vector<uint8_t> smallBefore = small.pixels;
  ASSERT_EQ(Run(small), noErr);
  EXPECT_EQ(Log().codes.front(), -2);
  EXPECT_EQ(Log().codes[1], -8);
  // No stage chose a gamma, so the exponent is the image gamma over the monitor's: 1.0 / 2.0 =
  // 0.5.
  for (size_t k = 0; k < small.pixels.size(); ++k) ASSERT_EQ(small.pixels[k], GammaMap(smallBefore[k], 0.5));
}

TEST_F(DriverTest, FailuresBeforeTheReplayLeaveTheHostPixelsUntouched) {
  Config().stages[0] = InvertStage;
  TestImage image(480, 640);
  FillPicture(image);
  const std::vector<uint8_t> before = image.pixels;
  // 1: the reduced copy; 2 and 3: the sampling tables.
  for (int n : {1, 2, 3}) {
    Calls().clear();
    FailAllocationAfter(n);
    EXPECT_EQ(Run(image), memFullErr) << n;
    // Disarmed before the next round and before the stage failure below, which has to come from
    // the stage itself.
    FailAllocationAfter(0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(image.pixels == before);
  }

  Config().stages[1] = OutOfMemoryStage;
  Config().stages[2] = StageB;
  EXPECT_EQ(Run(image), memFullErr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"invert", "oom"}));
  // InvertStage had already run by then, but on the reduced copy; the host's pixels change no
  // earlier than the replay.
  EXPECT_TRUE(image.pixels == before);

  Log().abortNow = true;
  EXPECT_EQ(Run(image), userAbortStatus);
  EXPECT_TRUE(image.pixels == before);
}

TEST_F(DriverTest, RectangleOutsideTheImageIsRefused) {
  TestImage image(10, 10);
  uint8_t* data = image.pixels.data();
  // The right edge of 11 lies one past the ten columns; the next call starts one column before the
  // image.
  EXPECT_EQ(Process(&data, 10, 10, 0, 0, 11, 10, 30, SilentProgress), badArgumentErr);
  EXPECT_EQ(Process(&data, 10, 10, -1, 0, 10, 10, 30, SilentProgress), badArgumentErr);
  EXPECT_EQ(Process(nullptr, 10, 10, 0, 0, 10, 10, 30, SilentProgress), badArgumentErr);
}

TEST(ReduceOrShare, SharesAnImageThatIsSmallEnough) {
  TestImage image(20, 30);
  FillPicture(image);
  ImageView shared;
  ASSERT_EQ(ReduceOrShare(image.view(), 100000, shared, SilentProgress), noErr);
  // Below the limit no copy is made, so writes through the shared view reach the caller's pixels,
  // and the view must not outlive them.
  EXPECT_EQ(shared.data, image.pixels.data());
  EXPECT_EQ(shared.ownsData, 0u);
  EXPECT_EQ(shared.rowStride, 90);
  Free(shared);  // does nothing

  ImageView reduced;
  // 600 pixels against a limit of 150 give a scale of 2, hence 10 x 15, in memory the new view
  // owns.
  ASSERT_EQ(ReduceOrShare(image.view(), 150, reduced, SilentProgress), noErr);
  ViewGuard guard(reduced);
  EXPECT_EQ(reduced.ownsData, 1u);
  EXPECT_EQ(reduced.rows, 10u);
  EXPECT_EQ(reduced.cols, 15u);
  // Row i samples source row i * 2 (offset (19 - 18) / 2 = 0).
  EXPECT_EQ(std::memcmp(SampleAddress(reduced, 3, 4), image.at(6, 8), 3), 0);
  EXPECT_EQ(Reduce(ChannelPlane8(image.view(), 0), 100, reduced, SilentProgress), badArgumentErr);
}

}  // namespace
}  // namespace lustrado
