/*
 * Checks the way from labelled regions to a skin colour on pictures small enough to work out by
 * hand. MeasureRegions and MeasureBorderContact append columns to one feature table,
 * ComputeClassifierFeatures derives eight features from it, and ClassifyRegions gives a region the
 * class of its nearest prototype. SkinColorFromRegions is tested as the whole path, with and
 * without a classifier file. The loaded classifier and the armed allocation failure outlive a
 * call, so the fixture clears both after a test.
 */
#include "stages/skin/skin_features.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory.h"
#include "host/startup.h"
#include "stages/skin/skin_estimation.h"
#include "tests/platform/temp_dir.h"
#include "tests/stages/skin/skin_test_support.h"

namespace lustrado {
namespace {

using skin_testing::MessageCapture;
using skin_testing::Picture;
using skin_testing::WriteFile;

// A label view of its own.
struct Labels {
  uint32_t rows, cols;
  std::vector<uint16_t> samples;
  // The samples start at 0, the background label, so a test fills in just its regions. The cast
  // keeps the product from being formed in 32 bits.
  Labels(uint32_t r, uint32_t c) : rows(r), cols(c), samples(static_cast<size_t>(r) * c) {}
  ImageView view() {
    // The row step is in bytes, two per label. The view points into samples, so the Labels object
    // must outlive it.
    return Plane16(reinterpret_cast<uint8_t*>(samples.data()), rows, cols, static_cast<int32_t>(cols * 2), 2);
  }
  uint16_t& at(uint32_t r, uint32_t c) { return samples[static_cast<size_t>(r) * cols + c]; }
  void Fill(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right, uint16_t label) {  // exclusive ends
    for (uint32_t r = top; r < bottom; ++r)
      for (uint32_t c = left; c < right; ++c) at(r, c) = label;
  }
};

class SkinFeatures : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(EnsureModuleStarted()); }
  void TearDown() override {
    FreeRegionClassifier();
    // Disarms the allocation failure, so that one left armed cannot reach the next test.
    FailAllocationAfter(0);
  }
  // The count includes the background label 0: a picture with one region passes 2.
  Status Colour(Picture& picture, Labels& labels, uint16_t count, uint8_t out[3]) {
    return SkinColorFromRegions(picture.view(), labels.view(), count, out, block_, SilentProgress);
  }
  SkinToneParameters block_;
  testing::TempDir dir_;
};

TEST_F(SkinFeatures, MeasuresAreaMeansSpreadAndTexture) {
  // Region 1: a 2 x 2 square of (10, 20, 30), (10, 20, 30) over (30, 20, 10), (30, 20, 10).
  Picture picture(2, 2);
  picture.set(0, 0, 10, 20, 30);
  picture.set(0, 1, 10, 20, 30);
  picture.set(1, 0, 30, 20, 10);
  picture.set(1, 1, 30, 20, 10);
  Labels labels(2, 2);
  labels.Fill(0, 0, 2, 2, 1);
  RegionFeatureTable table;
  ASSERT_EQ(MeasureRegions(picture.view(), labels.view(), 2, table, SilentProgress), noErr);
  ASSERT_EQ(MeasureBorderContact(labels.view(), 2, table, SilentProgress), noErr);
  // Nine columns come from MeasureRegions and four from MeasureBorderContact, in that order.
  ASSERT_EQ(table.columnCount, 13);
  double* const* c = table.columns;
  EXPECT_EQ(c[areaColumn][1], 4.0);
  EXPECT_EQ(c[meanRedColumn][1], 20.0);
  EXPECT_EQ(c[meanRedColumn + 1][1], 20.0);
  // The red values 10, 10, 30, 30 all lie 10 from their mean of 20. The squares are divided by the
  // pixel count, sqrt(400 / 4) = 10; dividing by one less would give about 11.5.
  EXPECT_EQ(c[deviationRedColumn][1], 10.0);
  EXPECT_EQ(c[deviationRedColumn + 1][1], 0.0);
  // Vertical pairs: (30,20,10)·(10,20,30) = 1000 twice over |c| = 1400: 2000 / 2800.
  EXPECT_DOUBLE_EQ(c[verticalCorrelationColumn][1], 2000.0 / 2800.0);
  EXPECT_DOUBLE_EQ(c[horizontalCorrelationColumn][1], 1.0);  // left neighbours are equal
  // A 2-row image: top and bottom contacts only, corners included there.
  EXPECT_EQ(c[topContactColumn][1], 2.0);
  EXPECT_EQ(c[bottomContactColumn][1], 2.0);
  EXPECT_EQ(c[leftContactColumn][1], 0.0);
  EXPECT_EQ(c[rightContactColumn][1], 0.0);
  EXPECT_EQ(c[areaColumn][0], 0.0);  // the background is not measured
  FreeFeatureTable(table);
  EXPECT_EQ(table.columnCount, 0);
}

