/*
 * Checks border detection at two levels on small synthetic images. ScanBorder measures the margin
 * at the top of a view, and DetectBorders uses the result for all sides to narrow the active
 * rectangle of a PipelineImage. The tests paint margins of known width over a picture and compare
 * the thickness or rectangle that comes back. They also cover the cases that must leave the
 * rectangle alone, the observer callback, the optional painting of the border and the error
 * statuses.
 */
#include "pipeline/borders.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/memory.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"
#include "tests/pipeline/test_support.h"

namespace lustrado {
namespace {

using namespace testing_support;

// Paints the half-open range from..to - 1 in all three channels; `to` must not exceed the number
// of rows.
void PaintRows(TestImage& image, uint32_t from, uint32_t to, uint8_t v) {
  for (uint32_t r = from; r < to; ++r)
    for (uint32_t c = 0; c < image.cols; ++c) image.at(r, c)[0] = image.at(r, c)[1] = image.at(r, c)[2] = v;
}

// With 60 rows and width 10, rows 0..9 and 50..59 are painted, and the columns likewise. Pixels
// inside the frame keep their values.
void PaintFrame(TestImage& image, uint32_t width, uint8_t v) {
  for (uint32_t r = 0; r < image.rows; ++r)
    for (uint32_t c = 0; c < image.cols; ++c)
      if (r < width || c < width || r >= image.rows - width || c >= image.cols - width)
        image.at(r, c)[0] = image.at(r, c)[1] = image.at(r, c)[2] = v;
}

// Fixes the thresholds so that the tests vary only the image and the block size. It uses EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
uint32_t Scan(TestImage& image, int16_t blockSize = 1) {
  const BorderScan s = ScanBorder(image.view(), blockSize, 24, 5, 9, 5);
  EXPECT_EQ(s.status, noErr);
  return s.thickness;
}

// TearDown also runs when a failed ASSERT leaves a test early, so the reset after a test is not
// skipped.
class BordersTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
};

TEST_F(BordersTest, ScanMeasuresTheUniformTopMargin) {
  TestImage uniform(50, 40);
  FillUniform(uniform, 128, 128, 128);
  // An image with no edge at all has no border: the answer is 0, not the full 50 rows.
  EXPECT_EQ(Scan(uniform), 0u);

  TestImage picture(200, 60);
  FillPicture(picture);
  EXPECT_EQ(Scan(picture), 0u);  // content from the first row, no edge in the window

  PaintRows(picture, 0, 20, 255);
  EXPECT_EQ(Scan(picture), 20u);  // decided one row after the picture starts
  PaintRows(picture, 0, 20, 0);
  // A black margin measures the same as a white one, so the edge counts in either direction.
  EXPECT_EQ(Scan(picture), 20u);
}

TEST_F(BordersTest, BlocksOfFourIgnoreTheColumnsLeftOver) {
  // 10 columns: two blocks; columns 8 and 9 change sharply at row 12 but
  // belong to no block.
  TestImage image(40, 10);
  FillUniform(image, 90, 90, 90);
  for (uint32_t r = 12; r < image.rows; ++r) image.at(r, 8)[0] = image.at(r, 9)[0] = 255;
  EXPECT_EQ(Scan(image, 4), 0u);
  // With single-column blocks, columns 8 and 9 are measured too, and their change at row 12 ends
  // the margin there.
  EXPECT_EQ(Scan(image, 1), 12u);

  TestImage framed(40, 10);
  FillPicture(framed);
  PaintRows(framed, 0, 6, 255);
  // The true margin of 6 rows is no multiple of 4, so the scan can only answer in whole blocks;
  // both 4 and 8 are accepted.
  const uint32_t t = Scan(framed, 4);
  EXPECT_EQ(t % 4, 0u);
  EXPECT_GE(t, 4u);
  EXPECT_LE(t, 8u);
}

TEST_F(BordersTest, ScanRejectsWhatItCannotMeasure) {
  TestImage image(8, 8);
  FillUniform(image, 1, 2, 3);
  // A view of a single channel is refused, as are block sizes of zero and below.
  EXPECT_EQ(ScanBorder(ChannelPlane8(image.view(), 0), 1, 24, 5, 9, 5).status, badArgumentErr);
  EXPECT_EQ(ScanBorder(image.view(), 0, 24, 5, 9, 5).status, badArgumentErr);
  EXPECT_EQ(ScanBorder(image.view(), -2, 24, 5, 9, 5).status, badArgumentErr);
  // A block of 9 does not fit into 8 columns. That counts as nothing to measure, not as an error.
  const BorderScan small = ScanBorder(image.view(), 9, 24, 5, 9, 5);  // narrower than a block
  EXPECT_EQ(small.status, noErr);
  EXPECT_EQ(small.thickness, 0u);
  // Makes the next allocation fail, which the scan must report through its status.
  FailAllocationAfter(1);
  EXPECT_EQ(ScanBorder(image.view(), 1, 24, 5, 9, 5).status, memFullErr);
}

struct SeenBorders {
  ImageRect rect;
  uint32_t rows = 0, cols = 0;
  int calls = 0;
};

TEST_F(BordersTest, WhiteFrameOnEverySideNarrowsTheActiveRect) {
  TestImage image(60, 80);
  FillPicture(image);
  PaintFrame(image, 10, 255);
  const std::vector<uint8_t> before = image.pixels;
  PipelineImage p;
  p.rgb = image.view();
  p.activeRect = WholeImage(image.rows, image.cols);
  PipelineConfig config;

  SeenBorders seen;
  PipelineObserver observer;
  observer.user = &seen;
  observer.bordersFound = [](void* user, const ImageRect& r, uint32_t rows, uint32_t cols) {
    auto* s = static_cast<SeenBorders*>(user);
    s->rect = r;
    s->rows = rows;
    s->cols = cols;
    ++s->calls;
  };
  config.observer = &observer;

  ASSERT_EQ(DetectBorders(p, config, SilentProgress), noErr);
  // The rectangle lists horizontal before vertical, with exclusive ends: left 10, top 10, right 80
  // - 10 = 70, bottom 60 - 10 = 50.
  EXPECT_EQ(p.activeRect, (ImageRect{10, 10, 70, 50}));
  // Compares addresses: detection without a configured block leaves the built-in one in the slot.
  EXPECT_EQ(config.parameterBlocks[kBorderBlockIndex], &BuiltInBorderParameters());
  // With the built-in parameters, detection only measures and paints nothing.
  EXPECT_EQ(image.pixels, before);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.rect, p.activeRect);
  // The observer is told the size of the whole image, not the 40 by 60 left inside the border.
  EXPECT_EQ(seen.rows, 60u);
  EXPECT_EQ(seen.cols, 80u);

