/*
 * Measures how unevenly an image's intensities are spread and reshapes them with one tone curve.
 * MeasureContrast builds tile histograms, picks the representative tiles and derives an amount
 * from the unevenness of the whole; BuildContrastCurve makes a curve from the whole-image and
 * selected histograms, and BuildIntensityTable expands it into gTable. After ContrastRunStart the
 * first ContrastStage call only measures and stores the amount; the second measures again, but
 * shapes the curve with the stored amount, applies the table and appends it to the chain. gTable
 * must stay unchanged while that chain entry can still run.
 */
#include "stages/tone/contrast.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/memory.h"
#include "image/histogram_utils.h"
#include "image/image_ops.h"
#include "image/walkers.h"
#include "pipeline/color_chain.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"

namespace lustrado {

namespace {

constexpr int kFineBins = 4096;             // 12-bit intensity
constexpr int kTileEntries = kFineBins + 1;  // entry 4096: the tile's area

ContrastParameters gBlock;
uint16_t gTable[kFineBins];

struct StrengthRow {
  double darkPeakCut, minSlope, maxSlope;
  int16_t blackShiftLow, blackShiftHigh;
};
// Indexed by strength - 1. Higher rows allow slopes further from 1 and cut less of a dark peak:
// the first keeps slopes within 0.9 to 1.1, the last within 0.3 to 2.5.
constexpr StrengthRow kByStrength[5] = {
    {1.0, 0.9, 1.1, 3, 6}, {0.925, 0.7, 1.3, 4, 7}, {0.85, 0.5, 1.5, 5, 8}, {0.7, 0.4, 2.0, 7, 11},
    {0.5, 0.3, 2.5, 10, 15}};

// Chain operation: the intensity (16 bits, little-endian) through the table.
void IntensityOperation(uint8_t* px, const void* context) {
  const auto* table = static_cast<const uint16_t*>(context);
  // The two bytes together must not exceed 4095, the last entry of the table.
  const uint16_t v = table[px[0] | (px[1] << 8)];
  px[0] = static_cast<uint8_t>(v);
  px[1] = static_cast<uint8_t>(v >> 8);
}

// 4096 bins into 256 over the first 257 entries of the same array: each
// coarse bin is written only after the fine bins it overlaps have been read.
void RebinInPlace(uint32_t* h) {
  for (int k = 0; k < kCoarseBins; ++k) {
    uint32_t sum = 0;
    for (int j = 0; j < 16; ++j) sum += h[16 * k + j];
    h[k] = sum;
  }
}

// The tile histograms of one measurement, released on every path.
struct TileTable {
  uint32_t* tiles[kMaxTiles * kMaxTiles] = {};
  ~TileTable() {
    for (uint32_t*& t : tiles) ReleaseBlock(t);
  }
};

Status Poll(ProgressCallback progress) { return progress(0) != 0 ? userAbortStatus : noErr; }

Status MeasureTiles(const ContrastParameters& p, const ImageView& ihs, const ImageRect& activeRect,
                    uint32_t* global, uint32_t* selected, ContrastMeasure* out, ProgressCallback progress) {
  const int across = p.tilesAcross, down = p.tilesDown;
  TileTable table;
  double unevenness[kMaxTiles * kMaxTiles];

  // 1. One fine histogram per tile, its area in entry 4096.
  const ImageView plane = ChannelPlane16(ihs, 0);
  const bool empty = IsEmpty(activeRect);
  for (int row = 0; row < down; ++row) {
    for (int col = 0; col < across; ++col) {
      uint32_t*& h = table.tiles[row + kMaxTiles * col];
      h = static_cast<uint32_t*>(AllocateBlock(kTileEntries * sizeof(uint32_t)));
      if (h == nullptr) return memFullErr;
      std::memset(h, 0, kTileEntries * sizeof(uint32_t));
      const ImageRect cell = empty ? ImageRect{} : GridCell(activeRect, row, down, col, across);
      // The tile keeps its zeroed histogram and area 0, which marks it as empty in step 3.
      if (IsEmpty(cell)) continue;
      if (Status s = Histogram16(SubView(plane, cell), &h, kFineBins, progress); s != noErr) return s;
      h[kFineBins] = static_cast<uint32_t>(Area(cell));
    }
  }

  // 2. The whole image: the sum of the tiles, rebinned.
  {
    auto* sum = static_cast<uint32_t*>(AllocateBlock(kTileEntries * sizeof(uint32_t)));
    if (sum == nullptr) return memFullErr;
    ScopeExit release([sum] { ReleaseBlock(sum); });
    std::memset(sum, 0, kTileEntries * sizeof(uint32_t));
    for (int row = 0; row < down; ++row)
      for (int col = 0; col < across; ++col) {
        const uint32_t* h = table.tiles[row + kMaxTiles * col];
        for (int k = 0; k < kTileEntries; ++k) sum[k] += h[k];
      }
    // Has to come before step 3, which rebins the tile histograms in place.
    rebinHistogram(sum, global, kFineBins, kCoarseBins);
    global[kCoarseBins] = sum[kFineBins];
  }
  if (Status s = Poll(progress); s != noErr) return s;

  // 3. Unevenness of the whole and of every tile.
  const double ug = CoarseUnevenness(global, p.globalDeviationSteps);
  for (int row = 0; row < down; ++row)
    for (int col = 0; col < across; ++col) {
      const int index = row + kMaxTiles * col;
      uint32_t* h = table.tiles[index];
      const uint32_t area = h[kFineBins];
      if (area == 0) {
        std::memset(h, 0, (kCoarseBins + 1) * sizeof(uint32_t));
        // Measured values reach about 2 at most, so 100 ranks an empty tile behind every measured
        // one, yet below the 1000 that ChooseTiles gives a tile already taken.
        unevenness[index] = 100.0;
        continue;
      }
      RebinInPlace(h);
      // RebinInPlace leaves an old fine bin in entry 256, so the area is put there afterwards.
      h[kCoarseBins] = area;
      unevenness[index] = CoarseUnevenness(h, p.tileDeviationSteps);
    }
  if (Status s = Poll(progress); s != noErr) return s;

  // 4. The representative tiles' sum.
  bool chosen[kMaxTiles * kMaxTiles] = {};
  // The number of tiles asked for is a share of the grid plus one: 3 by 3 tiles with a divisor of
  // 3 give 9 / 3 + 1 = 4. The call may overwrite the unevenness values.
  ChooseTiles(unevenness, across, down, p.tileSelectFactor * ug, (across * down) / p.minTilesDivisor + 1, chosen);
  std::memset(selected, 0, (kCoarseBins + 1) * sizeof(uint32_t));
  out->tilesUsed = 0;
  for (int index = 0; index < kMaxTiles * kMaxTiles; ++index) {
    if (!chosen[index]) continue;
    ++out->tilesUsed;
    for (int k = 0; k <= kCoarseBins; ++k) selected[k] += table.tiles[index][k];
  }
  if (Status s = Poll(progress); s != noErr) return s;

  // 5. A dark peak (a black background, deep shadows) must not claim the range.
  ReduceDarkPeak(p, selected);
  if (Status s = Poll(progress); s != noErr) return s;

  // 6. The amount.
  out->unevenness = ug;
  out->amountPercent = ContrastAmount(p, ug);
  return noErr;
}

void Report(const PipelineObserver* observer, int16_t amount, const ContrastCurveInfo& info, bool applied) {
  if (observer != nullptr && observer->contrastDecided != nullptr)
    observer->contrastDecided(observer->user, amount, info.lo, info.newLo, info.hi, info.weight,
                                      applied);
}

}  // namespace

ContrastParameters& ContrastBlock() { return gBlock; }

const uint16_t* IntensityTable() { return gTable; }

void ResetContrastForTests() { gBlock = ContrastParameters{}; }

void ContrastSetter(SettingsWords words, void* block) {
  auto* p = static_cast<ContrastParameters*>(block);
  const StrengthRow& row = kByStrength[std::clamp<int>(ContrastStrengthOf(words), 1, 5) - 1];
  p->darkPeakCut = row.darkPeakCut;
  p->minSlope = row.minSlope;
  p->maxSlope = row.maxSlope;
  p->blackShiftLow = row.blackShiftLow;
  p->blackShiftHigh = row.blackShiftHigh;
}

void ContrastRunStart(PipelineConfig& config) {
  void* slot = config.parameterBlocks[BlockIndex(Slot::contrast)];
  auto* p = slot != nullptr ? static_cast<ContrastParameters*>(slot) : &gBlock;
  p->measureOnly = 1;
  // -1 means that no amount is stored yet; the next stage call supplies one and the call after it
  // uses it.
  p->amountPercent = -1;
}

double CoarseUnevenness(const uint32_t* h, double d) {
  const uint32_t n = h[kCoarseBins];
  const uint32_t m = n / kCoarseBins;
  // Under 256 samples the mean truncates to 0 and the histogram counts as perfectly even, which
  // also avoids a division by s = 0.
  if (m == 0) return 0.0;
  // Deviations are cut down to whole multiples of s, so small ripples drop out. With n = 2560, m =
  // 10 and d = 2, s is 5: a bin of 17 adds 5 and a bin of 14 adds nothing. All samples in one bin
  // give 5100 / 2560, about 1.99.
  const double s = m / d;
  double sum = 0.0;
  for (int k = 0; k < kCoarseBins; ++k)
    sum += std::trunc(std::fabs(static_cast<double>(h[k]) - static_cast<double>(m)) / s) * s;
  return sum / n;
}

int16_t ContrastAmount(const ContrastParameters& p, double ug) {
  if (ug >= p.zeroAmountDeviation) return 0;
  if (ug <= p.fullAmountDeviation) return 100;
  // Linear in between, and the two tests above leave a divisor greater than zero. With limits 0.5
  // and 1.5, an unevenness of 0.75 gives 75.
  return static_cast<int16_t>(
      std::trunc(100.0 * (p.zeroAmountDeviation - ug) / (p.zeroAmountDeviation - p.fullAmountDeviation)));
}

void ChooseTiles(double unevenness[kMaxTiles * kMaxTiles], int across, int down, double limit, int need,
                 bool chosen[kMaxTiles * kMaxTiles]) {
  for (int index = 0; index < kMaxTiles * kMaxTiles; ++index) chosen[index] = false;
  int count = 0;
  for (int row = 0; row < down; ++row)
    for (int col = 0; col < across; ++col) {
      const int index = row + kMaxTiles * col;
      chosen[index] = unevenness[index] <= limit;
      count += chosen[index];
    }
  if (count >= need) return;
  // Too few: the need most even tiles instead.
  for (int index = 0; index < kMaxTiles * kMaxTiles; ++index) chosen[index] = false;
  // Repeated search for the minimum; tiles taken are raised to 1000 in the caller's array so that
  // they are not found again. On a tie the earlier tile in row order wins.
  for (int round = 0; round < need; ++round) {
    double best = 1000.0;
    int bestIndex = -1;
    for (int row = 0; row < down; ++row)
      for (int col = 0; col < across; ++col) {
        const int index = row + kMaxTiles * col;
        if (unevenness[index] < best) best = unevenness[index], bestIndex = index;
      }
    // need can exceed the number of tiles, as with a divisor of 1; the search then ends once all
    // are taken.
    if (bestIndex < 0) break;
    chosen[bestIndex] = true;
    unevenness[bestIndex] = 1000.0;
  }
}

void ReduceDarkPeak(const ContrastParameters& p, uint32_t h[kCoarseBins + 1]) {
  // Taken before any cut, so all bins are held against the same level. With level 10 and
  // darkPeakCut 0.5, a bin of 110 loses 50 and keeps 60.
  const uint32_t level = h[kCoarseBins] / kCoarseBins;
  const int bins = std::clamp(static_cast<int>(std::trunc(p.darkPeakRange * 255.0)), 0, kCoarseBins);
  uint32_t cuts = 0;
  for (int k = 0; k < bins; ++k) {
    if (h[k] <= level) continue;
    const uint32_t cut = static_cast<uint32_t>(std::trunc((h[k] - level) * p.darkPeakCut));
    h[k] -= cut;
    cuts += cut;
  }
  h[kCoarseBins] -= cuts;
}

Status MeasureContrast(const ContrastParameters& p, const ImageView& ihs, const ImageRect& activeRect,
                       uint32_t* global, uint32_t* selected, ContrastMeasure* out, ProgressCallback progress) {
  if (Status s = CheckKind(ihs, kindIhs); s != noErr) return s;
  // Beyond these the tile table has no room, or there is no tile at all.
  if (p.tilesAcross < 1 || p.tilesAcross > kMaxTiles || p.tilesDown < 1 || p.tilesDown > kMaxTiles ||
      p.minTilesDivisor < 1)
    return badArgumentErr;
  progress(-4);
  const Status status = MeasureTiles(p, ihs, activeRect, global, selected, out, progress);
  progress(-1);
  return status;
}

ContrastCurveInfo BuildContrastCurve(const ContrastParameters& p, const uint32_t* q, uint32_t* h,
                                     int16_t amountPercent, float curve[256]) {
  ContrastCurveInfo info;
  // 7. End bins.
  h[0] = std::min(h[0], h[1]);
  // An end bin counts no more than its neighbour, so samples piled up at 0 or 255 do not steepen
  // the curve there.
  h[255] = std::min(h[255], h[254]);
  const double n = q[kCoarseBins];
  uint32_t running = 0;
  const int32_t lo = findPercentileBin(q, kCoarseBins, static_cast<uint32_t>(std::trunc(n * p.blackFraction)),
                                       BinDirection::fromBottom, &running);
  const int32_t hi = findPercentileBin(q, kCoarseBins, static_cast<uint32_t>(std::trunc(n * p.whiteFraction)),
                                       BinDirection::fromTop, &running);
  info.lo = lo;
  info.hi = hi;
  info.newLo = lo;
  // Identity from the start, so the early return yields a curve that BuildIntensityTable reports
  // as unchanged.
  for (int k = 0; k < 256; ++k) curve[k] = static_cast<float>(k);
  // One level (or, with fractions that overlap, none) in between: nothing to shape.
  if (hi <= lo) return info;

  // 8. Black point.
  const double r = fallingRamp(lo, p.blackShiftLow, p.blackShiftHigh);
  // r = 0 leaves the black point at lo and r = 1 takes it to 0; lo = 8 with r = 0.25 gives 6.
  const int32_t newLo = static_cast<int32_t>(std::trunc((1.0 - r) * lo));
  info.newLo = newLo;

  // 9. The equalised segment over lo..hi, onto newLo..hi.
  const uint32_t steps = static_cast<uint32_t>(hi - lo);
  const uint32_t m = static_cast<uint32_t>(hi - newLo);
  const uint32_t* seg = h + lo;
  double f[256] = {};
  // The straight line from newLo to hi has slope m / steps. Dividing by it turns the permitted
  // slopes into factors relative to that line, the form the weight test needs.
  const double aLimit = p.minSlope * steps / m;
  const double bLimit = p.maxSlope * steps / m;
  // Trapezoid sum: the end bins count half, the inner ones fully. Bins 4, 6 and 2 give 3 + 6 = 9,
  // the same as their interval means 5 + 4.
  uint32_t s = (seg[0] + seg[steps]) / 2;
  for (uint32_t k = 1; k < steps; ++k) s += seg[k];
  if (s == 0) {
    const float slope = static_cast<float>(static_cast<double>(m) / steps);
    for (uint32_t k = 0; k <= steps; ++k) f[k] = k * static_cast<double>(slope);
  } else {
    double w = amountPercent / 100.0;
    for (uint32_t k = 0; k < steps; ++k) {
      // The interval's slope relative to the straight line is (1 - w) + w * v / s, and w is
      // lowered until the limits hold. With s = 1000, v = 200 and aLimit = 0.5, w is at most 500 /
      // 800 = 0.625. Comparing v with s first keeps the unsigned differences from wrapping.
      const uint32_t v = steps * (seg[k] + seg[k + 1]) / 2;
      if (v < s) w = std::min(w, s * (1.0 - aLimit) / (s - v));
      if (v > s) w = std::min(w, s * (bLimit - 1.0) / (v - s));
    }
    // A limit that the straight line itself breaks can give a negative w; it becomes 0 and leaves
    // that line.
    w = std::clamp(w, 0.0, 1.0);
    info.weight = w;
    uint32_t c = 0;
    f[0] = 0.0;
    for (uint32_t k = 1; k < steps; ++k) {
      c += (seg[k - 1] + seg[k]) / 2;
      f[k] = m * ((1.0 - w) * k / steps + w * c / s);
    }
    // Set outright, since the integer halving drops remainders and the running sum need not end
    // exactly at s.
    f[steps] = m;
  }

  // 10. The curve: below lo scaled onto 0..newLo, above hi unchanged.
  for (int32_t k = 0; k < lo; ++k) curve[k] = static_cast<float>(static_cast<double>(k * newLo) / lo);
  // f[0] = 0 gives newLo and f[steps] = m gives hi, so the segment meets both outer parts of the
  // curve without a jump.
  for (int32_t k = lo; k <= hi; ++k) curve[k] = static_cast<float>(newLo + f[k - lo]);
  return info;
}

bool BuildIntensityTable(const float curve[256], uint16_t table[4096]) {
  bool changed = false;
  for (int32_t v = 0; v < kFineBins; ++v) {
    const double x = 255.0 * v / 4095.0;
    const int32_t k = static_cast<int32_t>(std::trunc(x));
    const double t = x - k;
    // v = 100 gives x = 6.227, between curve[6] and curve[7]. At v = 4095 k is 255 and t is 0, and
    // the clamp keeps the second read inside the curve.
    const double y = (1.0 - t) * curve[k] + t * curve[std::min(k + 1, 255)];
    const int32_t entry = static_cast<int32_t>(std::trunc(y * 4095.0 / 255.0 + 0.5));
    table[v] = static_cast<uint16_t>(entry);
    // One of the 256 levels is about 16 table steps, so a curve that moves no entry by more than
    // that counts as no change.
    changed = changed || std::abs(entry - v) > 16;
  }
  return changed;
}

Status ContrastStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress) {
  void*& slot = config->parameterBlocks[BlockIndex(Slot::contrast)];
  if (slot == nullptr) slot = &gBlock;
  ContrastParameters& p = *static_cast<ContrastParameters*>(slot);

  auto* buffer = static_cast<uint32_t*>(AllocateBlock(2 * (kCoarseBins + 1) * sizeof(uint32_t)));
  ScopeExit release([buffer] { ReleaseBlock(buffer); });
  uint32_t* global = buffer;
  uint32_t* selected = buffer + kCoarseBins + 1;

  progress(-3);
  Status status = buffer == nullptr ? memFullErr : MakeIhsCurrent(*image, progress);
  if (status == noErr) status = Poll(progress);

  // Read before the measurement overwrites the block's amount.
  const int16_t kept = p.amountPercent;
  ContrastMeasure measure;
  if (status == noErr) {
    status = MeasureContrast(p, image->ihs, image->activeRect, global, selected, &measure, progress);
    if (status == noErr) p.amountPercent = measure.amountPercent;
  }
  if (status == noErr) status = Poll(progress);

  if (status == noErr && p.measureOnly != 0) {
    // The analysis call: the amount of the image as it came in is kept for the slot call.
    p.measureOnly = 0;
  } else if (status == noErr) {
    // The first call's amount wins over the one just measured on the changed image.
    if (kept >= 0) p.amountPercent = kept;
    // No pixels inside the borders: no percentile to stretch from.
    if (global[kCoarseBins] != 0) {
      float curve[256];
      const ContrastCurveInfo info = BuildContrastCurve(p, global, selected, p.amountPercent, curve);
      const bool changed = BuildIntensityTable(curve, gTable);
      // An unchanged table touches neither the pixels nor the chain, though the observer is still
      // told.
      if (changed) {
        status = ApplyTable16(ChannelPlane16(image->ihs, 0), gTable, progress);
        if (status == noErr) {
          MarkIhsChanged(*image);
          status = AppendOperation(*config, {IntensityOperation, gTable}, spaceIhs, spaceIhs);
        } else if (image->rgbCurrent) {
          // Some rows changed: the colour view is the good one now.
          MarkRgbChanged(*image);
        }
      }
      if (status == noErr) Report(config->observer, p.amountPercent, info, changed);
    }
    if (status == noErr) status = Poll(progress);
    // An abort at the last poll leaves the block as it is; the next run starts it afresh.
    if (status != userAbortStatus) {
      // Errors other than an abort reset the block as well, so the next call starts with a
      // measurement again.
      p.measureOnly = 1;
      p.amountPercent = -1;
    }
  }
  progress(-1);
  return status;
}

}  // namespace lustrado