TEST_F(SkinFeatures, MeasurementRefusals) {
  Picture picture(8, 8);
  Labels labels(8, 8);
  labels.Fill(2, 2, 6, 6, 1);
  RegionFeatureTable table;
  table.columnCount = 12;  // nine more would not fit
  EXPECT_EQ(MeasureRegions(picture.view(), labels.view(), 2, table, SilentProgress), badArgumentErr);
  // Four contact columns after 17 would make 21, the same total as nine after 12 above, and the
  // table does not hold that many.
  table.columnCount = 17;
  EXPECT_EQ(MeasureBorderContact(labels.view(), 2, table, SilentProgress), badArgumentErr);
  table.columnCount = 0;
  // The callback asks for a stop at the first poll with code 0 and lets the codes that open and
  // close phases pass.
  EXPECT_EQ(MeasureRegions(picture.view(), labels.view(), 2, table, [](int32_t c) { return c == 0 ? 1 : 0; }),
            userAbortStatus);
  EXPECT_EQ(table.columnCount, 0);
  for (double* column : table.columns) EXPECT_EQ(column, nullptr);
  // The first column exists by the time this allocation fails, so the null checks below show that
  // it was released and its pointer cleared, not merely left out of the count.
  FailAllocationAfter(6);  // the second of the nine columns
  EXPECT_EQ(MeasureRegions(picture.view(), labels.view(), 2, table, SilentProgress), memFullErr);
  EXPECT_EQ(table.columnCount, 0);
  for (double* column : table.columns) EXPECT_EQ(column, nullptr);
}

TEST_F(SkinFeatures, AnInteriorRegionGivesItsMeanColour) {
  Picture picture(100, 100);
  picture.fill(0, 0, 0);
  Labels labels(100, 100);
  // The margin of one pixel keeps every border contact at zero, and the black frame outside the
  // region must not darken the mean.
  labels.Fill(1, 1, 99, 99, 1);
  for (uint32_t r = 1; r < 99; ++r)
    for (uint32_t c = 1; c < 99; ++c) picture.set(r, c, r < 50 ? 200 : 210, 150, c < 50 ? 100 : 121);
  // The starting value 1 is neither an expected colour nor the black of a refused picture, so an
  // output that was not written is noticed.
  uint8_t rgb[3] = {1, 1, 1};
  ASSERT_EQ(Colour(picture, labels, 2, rgb), noErr);
  EXPECT_EQ(rgb[0], 205);  // 49 rows of 200 and 49 of 210
  EXPECT_EQ(rgb[1], 150);
  EXPECT_EQ(rgb[2], 111);  // 110.5 rounds up
}

TEST_F(SkinFeatures, RegionsAlongAnEdgeMakeTheImageBackground) {
  // 41 pixels of skin in the top row of a 100-wide image exceed 40 % of it.
  for (uint32_t width : {41u, 40u}) {
    Picture picture(100, 100);
    picture.fill(200, 130, 110);
    Labels labels(100, 100);
    labels.Fill(0, 10, 20, 10 + width, 1);
    uint8_t rgb[3] = {1, 1, 1};
    ASSERT_EQ(Colour(picture, labels, 2, rgb), noErr);
    // The comparison is strict: 40 contact pixels equal the limit and the region stays skin, while
    // 41 exceed it and the result is black.
    const uint8_t expected = width == 41 ? 0 : 200;
    EXPECT_EQ(rgb[0], expected) << width;
  }
  // Left and right contacts count rows 1 to rows - 2 against 40 % of the height.
  Picture picture(50, 100);
  picture.fill(200, 130, 110);
  Labels labels(50, 100);
  labels.Fill(5, 0, 26, 10, 1);  // 21 rows of the first column > 20
  uint8_t rgb[3] = {1, 1, 1};
  // 21 contact rows exceed 40 % of the height, 20, but not 40 % of the width, 40. A limit taken
  // from the wrong dimension would therefore give 200 here.
  ASSERT_EQ(Colour(picture, labels, 2, rgb), noErr);
  EXPECT_EQ(rgb[0], 0);
}