  // A second detection looks only inside: nothing more to take away.
  ASSERT_EQ(DetectBorders(p, config, SilentProgress), noErr);
  EXPECT_EQ(p.activeRect, (ImageRect{10, 10, 70, 50}));
}

TEST_F(BordersTest, UniformImageAndEmptyRectKeepTheActiveRect) {
  TestImage image(30, 30);
  FillUniform(image, 128, 128, 128);
  PipelineImage p;
  p.rgb = image.view();
  p.activeRect = WholeImage(30, 30);
  PipelineConfig config;
  ASSERT_EQ(DetectBorders(p, config, SilentProgress), noErr);
  EXPECT_EQ(p.activeRect, WholeImage(30, 30));

  p.activeRect = {};
  ASSERT_EQ(DetectBorders(p, config, SilentProgress), noErr);
  EXPECT_EQ(p.activeRect, ImageRect{});
  p.activeRect = {20, 20, 10, 10};  // inverted: no view to scan
  ASSERT_EQ(DetectBorders(p, config, SilentProgress), noErr);
  EXPECT_EQ(p.activeRect, (ImageRect{20, 20, 10, 10}));
}

TEST_F(BordersTest, MarginsThatMeetLeaveTheActiveRectAlone) {
  // Two flat halves: the top scan and the bottom scan each find half the
  // image, which would leave nothing to correct.
  TestImage image(40, 30);
  FillUniform(image, 255, 255, 255);
  PaintRows(image, 20, 40, 0);
  PipelineImage p;
  p.rgb = image.view();
  p.activeRect = WholeImage(40, 30);
  PipelineConfig config;
  EXPECT_EQ(ScanBorder(image.view(), 1, 24, 5, 9, 5).thickness, 20u);
  // Turning the view by 180 degrees puts the last row first, so the same top scan measures the
  // bottom margin. The two margins of 20 add up to all 40 rows.
  EXPECT_EQ(ScanBorder(Rotate180(image.view()), 1, 24, 5, 9, 5).thickness, 20u);
  ASSERT_EQ(DetectBorders(p, config, SilentProgress), noErr);
  EXPECT_EQ(p.activeRect, WholeImage(40, 30));
}

TEST_F(BordersTest, ConfiguredBlockIsUsedAndFillPaintsTheBorder) {
  TestImage image(40, 50);
  FillPicture(image);
  PaintFrame(image, 5, 0);
  BorderParameters block;
  block.fillBorder = 1;
  block.fillColor[0] = 10;
  block.fillColor[1] = 20;
  block.fillColor[2] = 30;
  PipelineImage p;
  p.rgb = image.view();
  p.activeRect = WholeImage(40, 50);
  p.ihsCurrent = 1;  // pretend ihs was current: painting makes it stale
  PipelineConfig config;
  // The slot holds a pointer, so the block must outlive the calls, and the edits further down take
  // effect without setting it again.
  config.parameterBlocks[kBorderBlockIndex] = &block;
  ASSERT_EQ(DetectBorders(p, config, SilentProgress), noErr);
  EXPECT_EQ(p.activeRect, (ImageRect{5, 5, 45, 35}));
  EXPECT_EQ(p.ihsCurrent, 0u);
  EXPECT_EQ(image.at(0, 0)[1], 20);
  EXPECT_EQ(image.at(39, 49)[2], 30);
  // Column 4 is the last of the left border and must be painted; column 5 is the first of the
  // picture and must not be.
  EXPECT_EQ(image.at(20, 4)[0], 10);
  EXPECT_NE(image.at(20, 5)[0], 10);

  block.fillBorder = 0;
  // ScanBorder refuses a block size of zero, and DetectBorders must return that same status.
  block.blockSize = 0;
  EXPECT_EQ(DetectBorders(p, config, SilentProgress), badArgumentErr);
}

}  // namespace
}  // namespace lustrado
