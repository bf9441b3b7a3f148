/*
 * Runs region labelling, area counting and small-region removal on drawn masks and label lists
 * small or regular enough to work out by hand. Masks and pictures own their buffers and are handed
 * over as views, while the label view and the count live in the fixture and are written by the
 * code under test. Counts include the background as label 0, so n regions give n + 1. The area and
 * removal tests skip labelling and start from given labels. Failure cases check the status and
 * also that nothing allocated inside the call is left behind.
 */
#include "stages/skin/skin_regions.h"

#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory.h"
#include "tests/stages/skin/skin_test_support.h"

namespace lustrado {
namespace {

using skin_testing::LabelAt;
using skin_testing::Picture;
using skin_testing::Plane;

class SkinRegions : public ::testing::Test {
 protected:
  // The allocation failure setting outlives a test, so it goes back to 0 here and cannot reach
  // into the next one.
  void TearDown() override {
    Free(labels_);
    FailAllocationAfter(0);
  }
  Status Label(Plane& mask, Picture& picture, int16_t tolerance = 40) {
    // Several tests call this in a loop. Freeing the last result first makes each call allocate
    // labels of its own instead of being given the old view.
    Free(labels_);
    return LabelSkinRegions(mask.view(), picture.view(), labels_, &count_, tolerance, SilentProgress);
  }
  ImageView labels_;
  // A count none of the tests expects, so a call that never writes it is noticed.
  uint16_t count_ = 999;
};

TEST_F(SkinRegions, AnEmptyMaskHasOnlyTheBackground) {
  Plane mask(7, 9);
  Picture picture(7, 9);
  ASSERT_EQ(Label(mask, picture), noErr);
  EXPECT_EQ(count_, 1);
  EXPECT_EQ(labels_.kind, kindPlane16);
  for (uint32_t r = 0; r < 7; ++r)
    for (uint32_t c = 0; c < 9; ++c) EXPECT_EQ(LabelAt(labels_, r, c), 0);
}

TEST_F(SkinRegions, NeighboursFurtherApartThanTheToleranceStaySeparate) {
  // Left half grey 100, right half differing by d in one channel along the whole boundary.
  for (int channel = 0; channel < 3; ++channel) {
    // A step of exactly 40 still joins, 41 separates, and the sign makes no difference. One
    // channel beyond the tolerance is enough, whatever the other two do.
    for (int d : {40, 41, -40, -41}) {
      Plane mask(10, 10, 1);
      Picture picture(10, 10);
      picture.fill(100, 100, 100);
      for (uint32_t r = 0; r < 10; ++r)
        for (uint32_t c = 5; c < 10; ++c) picture.pixels[(r * 10 + c) * 3 + channel] = static_cast<uint8_t>(100 + d);
      ASSERT_EQ(Label(mask, picture), noErr);
      const bool apart = d > 40 || d < -40;
      // Background plus two halves, or background plus one joined region.
      EXPECT_EQ(count_, apart ? 3 : 2) << channel << " " << d;
      EXPECT_EQ(LabelAt(labels_, 9, 0), 1);
      // The right half is first met at row 0, column 5, after the left half has taken label 1, so
      // its label is 2 when apart.
      EXPECT_EQ(LabelAt(labels_, 0, 9), apart ? 2 : 1);
    }
  }
}

TEST_F(SkinRegions, AUShapeIsOneRegionAndRegionsAreNumberedByFirstPixel) {
  //   row 0: . A . B . C C
  //   row 1: . A . B . . .
  //   row 2: . A A A . D .
  Plane mask(3, 7);
  // A and B look separate until row 2, where the bottom stroke reaches the foot of B. They must
  // then share the smaller label, and the number B gave up must not leave a gap: C is 2, not 3. D
  // lies below C with an empty row between, so it stays a region of its own.
  const char* rows[] = {".A.B.CC", ".A.B...", ".AAA.D."};
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 7; ++c) mask.at(r, c) = rows[r][c] != '.';
  Picture picture(3, 7);
  picture.fill(200, 150, 120);
  ASSERT_EQ(Label(mask, picture), noErr);
  EXPECT_EQ(count_, 4);
  const std::map<char, uint16_t> expected = {{'.', 0}, {'A', 1}, {'B', 1}, {'C', 2}, {'D', 3}};
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 7; ++c) EXPECT_EQ(LabelAt(labels_, r, c), expected.at(rows[r][c])) << r << "," << c;
}