TEST_F(SkinFeatures, TheSkinColourIsTheMeanOfAllSkinPixels) {
  Picture picture(20, 40);
  picture.fill(0, 0, 0);
  Labels labels(20, 40);
  labels.Fill(2, 2, 12, 12, 1);   // 100 pixels
  labels.Fill(2, 14, 17, 34, 2);  // 300 pixels
  for (uint32_t r = 2; r < 12; ++r)
    for (uint32_t c = 2; c < 12; ++c) picture.set(r, c, 200, 100, 80);
  for (uint32_t r = 2; r < 17; ++r)
    for (uint32_t c = 14; c < 34; ++c) picture.set(r, c, 220, 140, 120);
  uint8_t rgb[3] = {};
  uint16_t skin = 0;
  ASSERT_EQ(SkinColorFromRegions(picture.view(), labels.view(), 3, rgb, block_, SilentProgress, &skin), noErr);
  // Pixels are weighted, not regions: red is (100 x 200 + 300 x 220) / 400 = 215, where the plain
  // mean of the two region colours would be 210.
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{215, 130, 110}));
  EXPECT_EQ(skin, 2);
}

TEST_F(SkinFeatures, ClassifierFeaturesOfABlackRegionAreFinite) {
  Picture picture(10, 10);
  picture.fill(0, 0, 0);
  Labels labels(10, 10);
  labels.Fill(2, 2, 8, 8, 1);
  RegionFeatureTable table;
  ASSERT_EQ(MeasureRegions(picture.view(), labels.view(), 2, table, SilentProgress), noErr);
  // One array per feature, with one entry per label. Entry 0 belongs to the unmeasured background,
  // so the checks below read entry 1.
  std::vector<double> storage(8 * 2);
  double* features[8];
  for (int k = 0; k < 8; ++k) features[k] = &storage[k * 2];
  // All means and deviations of this region are zero, so any ratio between them has to be guarded
  // against 0 / 0.
  ComputeClassifierFeatures(table, 2, features);
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isfinite(features[k][1])) << k;
  EXPECT_EQ(features[3][1], 0.0);  // red coefficient of variation of a zero mean
  EXPECT_EQ(features[0][1], 0.0);
  FreeFeatureTable(table);
}

