#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory.h"
#include "base/parallel.h"
#include "image/image_ops.h"
#include "stages/sharpen/binomial_filter.h"
#include "stages/sharpen/filter_kernels.h"
#include "stages/sharpen/luminance.h"
#include "stages/sharpen/plane_filters.h"
#include "tests/stages/sharpen/plane_support.h"

namespace lustrado {
namespace {

using sharpen_test::kSizes;
using sharpen_test::Plane;
using sharpen_test::Size;

// ------------------------------------------------------------ references

std::vector<uint8_t> ReferenceFilter(const Plane& p, const Plane* w, double width, int amount) {
  const BinomialKernelResult kr = BinomialKernel(width);
  const int r = kr.radius;
  int64_t sum = kr.k[0];
  for (int a = 1; a <= r; ++a) sum += 2 * kr.k[a];
  int g = 0;
  while ((int64_t{1} << g) < sum) ++g;
  g *= 2;
  const int s = std::min(g, 8), t = std::max(g - 8, 0);
  const int64_t A = amount * 256 / 100;
  const int rows = static_cast<int>(p.rows), cols = static_cast<int>(p.cols);
  std::vector<int64_t> v(static_cast<size_t>(rows) * cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      int64_t e = kr.k[0] * p.Clamped(y, x);
      for (int a = 1; a <= r; ++a) e += kr.k[a] * (p.Clamped(y + a, x) + p.Clamped(y - a, x));
      v[static_cast<size_t>(y) * cols + x] = e;
    }
  std::vector<uint8_t> out;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      auto V = [&](int c) { return v[static_cast<size_t>(y) * cols + std::clamp(c, 0, cols - 1)]; };
      int64_t e = kr.k[0] * V(x);
      for (int a = 1; a <= r; ++a) e += kr.k[a] * (V(x + a) + V(x - a));
      const int64_t sample = int64_t{p.At(y, x)} << s;
      int64_t o;
      if (w == nullptr && A == -256) {
        o = (e + (int64_t{1} << (g - 1))) >> g;
      } else {
        const int64_t factor = w == nullptr ? A : (w->At(y, x) * A) >> 8;
        o = (256 * sample + (sample - (e >> t)) * factor + (int64_t{1} << (s + 7))) >> (s + 8);
      }
      out.push_back(static_cast<uint8_t>(std::clamp<int64_t>(o, 0, 255)));
    }
  return out;
}

template <typename Fn>
std::vector<uint8_t> ReferenceWindow(const Plane& p, int r, Fn fn) {
  std::vector<uint8_t> out;
  std::vector<int> window;
  for (int y = 0; y < static_cast<int>(p.rows); ++y)
    for (int x = 0; x < static_cast<int>(p.cols); ++x) {
      window.clear();
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) window.push_back(p.Clamped(y + dy, x + dx));
      out.push_back(static_cast<uint8_t>(fn(window, p.At(y, x))));
    }
  return out;
}

std::vector<uint8_t> ReferenceBoxMean(const Plane& p, int r) {
  return ReferenceWindow(p, r, [](const std::vector<int>& w, int) {
    int s = 0;
    for (int v : w) s += v;
    return s / static_cast<int>(w.size());
  });
}

std::vector<uint8_t> ReferencePercentile(const Plane& p, int r, int percent, int blend) {
  const int t = PercentilePosition(r, percent);
  return ReferenceWindow(p, r, [&](std::vector<int> w, int q) {
    std::sort(w.begin(), w.end());
    const int v = w[t];
    const int a = blend * 256 / 100;
    if (a == 256) return v;
    const int u = 256 * v + (v - q) * (a - 256);
    return u < 0 ? 0 : u >= 65536 ? 255 : u >> 8;
  });
}

std::vector<uint8_t> ReferenceNeighbourCount(const Plane& p, int r, int percent) {
  const int limit = (2 * r + 1) * (2 * r + 1) - PercentilePosition(r, percent) - 1;
  return ReferenceWindow(p, r, [&](const std::vector<int>& w, int q) {
    int c = 0;
    for (int v : w) c += v != 0;
    return c > limit ? q : 0;
  });
}

std::vector<uint8_t> ReferenceGradient(const Plane& p, int shift) {
  std::vector<uint8_t> out;
  for (int y = 0; y < static_cast<int>(p.rows); ++y)
    for (int x = 0; x < static_cast<int>(p.cols); ++x) {
      auto P = [&](int dy, int dx) { return p.Clamped(y + dy, x + dx); };
      const int gx = (P(-1, -1) + 2 * P(0, -1) + P(1, -1)) - (P(-1, 1) + 2 * P(0, 1) + P(1, 1));
      const int gy = (P(-1, -1) - P(1, -1)) + 2 * (P(-1, 0) - P(1, 0)) + (P(-1, 1) - P(1, 1));
      out.push_back(static_cast<uint8_t>(std::min((std::abs(gx) + std::abs(gy)) >> shift, 255)));
    }
  return out;
}

int32_t gPolls = 0;
int32_t gAbortAt = 0;
int32_t AbortAtPoll(int32_t code) {
  if (code < 0) return 0;
  return ++gPolls >= gAbortAt ? 1 : 0;
}

// ------------------------------------------------------------ kernel

TEST(BinomialKernel, TheWidthsOfTheExamples) {
  const struct {
    double w;
    int radius;
    std::vector<uint16_t> k;
  } cases[] = {
      {0.0, 0, {1}},
      {1.0, 1, {2, 1}},
      {2.0, 2, {6, 4, 1}},
      {0.5, 1, {6, 1}},  // c 1024, d 512 halved to 2 and 1
      {6.2, 6, {924, 792, 495, 220, 66, 12, 1}},
      {6.49, 6, {924, 792, 495, 220, 66, 12, 1}},
      {1.0 / 4096, 0, {1}},  // rounds to d = 0
      {0.25, 1, {14, 1}},    // c 1024, d 256 -> 4, 1: 4 x 3 x 1 + 1 x 2
      {2.5, 3, {44, 31, 10, 1}},  // c 64, d 32 -> 2, 1: 4 C(4, 2 + i) + C(6, 3 + i)
  };
  for (const auto& c : cases) {
    const BinomialKernelResult k = BinomialKernel(c.w);
    ASSERT_EQ(k.status, noErr) << c.w;
    ASSERT_EQ(k.radius, c.radius) << c.w;
    for (int i = 0; i <= k.radius; ++i) EXPECT_EQ(k.k[i], c.k[i]) << c.w << " tap " << i;
  }
  // Every kernel sums to a power of two no larger than 4096, and its variance is w / 2.
  for (double w = 0.0; w < 6.5; w += 0.01) {
    const BinomialKernelResult k = BinomialKernel(w);
    ASSERT_EQ(k.status, noErr) << w;
    uint32_t sum = k.k[0];
    double moment = 0.0;
    for (int a = 1; a <= k.radius; ++a) {
      sum += 2u * k.k[a];
      moment += 2.0 * a * a * k.k[a];
    }
    ASSERT_LE(sum, 4096u) << w;
    ASSERT_EQ(sum & (sum - 1), 0u) << w;
    // The blend of the two orders is quantised to steps of 1 / 4^(5 - n).
    if (w < 6.0) {
      const double step = 1.0 / (1 << (10 - 2 * static_cast<int>(w)));
      EXPECT_NEAR(moment / sum, w / 2, step / 4 + 1e-9) << w;
    }
  }
  EXPECT_EQ(BinomialKernel(6.5).status, badArgumentErr);
  EXPECT_EQ(BinomialKernel(-0.5).status, badArgumentErr);
}

