// The conversions compute their quotients without integer division; these
// tests hold them to the plain integer formulas, kept here as the reference,
// over every colour and every intensity, saturation and hue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/exact_division.h"
#include "pipeline/color_space.h"

namespace lustrado {
namespace {

namespace reference {

// One sixth of the hue circle: which channel is largest, middle and smallest, the luminance
// weights of the lower two, and how the hue runs there. A mask of 255 turns the offset round, so
// hue falls as the middle channel rises: sector 0 gives 64 - h, sector 1 gives 64 + h.
struct Sector {
  uint8_t largest, middle, smallest;
  // The three channel weights are 57, 181 and 18 and add up to 256, so weightSum is 256 less the
  // largest channel's weight.
  uint32_t weightMiddle, weightSmallest, weightSum;
  uint32_t hueBase, hueMask, hueSpan;
};

constexpr Sector kSectors[6] = {
    {1, 0, 2, 57, 18, 75, 65, 255, 42},    {1, 2, 0, 18, 57, 75, 64, 0, 42},
    {2, 1, 0, 181, 57, 238, 150, 255, 43}, {2, 0, 1, 57, 181, 238, 149, 0, 43},
    {0, 2, 1, 18, 181, 199, 236, 255, 43}, {0, 1, 2, 181, 18, 199, 235, 0, 43},
};

// The ranges follow from hueBase and hueMask; sector 5 wraps through 0. A pure colour's hue lies
// on a border: hue 64 made in sector 0 is read back in sector 1, which gives the same pixel
// because both have green largest and the offset is 0.
uint32_t HueSectorOf(uint32_t h) {
  if (h < 22 || h >= 235) return 5;
  if (h < 64) return 0;
  if (h < 106) return 1;
  if (h < 149) return 2;
  if (h < 192) return 3;
  return 4;
}

// Indexed by the four comparisons in SectorOfColor. Combinations that contradict each other, such
// as g > r without g >= r, are filler. Ties matter: red equal to green above blue gives index 4 +
// 2 = 6, sector 5.
constexpr uint8_t kSectorByOrder[16] = {4, 0, 4, 0, 5, 0, 5, 0, 3, 3, 2, 2, 1, 1, 1, 1};

uint32_t SectorOfColor(uint32_t r, uint32_t g, uint32_t b) {
  return kSectorByOrder[8 * (b > r) + 4 * (b < g) + 2 * (g >= r) + (g > r)];
}

// The intensity takes 16 bits, low byte first; the hue overwrites the fourth byte.
void Store(uint8_t* px, uint32_t i, uint32_t s, uint32_t h) {
  px[0] = static_cast<uint8_t>(i);
  px[1] = static_cast<uint8_t>(i >> 8);
  px[2] = static_cast<uint8_t>(s);
  px[3] = static_cast<uint8_t>(h);
}

// lin == nullptr: the direct conversion.
void ToIhs(uint8_t* px, const uint16_t* lin) {
  const Sector& s = kSectors[SectorOfColor(px[0], px[1], px[2])];
  if (lin == nullptr) {
    const uint32_t m = px[s.largest];
    const uint32_t d1 = m - px[s.middle];
    const uint32_t d2 = m - px[s.smallest];
    // Greys leave here, before the divisions by d2 and m. Black is a grey, so m is above 0 from
    // here on.
    if (d2 == 0) return Store(px, 16 * m, 0, 0);
    const uint32_t w = s.weightMiddle * d1 + s.weightSmallest * d2;
    // This is 256 times the luminance, reached by taking the weighted distances off the largest
    // channel.
    const uint32_t x = 256 * m - w;
    // The product just fits 32 bits: at most 255 * 256 * 65280 = 4261478400. Pure red has w =
    // 50745 and x = 14535, giving 948844800 / 518000 = 1831.
    const uint32_t i = (m * 256 * x) / ((256 * x + 90 * w) / 16);
    // A smallest channel of 0 gives 256, which would wrap to 0 in a byte without the limit.
    const uint32_t sat = std::min<uint32_t>((256 * d2) / m, 255);
    const uint32_t h = (s.hueSpan * (d2 - d1)) / d2;
    return Store(px, i, sat, ((h ^ s.hueMask) + s.hueBase) & 255);
  }
  const uint32_t l = lin[px[s.largest]];
  const uint32_t e1 = l - lin[px[s.middle]];
  const uint32_t e2 = l - lin[px[s.smallest]];
  // Tested on table values, not bytes: different dark channels may share an entry and then count
  // as grey.
  if (e2 == 0) return Store(px, l, 0, 0);
  const uint32_t w = s.weightMiddle * e1 + s.weightSmallest * e2;
  const uint32_t x = 256 * l - w;
  // Dropping the low four bits here, and dividing w by 16 below, is part of the result to be
  // matched. The formula is the direct one with l in place of 16 * m, scaled down so that l * xr
  // fits 32 bits for l up to 4095.
  const uint32_t xr = (x / 16) * 16;
  const uint32_t i = (l * xr) / (xr + (90 * (w / 16)) / 16);
  const uint32_t sat = std::min<uint32_t>((256 * e2) / l, 255);
  const uint32_t h = (s.hueSpan * (e2 - e1)) / e2;
  Store(px, i, sat, ((h ^ s.hueMask) + s.hueBase) & 255);
}

// The intensity's factor to the largest channel (times 2^20 / 255).
uint32_t Brightness(uint32_t sat, uint32_t hue) {
  const Sector& s = kSectors[HueSectorOf(hue)];
  const uint32_t h = ((hue - s.hueBase) & 255) ^ s.hueMask;
  const uint32_t q = (h * sat) / s.hueSpan;
  // The mask turns a negative difference into 65536 minus its size. That size lies between 75 and
  // 238 * 256 = 60928, so d is never 0. Full saturation at hue 235 gives 65536 - 50944 = 14592 and
  // a factor of 404 + 166 = 570.
  const uint32_t d = (s.weightMiddle * q - s.weightSum * (sat + 1)) & 0xFFFF;
  return 5898240 / d + 166;
}

// enc == nullptr: the direct conversion.
void ToRgb(uint8_t* px, const uint8_t* enc) {
  const uint32_t in = px[0] | (static_cast<uint32_t>(px[1]) << 8);
  uint32_t sat = px[2];
  const Sector& s = kSectors[HueSectorOf(px[3])];
  const uint32_t h = ((px[3] - s.hueBase) & 255) ^ s.hueMask;
  uint32_t q = (h * sat) / s.hueSpan;
  const uint32_t d = (s.weightMiddle * q - s.weightSum * (sat + 1)) & 0xFFFF;
  const uint32_t k = 65536 - d;
  const uint32_t v = in * (5898240 / d + 166);
  // From 256 * 4096 on, the largest channel would pass 255.
  const bool overflow = v >= 1048576;
  if (overflow) {
    // Intensity 4080 at saturation 255 and hue 235 gives 16777216 / 50944 = 329 plus 42330, so t =
    // 42659 and the saturation drops to 165. Above 4096 the subtraction wraps in unsigned
    // arithmetic, and the mask below keeps the saturation in a byte.
    const uint32_t t = (1048576u * (4096u - in)) / k + (166 * in) / 16;
    sat = ((t * sat) / 65536) & 255;
    // q depends on the saturation, so it must be worked out again after the reduction.
    q = (sat * h) / s.hueSpan;
  }
  if (enc == nullptr) {
    const uint32_t m = overflow ? 255 : v / 4096;
    px[s.largest] = static_cast<uint8_t>(m);
    // q never exceeds sat, so the middle channel cannot pass the largest.
    px[s.middle] = static_cast<uint8_t>(((q + 256 - sat) * m) / 256);
    px[s.smallest] = static_cast<uint8_t>(((256 - sat) * m) / 256);
    return;
  }
  // Without overflow v / 256 stays below 4096, the size of the encoding table.
  const uint32_t l = overflow ? 4095 : v / 256;
  px[s.largest] = enc[l];
  px[s.middle] = enc[((q + 256 - sat) * l) / 256];
  px[s.smallest] = enc[((256 - sat) * l) / 256];
}

}  // namespace reference

// The gamma tables are shared between tests, so they are reset on both sides of each one.
class ColorSpaceExactTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetColorSpaceTables(); }
  void TearDown() override { ResetColorSpaceTables(); }
};

