#include "stages/sharpen/edge_blur.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/memory.h"
#include "base/parallel.h"
#include "image/histogram_utils.h"
#include "image/image_ops.h"
#include "image/walkers.h"
#include "stages/sharpen/binomial_filter.h"
#include "stages/sharpen/plane_filters.h"

namespace lustrado {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The rectangle inside the plane (a caller's rectangle may reach past it).
ImageRect Inside(const ImageRect& r, const ImageView& v) {
  const ImageRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, static_cast<int32_t>(v.cols)),
                    std::min(r.bottom, static_cast<int32_t>(v.rows))};
  return IsEmpty(c) ? ImageRect{} : c;
}

}  // namespace

EdgeWalkLimits::EdgeWalkLimits(int32_t least, int32_t longest, double correction, double growthTolerance,
                               double saturationTolerance)
    : leastStep(least), longestWalk(longest), blurCorrection(correction) {
  const double shrink = 1.0 - growthTolerance;
  const double complete = 1.0 - saturationTolerance;
  for (int g = 0; g < 511; ++g) shrunk[g] = static_cast<int16_t>(shrink * g);
  for (int g = 0; g < 256; ++g) completed[g] = static_cast<int16_t>(complete * g);
}

uint8_t EdgeSharpness(const uint8_t* p, int32_t pixelStride, int32_t rowStride, const EdgeWalkLimits& limits) {
  const ptrdiff_t xs = pixelStride, ys = rowStride;
  const int l = p[-xs], r = p[xs], u = p[-ys], dn = p[ys], c = p[0];
  const int dx = r - l, dy = dn - u;
  ptrdiff_t d;
  int g[26];
  g[0] = 0;
  if (2 * std::abs(dy) < std::abs(dx)) {
    d = xs;
    g[1] = std::abs(dx);
  } else if (2 * std::abs(dx) < std::abs(dy)) {
    d = ys;
    g[1] = std::abs(dy);
  } else {
    d = (dx > 0 ? xs : -xs) + (dy > 0 ? ys : -ys);
    g[1] = std::abs(p[d] - p[-d]);
  }
  int step = g[std::min(limits.longestWalk, 1)];
  for (int k = 2; k <= limits.longestWalk; ++k) {
    g[k] = std::abs(p[k * d] - p[-k * d]);
    step = g[k];
    // The difference across the profile shrinks: not a clean edge.
    if (limits.shrunk[g[k - 1]] > g[k]) return 0;
    // The profile bends upwards: a second edge begins.
    if (limits.shrunk[g[k - 2] + g[k]] > 2 * g[k - 1]) return 0;
    // Already complete at a quarter of the distance.
    if (limits.completed[g[k]] < g[k / 4]) break;
  }
  if (step == 0 || step < limits.leastStep) return 0;
  const int a1 = std::max(std::abs(l - c), std::abs(r - c));
  const int a2 = std::max(std::abs(u - c), std::abs(dn - c));
  const double a = static_cast<double>(a1 * a1 + a2 * a2);
  const double b = std::max(static_cast<double>(step) * step - limits.blurCorrection * a, 1.0);
  const double value = std::trunc(100.0 * std::sqrt(a / b) + 0.5);
  return static_cast<uint8_t>(std::min(value, 255.0));
}