// ------------------------------------------------------------ FilterPlane

TEST(FilterPlane, InPlaceGivesWhatAFilteredCopyGives) {
  const struct {
    double width;
    int amount;
    bool weighted;
  } modes[] = {{6.0, -100, false}, {0.5, -100, false}, {1.3, 150, false}, {2.7, 200, true},
               {4.2, -60, true},   {6.49, 300, true},  {3.0, 20000, false}, {5.5, -15000, true}};
  uint32_t seed = 1;
  for (const auto& size : kSizes) {
    for (const auto& m : modes) {
      for (int32_t stride : {1, 3}) {
        Plane p(size.rows, size.cols, stride);
        p.Randomise(seed++);
        Plane w(size.rows, size.cols);
        w.Randomise(seed++);
        const std::vector<uint8_t> expected = ReferenceFilter(p, m.weighted ? &w : nullptr, m.width, m.amount);
        ASSERT_EQ(FilterPlane(p.View(), m.weighted ? w.View() : ImageView{}, m.width, static_cast<int16_t>(m.amount),
                              SilentProgress),
                  noErr);
        EXPECT_EQ(p.Samples(), expected) << size.rows << 'x' << size.cols << " width " << m.width << " amount "
                                         << m.amount << " stride " << stride;
        EXPECT_EQ(p.storage.back(), 77) << "wrote past the plane";
      }
    }
  }
}

TEST(FilterPlane, ConstantPlaneStaysWhateverTheAmount) {
  for (int amount : {-100, -50, 1, 100, 300, 32767, -32768}) {
    for (double width : {0.5, 1.0, 2.3, 6.0}) {
      Plane p(9, 11, 1, 173);
      Plane w(9, 11, 1, 255);
      ASSERT_EQ(FilterPlane(p.View(), ImageView{}, width, static_cast<int16_t>(amount), SilentProgress), noErr);
      ASSERT_EQ(FilterPlane(p.View(), w.View(), width, static_cast<int16_t>(amount), SilentProgress), noErr);
      EXPECT_EQ(p.Samples(), Plane(9, 11, 1, 173).Samples()) << amount << ' ' << width;
    }
  }
}

TEST(FilterPlane, AmountHundredAddsTheDifferenceAndLimitsIt) {
  // One row with the kernel 1, 2, 1: the blurred middle is 150 in both cases.
  const struct {
    uint8_t left, middle, right, out;
  } cases[] = {{100, 200, 100, 250}, {80, 220, 80, 255}, {200, 100, 200, 50}, {255, 40, 255, 0}};
  for (const auto& c : cases) {
    Plane p(1, 3);
    p.At(0, 0) = c.left, p.At(0, 1) = c.middle, p.At(0, 2) = c.right;
    ASSERT_EQ(FilterPlane(p.View(), ImageView{}, 1.0, 100, SilentProgress), noErr);
    EXPECT_EQ(p.At(0, 1), c.out) << int(c.middle);
  }
}

TEST(FilterPlane, OneRowOrOneColumnFiltersAlongItOnly) {
  // Along a single row the vertical pass is a mere scaling: the result is
  // the one-dimensional blur with the kernel 1, 2, 1.
  Plane row(1, 5), column(5, 1);
  const uint8_t values[5] = {0, 0, 200, 0, 0};
  for (uint32_t i = 0; i < 5; ++i) row.At(0, i) = column.At(i, 0) = values[i];
  ASSERT_EQ(BlurPlane(row.View(), 1.0, SilentProgress), noErr);
  ASSERT_EQ(BlurPlane(column.View(), 1.0, SilentProgress), noErr);
  const std::vector<uint8_t> expected = {0, 50, 100, 50, 0};
  EXPECT_EQ(row.Samples(), expected);
  EXPECT_EQ(column.Samples(), expected);
}

TEST(FilterPlane, WeightZeroLeavesTheSampleExactly) {
  Plane p(12, 12), w(12, 12, 1, 255);
  p.Randomise(7);
  for (uint32_t y = 0; y < 12; ++y) w.At(y, 5) = 0;
  const Plane before = p;
  ASSERT_EQ(FilterPlane(p.View(), w.View(), 3.0, 300, SilentProgress), noErr);
  int changed = 0;
  for (uint32_t y = 0; y < 12; ++y) {
    EXPECT_EQ(p.At(y, 5), before.At(y, 5)) << y;
    changed += p.At(y, 4) != before.At(y, 4);
  }
  EXPECT_GT(changed, 0);  // the weighted neighbours do change
}

TEST(FilterPlane, NothingToDoAndRefusals) {
  Plane p(6, 6);
  p.Randomise(3);
  const std::vector<uint8_t> before = p.Samples();
  ImageView wrongKind = p.View();
  wrongKind.kind = kindPlane16;
  Plane smallWeights(5, 6);
  // Width 0 and amount 0 change nothing and allocate nothing.
  FailAllocationAfter(1);
  EXPECT_EQ(FilterPlane(p.View(), ImageView{}, 0.0, 200, SilentProgress), noErr);
  EXPECT_EQ(FilterPlane(p.View(), ImageView{}, 2.0, 0, SilentProgress), noErr);
  FailAllocationAfter(0);
  EXPECT_EQ(FilterPlane(p.View(), ImageView{}, 6.5, 200, SilentProgress), badArgumentErr);
  EXPECT_EQ(FilterPlane(wrongKind, ImageView{}, 2.0, 200, SilentProgress), badArgumentErr);
  EXPECT_EQ(FilterPlane(p.View(), smallWeights.View(), 2.0, 200, SilentProgress), badArgumentErr);
  EXPECT_EQ(p.Samples(), before);
  // Every allocation that fails leaves the plane as it was.
  for (int32_t stride : {1, 3}) {
    for (int n = 1;; ++n) {
      Plane q(6, 6, stride);
      q.Randomise(3);
      const std::vector<uint8_t> original = q.Samples();
      FailAllocationAfter(n);
      const Status s = FilterPlane(q.View(), ImageView{}, 2.0, 200, SilentProgress);
      FailAllocationAfter(0);
      if (s == noErr) {
        EXPECT_GT(n, 1);
        break;
      }
      EXPECT_EQ(s, memFullErr) << n;
      EXPECT_EQ(q.Samples(), original) << n;
    }
  }
}

