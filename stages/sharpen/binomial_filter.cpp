#include "stages/sharpen/binomial_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "base/memory.h"
#include "base/parallel.h"
#include "image/walkers.h"
#include "stages/sharpen/band_edges.h"
#include "stages/sharpen/filter_kernels.h"
#include "stages/sharpen/source_rows.h"

namespace lustrado {

namespace {

// Row n of Pascal's triangle, built row by row in 16 bits.
void PascalRow(int n, uint16_t* row) {
  row[0] = 1;
  for (int m = 1; m <= n; ++m) {
    row[m] = 1;
    for (int j = m - 1; j >= 1; --j) row[j] = static_cast<uint16_t>(row[j] + row[j - 1]);
  }
}

// What one pass of FilterPlane applies, worked out from its arguments.
struct FilterPass {
  ImageView plane, weights;  // weights invalid without
  int32_t r;
  uint32_t k[kMaxKernelRadius + 1];
  FilterShifts sh;
  std::decay_t<decltype(FilterKernels::vertical[0])> vertical;
  std::decay_t<decltype(FilterKernels::horizontal[0][0][0])> horizontal;
};

// One step of a band's loop over its rows first to end - 1, in a ring of
// r + 1 rows of vertical sums (span values each, r of margin each side):
// the vertical sums of row i while i < end, then, once row i - r is the
// band's, its sums with their margins, ready for the horizontal pass (else
// null). rowOf(j) gives row j unfiltered.
template <typename RowOf>
uint32_t* RingStep(uint32_t* ring, uint64_t span, int32_t i, int32_t first, int32_t end, int32_t r, uint32_t cols,
                   const uint32_t* k, std::decay_t<decltype(FilterKernels::vertical[0])> vertical, RowOf&& rowOf) {
  if (i < end) {
    const uint8_t* window[2 * kMaxKernelRadius + 1];
    for (int32_t a = -r; a <= r; ++a) window[r + a] = rowOf(i + a);
    vertical(window, k, ring + static_cast<size_t>(i % (r + 1)) * span + r, cols);
  }
  if (i - r < first) return nullptr;
  uint32_t* v = ring + static_cast<size_t>((i - r) % (r + 1)) * span + r;
  for (int32_t a = 1; a <= r; ++a) {
    v[-a] = v[0];
    v[cols - 1 + a] = v[cols - 1];
  }
  return v;
}

// FilterPlane with the output rows shared out in bands among `threads`
// threads, for weights (if any) of adjacent samples. Each band runs the
// loop of the single thread over its own rows, with its own ring of
// vertical sums, reading the unfiltered rows within r outside it from a
// copy made before the pass. A plane whose samples are not adjacent (one
// channel of interleaved pixels) is read through each band's own ring of
// gathered rows, as the single thread reads it, and written back a row at a
// time. The polls are those of the single thread: r here first, then one
// after every row, made by ForEachBand.
Status FilterInBands(const FilterPass& f, uint32_t threads, ProgressCallback progress) {
  const int32_t r = f.r;
  const uint32_t rows = f.plane.rows, cols = f.plane.cols;
  const uint64_t span = cols + 2u * static_cast<uint32_t>(r);
  const uint64_t ringSamples = static_cast<uint64_t>(r + 1) * span;
  auto* rings = static_cast<uint32_t*>(AllocateBlock(threads * ringSamples * sizeof(uint32_t)));
  if (rings == nullptr) return memFullErr;
  ScopeExit releaseRings([rings] { ReleaseBlock(rings); });
  // Gathered rows: 2r + 1 slots and a row for the output, per thread.
  const bool gathered = f.plane.pixelStride != 1;
  const uint32_t slots = gathered ? static_cast<uint32_t>(2 * r + 1) : 0;
  const uint64_t copySamples = gathered ? uint64_t{slots + 1} * cols : 0;
  uint8_t* copies = nullptr;
  int32_t* tags = nullptr;
  ScopeExit releaseCopies([&copies, &tags] {
    ReleaseBlock(copies);
    ReleaseBlock(tags);
  });
  if (gathered) {
    copies = static_cast<uint8_t*>(AllocateBlock(threads * copySamples));
    tags = static_cast<int32_t*>(AllocateBlock(uint64_t{threads} * slots * sizeof(int32_t)));
    if (copies == nullptr || tags == nullptr) return memFullErr;
  }
  BandEdges edges;
  if (!edges.Save(f.plane, BandsFor(rows, threads, 1), 0, r)) return memFullErr;

  auto band = [&](uint32_t thread, uint32_t firstRow, uint32_t endRow) {
    const BandEdges::Band source = edges.ForBand(firstRow, endRow);
    uint32_t* ring = rings + thread * ringSamples;
    uint8_t* copy = gathered ? copies + thread * copySamples : nullptr;
    int32_t* tag = gathered ? tags + static_cast<size_t>(thread) * slots : nullptr;
    if (gathered) std::fill(tag, tag + slots, -1);
    // Row j unfiltered, as adjacent samples; a row of the band must be
    // asked for before it is written back.
    auto rowOf = [&](int32_t j) -> const uint8_t* {
      if (!gathered || !source.Own(j)) return source.Row(j);
      j = std::clamp(j, 0, static_cast<int32_t>(rows) - 1);
      const uint32_t slot = static_cast<uint32_t>(j) % slots;
      uint8_t* samples = copy + static_cast<size_t>(slot) * cols;
      if (tag[slot] != j) {
        BandEdges::Gather(f.plane, static_cast<uint32_t>(j), samples);
        tag[slot] = j;
      }
      return samples;
    };
    const auto first = static_cast<int32_t>(firstRow), end = static_cast<int32_t>(endRow);
    for (int32_t i = first; i < end + r; ++i) {
      if (uint32_t* v = RingStep(ring, span, i, first, end, r, cols, f.k, f.vertical, rowOf); v != nullptr) {
        const int32_t o = i - r;
        const uint8_t* w = IsValid(f.weights) ? RowAddress(f.weights, static_cast<uint32_t>(o)) : nullptr;
        if (gathered) {
          uint8_t* out = copy + static_cast<size_t>(slots) * cols;
          f.horizontal(v, f.k, rowOf(o), w, out, cols, f.sh);
          SourceRows::StoreRow(f.plane, o, out);
        } else {
          uint8_t* samples = RowAddress(f.plane, static_cast<uint32_t>(o));
          f.horizontal(v, f.k, samples, w, samples, cols, f.sh);
        }
      }
    }
  };

  progress(-std::max<int32_t>(static_cast<int32_t>(std::min<uint32_t>(rows, INT32_MAX)), 2));
  // The single thread's first r polls come before any row is written; a
  // stop still answers noErr, the caller's next poll reports it.
  bool stopped = false;
  for (int32_t a = 0; a < r && !stopped; ++a) stopped = progress(0) != 0;
  if (!stopped) (void)ForEachBand(rows, threads, band, progress, 1);
  progress(-1);
  return noErr;
}

// The kernel, its shifts and the row loops of one filter call, worked out
// from its width and amount; `none` when the call changes nothing.
struct PassSetUp {
  Status status = noErr;
  bool none = false;
  int32_t r = 0;
  uint32_t k[kMaxKernelRadius + 1] = {};
  FilterShifts sh{};
  std::decay_t<decltype(FilterKernels::vertical[0])> vertical = nullptr;
  std::decay_t<decltype(FilterKernels::horizontal[0][0][0])> horizontal = nullptr;
};
PassSetUp SetUpPass(double width, int16_t amount, bool weighted);

}  // namespace

BinomialKernelResult BinomialKernel(double width) {
  BinomialKernelResult out{noErr, 0, {}};
  if (!(width < 6.5) || width < 0.0) {
    out.status = badArgumentErr;
    return out;
  }
  const int n = static_cast<int>(width);
  const double f = width - n;
  uint32_t c = n < 6 ? uint32_t{1} << (10 - 2 * n) : 0u;
  auto d = static_cast<uint32_t>(std::trunc(c * f + 0.5));
  uint16_t row[16] = {};
  if (d == 0) {
    PascalRow(2 * n, row);
    out.radius = n;
    for (int i = 0; i <= n; ++i) out.k[i] = row[n + i];
    return out;
  }
  while (d % 2 == 0 && c % 2 == 0) {
    d /= 2;
    c /= 2;
  }
  uint16_t next[16] = {};
  PascalRow(2 * n, row);
  PascalRow(2 * n + 2, next);
  out.radius = n + 1;
  for (int i = 0; i <= n; ++i) out.k[i] = static_cast<uint16_t>(4 * (c - d) * row[n + i] + d * next[n + 1 + i]);
  out.k[n + 1] = static_cast<uint16_t>(d);
  return out;
}

Status BlurPlane(const ImageView& plane, double width, ProgressCallback progress) {
  return FilterPlane(plane, ImageView{}, width, -100, progress);
}

namespace {

PassSetUp SetUpPass(double width, int16_t amount, bool weighted) {
  PassSetUp s;
  const BinomialKernelResult kernel = BinomialKernel(width);
  if (kernel.status != noErr) {
    s.status = kernel.status;
    return s;
  }
  const int32_t r = kernel.radius;
  uint64_t sum = kernel.k[0];
  for (int32_t a = 1; a <= r; ++a) sum += 2u * kernel.k[a];
  int32_t g = -1;
  if (sum != 0 && (sum & (sum - 1)) == 0 && sum < (uint64_t{1} << 32)) {
    g = 0;
    while ((uint64_t{1} << g) < sum) ++g;
    g *= 2;
  }
  if (g < 0 || g > 24 || r > kMaxKernelRadius) {
    s.status = badArgumentErr;
    return s;
  }
  s.none = r == 0 || amount == 0;
  s.r = r;
  s.sh.g = g;
  s.sh.a = amount * 256 / 100;
  s.sh.s = std::min(g, 8);
  s.sh.t = std::max(g - 8, 0);
  const FilterOutput mode =
      weighted ? FilterOutput::weighted : s.sh.a == -256 ? FilterOutput::blur : FilterOutput::unsharp;
  // Past this many 256ths the signed 32-bit products would overflow.
  const bool wide = s.sh.a >= 32640 || s.sh.a <= -32640;
  const FilterKernels& kernels = Kernels();
  s.vertical = kernels.vertical[r];
  s.horizontal = kernels.horizontal[static_cast<int>(mode)][wide ? 1 : 0][r];
  for (int32_t a = 0; a <= r; ++a) s.k[a] = kernel.k[a];
  return s;
}

}  // namespace

Status FilterPlane(const ImageView& plane, const ImageView& weights, double width, int16_t amount,
                   ProgressCallback progress) {
  const bool weighted = IsValid(weights);
  const PassSetUp set = SetUpPass(width, amount, weighted);
  if (set.status != noErr || set.none) return set.status;
  if (Status s = CheckKind(plane, kindPlane8); s != noErr) return s;
  if (weighted) {
    if (Status s = CheckKind(weights, kindPlane8); s != noErr) return s;
    if (weights.rows != plane.rows || weights.cols != plane.cols) return badArgumentErr;
  }
  const uint32_t rows = plane.rows, cols = plane.cols;
  if (rows == 0 || cols == 0) return noErr;
  const int32_t r = set.r;
  const FilterShifts sh = set.sh;
  const auto vertical = set.vertical;
  const auto horizontal = set.horizontal;
  const uint32_t* k = set.k;

  // Rows are shared out in bands where the weights' samples are adjacent.
  const uint32_t threads = !weighted || weights.pixelStride == 1
                               ? std::min(BandThreads(plane), weighted ? BandThreads(weights) : kMaxPassThreads)
                               : 1;
  if (threads > 1) {
    FilterPass pass{plane, weighted ? weights : ImageView{}, r, {}, sh, vertical, horizontal};
    std::copy(k, k + r + 1, pass.k);
    return FilterInBands(pass, threads, progress);
  }

  // The ring of vertical sums, r + 1 rows with r samples of margin each side.
  const uint64_t span = cols + 2u * static_cast<uint32_t>(r);
  auto* ring = static_cast<uint32_t*>(AllocateBlock(static_cast<uint64_t>(r + 1) * span * sizeof(uint32_t)));
  if (ring == nullptr) return memFullErr;
  ScopeExit releaseRing([ring] { ReleaseBlock(ring); });
  SourceRows source;
  if (!source.Init(plane, 2 * r + 1)) return memFullErr;
  SourceRows weightRows;
  if (weighted && !weightRows.Init(weights, 1)) return memFullErr;
  uint8_t* scratch = nullptr;
  if (!source.Contiguous()) {
    scratch = static_cast<uint8_t*>(AllocateBlock(cols));
    if (scratch == nullptr) return memFullErr;
  }
  ScopeExit releaseScratch([scratch] { ReleaseBlock(scratch); });

  progress(-std::max<int32_t>(static_cast<int32_t>(std::min<uint32_t>(rows, INT32_MAX)), 2));
  const auto total = static_cast<int32_t>(rows);
  auto sourceRow = [&source](int32_t j) { return source.Row(j); };
  for (int32_t i = 0; i < total + r; ++i) {
    if (uint32_t* v = RingStep(ring, span, i, 0, total, r, cols, k, vertical, sourceRow); v != nullptr) {
      const int32_t o = i - r;
      const uint8_t* src = source.Row(o);
      const uint8_t* w = weighted ? weightRows.Row(o) : nullptr;
      uint8_t* out = source.Contiguous() ? RowAddress(plane, static_cast<uint32_t>(o)) : scratch;
      horizontal(v, k, src, w, out, cols, sh);
      if (!source.Contiguous()) source.Store(o, scratch);
    }
    if (progress(0) != 0) break;
  }
  progress(-1);
  return noErr;
}

Status BlurChannels(const ImageView& color, double width, ProgressCallback progress) {
  return BlurChannels(color, width, nullptr, progress);
}

Status BlurChannels(const ImageView& color, double width, BlurredLuminance* luminance, ProgressCallback progress) {
  if (luminance != nullptr) luminance->written = false;
  if (Status s = CheckKind(color, kindColor); s != noErr) return s;
  const ImageView planes[3] = {ColorChannel(color, 0), ColorChannel(color, 1), ColorChannel(color, 2)};
  const bool packed = planes[0].pixelStride == 3 && planes[1].data == planes[0].data + 1 &&
                      planes[2].data == planes[0].data + 2 && planes[0].rowStride == color.rowStride;
  if (!packed) {
    for (const ImageView& plane : planes)
      if (Status s = BlurPlane(plane, width, progress); s != noErr) return s;
    return noErr;
  }
  const PassSetUp set = SetUpPass(width, -100, false);
  if (set.status != noErr || set.none) return set.status;
  const uint32_t rows = color.rows, cols = color.cols;
  if (rows == 0 || cols == 0) return noErr;
  const int32_t r = set.r;
  const uint32_t threads = BandThreads(planes[0]);
  const bool withLuminance = luminance != nullptr && CheckKind(luminance->y, kindPlane8) == noErr &&
                             luminance->y.pixelStride == 1 && luminance->y.rows == rows &&
                             luminance->y.cols == cols;
  const uint64_t span = cols + 2u * static_cast<uint32_t>(r);
  const uint64_t ringSamples = static_cast<uint64_t>(r + 1) * span;
  // Per thread and channel a ring of vertical sums; per thread 2r + 1 rows
  // split into their channels, as slots, and one output row per channel.
  const auto slots = static_cast<uint32_t>(2 * r + 1);
  const uint64_t copySamples = uint64_t{3} * (slots + 1) * cols;
  auto* rings = static_cast<uint32_t*>(AllocateBlock(uint64_t{threads} * 3 * ringSamples * sizeof(uint32_t)));
  auto* copies = static_cast<uint8_t*>(AllocateBlock(threads * copySamples));
  auto* tags = static_cast<int32_t*>(AllocateBlock(uint64_t{threads} * slots * sizeof(int32_t)));
  ScopeExit release([&] {
    ReleaseBlock(rings);
    ReleaseBlock(copies);
    ReleaseBlock(tags);
  });
  if (rings == nullptr || copies == nullptr || tags == nullptr) return memFullErr;
  // One thread takes all the rows as one band, with nothing to save; more
  // share bands of a few rows each.
  const BandLayout layout = BandsFor(rows, threads, threads > 1 ? 1 : rows);
  BandEdges edges[3];
  for (int c = 0; c < 3; ++c)
    if (!edges[c].Save(planes[c], layout, 0, r)) return memFullErr;
  const FilterKernels& kernels = Kernels();

  // With a poll, one after every step down (the single thread's); false
  // when it asks to stop.
  auto rowsOf = [&](uint32_t thread, uint32_t firstRow, uint32_t endRow, ProgressCallback poll) {
    const BandEdges::Band source[3] = {edges[0].ForBand(firstRow, endRow), edges[1].ForBand(firstRow, endRow),
                                       edges[2].ForBand(firstRow, endRow)};
    uint8_t* copy = copies + thread * copySamples;
    int32_t* tag = tags + static_cast<size_t>(thread) * slots;
    std::fill(tag, tag + slots, -1);
    auto slotRow = [&](uint32_t slot, int c) { return copy + (static_cast<size_t>(slot) * 3 + c) * cols; };
    // Channel c of row j unfiltered; a row of the band is split into its
    // channels when first asked for, before it is written back.
    auto rowOf = [&](int c, int32_t j) -> const uint8_t* {
      if (!source[c].Own(j)) return source[c].SavedRow(j);
      j = std::clamp(j, 0, static_cast<int32_t>(rows) - 1);
      const uint32_t slot = static_cast<uint32_t>(j) % slots;
      if (tag[slot] != j) {
        kernels.split3(RowAddress(planes[0], static_cast<uint32_t>(j)), slotRow(slot, 0), slotRow(slot, 1),
                       slotRow(slot, 2), cols);
        tag[slot] = j;
      }
      return slotRow(slot, c);
    };
    uint8_t* out[3] = {slotRow(slots, 0), slotRow(slots, 1), slotRow(slots, 2)};
    const auto first = static_cast<int32_t>(firstRow), end = static_cast<int32_t>(endRow);
    for (int32_t i = first; i < end + r; ++i) {
      for (int c = 0; c < 3; ++c) {
        uint32_t* ring = rings + (static_cast<size_t>(thread) * 3 + c) * ringSamples;
        auto channelRow = [&rowOf, c](int32_t j) { return rowOf(c, j); };
        if (uint32_t* v = RingStep(ring, span, i, first, end, r, cols, set.k, set.vertical, channelRow); v != nullptr)
          set.horizontal(v, set.k, rowOf(c, i - r), nullptr, out[c], cols, set.sh);
      }
      if (i - r >= first) {
        const auto o = static_cast<uint32_t>(i - r);
        kernels.merge3(out[0], out[1], out[2], RowAddress(planes[0], o), cols);
        if (withLuminance)
          kernels.luminanceOfChannels(out[0], out[1], out[2], RowAddress(luminance->y, o), cols, luminance->red,
                                      luminance->blue);
      }
      if (poll != nullptr && poll(0) != 0) return false;
    }
    return true;
  };

  progress(-std::max<int32_t>(static_cast<int32_t>(std::min<uint32_t>(rows, INT32_MAX)), 2));
  // As FilterPlane: rows + r polls; a stop still answers noErr, the
  // caller's next poll reports it.
  if (threads <= 1) {
    (void)rowsOf(0, 0, rows, progress);
  } else {
    bool stopped = false;
    for (int32_t a = 0; a < r && !stopped; ++a) stopped = progress(0) != 0;
    if (!stopped)
      (void)ForEachBand(
          rows, threads,
          [&rowsOf](uint32_t thread, uint32_t first, uint32_t end) { (void)rowsOf(thread, first, end, nullptr); },
          progress, 1);
  }
  progress(-1);
  if (withLuminance) luminance->written = true;
  return noErr;
}

}  // namespace lustrado