Status SharpnessCounts(const ImageView& y, const ImageView& g, const ImageRect& inner, int32_t threshold,
                       const EdgeWalkLimits& limits, int16_t radius, int16_t percent, uint32_t counts[256],
                       ProgressCallback progress) {
  if (radius < 0 || radius > kMaxFilterRadius) return badArgumentErr;
  if (radius > 0 && (percent < 0 || percent > 100)) return badArgumentErr;
  std::fill_n(counts, 256, 0u);
  const uint32_t rows = y.rows, cols = y.cols;
  if (rows == 0 || cols == 0) return noErr;
  const int32_t t = threshold, r = radius;
  const uint16_t limit = r > 0 ? NeighbourCountLimit(radius, percent) : 0;

  // Row `row` of the map, all of it, from the gradient and luminance alone.
  auto mapRow = [&](int32_t row, uint8_t* out) {
    std::memset(out, 0, cols);
    if (row < inner.top || row >= inner.bottom) return;
    const uint8_t* grad = SampleAddress(g, static_cast<uint32_t>(row), 0);
    const uint8_t* lum = SampleAddress(y, static_cast<uint32_t>(row), 0);
    auto measure = [&](int32_t col) {
      out[col] = EdgeSharpness(lum + static_cast<ptrdiff_t>(col) * y.pixelStride, y.pixelStride, y.rowStride, limits);
    };
    int32_t col = inner.left;
    if (g.pixelStride == 1 && t <= 255) {
      // Edge candidates are few: skip sixteen gradients below the threshold at a time.
      using Bytes = uint8_t __attribute__((vector_size(16)));
      Bytes least;
      for (auto i = 0; i < 16; ++i) least[i] = static_cast<uint8_t>(t);
      for (; col + 16 <= inner.right; col += 16) {
        Bytes v;
        std::memcpy(&v, grad + col, 16);
        const auto reached = v >= least;
        uint64_t halves[2];
        std::memcpy(halves, &reached, 16);
        if ((halves[0] | halves[1]) == 0) continue;
        for (int32_t j = col; j < col + 16; ++j)
          if (grad[j] >= t) measure(j);
      }
    }
    for (; col < inner.right; ++col)
      if (grad[static_cast<ptrdiff_t>(col) * g.pixelStride] >= t) measure(col);
  };

  // Each thread keeps the map rows its window needs (the 2r + 1 last ones
  // made, by row number) and counts into its own bins. The rows shared out
  // unless one of the planes interleaves its rows.
  const uint32_t threads = IsEmpty(inner) ? 1 : std::min(BandThreads(y), BandThreads(g));
  const auto slots = static_cast<uint32_t>(2 * r + 1);
  // Per thread: the column counts and window sums (16 bits each) first, so
  // that they stay aligned, then the map rows and the filtered row.
  const uint64_t countBytes = (uint64_t{cols} * 2 + 2u * r) * sizeof(uint16_t);
  const uint64_t perThread = (countBytes + uint64_t{slots + 1} * cols + 63) & ~uint64_t{63};
  auto* scratch = static_cast<uint8_t*>(AllocateBlock(threads * perThread));
  auto* tags = static_cast<int32_t*>(AllocateBlock(uint64_t{threads} * slots * sizeof(int32_t)));
  auto* bins = static_cast<uint32_t*>(AllocateBlock(uint64_t{threads} * 256 * sizeof(uint32_t)));
  ScopeExit release([&] {
    ReleaseBlock(scratch);
    ReleaseBlock(tags);
    ReleaseBlock(bins);
  });
  if (scratch == nullptr || tags == nullptr || bins == nullptr) return memFullErr;
  std::fill_n(tags, size_t{threads} * slots, -1);
  std::fill_n(bins, size_t{threads} * 256, 0u);

  auto band = [&](uint32_t thread, uint32_t first, uint32_t end) {
    auto* column = reinterpret_cast<uint16_t*>(scratch + thread * perThread);
    uint16_t* sums = column + cols + 2 * r;
    uint8_t* made = scratch + thread * perThread + countBytes;
    uint8_t* filtered = made + size_t{slots} * cols;
    int32_t* tag = tags + size_t{thread} * slots;
    uint32_t* h = bins + size_t{thread} * 256;
    auto mapped = [&](int32_t j) -> const uint8_t* {
      j = std::clamp(j, 0, static_cast<int32_t>(rows) - 1);
      const uint32_t slot = static_cast<uint32_t>(j) % slots;
      uint8_t* m = made + size_t{slot} * cols;
      if (tag[slot] != j) {
        mapRow(j, m);
        tag[slot] = j;
      }
      return m;
    };
    const uint8_t* window[2 * kMaxFilterRadius + 1];
    auto count = [h](const uint8_t* samples, uint32_t from, uint32_t to) {
      for (uint32_t x = from; x < to; ++x) ++h[samples[x]];
    };
    constexpr uint32_t kBlock = 32;
    for (uint32_t row = first; row < end; ++row) {
      for (int32_t a = -r; a <= r; ++a) window[r + a] = mapped(static_cast<int32_t>(row) + a);
      const uint8_t* centre = window[r];
      // The filter keeps a sample or makes it 0: where the map is 0, so is
      // the filtered map, and only the rest needs filtering and counting.
      auto zeros = [centre, cols](uint32_t x) {
        if (x + kBlock > cols) return false;
        uint64_t w[kBlock / 8];
        std::memcpy(w, centre + x, sizeof w);
        return (w[0] | w[1] | w[2] | w[3]) == 0;
      };
      for (uint32_t x = 0; x < cols;) {
        if (zeros(x)) {
          h[0] += kBlock;
          x += kBlock;
          continue;
        }
        // Up to the next block of zeros, in one span.
        uint32_t to = x;
        do {
          to = std::min(to + kBlock, cols);
        } while (to < cols && !zeros(to));
        if (r == 0) {
          count(centre, x, to);
        } else {
          NeighbourCountSpan(window, r, limit, cols, x, to, column, sums, filtered);
          count(filtered, x, to);
        }
        x = to;
      }
    }
  };

  progress(-static_cast<int32_t>(std::max<uint32_t>(rows, 2)));
  // A poll after every row; with one thread each right after its row.
  const Status status = ForEachBand(rows, threads, band, progress, 1);
  progress(-1);
  for (uint32_t thread = 0; thread < threads; ++thread)
    for (uint32_t v = 0; v < 256; ++v) counts[v] += bins[size_t{thread} * 256 + v];
  return status;
}