TEST(FilterPlane, AbortLeavesTheRowsBelowUnchanged) {
  Plane p(40, 10);
  p.Randomise(11);
  const Plane before = p;
  const std::vector<uint8_t> filtered = ReferenceFilter(p, nullptr, 2.0, -100);
  gPolls = 0;
  gAbortAt = 10;  // after the vertical pass of row 9: rows 0..7 are out
  EXPECT_EQ(BlurPlane(p.View(), 2.0, AbortAtPoll), noErr);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 10; ++x)
      ASSERT_EQ(p.At(y, x), y < 8 ? filtered[y * 10 + x] : before.At(y, x)) << y << ',' << x;
}

// Rows of `p` that equal those of `done` and differ from those of `before`:
// false when a row is neither wholly filtered nor wholly as it was.
bool RowsFilteredOrAsTheyWere(const Plane& p, const Plane& done, const Plane& before, uint32_t* filtered) {
  *filtered = 0;
  for (uint32_t y = 0; y < p.rows; ++y) {
    bool same = true, unchanged = true;
    for (uint32_t x = 0; x < p.cols; ++x) {
      same = same && p.At(y, x) == done.At(y, x);
      unchanged = unchanged && p.At(y, x) == before.At(y, x);
    }
    if (!same && !unchanged) {
      ADD_FAILURE() << "row " << y << " is partly filtered";
      return false;
    }
    *filtered += same && !unchanged;
  }
  return true;
}

// Runs `filter` on copies of `original` with 1, 2 and 7 threads: the pixels
// and the polls must be the same for all three, the pixels must have changed,
// and the first run must have made `expectedPolls` polls.
template <typename Filter>
void ExpectTheSameForOneTwoAndSevenThreads(const Plane& original, int32_t expectedPolls, Filter filter) {
  std::vector<uint8_t> out[3];
  int32_t polls[3] = {};
  const uint32_t threadCounts[3] = {1, 2, 7};
  for (int i = 0; i < 3; ++i) {
    SetWorkerThreads(threadCounts[i]);
    Plane p = original;
    gPolls = 0;
    gAbortAt = INT32_MAX;  // only counts
    ASSERT_EQ(filter(p.View()), noErr);
    polls[i] = gPolls;
    out[i] = p.storage;  // an interleaved plane's neighbours as well
    EXPECT_EQ(p.storage.back(), 77);
    size_t neighboursChanged = 0;
    for (size_t j = 0; j + 1 < p.storage.size(); ++j)
      neighboursChanged += j % static_cast<size_t>(p.stride) != 0 && p.storage[j] != 77;
    EXPECT_EQ(neighboursChanged, 0u) << threadCounts[i] << " threads";
  }
  EXPECT_NE(out[0], original.storage);
  EXPECT_EQ(polls[0], expectedPolls);
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(out[i] == out[0]) << threadCounts[i] << " threads";
    EXPECT_EQ(polls[i], polls[0]) << threadCounts[i] << " threads";
  }
}

TEST(FilterPlane, IsTheSameForOneTwoAndSevenThreads) {
  // Planes large enough for seven threads, which poll after every row: 300
  // rows make bands of 5 rows, narrower than the kernels of radius 6 and 7,
  // so that a band reads rows of the bands beyond its neighbours; 1203 rows
  // make bands of 21. A plane of stride 3 is one channel of interleaved
  // pixels, gathered row by row (its neighbours must stay as they were).
  const struct {
    double width;
    int amount;
    bool weighted;
  } modes[] = {{6.0, -100, false}, {0.5, -100, false}, {2.7, 200, true}, {6.49, 300, true}, {3.0, 20000, false}};
  uint32_t seed = 900;
  for (int32_t stride : {1, 3}) {
    for (auto [rows, cols] : {std::pair{300u, 6400u}, {1203u, 1600u}}) {
      Plane original(rows, cols, stride), w(rows, cols);
      original.Randomise(seed++);
      w.Randomise(seed++);
      for (const auto& m : modes) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + ", stride " + std::to_string(stride) +
                     ", width " + std::to_string(m.width));
        ExpectTheSameForOneTwoAndSevenThreads(original, static_cast<int32_t>(rows) + BinomialKernel(m.width).radius,
                                              [&](const ImageView& v) {
                                                return FilterPlane(v, m.weighted ? w.View() : ImageView{}, m.width,
                                                                   static_cast<int16_t>(m.amount), AbortAtPoll);
                                              });
        if (stride == 3 && !m.weighted) {
          // Against the straightforward filter, on seven threads.
          SetWorkerThreads(7);
          Plane p = original;
          ASSERT_EQ(FilterPlane(p.View(), ImageView{}, m.width, static_cast<int16_t>(m.amount), SilentProgress), noErr);
          EXPECT_TRUE(p.Samples() == ReferenceFilter(original, nullptr, m.width, m.amount));
        }
      }
    }
  }
  SetWorkerThreads(0);
}