TEST_F(SkinRegions, MoreThan32000RegionsAreTooMany) {
  Plane mask(300, 300);
  // A checkerboard sets 45000 pixels that touch only at corners. Corners do not connect, so each
  // is its own region and the limit is passed.
  for (uint32_t r = 0; r < 300; ++r)
    for (uint32_t c = 0; c < 300; ++c) mask.at(r, c) = (r + c) % 2;
  Picture picture(300, 300);
  EXPECT_EQ(Label(mask, picture), tooManyRegionsErr);
  EXPECT_EQ(count_, 0);
  EXPECT_FALSE(IsValid(labels_));  // allocated here, released again
}

TEST_F(SkinRegions, CompactionKeepsLabellingWhenRegionsAreFewerThanLabels) {
  // V marks (two arms joined one row lower), 4 x 3 cells: 16800 marks use
  // 33600 provisional labels.
  const uint32_t across = 160, down = 105;
  Plane mask(down * 3, across * 4);
  for (uint32_t i = 0; i < down; ++i)
    for (uint32_t j = 0; j < across; ++j) {
      // The arms stand in columns 0 and 2 and meet in the row below. Column 3 and the third row of
      // each cell stay empty, which keeps neighbouring marks apart.
      mask.at(3 * i, 4 * j) = mask.at(3 * i, 4 * j + 2) = 1;
      mask.at(3 * i + 1, 4 * j) = mask.at(3 * i + 1, 4 * j + 1) = mask.at(3 * i + 1, 4 * j + 2) = 1;
    }
  Picture picture(down * 3, across * 4);
  picture.fill(210, 150, 120);
  ASSERT_EQ(Label(mask, picture), noErr);
  // 16800 marks and the background: 16801, well within the limit although the provisional labels
  // were not.
  ASSERT_EQ(count_, across * down + 1);
  for (uint32_t i = 0; i < down; ++i)
    for (uint32_t j = 0; j < across; ++j) {
      // The mark at i = 1, j = 0 follows the 160 of the first row and is number 161.
      const uint16_t expected = static_cast<uint16_t>(i * across + j + 1);  // raster order of first pixels
      for (uint32_t c : {0u, 2u}) ASSERT_EQ(LabelAt(labels_, 3 * i, 4 * j + c), expected) << i << "," << j;
      for (uint32_t c : {0u, 1u, 2u}) ASSERT_EQ(LabelAt(labels_, 3 * i + 1, 4 * j + c), expected);
      ASSERT_EQ(LabelAt(labels_, 3 * i, 4 * j + 1), 0);
    }
}

TEST_F(SkinRegions, LabellingFailures) {
  Plane mask(20, 20, 1);
  Picture picture(20, 20);
  FailAllocationAfter(2);  // the lists, after the label view
  EXPECT_EQ(Label(mask, picture), memFullErr);
  EXPECT_EQ(count_, 0);
  EXPECT_FALSE(IsValid(labels_));
  FailAllocationAfter(0);

  // One row short of the mask: the sizes must agree.
  Picture smaller(19, 20);
  EXPECT_EQ(LabelSkinRegions(mask.view(), smaller.view(), labels_, &count_, 40, SilentProgress), badArgumentErr);
  // An 8-bit plane is no colour picture.
  EXPECT_EQ(LabelSkinRegions(mask.view(), mask.view(), labels_, &count_, 40, SilentProgress), badArgumentErr);
  Plane wrongLabels(20, 20);
  // A caller's label view must hold 16-bit samples; this one has the right size but the wrong
  // kind.
  ImageView given = wrongLabels.view();
  EXPECT_EQ(LabelSkinRegions(mask.view(), picture.view(), given, &count_, 40, SilentProgress), badArgumentErr);
  EXPECT_FALSE(IsValid(labels_));
  // The callback asks to stop on code 0 and answers 0 to all other codes.
  EXPECT_EQ(LabelSkinRegions(mask.view(), picture.view(), labels_, &count_, 40,
                             [](int32_t c) { return c == 0 ? 1 : 0; }),
            userAbortStatus);
  EXPECT_EQ(count_, 0);
  EXPECT_FALSE(IsValid(labels_));
}

