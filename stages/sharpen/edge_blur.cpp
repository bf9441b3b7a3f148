#include "stages/sharpen/edge_blur.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/parallel.h"
#include "image/histogram_utils.h"
#include "image/image_ops.h"
#include "image/walkers.h"
#include "stages/sharpen/binomial_filter.h"
#include "stages/sharpen/plane_filters.h"

namespace lustrado {

namespace {

constexpr double kPi = 3.14159265358979323846;
uint32_t gSharpnessCounts[256];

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

Status SharpnessMap(const ImageView& y, const ImageView& g, const ImageRect& inner, int32_t threshold,
                    const EdgeWalkLimits& limits, const ImageView& map, ProgressCallback progress) {
  const int32_t t = threshold;
  // One row of the map, from the gradient and luminance alone.
  auto mapRow = [&](int32_t row) {
    const uint8_t* grad = SampleAddress(g, static_cast<uint32_t>(row), 0);
    const uint8_t* lum = SampleAddress(y, static_cast<uint32_t>(row), 0);
    uint8_t* out = SampleAddress(map, static_cast<uint32_t>(row), 0);
    std::memset(out + inner.left, 0, static_cast<size_t>(inner.right - inner.left));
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
  // The rows are shared out unless one of the three planes interleaves its rows.
  const uint32_t threads =
      std::min({BandThreads(SubView(map, inner)), BandThreads(SubView(y, inner)), BandThreads(SubView(g, inner))});
  progress(-static_cast<int32_t>(std::max<uint32_t>(y.rows, 2)));
  // A poll after every row; with one thread each right after its row.
  const Status status = ForEachBand(
      static_cast<uint32_t>(inner.bottom - inner.top), threads,
      [&](uint32_t, uint32_t first, uint32_t end) {
        for (uint32_t row = first; row < end; ++row) mapRow(inner.top + static_cast<int32_t>(row));
      },
      progress, 1);
  progress(-1);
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

  ImageView sharpness;
  const PrepareResult prepared = PrepareDestination(ya, kindPlane8, sharpness, kindPlane8);
  if (prepared.status != noErr) return prepared.status;
  ViewGuard releaseSharpness(sharpness);
  const ImageRect r2 = Inset(ya.rows, ya.cols, p.walkLength);
  if (!IsEmpty(r2)) {
    const EdgeWalkLimits limits{std::max(t / 2, static_cast<int32_t>(p.minEdgeStep)), p.walkLength, kPi * preBlur,
                                p.growthTolerance, p.saturationTolerance};
    if (Status s = SharpnessMap(ya, ga, r2, t, limits, sharpness, progress); s != noErr) return s;
  }
  // The margins after the map: the map's rows, written on all the threads,
  // have brought the new plane's pages in, which the margins of every row
  // would otherwise do on one.
  if (Status s = FillOutside8(sharpness, r2, 0, progress); s != noErr) return s;
  // A positive fragmentFraction is reserved; the map is used as measured.
  if (Status s = NeighbourCountFilter(sharpness, p.isolationRadius, p.isolationPercent, progress); s != noErr)
    return s;

  uint32_t* counts = gSharpnessCounts;
  if (Status s = CountSamples(sharpness, &counts, progress); s != noErr) return s;
  const uint32_t edges = sumBins(counts, 256, 0, 255) - counts[0];
  const auto b = static_cast<uint32_t>(std::trunc((1.0 - p.sharpestFraction) * edges));
  const int32_t top = findPercentileBin(counts, 256, b, BinDirection::fromTop, &running);
  // An empty map finds no bin at all (256): no usable edge either.
  if (top < 256 && top >= std::max<int32_t>(p.minSharpness, 1)) e.edgeBlur = 100.0 / (std::sqrt(2.0 * kPi) * top);
  return noErr;
}

}  // namespace lustrado