// The three channels blurred in one pass: the samples of three BlurPlane
// calls, on any number of threads, for packed pixels (with bands narrower
// than the kernel: 300 rows on seven threads) and for pixels of four bytes,
// whose fourth byte stays; one pass's polls for packed pixels.
TEST(FilterPlane, BlurChannelsIsThreeBlursOfOnePlane) {
  std::mt19937 random(4242);
  for (const int32_t pixelStride : {3, 4}) {
    for (auto [rows, cols] : {std::pair{300u, 701u}, {37u, 16u}, {1u, 45u}}) {
      std::vector<uint8_t> original(size_t{rows} * cols * pixelStride + 1);
      for (uint8_t& v : original) v = static_cast<uint8_t>(random());
      auto view = [&](std::vector<uint8_t>& b) {
        return Color(b.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * pixelStride), pixelStride);
      };
      for (const double width : {0.5, 2.7, 6.0}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + ", stride " + std::to_string(pixelStride) +
                     ", width " + std::to_string(width));
        SetWorkerThreads(1);
        std::vector<uint8_t> expected = original;
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(BlurPlane(ColorChannel(view(expected), k), width, SilentProgress), noErr);
        ASSERT_NE(expected, original);
        for (const uint32_t threads : {1u, 2u, 7u}) {
          SetWorkerThreads(threads);
          std::vector<uint8_t> blurred = original;
          gPolls = 0;
          gAbortAt = INT32_MAX;  // only counts
          ASSERT_EQ(BlurChannels(view(blurred), width, AbortAtPoll), noErr);
          EXPECT_TRUE(blurred == expected) << threads << " threads";
          const int32_t onePass = static_cast<int32_t>(rows) + BinomialKernel(width).radius;
          EXPECT_EQ(gPolls, pixelStride == 3 ? onePass : 3 * onePass) << threads << " threads";
          // With the luminance of the blurred pixels written as it goes
          // (packed pixels only): that of ExtractLuminance, and the same polls.
          Plane y(rows, cols, 1, 7), extracted(rows, cols);
          ImageView yView = y.View(), extractedView = extracted.View();
          ASSERT_EQ(ExtractLuminance(view(expected), extractedView, kLuminanceWeights, SilentProgress), noErr);
          BlurredLuminance luminance{yView, kLuminanceWeights.red, kLuminanceWeights.blue, false};
          blurred = original;
          gPolls = 0;
          ASSERT_EQ(BlurChannels(view(blurred), width, &luminance, AbortAtPoll), noErr);
          EXPECT_TRUE(blurred == expected) << threads << " threads";
          EXPECT_EQ(gPolls, pixelStride == 3 ? onePass : 3 * onePass) << threads << " threads";
          EXPECT_EQ(luminance.written, pixelStride == 3);
          EXPECT_EQ(y.storage == extracted.storage, pixelStride == 3) << threads << " threads";
        }
      }
    }
  }
  // A stop: every row blurred in all three channels or in none.
  SetWorkerThreads(7);
  const uint32_t rows = 300, cols = 640;
  std::vector<uint8_t> original(size_t{rows} * cols * 3);
  for (uint8_t& v : original) v = static_cast<uint8_t>(random());
  std::vector<uint8_t> expected = original, stopped = original;
  ASSERT_EQ(BlurChannels(Color(expected.data(), rows, cols, 3, 0, cols * 3, 3), 6.0, SilentProgress), noErr);
  gPolls = 0;
  gAbortAt = 100;
  ASSERT_EQ(BlurChannels(Color(stopped.data(), rows, cols, 3, 0, cols * 3, 3), 6.0, AbortAtPoll), noErr);
  EXPECT_EQ(gPolls, 100);
  uint32_t done = 0;
  for (uint32_t y = 0; y < rows; ++y) {
    const size_t at = size_t{y} * cols * 3;
    const bool blurred = std::equal(expected.begin() + at, expected.begin() + at + cols * 3, stopped.begin() + at);
    const bool untouched = std::equal(original.begin() + at, original.begin() + at + cols * 3, stopped.begin() + at);
    ASSERT_TRUE(blurred || untouched) << "row " << y;
    done += blurred && !untouched;
  }
  EXPECT_GE(done, 100u - 6u);  // the rows polled for, and the bands under way
  SetWorkerThreads(0);
}

TEST(FilterPlane, AStopIsSeenAtTheSamePollWithOneAndSevenThreads) {
  // Radius 6: the first six polls come before any row is written, the last
  // after the last row. The stop is reported by the caller's next poll.
  constexpr uint32_t kRows = 300;
  constexpr int32_t kRadius = 6;
  Plane original(kRows, 6400);
  original.Randomise(950);
  Plane filtered = original;
  SetWorkerThreads(1);
  ASSERT_EQ(BlurPlane(filtered.View(), 6.0, SilentProgress), noErr);
  for (int32_t stopAt : {1, kRadius, kRadius + 1, kRadius + 40, static_cast<int32_t>(kRows) + kRadius}) {
    for (uint32_t threads : {1u, 7u}) {
      SCOPED_TRACE("stop at poll " + std::to_string(stopAt) + ", " + std::to_string(threads) + " threads");
      SetWorkerThreads(threads);
      Plane p = original;
      gPolls = 0;
      gAbortAt = stopAt;
      EXPECT_EQ(BlurPlane(p.View(), 6.0, AbortAtPoll), noErr);
      EXPECT_EQ(gPolls, stopAt);
      uint32_t done = 0;
      ASSERT_TRUE(RowsFilteredOrAsTheyWere(p, filtered, original, &done));
      // One thread has done exactly the rows polled for; seven may have
      // finished the bands under way as well.
      const auto polledFor = static_cast<uint32_t>(std::max(stopAt - kRadius, 0));
      if (threads == 1 || stopAt <= kRadius || polledFor == kRows) {
        EXPECT_EQ(done, polledFor);
      } else {
        EXPECT_GE(done, polledFor);
      }
    }
  }
  SetWorkerThreads(0);
}

// ------------------------------------------------------------ the small filters

TEST(PlaneFilters, InPlaceGivesWhatAFilteredCopyGives) {
  uint32_t seed = 100;
  for (const auto& size : kSizes) {
    for (int32_t stride : {1, 3}) {
      for (int16_t r : {1, 2, 4, 7}) {
        Plane p(size.rows, size.cols, stride);
        p.Randomise(seed++);
        std::vector<uint8_t> expected = ReferenceBoxMean(p, r);
        ASSERT_EQ(BoxMean(p.View(), r, SilentProgress), noErr);
        EXPECT_EQ(p.Samples(), expected) << "box " << size.rows << 'x' << size.cols << " r " << r;

        for (auto [percent, blend] : {std::pair{50, 100}, {0, 100}, {100, 100}, {70, 50}, {30, 130}, {90, -40}}) {
          p.Randomise(seed++);
          expected = ReferencePercentile(p, r, percent, blend);
          ASSERT_EQ(
              PercentileFilter(p.View(), r, static_cast<int16_t>(percent), static_cast<int16_t>(blend), SilentProgress),
              noErr);
          EXPECT_EQ(p.Samples(), expected)
              << "percentile " << size.rows << 'x' << size.cols << " r " << r << " p " << percent << " b " << blend;
        }

        for (int percent : {70, 10, 100}) {
          p.Randomise(seed++, 60);
          expected = ReferenceNeighbourCount(p, r, percent);
          ASSERT_EQ(NeighbourCountFilter(p.View(), r, static_cast<int16_t>(percent), SilentProgress), noErr);
          EXPECT_EQ(p.Samples(), expected) << "count " << size.rows << 'x' << size.cols << " r " << r;
        }
        EXPECT_EQ(p.storage.back(), 77);
      }
      Plane p(size.rows, size.cols, stride);
      p.Randomise(seed++);
      ImageView g;
      ASSERT_EQ(GradientMagnitude(p.View(), g, 1, SilentProgress), noErr);
      const std::vector<uint8_t> expected = ReferenceGradient(p, 1);
      std::vector<uint8_t> got(SampleAddress(g, 0, 0), SampleAddress(g, 0, 0) + size.rows * size.cols);
      EXPECT_EQ(got, expected) << "gradient " << size.rows << 'x' << size.cols;
      Free(g);
    }
  }
}