Status EstimateEdgeBlur(const ImageView& y, const ImageView& g, const ImageRect& activeRect, const SharpenParameters& p,
                        SharpenEstimate& e, uint32_t** histogram, ProgressCallback progress) {
  e.edgeBlur = 0.0;
  // The walk reads its whole length on either side of the pixel, and at
  // least the four neighbours.
  if (p.walkLength < 1 || p.walkLength > 25) return badArgumentErr;
  if (Status s = CheckKind(y, kindPlane8); s != noErr) return s;
  if (Status s = CheckKind(g, kindPlane8); s != noErr) return s;
  if (g.rows != y.rows || g.cols != y.cols) return badArgumentErr;
  const ImageRect area = Inside(activeRect, y);
  const ImageView ya = SubView(y, area);
  const ImageView ga = SubView(g, area);

  const ImageRect r1 = Inset(ya.rows, ya.cols, p.edgeMedianRadius + 1);
  if (Status s = CountSamples(SubView(ga, r1), histogram, progress); s != noErr) return s;
  const uint32_t* h = *histogram;
  const uint32_t n = sumBins(h, 256, 0, 255);
  uint32_t running = 0;
  const int32_t t =
      findPercentileBin(h, 256, static_cast<uint32_t>(std::trunc(p.edgeFraction * n)), BinDirection::fromBottom, &running);
  int32_t m = 0;
  for (double q = 0.999;;) {
    m = findPercentileBin(h, 256, static_cast<uint32_t>(std::trunc(q * n)), BinDirection::fromBottom, &running);
    q = (1 + q) / 2;
    if (!(m == 0 && q <= 0.9999)) break;
  }

  int16_t blend;
  if (m >= p.medianBlendHigh) {
    blend = 100;
  } else if (m <= p.medianBlendLow) {
    blend = 0;
  } else {
    blend = static_cast<int16_t>(std::trunc(100.0 * (1.0 / p.medianBlendLow - 1.0 / m) /
                                                (1.0 / p.medianBlendLow - 1.0 / p.medianBlendHigh) +
                                            0.5));
  }
  double preBlur;
  if (m <= p.preBlurLow) {
    preBlur = p.preBlurScale;
  } else if (m >= p.preBlurHigh) {
    preBlur = 0.0;
  } else {
    preBlur = p.preBlurScale * (1.0 / m - 1.0 / p.preBlurHigh) / (1.0 / p.preBlurLow - 1.0 / p.preBlurHigh);
  }

  if (Status s = PercentileFilter(ya, p.edgeMedianRadius, 50, blend, progress); s != noErr) return s;
  if (Status s = BlurPlane(ya, preBlur, progress); s != noErr) return s;

  const ImageRect r2 = Inset(ya.rows, ya.cols, p.walkLength);
  const EdgeWalkLimits limits{std::max(t / 2, static_cast<int32_t>(p.minEdgeStep)), p.walkLength, kPi * preBlur,
                              p.growthTolerance, p.saturationTolerance};
  // A positive fragmentFraction is reserved; the map is used as measured.
  uint32_t counts[256];
  if (Status s = SharpnessCounts(ya, ga, IsEmpty(r2) ? ImageRect{} : r2, t, limits, p.isolationRadius,
                                 p.isolationPercent, counts, progress);
      s != noErr)
    return s;
  const uint32_t edges = sumBins(counts, 256, 0, 255) - counts[0];
  const auto b = static_cast<uint32_t>(std::trunc((1.0 - p.sharpestFraction) * edges));
  const int32_t top = findPercentileBin(counts, 256, b, BinDirection::fromTop, &running);
  // An empty map finds no bin at all (256): no usable edge either.
  if (top < 256 && top >= std::max<int32_t>(p.minSharpness, 1)) e.edgeBlur = 100.0 / (std::sqrt(2.0 * kPi) * top);
  return noErr;
}

}  // namespace lustrado
