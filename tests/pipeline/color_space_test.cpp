/*
 * Checks the conversions between RGB and intensity, saturation and hue by worked examples, by a
 * sweep of all colours and on whole images. Small helpers pack a pixel, convert it in place and
 * unpack it; passing a table selects the gamma-aware functions, passing none the direct ones. The
 * tables are shared state that has to be built for a gamma before the tabled functions are used,
 * and the fixture resets them around each test. The image tests use the pixel functions as their
 * reference, so they depend on the earlier examples for the actual values.
 */
#include "pipeline/color_space.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/memory.h"

namespace lustrado {
namespace {

struct Ihs {
  uint32_t i, s, h;
};

// The intensity is put together from two bytes, low byte first, as the pixel functions store it.
Ihs ToIhs(uint8_t r, uint8_t g, uint8_t b, const uint16_t* lin = nullptr) {
  uint8_t px[4] = {r, g, b, 0};
  if (lin != nullptr)
    RgbToIhsTabled(px, lin);
  else
    RgbToIhsDirect(px);
  return {px[0] | (uint32_t{px[1]} << 8), px[2], px[3]};
}

// Returns ints so that results compare with plain number lists and print as numbers on failure.
std::vector<int> ToRgb(Ihs v, const uint8_t* enc = nullptr) {
  uint8_t px[4] = {static_cast<uint8_t>(v.i), static_cast<uint8_t>(v.i >> 8), static_cast<uint8_t>(v.s),
                   static_cast<uint8_t>(v.h)};
  if (enc != nullptr)
    IhsToRgbTabled(px, enc);
  else
    IhsToRgbDirect(px);
  return {px[0], px[1], px[2]};
}

class ColorSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetColorSpaceTables(); }
  void TearDown() override {
    ResetColorSpaceTables();
    // Switches the simulated allocation failure off again, even if a test stopped at a failed
    // assertion while it was armed.
    FailAllocationAfter(0);
  }
};

struct DirectCase {
  uint8_t r, g, b;
  Ihs ihs;
  // Empty when the way back is not checked for this colour.
  std::vector<int> back;
};

TEST_F(ColorSpaceTest, DirectConversionExamples) {
  // The results are rounded down, so the way back can lose a little: 233,200,181 has saturation
  // 256 * 52 / 233 = 57 and returns with green 198. Full red returns as 254.
  const DirectCase cases[] = {
      {255, 0, 0, {1831, 255, 235}, {254, 0, 0}},
      {0, 255, 0, {3561, 255, 64}, {}},
      {0, 0, 255, {722, 255, 149}, {}},
      {255, 255, 255, {4080, 0, 0}, {255, 255, 255}},
      {0, 0, 0, {0, 0, 0}, {0, 0, 0}},
      {128, 128, 128, {2048, 0, 0}, {128, 128, 128}},
      {233, 200, 181, {3563, 57, 250}, {233, 198, 181}},
  };
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.r} << "," << int{c.g} << "," << int{c.b});
    const Ihs got = ToIhs(c.r, c.g, c.b);
    EXPECT_EQ(got.i, c.ihs.i);
    EXPECT_EQ(got.s, c.ihs.s);
    EXPECT_EQ(got.h, c.ihs.h);
    if (!c.back.empty()) {
      EXPECT_EQ(ToRgb(got), c.back);
    }
  }
}

TEST_F(ColorSpaceTest, TooBrightForItsSaturationLosesSaturation) {
  // Full saturation at an intensity red cannot reach: red stays at 255 and
  // the other channels rise (t = 42659, S = 165).
  EXPECT_EQ(ToRgb({4080, 255, 235}), (std::vector<int>{255, 90, 90}));
}

TEST_F(ColorSpaceTest, FourthByteSurvivesTheInverse) {
  uint8_t px[4] = {0, 8, 0, 0};  // grey 2048
  IhsToRgbDirect(px);
  EXPECT_EQ(px[0], 128);
  EXPECT_EQ(px[3], 0);
  // At saturation 0 the hue has no influence on the colour, but it must still be there afterwards
  // because the inverse writes three bytes.
  uint8_t hued[4] = {0, 8, 0, 77};
  IhsToRgbDirect(hued);
  EXPECT_EQ(hued[3], 77);
}

TEST_F(ColorSpaceTest, TablesForGammaOne) {
  BuildLinTable(1.0);
  BuildEncTable(1.0);
  const GammaTables& t = ColorSpaceTables();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t.lin[i], 16 * i) << i;
  // Rounds to the nearest byte; from j = 4088 on that would be 256, hence the limit of 255.
  for (int j = 0; j < 4096; ++j) ASSERT_EQ(t.enc[j], std::min(static_cast<int>(j / 16.0 + 0.5), 255)) << j;
}