TEST(PlaneFilters, GradientIsTheSameForOneTwoAndSevenThreads) {
  // Planes large enough for seven threads; 1208 rows make the last poll
  // fall before the last group of eight, 1203 rows leave a short one. The
  // destination is a plane of its own or interleaved with other channels.
  uint32_t seed = 300;
  for (uint32_t rows : {1203u, 1208u}) {
    for (int32_t outStride : {1, 3}) {
      Plane p(rows, 1600);
      p.Randomise(seed++);
      const std::vector<uint8_t> expected = ReferenceGradient(p, 1);
      int32_t pollsWithOne = 0;
      for (uint32_t threads : {1u, 2u, 7u}) {
        SetWorkerThreads(threads);
        Plane out(rows, 1600, outStride);
        ImageView g = out.View();
        gPolls = 0;
        gAbortAt = INT32_MAX;  // only counts
        ASSERT_EQ(GradientMagnitude(p.View(), g, 1, AbortAtPoll), noErr);
        if (threads == 1) pollsWithOne = gPolls;
        EXPECT_EQ(gPolls, pollsWithOne) << threads << " threads";
        EXPECT_TRUE(out.Samples() == expected)
            << rows << " rows, stride " << outStride << ", " << threads << " threads";
        EXPECT_EQ(out.storage.back(), 77);
      }
      EXPECT_EQ(pollsWithOne, static_cast<int32_t>((rows + 7) / 8));
    }
  }
  SetWorkerThreads(0);
}

TEST(PlaneFilters, CountSamplesCountsWhatHistogram8Counts) {
  uint32_t seed = 400;
  for (const auto& size : kSizes) {
    for (int32_t stride : {1, 3}) {
      Plane p(size.rows, size.cols, stride);
      p.Randomise(seed++, 40);
      uint32_t* expected = nullptr;
      uint32_t* got = nullptr;
      ASSERT_EQ(Histogram8Full(p.View(), &expected, SilentProgress), noErr);
      ASSERT_EQ(CountSamples(p.View(), &got, SilentProgress), noErr);
      EXPECT_EQ(std::vector<uint32_t>(got, got + 256), std::vector<uint32_t>(expected, expected + 256))
          << size.rows << 'x' << size.cols << " stride " << stride;
      FreeHistogram(expected);
      FreeHistogram(got);
    }
  }
  Plane p(4, 4);
  uint32_t* bins = nullptr;
  FailAllocationAfter(1);
  EXPECT_EQ(CountSamples(p.View(), &bins, SilentProgress), memFullErr);
  FailAllocationAfter(0);
  EXPECT_EQ(bins, nullptr);
  gPolls = 0;
  gAbortAt = 1;
  Plane tall(64, 4);
  EXPECT_EQ(CountSamples(tall.View(), &bins, AbortAtPoll), userAbortStatus);
  EXPECT_EQ(bins, nullptr);  // allocated here, released on the abort
}

TEST(PlaneFilters, InPlaceWindowsAreTheSameForOneTwoAndSevenThreads) {
  // Planes large enough for seven threads. The rows of a band edge must be
  // read unfiltered: 497 rows make bands of 8 rows, shorter than a window of
  // radius 7, the others bands of 16 to 64. 1208 rows end on a full group
  // of eight, 1203 do not. The percentiles are the median of the small
  // windows' kernel (at radius 7 the general count) and a blended 70 %
  // (always the general count). The general count is slow: it runs on the
  // plane of short bands only.
  using Run = Status (*)(const ImageView&, int16_t, ProgressCallback);
  const struct {
    const char* name;
    Run run;
    int16_t fastUpTo;  // the largest radius without the general count
  } filters[] = {
      {"box mean", [](const ImageView& v, int16_t r, ProgressCallback pr) { return BoxMean(v, r, pr); }, 7},
      {"neighbour count",
       [](const ImageView& v, int16_t r, ProgressCallback pr) { return NeighbourCountFilter(v, r, 70, pr); }, 7},
      {"median", [](const ImageView& v, int16_t r, ProgressCallback pr) { return PercentileFilter(v, r, 50, 100, pr); },
       2},
      {"70 % blended",
       [](const ImageView& v, int16_t r, ProgressCallback pr) { return PercentileFilter(v, r, 70, 60, pr); }, 0},
  };
  uint32_t seed = 700;
  for (auto [rows, cols] : {std::pair{1203u, 1600u}, {1208u, 1600u}, {497u, 3200u}}) {
    for (int16_t r : {1, 2, 7}) {
      Plane original(rows, cols);
      original.Randomise(seed++, 50);
      for (const auto& filter : filters) {
        if (r > filter.fastUpTo && rows != 497) continue;
        SCOPED_TRACE(std::string(filter.name) + ", " + std::to_string(rows) + "x" + std::to_string(cols) + ", r " +
                     std::to_string(r));
        ExpectTheSameForOneTwoAndSevenThreads(original, static_cast<int32_t>((rows + 7) / 8),
                                              [&](const ImageView& v) { return filter.run(v, r, AbortAtPoll); });
      }
    }
  }
  SetWorkerThreads(0);
}

TEST(PlaneFilters, AStopDuringASharedInPlaceWindowLeavesEachRowFilteredOrAsItWas) {
  using Run = Status (*)(const ImageView&, ProgressCallback);
  const struct {
    const char* name;
    Run run;
    // With one thread rows 0 to 151 are filtered when poll 20 (before row
    // 152) stops the pass, all but those still waiting in the ring are back.
    uint32_t rowsBackWithOneThread;
  } filters[] = {
      {"box mean", [](const ImageView& v, ProgressCallback pr) { return BoxMean(v, 3, pr); }, 152 - 3 - 1},
      {"median", [](const ImageView& v, ProgressCallback pr) { return PercentileFilter(v, 2, 50, 100, pr); }, 152 - 2},
      {"70 % blended", [](const ImageView& v, ProgressCallback pr) { return PercentileFilter(v, 3, 70, 60, pr); },
       152 - 3},
  };
  Plane original(1203, 1600);
  original.Randomise(800);
  for (const auto& filter : filters) {
    Plane filtered = original;
    SetWorkerThreads(1);
    ASSERT_EQ(filter.run(filtered.View(), SilentProgress), noErr);
    for (uint32_t threads : {1u, 7u}) {
      SCOPED_TRACE(std::string(filter.name) + ", " + std::to_string(threads) + " threads");
      SetWorkerThreads(threads);
      Plane p = original;
      gPolls = 0;
      gAbortAt = 20;
      EXPECT_EQ(filter.run(p.View(), AbortAtPoll), userAbortStatus);
      EXPECT_EQ(gPolls, 20);
      uint32_t done = 0;
      ASSERT_TRUE(RowsFilteredOrAsTheyWere(p, filtered, original, &done));
      if (threads == 1) {
        EXPECT_EQ(done, filter.rowsBackWithOneThread);
      } else {
        // How many bands were under way when the stop came depends on the
        // threads' timing; the rows of the 19 groups polled after are done.
        EXPECT_GE(done, 1u + 3 + 18 * 8);
      }
    }
  }
  SetWorkerThreads(0);
}