// A classifier file: eight ranges, m prototypes (values as integers x 1e-8), classes.
std::vector<uint8_t> ClassifierFile(int16_t n, const std::vector<std::pair<std::string, std::string>>& ranges,
                                    const std::vector<std::vector<int32_t>>& prototypes,
                                    const std::vector<uint16_t>& classes) {
  std::vector<uint8_t> f;
  // All 16-bit numbers are stored with the low byte first.
  auto put16 = [&](uint16_t v) { f.push_back(v & 255), f.push_back(v >> 8); };
  put16(static_cast<uint16_t>(n));
  put16(static_cast<uint16_t>(prototypes.size()));
  for (const auto& [lo, hi] : ranges) {
    for (const std::string& text : {lo, hi}) {
      std::string field = text;
      // A range limit is text in a fixed field of 12 bytes: "-46.5" is followed by seven zero
      // bytes, and longer text would be cut.
      field.resize(12, '\0');
      f.insert(f.end(), field.begin(), field.end());
    }
  }
  // The file holds all prototypes' values of feature 0, then those of feature 1, and so on. The
  // loaded array is ordered the other way, prototype by prototype, so the loader has to transpose.
  for (size_t k = 0; k < ranges.size(); ++k)
    for (const auto& p : prototypes) {
      // The conversion to unsigned gives negative values their two's complement bytes and makes
      // the shifts below well defined.
      const auto v = static_cast<uint32_t>(p[k]);
      for (int b = 0; b < 4; ++b) f.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  for (uint16_t c : classes) put16(c);
  return f;
}

// The range -1 to 1 is the one that normalisation leaves unchanged, so prototype values can be
// compared with the features directly.
std::vector<std::pair<std::string, std::string>> Ranges(int n) {
  return std::vector<std::pair<std::string, std::string>>(n, {"-1.0", "1.0"});
}

TEST_F(SkinFeatures, AClassifierFileLoadsWithItsScales) {
  std::vector<std::pair<std::string, std::string>> ranges = Ranges(8);
  ranges[0] = {"0.0", "255.0"};
  ranges[7] = {"-46.5", "0.25"};
  const std::vector<std::vector<int32_t>> prototypes = {std::vector<int32_t>(8, 50000000),
                                                        std::vector<int32_t>(8, -123456789)};
  const std::string path = dir_.File("classifier.bin");
  WriteFile(path, ClassifierFile(8, ranges, prototypes, {1, 0}));
  ASSERT_EQ(LoadRegionClassifier(path.c_str()), noErr);
  const RegionClassifier* c = LoadedRegionClassifier();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->featureCount, 8);
  EXPECT_EQ(c->prototypeCount, 2);
  EXPECT_EQ(c->featureMax[0], 255.0);
  EXPECT_EQ(c->featureMin[7], -46.5);
  // The index is prototype x 8 + feature. The expected value repeats the integer times 1e-8,
  // because the comparison is exact and a decimal literal such as -1.23456789 might differ in the
  // last bit.
  EXPECT_EQ(c->prototypes[0 * 8 + 3], 50000000 * 1e-8);
  EXPECT_EQ(c->prototypes[1 * 8 + 7], -123456789 * 1e-8);
  EXPECT_EQ(c->prototypeClass[0], 1);
  EXPECT_EQ(c->prototypeClass[1], 0);
  FreeRegionClassifier();
  EXPECT_EQ(LoadedRegionClassifier(), nullptr);
  EXPECT_EQ(LoadRegionClassifier(""), noErr);
  EXPECT_EQ(LoadedRegionClassifier(), nullptr);
}

TEST_F(SkinFeatures, FaultyClassifierFilesAreRefused) {
  const std::vector<std::vector<int32_t>> two = {std::vector<int32_t>(9, 0), std::vector<int32_t>(9, 0)};
  std::vector<std::pair<std::string, std::string>> flat = Ranges(8);
  flat[4] = {"3.5", "3.5"};
  std::vector<std::pair<std::string, std::string>> words = Ranges(8);
  words[2] = {"low", "1.0"};
  // Ranges whose centre, width or scale is past the doubles: the
  // normalisation would give infinities, and no region a class of the file.
  std::vector<std::pair<std::string, std::string>> highCentre = Ranges(8), vast = Ranges(8), minute = Ranges(8);
  // The sum 1e308 + 1.7e308 needed for the centre is above the largest double, about 1.8e308. So
  // is the width 2e308 of the next range, and so is the reciprocal of the width 1e-310.
  highCentre[0] = {"1e308", "1.7e308"};
  vast[6] = {"-1e308", "1e308"};
  minute[3] = {"0", "1e-310"};
  std::vector<uint8_t> truncated = ClassifierFile(8, Ranges(8), {std::vector<int32_t>(8, 1)}, {1});
  // The header takes 4 bytes and the eight ranges 24 each; the remaining 20 bytes hold five of the
  // eight prototype values, and no class follows.
  truncated.resize(4 + 8 * 24 + 20);  // cut off in the prototype values
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Status status;
    const char* message;
  };
  // Readable but unusable contents give badArgumentErr, a file that ends too early gives ioErr,
  // and the message differs accordingly.
  const Case cases[] = {
      {"nine", ClassifierFile(9, Ranges(9), two, {1, 0}), badArgumentErr, "File %s contains incorrect data!"},
      {"none", ClassifierFile(8, Ranges(8), {}, {}), badArgumentErr, "File %s contains incorrect data!"},
      {"flat", ClassifierFile(8, flat, {std::vector<int32_t>(8, 1)}, {1}), badArgumentErr,
       "File %s contains incorrect data!"},
      {"words", ClassifierFile(8, words, {std::vector<int32_t>(8, 1)}, {1}), badArgumentErr,
       "File %s contains incorrect data!"},
      {"centre", ClassifierFile(8, highCentre, {std::vector<int32_t>(8, 1)}, {1}), badArgumentErr,
       "File %s contains incorrect data!"},
      {"vast", ClassifierFile(8, vast, {std::vector<int32_t>(8, 1)}, {1}), badArgumentErr,
       "File %s contains incorrect data!"},
      {"minute", ClassifierFile(8, minute, {std::vector<int32_t>(8, 1)}, {1}), badArgumentErr,
       "File %s contains incorrect data!"},
      {"truncated", truncated, ioErr, "Error reading file %s!"},
      {"empty", {}, ioErr, "Error reading file %s!"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File(c.name);
    WriteFile(path, c.bytes);
    // A new capture for every file, so the single message expected below belongs to this case.
    MessageCapture messages;
    EXPECT_EQ(LoadRegionClassifier(path.c_str()), c.status) << c.name;
    EXPECT_EQ(LoadedRegionClassifier(), nullptr) << c.name;
    ASSERT_EQ(messages.shown().size(), 1u) << c.name;
    char expected[512];
    std::snprintf(expected, sizeof expected, c.message, path.c_str());
    EXPECT_EQ(messages.shown()[0].text, expected);
    EXPECT_EQ(messages.shown()[0].caption, "Skin");
  }
  MessageCapture messages;
  const std::string missing = dir_.File("missing");
  // A missing classifier is reported like a truncated one. The skin table differs: its missing
  // file gives openErr.
  EXPECT_EQ(LoadRegionClassifier(missing.c_str()), ioErr);
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_EQ(messages.shown()[0].text, "Error reading file " + missing + "!");
}