TEST(ExactDivision, ByteReciprocalsOverTheirWholeRange) {
  // Mismatches are counted and checked once, since a failing expectation per pair could print
  // millions of lines.
  uint32_t wrong = 0;
  for (uint32_t d = 1; d < 256; ++d)
    for (uint32_t x = 0; x < 65536; ++x) wrong += kByteReciprocals.Divide(x, d) != x / d;
  EXPECT_EQ(wrong, 0u);
}

TEST(ExactDivision, FloorQuotientAtTheEdgesOf32Bits) {
  const uint32_t values[] = {1, 2, 3, 7, 255, 4095, 65535, 65536, 5898240, 1u << 31, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (uint32_t n : values)
    for (uint32_t d : values) {
      EXPECT_EQ(FloorQuotient(n, d), n / d) << n << " / " << d;
      EXPECT_EQ(FloorQuotient(n - 1, d), (n - 1) / d) << n - 1 << " / " << d;
      // Just below and at a multiple: where a rounded-up quotient would show.
      const uint32_t multiple = (n / d) * d;
      // When n is below d the multiple is 0, and one less would wrap round.
      if (multiple > 0) {
        EXPECT_EQ(FloorQuotient(multiple - 1, d), (multiple - 1) / d) << multiple - 1 << " / " << d;
      }
      EXPECT_EQ(FloorQuotient(multiple, d), n / d) << multiple << " / " << d;
    }
}

// Runs both conversions on copies of one pixel and compares all four bytes. The table travels as
// const void* so that both directions, with their different table types, fit one signature.
bool SameAsReference(const uint8_t* in, void (*convert)(uint8_t*, const void*), const void* table,
                     void (*formula)(uint8_t*, const void*)) {
  uint8_t expected[4], got[4];
  std::memcpy(expected, in, 4);
  std::memcpy(got, in, 4);
  formula(expected, table);
  convert(got, table);
  return std::memcmp(expected, got, 4) == 0;
}

void DirectToIhs(uint8_t* px, const void*) { RgbToIhsDirect(px); }
void TabledToIhs(uint8_t* px, const void* lin) { RgbToIhsTabled(px, static_cast<const uint16_t*>(lin)); }
void ReferenceToIhs(uint8_t* px, const void* lin) { reference::ToIhs(px, static_cast<const uint16_t*>(lin)); }
void DirectToRgb(uint8_t* px, const void*) { IhsToRgbDirect(px); }
void TabledToRgb(uint8_t* px, const void* enc) { IhsToRgbTabled(px, static_cast<const uint8_t*>(enc)); }
void ReferenceToRgb(uint8_t* px, const void* enc) { reference::ToRgb(px, static_cast<const uint8_t*>(enc)); }

TEST_F(ColorSpaceExactTest, EveryColourToIhsAsTheIntegerFormulas) {
  struct Case {
    double gamma;  // 0: the direct conversion
    void (*convert)(uint8_t*, const void*);
  };
  for (const Case c : {Case{0.0, DirectToIhs}, Case{2.2, TabledToIhs}}) {
    SCOPED_TRACE(c.gamma);
    const uint16_t* lin = nullptr;
    if (c.gamma > 0.0) {
      BuildLinTable(c.gamma);
      lin = ColorSpaceTables().lin;
    }
    uint32_t wrong = 0;
    for (uint32_t key = 0; key < (1u << 24); ++key) {
      const uint8_t rgb[4] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                              static_cast<uint8_t>(key >> 16), 0};
      wrong += !SameAsReference(rgb, c.convert, lin, ReferenceToIhs);
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Every saturation and hue, each at intensities spread over 0..4095, at the
// edge where the colour gets too bright for its saturation, and beyond the
// range; the fourth byte of the result is the untouched hue in both.
TEST_F(ColorSpaceExactTest, EverySaturationAndHueToRgbAsTheIntegerFormulas) {
  BuildEncTable(2.2);
  const uint8_t* enc = ColorSpaceTables().enc;
  uint32_t wrongDirect = 0, wrongTabled = 0, tooBright = 0;
  for (uint32_t sh = 0; sh < 65536; ++sh) {
    // At most 143 are used: 133 steps of 31, five fixed values and five around the edge.
    uint32_t intensities[160];
    uint32_t n = 0;
    for (uint32_t in = 0; in < 4096; in += 31) intensities[n++] = in;
    for (uint32_t in : {4094u, 4095u, 4096u, 40000u, 65535u}) intensities[n++] = in;
    // The lowest intensity too bright for this saturation and hue.
    const uint32_t factor = reference::Brightness(sh & 255, sh >> 8);
    // Rounds up, so lo is the first intensity whose product reaches 1048576: a factor of 570 gives
    // 1840. The smallest factor is 256, which puts lo at 4096, outside the range.
    const uint32_t lo = (1048576 + factor - 1) / factor;
    tooBright += lo < 4096;
    for (uint32_t in = lo > 2 ? lo - 2 : 0; in < std::min(lo + 3, 4096u); ++in) intensities[n++] = in;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t in = intensities[k];
      const uint8_t ihs[4] = {static_cast<uint8_t>(in), static_cast<uint8_t>(in >> 8), static_cast<uint8_t>(sh),
                              static_cast<uint8_t>(sh >> 8)};
      wrongDirect += !SameAsReference(ihs, DirectToRgb, nullptr, ReferenceToRgb);
      wrongTabled += !SameAsReference(ihs, TabledToRgb, enc, ReferenceToRgb);
    }
  }
  EXPECT_EQ(wrongDirect, 0u);
  EXPECT_EQ(wrongTabled, 0u);
  // Guards against a sweep that hardly enters the overflow branch and so proves little about it.
  EXPECT_GT(tooBright, 30000u);  // most saturations and hues have such an edge
}

}  // namespace
}  // namespace lustrado
