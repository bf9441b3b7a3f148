/*
 * Derives a 0/1 skin mask from a plane of likelihoods and cleans it. SelectSkinThreshold gathers
 * an edge strength per likelihood level and picks the level around which it peaks; BinarizeMask
 * then cuts the plane at a threshold, and MedianFilterMask smooths the result, relying on samples
 * of 0 and 1. The search leaves its statistics in file-wide state, which LogThresholdSearch writes
 * out, so logging has to follow the search it describes.
 */
#include "stages/skin/skin_mask.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"
#include "image/walkers.h"

namespace lustrado {

namespace {

ThresholdSearchStats gStats;
// Counts the lines logged since load or reset, whichever file they went to; after 65535 it
// continues at 0.
uint16_t gLogLine = 0;

// Each direction reaches at most 150 + 133 + 50 + 100 = 433, so the sum is at most 866. Changing
// the weights of GradientMeasure means recomputing this size.
constexpr int kSqrtEntries = 868;  // |Gx| + |Gy| of likelihoods up to 100 stays below
constexpr int kLastWindowCentre = 89;

// The samples around the pixel at (x, y) of a likelihood plane.
struct Neighbourhood {
  const uint8_t* base;
  int32_t rowStride, pixelStride;
  int32_t at(int32_t x, int32_t y) const { return base[y * rowStride + x * pixelStride]; }
};

// The gradient measure of a likelihood pixel from its 5 x 5 neighbours,
// L(dx, dy) the one dx columns right and dy rows down.
template <typename Neighbour>
int32_t GradientMeasure(Neighbour&& L) {
  // Samples weigh less the further they lie from the centre: 1, 1/2, 1/3 and 1/4. A flat area
  // gives 0; an upright step from 0 to 100 just right of the centre gives 433 here and 0 for gy.
  const int32_t gx = ((L(2, 0) + L(1, -1) + L(1, 1) - L(-2, 0) - L(-1, -1) - L(-1, 1)) >> 1) +
                     (L(1, -2) + L(2, -1) + L(2, 1) + L(1, 2) - L(-1, -2) - L(-2, -1) - L(-2, 1) - L(-1, 2)) / 3 +
                     ((L(2, -2) + L(2, 2) - L(-2, -2) - L(-2, 2)) >> 2) + L(1, 0) - L(-1, 0);
  const int32_t gy = ((L(0, 2) + L(-1, 1) + L(1, 1) - L(0, -2) - L(-1, -1) - L(1, -1)) >> 1) +
                     (L(-2, 1) + L(2, 1) + L(-1, 2) + L(1, 2) - L(-2, -1) - L(2, -1) - L(-1, -2) - L(1, -2)) / 3 +
                     ((L(-2, 2) + L(2, 2) - L(-2, -2) - L(2, -2)) >> 2) + L(0, 1) - L(0, -1);
  return std::abs(gx) + std::abs(gy);
}

int32_t GradientIndex(const Neighbourhood& n, int32_t x, int32_t y) {
  return GradientMeasure([&](int32_t dx, int32_t dy) { return n.at(x + dx, y + dy); });
}

// The gradient measures of columns 2 .. cols - 3 of row y of a plane of
// adjacent samples, as one loop the compiler can vectorise.
void GradientIndexRow(const uint8_t* base, int32_t rowStride, int32_t y, int32_t cols, int32_t* out) {
  // Pointers to rows y - 2 to y + 2, so the caller must keep y at least two rows away from the top
  // and bottom.
  const uint8_t* r[5];
  for (int k = 0; k < 5; ++k) r[k] = base + static_cast<ptrdiff_t>(y + k - 2) * rowStride;
  for (int32_t x = 2; x <= cols - 3; ++x)
    out[x] = GradientMeasure([&](int32_t dx, int32_t dy) -> int32_t { return r[dy + 2][x + dx]; });
}

// A higher sample would index past the level statistics and could push the gradient past the root
// table.
bool HoldsOnlyLikelihoods(const ImageView& v) {
  for (uint32_t y = 0; y < v.rows; ++y) {
    const uint8_t* p = RowAddress(v, y);
    for (uint32_t x = 0; x < v.cols; ++x, p += v.pixelStride)
      if (*p >= kLikelihoodLevels) return false;
  }
  return true;
}

}  // namespace

const ThresholdSearchStats& LastThresholdSearch() { return gStats; }

void ResetSkinMaskForTests() {
  gStats = ThresholdSearchStats{};
  gLogLine = 0;
}

// Two passes of thought: a mean gradient root per level from the pixels with a full 5 x 5
// neighbourhood, then a sliding window over the levels. An image under 5 pixels in either
// direction has no such pixel and yields threshold 0.
Status SelectSkinThreshold(const ImageView& likelihood, int16_t levelCountDivisor, int16_t halfWindow,
                           int16_t* threshold, ProgressCallback progress) {
  if (likelihood.kind != kindPlane8 || halfWindow < 0) return badArgumentErr;
  *threshold = 0;
  // The statistics have room for likelihoods 0..100 only.
  if (!HoldsOnlyLikelihoods(likelihood)) return badArgumentErr;
  const uint32_t divisor = levelCountDivisor < 1 ? 1u : static_cast<uint32_t>(levelCountDivisor);
  // With 150000 pixels and a divisor of 2000, a level needs at least 75 pixels. For fewer pixels
  // than the divisor this is 0 and no level is dropped as too rare.
  const uint32_t minCount = (likelihood.rows * likelihood.cols) / divisor;

  auto* roots = static_cast<uint8_t*>(AllocateBlock(kSqrtEntries));
  if (roots == nullptr) return memFullErr;
  ScopeExit release([roots] { ReleaseBlock(roots); });
  // Integer square roots rounded down, built by letting r grow with i. The largest is 29, which
  // fits a byte.
  for (int i = 0, r = 0; i < kSqrtEntries; ++i) {
    while ((r + 1) * (r + 1) <= i) ++r;
    roots[i] = static_cast<uint8_t>(r);
  }
  // Cleared only after the arguments are accepted, so a refused call keeps the statistics of the
  // previous search.
  gStats = ThresholdSearchStats{};

  progress(-std::max<int32_t>(static_cast<int32_t>(likelihood.rows), 2));
  const auto rows = static_cast<int32_t>(likelihood.rows), cols = static_cast<int32_t>(likelihood.cols);
  // Adjacent samples take the row-wise path; both paths share GradientMeasure and so gather the
  // same statistics.
  if (likelihood.pixelStride == 1 && cols >= 5) {
    auto* indices = static_cast<int32_t*>(AllocateBlock(uint64_t{likelihood.cols} * sizeof(int32_t)));
    if (indices == nullptr) return memFullErr;
    ScopeExit releaseIndices([indices] { ReleaseBlock(indices); });
    for (int32_t y = 2; y <= rows - 3; ++y) {
      GradientIndexRow(likelihood.data, likelihood.rowStride, y, cols, indices);
      const uint8_t* row = likelihood.data + static_cast<ptrdiff_t>(y) * likelihood.rowStride;
      for (int32_t x = 2; x <= cols - 3; ++x) {
        const int32_t v = row[x];
        ++gStats.levelCount[v];
        gStats.levelGradient[v] += roots[indices[x]];
      }
      if (progress(0) != 0) {
        progress(-1);
        return userAbortStatus;
      }
    }
  } else {
    const Neighbourhood n{likelihood.data, likelihood.rowStride, likelihood.pixelStride};
    for (int32_t y = 2; y <= rows - 3; ++y) {
      for (int32_t x = 2; x <= cols - 3; ++x) {
        const int32_t v = n.at(x, y);
        ++gStats.levelCount[v];
        gStats.levelGradient[v] += roots[GradientIndex(n, x, y)];
      }
      if (progress(0) != 0) {
        progress(-1);
        return userAbortStatus;
      }
    }
  }

  for (int j = 0; j < kLikelihoodLevels; ++j) {
    const uint32_t c = gStats.levelCount[j];
    if (c == 0) continue;
    // The sum is replaced by its mean, rounded down, because common levels would otherwise win by
    // their number of pixels alone.
    gStats.levelGradient[j] = c < minCount ? 0 : gStats.levelGradient[j] / c;
  }
  uint32_t best = 0;
  for (int j = halfWindow; j <= kLastWindowCentre; ++j) {
    uint32_t s = 0;
    for (int k = j - halfWindow; k <= j + halfWindow; ++k) s += gStats.levelGradient[k];
    // The strict comparison keeps the lowest of equally strong levels, and leaves 0 when no window
    // holds a gradient.
    if (s > best) {
      best = s;
      *threshold = static_cast<int16_t>(j);
    }
  }
  progress(-1);
  return noErr;
}

Status LogThresholdSearch(int16_t threshold, const char* path) {
  std::FILE* file = std::fopen(path, "at");
  if (file == nullptr) return openErr;
  // Advanced only once the file is open, so a failed attempt uses up no line number.
  ++gLogLine;
  std::fprintf(file, "%ld %ld", static_cast<long>(gLogLine), static_cast<long>(threshold));
  for (int j = 0; j < kLikelihoodLevels; ++j) std::fprintf(file, " %ld", static_cast<long>(gStats.levelGradient[j]));
  std::fprintf(file, "\n");
  std::fclose(file);
  return noErr;
}

Status BinarizeMask(const ImageView& mask, int16_t threshold, ProgressCallback progress) {
  if (Status s = CheckKind(mask, kindPlane8); s != noErr) return s;
  const int32_t t = threshold;
  return WalkRows(
      mask,
      [t](uint8_t* p, uint32_t count, int32_t step) {
        // The comparison is strict, so a threshold of 255 clears the whole mask.
        for (uint32_t i = 0; i < count; ++i, p += step) *p = *p > t ? 1 : 0;
      },
      progress);
}

// In a 0/1 mask the sum of a window is its number of ones, so a rank filter needs only a
// comparison and no sorting. Column sums and a sliding window keep the work per pixel independent
// of the radius. A cancelled call leaves the rows already written back filtered.
Status MedianFilterMask(const ImageView& mask, int16_t radius, int16_t percent, ProgressCallback progress) {
  const int32_t steps = std::max<int32_t>(static_cast<int32_t>(mask.rows / 8), 2);
  if (radius > 7 || radius < 0) return badArgumentErr;
  if (Status s = CheckKind(mask, kindPlane8); s != noErr) return s;
  if (radius == 0 || mask.rows == 0 || mask.cols == 0) return noErr;

  const int32_t r = radius;
  const auto rows = static_cast<int32_t>(mask.rows), cols = static_cast<int32_t>(mask.cols);
  const int32_t n = (2 * r + 1) * (2 * r + 1);
  // The rank to pick among n sorted samples, rounded so that percentages equally far from 50
  // mirror each other: for n = 9, 30 gives 2 and 70 gives 6.
  const int32_t k = percent <= 50 ? (n - 1) * percent / 100 : n - 1 + (percent - 100) * (n - 1) / 100;
  // Radius 3 at 50 percent has n = 49 and k = 24, so the limit is 24 and a pixel becomes 1 from 25
  // ones upwards.
  const int32_t limit = n - k - 1;  // 1 when the window holds more ones than this

  progress(-steps);
  // Replicated row and column indices, column sums of the window's rows, and
  // a ring of finished output rows waiting until their input is no longer read.
  const int32_t ringRows = r + 2;
  const uint64_t bytes = sizeof(int32_t) * (static_cast<uint64_t>(rows + 2 * r) + 2 * (cols + 2 * r)) +
                         static_cast<uint64_t>(ringRows) * cols;
  auto* block = static_cast<uint8_t*>(AllocateBlock(bytes));
  if (block == nullptr) {
    progress(-1);
    return memFullErr;
  }
  ScopeExit release([block] { ReleaseBlock(block); });
  // The 32-bit arrays come first in the block, so the byte ring behind them cannot disturb their
  // alignment.
  auto* rowAt = reinterpret_cast<int32_t*>(block);
  int32_t* colAt = rowAt + rows + 2 * r;
  int32_t* colSum = colAt + cols + 2 * r;
  uint8_t* ring = reinterpret_cast<uint8_t*>(colSum + cols + 2 * r);
  // Entry i stands for row i - r, clamped to the image; this is what repeats the edge rows without
  // a test in the inner loops.
  for (int32_t i = 0; i < rows + 2 * r; ++i) rowAt[i] = std::clamp(i - r, 0, rows - 1);
  for (int32_t i = 0; i < cols + 2 * r; ++i) colAt[i] = std::clamp(i - r, 0, cols - 1);

  auto sample = [&](int32_t y, int32_t x) -> int32_t { return *SampleAddress(mask, y, x); };
  auto writeBack = [&](int32_t y) {
    const uint8_t* out = ring + static_cast<ptrdiff_t>(y % ringRows) * cols;
    uint8_t* p = RowAddress(mask, y);
    for (int32_t x = 0; x < cols; ++x, p += mask.pixelStride) *p = out[x];
  };

  Status status = noErr;
  // Runs r + 1 steps past the last row, because output row y is written back only at step y + r +
  // 1.
  for (int32_t t = 0; t <= rows + r; ++t) {
    if (t < rows) {
      if (t == 0) {
        for (int32_t j = 0; j < cols + 2 * r; ++j) {
          int32_t s = 0;
          for (int32_t i = 0; i <= 2 * r; ++i) s += sample(rowAt[i], colAt[j]);
          colSum[j] = s;
        }
      } else {
        // Moves the window down a row: with r = 3, step 10 adds row 13 and removes row 6. The
        // removed row must still hold its input values, which is why writing back comes later in
        // the step.
        const int32_t entering = rowAt[t + 2 * r], leaving = rowAt[t - 1];
        for (int32_t j = 0; j < cols + 2 * r; ++j) colSum[j] += sample(entering, colAt[j]) - sample(leaving, colAt[j]);
      }
      uint8_t* out = ring + static_cast<ptrdiff_t>(t % ringRows) * cols;
      int32_t window = 0;
      for (int32_t j = 0; j <= 2 * r; ++j) window += colSum[j];
      for (int32_t x = 0; x < cols; ++x) {
        // Slides the window right by adding the column sum that enters and taking off the one that
        // leaves.
        if (x > 0) window += colSum[x + 2 * r] - colSum[x - 1];
        out[x] = window > limit ? 1 : 0;
      }
    }
    // Input row t - r - 1 was read for the last time by output row t.
    if (t - r - 1 >= 0) writeBack(t - r - 1);
    if (t % 8 == 0 && progress(0) != 0) {
      status = userAbortStatus;
      break;
    }
  }
  progress(-1);
  return status;
}

}  // namespace lustrado