TEST_F(SkinFeatures, TheNearestPrototypeDecidesAndTheFirstWinsATie) {
  // This classifier is put together by hand and borrows the local vectors, which must stay alive
  // and unchanged in size until ClassifyRegions returns.
  RegionClassifier c;
  std::vector<double> lo(8, -1.0), hi(8, 1.0);
  // Prototypes at +0.5 and -0.5 on feature 0, class 7 and 9: equally near to 0.
  std::vector<double> protos(16, 0.0);
  // Index 0 is feature 0 of the first prototype and index 8 is feature 0 of the second.
  protos[0] = 0.5;
  protos[8] = -0.5;
  std::vector<uint16_t> classes = {7, 9};
  c.featureCount = 8;
  c.prototypeCount = 2;
  c.featureMin = lo.data();
  c.featureMax = hi.data();
  c.prototypes = protos.data();
  c.prototypeClass = classes.data();
  // Entry 0 stays zero in all features and so lies 0.5 from both prototypes. Entry 1 at 0.4 is 0.1
  // from the first and 0.9 from the second; entry 2 mirrors it.
  std::vector<double> storage(8 * 3, 0.0);
  double* features[8];
  for (int k = 0; k < 8; ++k) features[k] = &storage[k * 3];
  features[0][1] = 0.4;   // nearer the first
  features[0][2] = -0.4;  // nearer the second
  int16_t out[3] = {};
  ClassifyRegions(features, 3, c, out);
  EXPECT_EQ(out[0], 7);  // a tie: the earlier prototype
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[2], 9);
  // Normalised in place: the range -1..1 maps to itself; 0..255 would halve.
  EXPECT_EQ(features[0][1], 0.4);
}

TEST_F(SkinFeatures, AClassifierCanRejectEveryRegion) {
  const std::string path = dir_.File("never.bin");
  // The single prototype has class 0, which means not skin. As the nearest one is taken at
  // whatever distance, every region gets that class.
  WriteFile(path, ClassifierFile(8, Ranges(8), {std::vector<int32_t>(8, 0)}, {0}));
  std::snprintf(block_.classifierPath, sizeof block_.classifierPath, "%s", path.c_str());
  Picture picture(20, 20);
  picture.fill(200, 130, 110);
  Labels labels(20, 20);
  // The region lies clear of the borders, so its rejection comes from the classifier and not from
  // the contact rule.
  labels.Fill(5, 5, 15, 15, 1);
  uint8_t rgb[3] = {1, 1, 1};
  ASSERT_EQ(Colour(picture, labels, 2, rgb), noErr);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
  EXPECT_EQ(LoadedRegionClassifier(), nullptr);  // freed again at the end
}

}  // namespace
}  // namespace lustrado