// A label view of given labels.
struct Labels {
  // Owned here and only borrowed by view(), so the struct must outlive the view. Tests replace the
  // contents with lists of the same length.
  std::vector<uint16_t> samples;
  uint32_t rows, cols;
  Labels(uint32_t r, uint32_t c) : samples(static_cast<size_t>(r) * c), rows(r), cols(c) {}
  ImageView view() {
    return Plane16(reinterpret_cast<uint8_t*>(samples.data()), rows, cols, static_cast<int32_t>(cols * 2), 2);
  }
};

TEST_F(SkinRegions, AreasCountEveryLabel) {
  Labels l(3, 4);
  // Label 0 stands in 2 places, 1 and 2 in 3 each, and 3 fills the last row with 4.
  l.samples = {0, 1, 1, 2, 0, 1, 2, 2, 3, 3, 3, 3};
  uint32_t* areas = nullptr;
  ASSERT_EQ(RegionAreas(l.view(), 4, &areas, SilentProgress), noErr);
  ASSERT_NE(areas, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(areas, areas + 4), (std::vector<uint32_t>{2, 3, 3, 4}));
  ASSERT_EQ(RegionAreas(l.view(), 4, &areas, SilentProgress), noErr);  // the caller's array, cleared first
  // Without the clearing, the second count would add up to 8.
  EXPECT_EQ(areas[3], 4u);
  FreeRegionAreas(areas);
  EXPECT_EQ(areas, nullptr);
  Labels tall(16, 1);
  EXPECT_EQ(RegionAreas(tall.view(), 4, &areas, [](int32_t c) { return c == 0 ? 1 : 0; }), userAbortStatus);
  EXPECT_EQ(areas, nullptr);  // allocated here, freed again
  // The very first allocation fails; areas is null here, so the call needs one.
  FailAllocationAfter(1);
  EXPECT_EQ(RegionAreas(l.view(), 4, &areas, SilentProgress), memFullErr);
  EXPECT_EQ(areas, nullptr);
}

TEST_F(SkinRegions, SmallRegionsBecomeBackgroundAndTheRestAreRenumbered) {
  Labels l(1, 6);
  l.samples = {0, 1, 2, 3, 3, 1};
  // The areas are given, not counted from the six samples. Region 1 is just below the minimum of
  // 100 and goes, region 2 meets it exactly and stays. The background's 10 is below it too, but
  // label 0 is never dropped or renumbered.
  const uint32_t areas[4] = {10, 99, 100, 500};
  uint16_t count = 4;
  ASSERT_EQ(RemoveSmallRegions(l.view(), &count, areas, 100, SilentProgress), noErr);
  EXPECT_EQ(count, 3);
  // Labels 2 and 3 move down to 1 and 2, closing the gap left by region 1.
  EXPECT_EQ(l.samples, (std::vector<uint16_t>{0, 0, 1, 2, 2, 0}));

  l.samples = {0, 1, 2, 3, 3, 1};
  count = 4;
  // With a minimum of 1 nothing is small enough to go, so the labels must come back unchanged.
  ASSERT_EQ(RemoveSmallRegions(l.view(), &count, areas, 1, SilentProgress), noErr);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(l.samples, (std::vector<uint16_t>{0, 1, 2, 3, 3, 1}));
}

}  // namespace
}  // namespace lustrado