TEST(PlaneFilters, CountSamplesIsTheSameForOneTwoAndSevenThreads) {
  // A plane large enough for seven threads, mostly zero as a sharpness map is.
  Plane p(1203, 1600, 3);
  p.Randomise(450, 60);
  std::vector<uint32_t> counts[3];
  const uint32_t threadCounts[3] = {1, 2, 7};
  for (int i = 0; i < 3; ++i) {
    SetWorkerThreads(threadCounts[i]);
    uint32_t* bins = nullptr;
    ASSERT_EQ(CountSamples(p.View(), &bins, SilentProgress), noErr);
    counts[i].assign(bins, bins + 256);
    FreeHistogram(bins);
  }
  uint64_t total = 0;
  for (uint32_t c : counts[0]) total += c;
  EXPECT_EQ(total, uint64_t{1203} * 1600);
  EXPECT_GT(counts[0][0], total / 2);
  EXPECT_EQ(counts[1], counts[0]);
  EXPECT_EQ(counts[2], counts[0]);
  // Without room for the other threads' counters: -108 and nothing left allocated.
  uint32_t* bins = nullptr;
  FailAllocationAfter(2);
  EXPECT_EQ(CountSamples(p.View(), &bins, SilentProgress), memFullErr);
  FailAllocationAfter(0);
  EXPECT_EQ(bins, nullptr);
  SetWorkerThreads(0);
}

TEST(PlaneFilters, UniformPlaneStaysAndHasNoGradient) {
  Plane p(10, 12, 1, 90);
  ImageView g;
  ASSERT_EQ(GradientMagnitude(p.View(), g, 1, SilentProgress), noErr);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 12; ++x) ASSERT_EQ(*SampleAddress(g, y, x), 0) << y << ',' << x;
  Free(g);
  ASSERT_EQ(BoxMean(p.View(), 4, SilentProgress), noErr);
  ASSERT_EQ(PercentileFilter(p.View(), 2, 50, 100, SilentProgress), noErr);
  ASSERT_EQ(PercentileFilter(p.View(), 2, 50, 50, SilentProgress), noErr);
  EXPECT_EQ(p.Samples(), Plane(10, 12, 1, 90).Samples());
}

TEST(PlaneFilters, GradientOfAVerticalStep) {
  for (auto [low, high, expected] : {std::tuple{100, 120, 40}, {0, 200, 255}}) {
    Plane p(5, 8);
    for (uint32_t y = 0; y < 5; ++y)
      for (uint32_t x = 0; x < 8; ++x) p.At(y, x) = static_cast<uint8_t>(x < 4 ? low : high);
    ImageView g;
    ASSERT_EQ(GradientMagnitude(p.View(), g, 1, SilentProgress), noErr);
    for (uint32_t y = 0; y < 5; ++y) {
      EXPECT_EQ(*SampleAddress(g, y, 3), expected) << y;
      EXPECT_EQ(*SampleAddress(g, y, 4), expected) << y;
      EXPECT_EQ(*SampleAddress(g, y, 2), 0) << y;
      EXPECT_EQ(*SampleAddress(g, y, 5), 0) << y;
    }
    Free(g);
  }
}

TEST(PlaneFilters, SingleBrightSample) {
  Plane bright(15, 15);
  bright.At(7, 7) = 255;
  Plane box = bright, median = bright, count = bright;
  ASSERT_EQ(BoxMean(box.View(), 4, SilentProgress), noErr);
  for (uint32_t y = 0; y < 15; ++y)
    for (uint32_t x = 0; x < 15; ++x) {
      const bool near = y >= 3 && y <= 11 && x >= 3 && x <= 11;
      ASSERT_EQ(box.At(y, x), near ? 3 : 0) << y << ',' << x;  // 255 / 81
    }
  ASSERT_EQ(PercentileFilter(median.View(), 2, 50, 100, SilentProgress), noErr);
  EXPECT_EQ(median.Samples(), Plane(15, 15).Samples());
  ASSERT_EQ(NeighbourCountFilter(count.View(), 1, 70, SilentProgress), noErr);
  EXPECT_EQ(count.Samples(), Plane(15, 15).Samples());
}

TEST(PlaneFilters, NeighbourCountKeepsGroupsOfThreeAndTheCorner) {
  Plane p(10, 10);
  p.At(2, 2) = p.At(2, 3) = 9;               // a pair: both go
  p.At(6, 6) = p.At(6, 7) = p.At(7, 6) = 5;  // an L of three: all stay
  p.At(0, 9) = 4;                            // a corner counts itself four times
  p.At(9, 4) = 8;                            // an edge counts itself twice only
  ASSERT_EQ(NeighbourCountFilter(p.View(), 1, 70, SilentProgress), noErr);
  EXPECT_EQ(p.At(2, 2), 0);
  EXPECT_EQ(p.At(2, 3), 0);
  EXPECT_EQ(p.At(6, 6), 5);
  EXPECT_EQ(p.At(6, 7), 5);
  EXPECT_EQ(p.At(7, 6), 5);
  EXPECT_EQ(p.At(0, 9), 4);
  EXPECT_EQ(p.At(9, 4), 0);
}

TEST(PlaneFilters, HalfBlendLiesHalfwayRoundedDown) {
  Plane p(5, 5);
  p.At(2, 2) = 201;  // its median is 0: 201 / 2 rounded down
  p.At(0, 0) = 0;
  ASSERT_EQ(PercentileFilter(p.View(), 2, 50, 50, SilentProgress), noErr);
  EXPECT_EQ(p.At(2, 2), 100);
  Plane q(5, 5, 1, 100);
  q.At(2, 2) = 0;  // median 100: halfway is 50
  ASSERT_EQ(PercentileFilter(q.View(), 2, 50, 50, SilentProgress), noErr);
  EXPECT_EQ(q.At(2, 2), 50);
  EXPECT_EQ(PercentilePosition(2, 50), 12);
  EXPECT_EQ(PercentilePosition(1, 70), 6);
}

TEST(PlaneFilters, RefusalsNothingToDoAndMissingMemory) {
  Plane p(20, 9);
  p.Randomise(5);
  const std::vector<uint8_t> before = p.Samples();
  ImageView wrong = p.View();
  wrong.kind = kindColor;
  ImageView g;
  EXPECT_EQ(GradientMagnitude(wrong, g, 1, SilentProgress), badArgumentErr);
  EXPECT_FALSE(IsValid(g));
  EXPECT_EQ(BoxMean(wrong, 4, SilentProgress), badArgumentErr);
  EXPECT_EQ(PercentileFilter(wrong, 2, 50, 100, SilentProgress), badArgumentErr);
  EXPECT_EQ(NeighbourCountFilter(wrong, 1, 70, SilentProgress), badArgumentErr);
  EXPECT_EQ(BoxMean(p.View(), 8, SilentProgress), badArgumentErr);
  EXPECT_EQ(PercentileFilter(p.View(), 8, 50, 100, SilentProgress), badArgumentErr);
  EXPECT_EQ(NeighbourCountFilter(p.View(), 8, 70, SilentProgress), badArgumentErr);
  EXPECT_EQ(BoxMean(p.View(), 0, SilentProgress), noErr);
  EXPECT_EQ(PercentileFilter(p.View(), 2, 50, 0, SilentProgress), noErr);
  Plane empty(0, 5);
  EXPECT_EQ(BoxMean(empty.View(), 3, SilentProgress), noErr);
  EXPECT_EQ(p.Samples(), before);

  // Every allocation that fails leaves the plane as it was (and no gradient plane).
  using Run = Status (*)(Plane&);
  const Run runs[] = {
      [](Plane& q) { return BoxMean(q.View(), 4, SilentProgress); },
      [](Plane& q) { return PercentileFilter(q.View(), 2, 50, 100, SilentProgress); },
      [](Plane& q) { return NeighbourCountFilter(q.View(), 1, 70, SilentProgress); },
      [](Plane& q) {
        ImageView made;
        const Status s = GradientMagnitude(q.View(), made, 1, SilentProgress);
        const bool leftOver = IsValid(made);
        Free(made);
        return s != noErr && leftOver ? Status{99} : s;
      },
  };
  for (Run run : runs) {
    for (int32_t stride : {1, 3}) {
      for (int n = 1;; ++n) {
        Plane q(20, 9, stride);
        q.Randomise(5);
        const std::vector<uint8_t> original = q.Samples();
        FailAllocationAfter(n);
        const Status s = run(q);
        FailAllocationAfter(0);
        if (s == noErr) break;
        EXPECT_EQ(s, memFullErr) << n;
        EXPECT_EQ(q.Samples(), original) << n;
      }
    }
  }
}