TEST_F(ColorSpaceTest, TablesAndConversionsForGamma22) {
  BuildLinTable(2.2);
  BuildEncTable(2.2);
  const GammaTables& t = ColorSpaceTables();
  EXPECT_EQ(t.lin[128], 891);
  EXPECT_EQ(t.lin[255], 4061);
  EXPECT_EQ(t.enc[1024], 136);
  EXPECT_EQ(t.enc[4095], 255);
  // These two fields record what the tables were built for. The encoding side keeps the reciprocal
  // of the gamma.
  EXPECT_EQ(t.linGamma, 2.2);
  EXPECT_EQ(t.encExponent, 1.0 / 2.2);

  const Ihs grey = ToIhs(128, 128, 128, t.lin);
  EXPECT_EQ(grey.i, 891u);
  EXPECT_EQ(grey.s, 0u);
  EXPECT_EQ(grey.h, 0u);
  EXPECT_EQ(ToRgb(grey, t.enc), (std::vector<int>{128, 128, 128}));

  const Ihs skin = ToIhs(233, 200, 181, t.lin);
  EXPECT_EQ(skin.i, 3010u);
  EXPECT_EQ(skin.s, 109u);
  EXPECT_EQ(skin.h, 249u);
  EXPECT_EQ(ToRgb(skin, t.enc), (std::vector<int>{233, 200, 181}));

  const Ihs red = ToIhs(255, 0, 0, t.lin);
  EXPECT_EQ(red.i, 1823u);
  EXPECT_EQ(red.s, 255u);
  EXPECT_EQ(red.h, 235u);
  // Saturation stops at 255 of 256, so a trace of light stays in the other channels: 1823 * 570 /
  // 256 = 4058, then 4058 / 256 = 15, which the encoding lifts to 20. The direct conversion rounds
  // the same trace to 0.
  EXPECT_EQ(ToRgb(red, t.enc), (std::vector<int>{255, 20, 20}));
}

TEST_F(ColorSpaceTest, TablesRebuiltOnlyForANewPositiveGamma) {
  BuildEncTable(2.2);
  GammaTables& t = ColorSpaceTables();
  t.enc[100] = 7;  // a rebuild would overwrite this
  BuildEncTable(2.2);
  EXPECT_EQ(t.enc[100], 7);
  // A gamma of zero or below is ignored: neither the table nor the recorded exponent changes.
  BuildEncTable(0.0);
  BuildEncTable(-1.0);
  EXPECT_EQ(t.enc[100], 7);
  EXPECT_EQ(t.encExponent, 1.0 / 2.2);
  BuildEncTable(1.8);
  EXPECT_NE(t.enc[100], 7);

  BuildLinTable(1.8);
  // The same trick for the other table, whose rebuild is decided separately.
  t.lin[3] = 999;
  BuildLinTable(1.8);
  EXPECT_EQ(t.lin[3], 999);
  BuildLinTable(2.0);
  EXPECT_NE(t.lin[3], 999);
}

// Every colour: the intensity stays in range and between the weighted
// luminance and the largest channel; greys come back exactly.
TEST_F(ColorSpaceTest, SweepOfAllColours) {
  BuildLinTable(2.2);
  const uint16_t* lin = ColorSpaceTables().lin;
  uint32_t outOfRange = 0, outsideBounds = 0, tabledOutOfRange = 0;
  for (uint32_t key = 0; key < (1u << 24); ++key) {
    const uint32_t r = key & 255, g = (key >> 8) & 255, b = key >> 16;
    uint8_t px[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 0};
    RgbToIhsDirect(px);
    const uint32_t i = px[0] | (uint32_t{px[1]} << 8);
    const uint32_t m = std::max({r, g, b});
    // The weights add up to 256, so white gives 256 * 255.
    const uint32_t y256 = 57 * r + 181 * g + 18 * b;  // 256 x luminance
    outOfRange += i > 4080;
    // Intensity is on a scale of 16 per channel step, so the upper bound is 16 * m. The lower
    // bound compares 16 * y256 / 256 with i + 1 rather than i, because the intensity was rounded
    // down.
    outsideBounds += i > 16 * m || 16 * y256 > 256 * (i + 1);
    IhsToRgbDirect(px);  // must not fault for any result

    // Needs a fresh pixel, since px has been overwritten by both direct conversions.
    uint8_t q[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 0};
    RgbToIhsTabled(q, lin);
    tabledOutOfRange += (q[0] | (uint32_t{q[1]} << 8)) > 4095;
  }
  EXPECT_EQ(outOfRange, 0u);
  EXPECT_EQ(outsideBounds, 0u);
  EXPECT_EQ(tabledOutOfRange, 0u);
  for (int v = 0; v < 256; ++v) {
    const Ihs grey = ToIhs(v, v, v);
    ASSERT_EQ(grey.i, 16u * v);
    ASSERT_EQ(ToRgb(grey), (std::vector<int>{v, v, v})) << v;
  }
}

TEST_F(ColorSpaceTest, SingleColourConversionsPack) {
  // Red sits in the lowest byte of a packed colour. The packed result holds the intensity in its
  // low 16 bits, then saturation, then hue in the top byte.
  const uint32_t ihs = ColorToIhs(233 | (200 << 8) | (181 << 16));
  EXPECT_EQ(ihs & 0xFFFF, 3563u);
  EXPECT_EQ((ihs >> 16) & 255, 57u);
  EXPECT_EQ(ihs >> 24, 250u);
  EXPECT_EQ(IhsToColor(ihs), 233u | (198u << 8) | (181u << 16));
  EXPECT_EQ(IhsToColor(ColorToIhs(0x808080)), 0x808080u);
}

