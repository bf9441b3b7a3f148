#include "image/deep_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lustrado {
namespace {

TEST(DeepSamples, ReductionIsTheNearestEightBitSample) {
  for (uint32_t v = 0; v <= 65535; ++v)
    ASSERT_EQ(ReduceSample16(static_cast<uint16_t>(v)), std::lround(v * 255.0 / 65535.0)) << v;
  for (int q = 0; q <= 255; ++q) EXPECT_EQ(ReduceSampleFloat(q / 255.0f), q);
  EXPECT_EQ(ReduceSampleFloat(-0.5f), 0);
  EXPECT_EQ(ReduceSampleFloat(7.0f), 255);
  EXPECT_EQ(ReduceSampleFloat(std::nanf("")), 0);
}

// A deep sample on an 8-bit step becomes exactly the corrected step, for
// every pair of step and correction.
TEST(DeepSamples, SamplesOnEightBitStepsGiveTheEightBitResultExactly) {
  for (int q = 0; q <= 255; ++q)
    for (int c = 0; c <= 255; ++c) {
      uint16_t deep = static_cast<uint16_t>(257 * q);
      const uint8_t corrected = static_cast<uint8_t>(c);
      CarryCorrection16(&deep, 1, &corrected, 1, 1, 1);
      ASSERT_EQ(deep, 257 * c) << q << " -> " << c;
      float f = q / 255.0f;
      CarryCorrectionFloat(&f, 1, &corrected, 1, 1, 1);
      ASSERT_EQ(f, c / 255.0f) << q << " -> " << c;
    }
}

// A ramp finer than 8 bits keeps all its distinct values and their order
// when the correction moves its steps by the same amount.
TEST(DeepSamples, GradationsBetweenEightBitStepsSurvive) {
  std::vector<uint16_t> ramp(1200);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint16_t>(20000 + i);
  std::vector<uint8_t> eight(ramp.size());
  ReduceSamples16(ramp.data(), 1, eight.data(), 1, ramp.size(), 1);
  for (uint8_t& e : eight) e = static_cast<uint8_t>(e + 9);  // brightened by nine steps
  std::vector<uint16_t> out = ramp;
  CarryCorrection16(out.data(), 1, eight.data(), 1, out.size(), 1);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ramp[i] + 9 * 257) << i;

  std::vector<float> fine = {0.30001f, 0.30002f, 0.30003f};
  std::vector<uint8_t> q(fine.size());
  ReduceSamplesFloat(fine.data(), 1, q.data(), 1, fine.size(), 1);
  for (uint8_t& e : q) e = static_cast<uint8_t>(e - 3);
  const std::vector<float> before = fine;
  CarryCorrectionFloat(fine.data(), 1, q.data(), 1, fine.size(), 1);
  for (size_t i = 0; i < fine.size(); ++i) EXPECT_NEAR(fine[i], before[i] - 3 / 255.0f, 1e-6f);
  EXPECT_LT(fine[0], fine[1]);
  EXPECT_LT(fine[1], fine[2]);
}

TEST(DeepSamples, SixteenBitResultsStayInRangeAndFloatOnesAreNotLimited) {
  struct Case {
    uint16_t in;
    uint8_t corrected;
    uint16_t out;
  };
  const Case cases[] = {
      {65300, 255, 65535},  // reduces to 254; one step up would pass the top
      {100, 0, 100},        // reduces to 0: no move, the residual kept
      {200, 0, 0},          // reduces to 1: one step down, limited at 0
      {65535, 254, 65278},
  };
  for (const Case& c : cases) {
    uint16_t v = c.in;
    CarryCorrection16(&v, 1, &c.corrected, 1, 1, 1);
    EXPECT_EQ(v, c.out) << c.in << " -> " << int{c.corrected};
  }
  float hdr = 1.5f;  // beyond white: reduced to 255, and kept beyond white
  const uint8_t darker = 250;
  CarryCorrectionFloat(&hdr, 1, &darker, 1, 1, 1);
  EXPECT_NEAR(hdr, 1.5f - 5 / 255.0f, 1e-6f);
}

// Interleaved R, G, B, A deep samples against packed 8-bit R, G, B: the
// alpha is not touched.
TEST(DeepSamples, StepsLeaveTheAlphaAlone) {
  std::vector<uint16_t> rgba = {257 * 10, 257 * 20, 257 * 30, 12345, 257 * 40, 257 * 50, 257 * 60, 54321};
  std::vector<uint8_t> eight(6, 99);
  ReduceSamples16(rgba.data(), 4, eight.data(), 3, 2, 3);
  EXPECT_EQ(eight, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
  for (uint8_t& e : eight) e = static_cast<uint8_t>(e + 1);
  CarryCorrection16(rgba.data(), 4, eight.data(), 3, 2, 3);
  EXPECT_EQ(rgba, (std::vector<uint16_t>{257 * 11, 257 * 21, 257 * 31, 12345, 257 * 41, 257 * 51, 257 * 61, 54321}));
}

}  // namespace
}  // namespace lustrado
