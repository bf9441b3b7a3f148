/*
 * Measures the noise in a gradient plane and rates the comb pattern of a gradient histogram.
 * EstimateNoiseLevel smooths the plane in place, counts the samples inside the active area, has
 * MergeValleys fill minor valleys and takes the level from the peaks that remain. MergeValleys
 * alternates between FindExtrema and filling until a pass fills nothing. CombScore works
 * separately, on a histogram from its caller. The arrays at file scope are shared, so calls of
 * EstimateNoiseLevel must not overlap.
 */
#include "stages/sharpen/noise_level.h"

#include <algorithm>
#include <cmath>

#include "base/memory.h"
#include "image/histogram_utils.h"
#include "image/image_ops.h"
#include "stages/sharpen/plane_filters.h"

namespace lustrado {

namespace {

uint32_t gSmoothedCounts[256];
double gExtrema[kMaxExtrema];

int Sign(double v) { return (v > 0) - (v < 0); }

// 1 - exp(-x / scale); a scale of 0 makes the factor 1.
double Saturating(double x, double scale) { return scale > 0 ? 1.0 - std::exp(-x / scale) : 1.0; }

ImageRect Inside(const ImageRect& r, const ImageView& v) {
  const ImageRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, static_cast<int32_t>(v.cols)),
                    std::min(r.bottom, static_cast<int32_t>(v.rows))};
  return IsEmpty(c) ? ImageRect{} : c;
}

}  // namespace

// Compares b, the slope into bin i, with a, the slope out of it; opposite signs mark an extremum.
// Bins 0, 2, 5, 3, 4, 0 give positions 2, 3, 4. The first slope leaves zero, so non-negative bins
// start with a maximum.
int32_t FindExtrema(const double* h, int32_t c, int32_t maxCount, double* positions) {
  auto at = [h, c](int32_t i) { return i < 0 || i >= c ? 0.0 : h[i]; };
  int32_t found = 0;
  int32_t i = 0;
  while (i < c && h[i] == 0) ++i;
  if (i >= c || maxCount <= 0) return 0;
  double b = at(i) - at(i - 1);
  while (i <= c - 1 && found < maxCount) {
    const double a = at(i + 1) - at(i);
    if ((b > 0 && a < 0) || (b < 0 && a > 0)) {
      positions[found++] = i;
      ++i;
      b = a;
    } else if (a == 0 && b != 0) {
      // A plateau: its middle is the extremum when the slope turns.
      int32_t j = i;
      while (j <= c - 1 && at(j + 1) == at(j)) ++j;
      // Only zero bins can equal the zero beyond the end, so this is the empty tail.
      if (j > c - 1) break;
      const double after = at(j + 1) - at(j);
      if (Sign(after) == -Sign(b)) positions[found++] = (i + j) / 2;
      i = j + 1;
      b = after;
    } else {
      ++i;
      b = a;
    }
  }
  return found;
}

ValleyResult MergeValleys(const uint32_t* h, int32_t count, double areaFactor, double depthFactor, double areaScale,
                          double depthScale, double* positions, int32_t maxCount) {
  // The copy has a zero bin before the first and after the last.
  auto* copy = static_cast<double*>(AllocateBlock((static_cast<uint64_t>(count) + 2) * sizeof(double)));
  if (copy == nullptr) return {valleyMemErr, 0};
  ScopeExit release([copy] { ReleaseBlock(copy); });
  copy[0] = copy[count + 1] = 0.0;
  double* bins = copy + 1;
  for (int32_t i = 0; i < count; ++i) bins[i] = h[i];
  // With an odd limit a cut-off list still ends with a maximum, so each valley has a peak on both
  // sides.
  if (maxCount % 2 == 0) --maxCount;

  int32_t n = 0;
  for (;;) {
    n = FindExtrema(bins, count, maxCount, positions);
    if (n < 3) break;
    const int32_t valleys = (n - 1) / 2;
    int32_t remaining = valleys;
    for (int32_t k = 1; k <= valleys; ++k) {
      auto left = static_cast<int32_t>(positions[2 * k - 2]);
      auto right = static_cast<int32_t>(positions[2 * k]);
      const auto bottom = static_cast<int32_t>(positions[2 * k - 1]);
      // Move the higher end inwards while some bin lies above the chord.
      for (;;) {
        // Without inner bins there is nothing to compare, and the divisor below would be 0.
        if (right - left - 1 <= 0) break;
        const double hl = bins[left], hr = bins[right];
        bool above = false;
        for (int32_t j = left + 1; j < right && !above; ++j)
          above = bins[j] > hl + (hr - hl) * (j - left - 1 + 0.5) / (right - left - 1);
        if (!above) break;
        if (hr >= hl) {
          --right;
        } else {
          ++left;
        }
      }
      const double hl = bins[left], hr = bins[right];
      // Both areas are trapezoid sums. Ends of 8 and 12 four bins apart give 40 for the chord, and
      // inner bins 2, 1, 3 give 10 + 6 = 16 for the histogram.
      const double chordArea = (right - left) * (hl + hr) / 2;
      double histArea = (hl + hr) / 2;
      for (int32_t j = left + 1; j < right; ++j) histArea += bins[j];
      const double m = std::min(hl, hr);
      // Saturating lowers both limits for small peaks, so their valleys must be emptier to stay.
      const double areaLimit = areaFactor * chordArea * Saturating(chordArea, areaScale);
      const double depthLimit = depthFactor * m * Saturating(m, depthScale);
      if (histArea <= areaLimit && bins[bottom] <= depthLimit) continue;
      // Fill it. A fill that raises nothing changes nothing either, and
      // counting it would repeat the same pass for ever.
      bool raised = false;
      for (int32_t j = left + 1; j < right; ++j) {
        // Filling 8, 2, 1, 3, 12 gives 8, 8, 8, 8, 12, which removes the lower peak along with the
        // valley.
        if (bins[j] < m) {
          bins[j] = m;
          raised = true;
        }
      }
      if (raised) --remaining;
    }
    // After a fill the positions are stale and the search runs again.
    if (remaining == valleys) break;
  }
  return {noErr, n};
}