TEST_F(ColorSpaceTest, WholeImageConversionsMatchThePixelFunctions) {
  // A 3 x 5 colour image with a row stride larger than the pixels need and
  // the colour starting one byte into each 4-byte sample.
  const uint32_t rows = 3, cols = 5;
  // Five samples need 20 of the 24 bytes in a row. The 0xEE filling makes a stray write visible in
  // the bytes checked below.
  std::vector<uint8_t> buffer(rows * 24, 0xEE);
  ImageView color = Color(buffer.data(), rows, cols, 4, 1, 24, 4);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) {
      uint8_t* p = SampleAddress(color, r, c) + 1;
      p[0] = static_cast<uint8_t>(40 * c + 10);
      p[1] = static_cast<uint8_t>(60 * r + 5);
      p[2] = static_cast<uint8_t>(250 - 30 * c);
    }
  for (double gamma : {1.0, 2.2}) {
    SCOPED_TRACE(gamma);
    // Left empty so that the conversion allocates the destination itself.
    ImageView ihs;
    ASSERT_EQ(ImageRgbToIhs(color, ihs, gamma, SilentProgress), noErr);
    ViewGuard guard(ihs);
    ASSERT_EQ(ihs.kind, kindIhs);
    ASSERT_EQ(ihs.rows, rows);
    ASSERT_EQ(ihs.cols, cols);
    // Built here as well, so that the expected values do not depend on what the image conversion
    // left in the shared tables.
    BuildLinTable(gamma);
    BuildEncTable(gamma);
    const GammaTables& t = ColorSpaceTables();
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) {
        const uint8_t* p = SampleAddress(color, r, c) + 1;
        uint8_t expected[4] = {p[0], p[1], p[2], 0};
        // A gamma of 1.0 must take the direct conversion, not tables built for 1.0.
        if (gamma == 1.0)
          RgbToIhsDirect(expected);
        else
          RgbToIhsTabled(expected, t.lin);
        ASSERT_EQ(std::memcmp(SampleAddress(ihs, r, c), expected, 4), 0) << r << "," << c;
      }

    std::vector<uint8_t> out(rows * 24, 0xEE);
    ImageView back = Color(out.data(), rows, cols, 4, 1, 24, 4);
    ASSERT_EQ(ImageIhsToRgb(ihs, back, gamma, SilentProgress), noErr);
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) {
        uint8_t expected[4];
        std::memcpy(expected, SampleAddress(ihs, r, c), 4);
        if (gamma == 1.0)
          IhsToRgbDirect(expected);
        else
          IhsToRgbTabled(expected, t.enc);
        const uint8_t* got = SampleAddress(back, r, c);
        EXPECT_EQ(got[0], 0xEE);  // the byte before the colour is not touched
        // Three bytes are compared: the fourth byte of expected still holds the hue, which has no
        // place in the colour image.
        EXPECT_EQ(std::memcmp(got + 1, expected, 3), 0) << r << "," << c;
      }
  }
}

TEST_F(ColorSpaceTest, WholeImageConversionRejectsWrongKindsAndReleasesOnFailure) {
  std::vector<uint8_t> pixels(4 * 4 * 3, 100);
  ImageView color = Color(pixels.data(), 4, 4, 3, 0, 12, 3);
  ImageView plane = Plane8(pixels.data(), 4, 4, 4, 1);
  ImageView ihs;
  EXPECT_EQ(ImageRgbToIhs(plane, ihs, 1.0, SilentProgress), badArgumentErr);
  EXPECT_EQ(ImageIhsToRgb(color, ihs, 1.0, SilentProgress), badArgumentErr);
  // A destination that already has a view of another kind is refused, not replaced.
  ImageView wrong = plane;
  EXPECT_EQ(ImageRgbToIhs(color, wrong, 1.0, SilentProgress), badArgumentErr);

  // Makes the next allocation fail, which here is the destination's.
  FailAllocationAfter(1);
  EXPECT_EQ(ImageRgbToIhs(color, ihs, 1.0, SilentProgress), memFullErr);
  EXPECT_FALSE(IsValid(ihs));

  // An abort frees the destination allocated for it.
  std::vector<uint8_t> tall(64 * 2 * 3, 50);
  ImageView tallColor = Color(tall.data(), 64, 2, 3, 0, 6, 3);
  ImageView made;
  // The callback answers non-zero to code 0 alone, so the negative codes pass and the abort comes
  // from a poll during the work.
  EXPECT_EQ(ImageRgbToIhs(tallColor, made, 1.0, [](int32_t code) { return code == 0 ? 1 : 0; }), userAbortStatus);
  EXPECT_FALSE(IsValid(made));
}

}  // namespace
}  // namespace lustrado