TEST(PlaneFilters, AbortKeepsWrittenRowsFilteredAndTheRestUnchanged) {
  Plane p(40, 9);
  p.Randomise(21);
  const Plane before = p;
  const std::vector<uint8_t> filtered = ReferenceBoxMean(p, 4);
  gPolls = 0;
  gAbortAt = 3;  // the poll at row 16: rows 0..10 are back in the plane
  EXPECT_EQ(BoxMean(p.View(), 4, AbortAtPoll), userAbortStatus);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 9; ++x)
      ASSERT_EQ(p.At(y, x), y <= 10 ? filtered[y * 9 + x] : before.At(y, x)) << y << ',' << x;

  p = before;
  const std::vector<uint8_t> median = ReferencePercentile(p, 2, 50, 100);
  gPolls = 0;
  EXPECT_EQ(PercentileFilter(p.View(), 2, 50, 100, AbortAtPoll), userAbortStatus);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 9; ++x)
      ASSERT_EQ(p.At(y, x), y <= 13 ? median[y * 9 + x] : before.At(y, x)) << y << ',' << x;

  ImageView g;
  gPolls = 0;
  EXPECT_EQ(GradientMagnitude(p.View(), g, 1, AbortAtPoll), userAbortStatus);
  EXPECT_FALSE(IsValid(g));  // allocated here, released on the abort
}

TEST(FilterKernels, EveryInstructionSetGivesTheSameRows) {
  // The row loops of every set this machine runs against the baseline ones,
  // on rows long enough for the vector loops of every width and with an odd
  // tail.
  constexpr uint32_t kCols = 219;
  std::vector<uint8_t> rows[15];
  uint32_t seed = 9;
  for (auto& row : rows) {
    row.resize(kCols + 16);
    for (auto& v : row) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  }
  const uint8_t* pointers[15];
  for (int i = 0; i < 15; ++i) pointers[i] = rows[i].data() + 7;
  const FilterKernels& base = BaselineKernels();
  for (const KernelSet& set : KernelSetsHere()) {
    const FilterKernels& here = *set.kernels;
    for (int r = 1; r <= 2; ++r) {
      std::vector<uint8_t> a(kCols), b(kCols);
      here.median[r](pointers, a.data(), kCols - 2 * r);
      base.median[r](pointers, b.data(), kCols - 2 * r);
      EXPECT_EQ(a, b) << set.name << ", radius " << r;
    }
    // A binomial kernel, the largest weights the 16-bit multiply-adds take,
    // and weights beyond them, at an even and an odd count of taps.
    const uint32_t largest[7] = {32767, 32767, 32767, 32767, 32767, 32767, 32767};
    const uint32_t beyond[7] = {40000, 32768, 65535, 3, 2, 1, 0};
    for (const uint32_t* weights : {largest, beyond})
      for (int r : {5, 6}) {
        std::vector<uint32_t> va(kCols), vb(kCols);
        here.vertical[r](pointers + (6 - r), weights, va.data(), kCols);
        base.vertical[r](pointers + (6 - r), weights, vb.data(), kCols);
        EXPECT_EQ(va, vb) << set.name << ", radius " << r << ", first weight " << weights[0];
      }
    const uint32_t k[7] = {924, 792, 495, 220, 66, 12, 1};
    std::vector<uint32_t> va(kCols + 14), vb(kCols + 14);
    here.vertical[6](pointers, k, va.data() + 7, kCols);
    base.vertical[6](pointers, k, vb.data() + 7, kCols);
    EXPECT_EQ(va, vb) << set.name;
    const FilterShifts sh{24, 8, 16, 512};
    for (int mode = 0; mode < 3; ++mode) {
      std::vector<uint8_t> a(kCols), b(kCols);
      here.horizontal[mode][0][6](va.data() + 7, k, pointers[0], pointers[1], a.data(), kCols, sh);
      base.horizontal[mode][0][6](va.data() + 7, k, pointers[0], pointers[1], b.data(), kCols, sh);
      EXPECT_EQ(a, b) << set.name << ", output " << mode;
    }
  }
}

// Every row of five columns of heights 0..5 (a de Bruijn sequence): each
// window of five adjacent columns once. A column of height h has h samples
// of 255, in rows that change from column to column. A median made of
// compare-exchanges that is right on every window of two values is right on
// every window, and once the columns are sorted a window of two values is
// known by its column heights.
std::vector<std::vector<uint8_t>> EveryWindowOfHeights() {
  std::vector<int> heights, a(6, 0);
  // Lyndon words over the six heights, of lengths dividing five.
  auto visit = [&](auto&& self, int t, int p) -> void {
    if (t > 5) {
      if (5 % p == 0) heights.insert(heights.end(), a.begin() + 1, a.begin() + 1 + p);
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (int h = a[t - p] + 1; h < 6; ++h) {
      a[t] = h;
      self(self, t + 1, t);
    }
  };
  visit(visit, 1, 1);
  heights.insert(heights.end(), heights.begin(), heights.begin() + 4);  // the windows across the wrap
  std::vector<std::vector<uint8_t>> rows(5, std::vector<uint8_t>(heights.size()));
  std::vector<int> order = {0, 1, 2, 3, 4};
  for (size_t c = 0; c < heights.size(); ++c) {
    for (int k = 0; k < 5; ++k) rows[order[k]][c] = k < heights[c] ? 255 : 0;
    std::next_permutation(order.begin(), order.end());
  }
  return rows;
}

TEST(FilterKernels, TableLookupsAtEveryLength) {
  // Every byte value through a shuffled table, in rows shorter than one
  // vector, of whole vectors and with every tail; the samples beside the
  // row stay as they were.
  std::mt19937 rng(17);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  std::shuffle(table, table + 256, rng);
  for (const KernelSet& set : KernelSetsHere())
    for (uint32_t count = 0; count <= 300; ++count) {
      std::vector<uint8_t> row(count + 2);
      for (uint32_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + count);
      std::vector<uint8_t> expected = row;
      for (uint32_t i = 1; i <= count; ++i) expected[i] = table[expected[i]];
      set.kernels->lookup(table, row.data() + 1, count);
      ASSERT_EQ(row, expected) << set.name << ", " << count << " samples";
    }
}

TEST(ApplyTable8, TheFiltersRowLoopGivesThePlainLoopsSamplesAndPolls) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i / 2);
  for (int32_t stride : {1, 3})
    for (const Size& size : std::vector<Size>{{1, 1}, {3, 200}, {67, 131}}) {
      Plane p(size.rows, size.cols, stride);
      p.Randomise(size.rows * 7 + stride);
      Plane q = p;
      gPolls = 0;
      gAbortAt = 1 << 30;
      ASSERT_EQ(ApplyTable8(p.View(), table, AbortAtPoll, Kernels().lookup), noErr);
      const int32_t polls = gPolls;
      gPolls = 0;
      ASSERT_EQ(ApplyTable8(q.View(), table, AbortAtPoll), noErr);
      EXPECT_EQ(p.storage, q.storage) << size.rows << 'x' << size.cols << ", stride " << stride;
      EXPECT_EQ(polls, gPolls);
    }
}