Status EstimateNoiseLevel(const ImageView& g, const ImageRect& activeRect, const SharpenParameters& p,
                          SharpenEstimate& e, ProgressCallback progress) {
  if (Status s = BoxMean(g, p.noiseBoxRadius, progress); s != noErr) return s;
  // The margin keeps the box windows of the counted samples inside the active rectangle.
  const ImageRect r = Inside(Inflate(activeRect, -(p.noiseBoxRadius + 1)), g);
  uint32_t* counts = gSmoothedCounts;
  if (Status s = CountSamples(SubView(g, r), &counts, progress); s != noErr) return s;
  const uint32_t n = sumBins(counts, 256, 0, 255);
  e.noiseLevel = 0.0;
  if (n == 0) return noErr;
  // The scales grow with the sample count. One truncated to 0 switches its saturation off.
  const ValleyResult valleys =
      MergeValleys(counts, 255, p.valleyAreaFactor, p.valleyDepthFactor, std::trunc(p.valleyAreaScale * n),
                   std::trunc(p.valleyDepthScale * n), gExtrema, kMaxExtrema);
  if (valleys.status != noErr) return valleys.status;
  // Even entries are the maxima.
  for (int32_t i = 0; i < valleys.count; i += 2) {
    const double x = gExtrema[i];
    double value;
    if (x > p.noiseCeiling) {
      value = 0.0;
    } else if (x <= p.noiseFull) {
      value = x;
    } else {
      // Falls linearly from noiseFull to 0 at the ceiling: with 10 and 20, a peak at 15 counts as
      // 5.
      value = p.noiseFull * (p.noiseCeiling - x) / (p.noiseCeiling - p.noiseFull);
    }
    e.noiseLevel = std::max(e.noiseLevel, value);
  }
  return noErr;
}

void CombScore(const uint32_t* h, const SharpenParameters& p, SharpenEstimate& e) {
  double dipSum = 0, dipAvg = 0, peakSum = 0, peakAvg = 0;
  // Odd bins have to be dips and even bins peaks. The walk ends at the first bin that breaks this.
  int32_t c = h[2] < h[0] ? 2 : 1;
  for (; c <= 254; ++c) {
    const double avg = (static_cast<double>(h[c + 1]) + h[c - 1]) / 2;
    if (c % 2 == 1) {
      if (!(h[c] < avg)) break;
      dipSum += h[c];
      dipAvg += avg;
    } else {
      if (!(h[c] > avg)) break;
      peakSum += h[c];
      peakAvg += avg;
    }
  }
  const int32_t run = c - 1;  // 254 when the walk went through
  double depth = 0.0;
  // Each half adds at most 0.5, so depth stays within 0..1. The tests skip a half that collected
  // no bins.
  if (dipAvg != 0) depth += (dipAvg - dipSum) / dipAvg / 2;
  if (peakSum != 0) depth += (peakSum - peakAvg) / peakSum / 2;
  e.combScore = p.combRunWeight * run + p.combPeakWeight * depth;
}

}  // namespace lustrado
