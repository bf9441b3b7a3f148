// Skin detection on a portrait: the mask, its regions and the colour found.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stages/skin/skin_mask.h"
#include "stages/skin/skin_regions.h"
#include "stages/skin/skin_table.h"
#include "tests/module/ppm.h"

namespace lustrado {
namespace {

// Starts inside out, so the first pixel folded in sets all four edges.
struct Box {
  uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;  // inclusive
};

class AstronautSkin : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(LUSTRADO_TEST_PPM_DIR) + "/astronaut.ppm";
    ASSERT_TRUE(testing_host::ReadPpm(path.c_str(), photo_)) << path;
    ASSERT_EQ(LoadSkinTable(""), noErr);
  }
  // Runs after a failed ASSERT too, so whatever the test had allocated by then is released here.
  void TearDown() override {
    FreeSkinTable();
    Free(likelihood_);
    Free(labels_);
    FreeRegionAreas(areas_);
  }
  // The view borrows the pixels of photo_, with rows packed at width * 3 bytes, so it holds only
  // while photo_ is left alone.
  ImageView Colour() {
    return Color(photo_.pixels.data(), static_cast<uint32_t>(photo_.height), static_cast<uint32_t>(photo_.width), 3,
                 0, photo_.width * 3, 3);
  }
  testing_host::RgbImage photo_;
  ImageView likelihood_, labels_;
  uint32_t* areas_ = nullptr;
  uint16_t count_ = 0;
};

TEST_F(AstronautSkin, TheLargestRegionLiesInTheFaceAndNeck) {
  const ImageView colour = Colour();
  ASSERT_EQ(SkinLikelihood(colour, likelihood_, 1, SilentProgress), noErr);
  int16_t threshold = 0;
  ASSERT_EQ(SelectSkinThreshold(likelihood_, 2000, 3, &threshold, SilentProgress), noErr);
  EXPECT_GE(threshold, 5);  // a real edge, not the "no skin" answer
  ASSERT_EQ(BinarizeMask(likelihood_, threshold, SilentProgress), noErr);
  ASSERT_EQ(MedianFilterMask(likelihood_, 3, 50, SilentProgress), noErr);
  ASSERT_EQ(LabelSkinRegions(likelihood_, colour, labels_, &count_, 40, SilentProgress), noErr);
  ASSERT_EQ(RegionAreas(labels_, count_, &areas_, SilentProgress), noErr);
  ASSERT_EQ(RemoveSmallRegions(labels_, &count_, areas_, 100, SilentProgress), noErr);
  // Label 0, the background, is part of the count, so 2 means at least one region survived.
  ASSERT_GE(count_, 2);
  // Removal renumbers the labels, so the old areas no longer match them; the array is dropped and
  // counted again for the new count.
  FreeRegionAreas(areas_);
  ASSERT_EQ(RegionAreas(labels_, count_, &areas_, SilentProgress), noErr);
  // Entry 0 is the background and would often win, so the search starts at 1. Subtracting areas_
  // rather than areas_ + 1 turns the position back into the label.
  const uint16_t largest = static_cast<uint16_t>(std::max_element(areas_ + 1, areas_ + count_) - areas_);
  Box box;
  for (uint32_t r = 0; r < labels_.rows; ++r)
    for (uint32_t c = 0; c < labels_.cols; ++c) {
      uint16_t l;
      std::memcpy(&l, SampleAddress(labels_, r, c), 2);
      if (l != largest) continue;
      box.left = std::min(box.left, c), box.right = std::max(box.right, c);
      box.top = std::min(box.top, r), box.bottom = std::max(box.bottom, r);
    }
  // The face and neck, marked on the photograph (columns 150-300, rows 50-205).
  EXPECT_GE(box.left, 150u);
  EXPECT_LE(box.right, 300u);
  EXPECT_GE(box.top, 50u);
  EXPECT_LE(box.bottom, 205u);
  // Also catches a label without pixels: the untouched box would pass all four bounds above.
  EXPECT_GT(areas_[largest], 4000u);  // most of the face, not a speck inside it
  uint16_t cheek;
  // Row 130, column 200: SampleAddress takes the row first.
  std::memcpy(&cheek, SampleAddress(labels_, 130, 200), 2);
  EXPECT_EQ(cheek, largest);
}

}  // namespace
}  // namespace lustrado