TEST(FilterKernels, MediansAreThoseOfTheSortedWindow) {
  // Padded rows as the kernels get them: cols + 2r samples each. Widths
  // below one vector, with odd tails, and past the kernels' strips.
  std::mt19937 rng(5);
  auto rowsOf = [&](int r, uint32_t cols, auto&& sample) {
    std::vector<std::vector<uint8_t>> rows(2 * r + 1, std::vector<uint8_t>(cols + 2 * r));
    for (auto& row : rows)
      for (auto& v : row) v = sample();
    return rows;
  };
  auto check = [](const FilterKernels& k, const char* set, int r, const std::vector<std::vector<uint8_t>>& rows,
                  const char* what) {
    const int span = 2 * r + 1;
    const auto cols = static_cast<uint32_t>(rows[0].size() - 2 * r);
    const uint8_t* pointers[5];
    for (int i = 0; i < span; ++i) pointers[i] = rows[i].data();
    std::vector<uint8_t> out(cols);
    k.median[r](pointers, out.data(), cols);
    for (uint32_t x = 0; x < cols; ++x) {
      std::vector<uint8_t> w;
      for (int i = 0; i < span; ++i) w.insert(w.end(), rows[i].begin() + x, rows[i].begin() + x + span);
      std::nth_element(w.begin(), w.begin() + w.size() / 2, w.end());
      ASSERT_EQ(int{out[x]}, int{w[w.size() / 2]}) << set << ", radius " << r << ", " << what << ", " << cols << " columns, at "
                                         << x;
    }
  };
  for (const KernelSet& each : KernelSetsHere()) {
    const FilterKernels* k = each.kernels;
    const char* set = each.name;
    for (int r = 1; r <= 2; ++r)
      for (uint32_t cols : {1u, 7u, 15u, 16u, 31u, 32u, 33u, 64u, 203u, 259u, 517u, 1100u}) {
        check(*k, set, r, rowsOf(r, cols, [&] { return static_cast<uint8_t>(rng()); }), "any samples");
        check(*k, set, r, rowsOf(r, cols, [&] { return static_cast<uint8_t>(rng() % 3 + 100); }), "three values");
        check(*k, set, r, rowsOf(r, cols, [&] { return static_cast<uint8_t>(rng() % 2 * 255); }), "0 and 255");
      }
    check(*k, set, 2, EveryWindowOfHeights(), "every window of 0 and 255 by column heights");
  }
}

TEST(FilterKernels, PixelRowLoopsMatchThePixelFormulas) {
  // Rows of every colour on a grid, and every new luminance, through the
  // row loops of every set this machine runs, against one pixel at a time.
  std::vector<uint8_t> pixels;
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 3) pixels.insert(pixels.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  pixels.insert(pixels.end(), {255, 255, 255, 0, 0, 0, 1, 0, 0, 0, 0, 255});
  const auto count = static_cast<uint32_t>(pixels.size() / 3);
  std::vector<uint8_t> n(count);
  for (uint32_t i = 0; i < count; ++i) n[i] = static_cast<uint8_t>((i * 37 + i / 7) % 256);
  for (const KernelSet& set : KernelSetsHere()) {
    const FilterKernels* kernels = set.kernels;
    std::vector<uint8_t> y(count), expectedY(count);
    kernels->luminance3(pixels.data(), y.data(), count, 57, 18);
    for (uint32_t i = 0; i < count; ++i) {
      const int r = pixels[3 * i], g = pixels[3 * i + 1], b = pixels[3 * i + 2];
      expectedY[i] = static_cast<uint8_t>(((b - g) * 18 + (r - g) * 57 + 256 * g) >> 8);
    }
    ASSERT_EQ(y, expectedY) << set.name;
    std::vector<uint8_t> channels[3];
    for (int k = 0; k < 3; ++k)
      for (uint32_t i = 0; i < count; ++i) channels[k].push_back(pixels[3 * i + k]);
    std::fill(y.begin(), y.end(), 0);
    kernels->luminanceOfChannels(channels[0].data(), channels[1].data(), channels[2].data(), y.data(), count, 57, 18);
    ASSERT_EQ(y, expectedY) << set.name << ", from channel rows";
    std::vector<uint8_t> rows = pixels, single = pixels;
    kernels->applyLuminance3(rows.data(), n.data(), count, 57, 18);
    for (uint32_t i = 0; i < count; ++i) ApplyLuminancePixel(&single[3 * i], n[i], kLuminanceWeights);
    ASSERT_EQ(rows, single) << set.name;
    for (int k = 0; k < 3; ++k) {
      std::vector<uint8_t> channel(count - 1);
      kernels->gather3(pixels.data() + k, channel.data(), count - 1);
      for (uint32_t i = 0; i + 1 < count; ++i) ASSERT_EQ(channel[i], pixels[3 * i + k]) << k << ' ' << i;
      // Back into a copy whose channel k was cleared: the other channels stay.
      std::vector<uint8_t> back = pixels;
      for (uint32_t i = 0; i + 1 < count; ++i) back[3 * i + k] = 0;
      kernels->scatter3(channel.data(), back.data() + k, count - 1);
      ASSERT_EQ(back, pixels) << k;
    }
  }
  // The exact quotients behind the write-back, for every numerator and divisor it meets.
  for (uint32_t d = 1; d < 256; ++d)
    for (uint32_t a = 0; a < 65536; ++a)
      ASSERT_EQ(static_cast<uint32_t>(static_cast<float>(a) / static_cast<float>(d)), a / d) << a << '/' << d;
}

}  // namespace
}  // namespace lustrado
