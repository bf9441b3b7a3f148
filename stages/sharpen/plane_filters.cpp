#include "stages/sharpen/plane_filters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/memory.h"
#include "image/image_ops.h"
#include "image/walkers.h"
#include "stages/sharpen/band_edges.h"
#include "stages/sharpen/filter_kernels.h"
#include "stages/sharpen/source_rows.h"

namespace lustrado {

namespace {

int32_t PhaseSteps(uint32_t rows) { return std::max<int32_t>(static_cast<int32_t>(rows / 8), 2); }

// The filters' rows with a poll before every eighth row (an abort ends the
// pass there), on up to `threads` threads. With one thread the rows go in
// order, each after its poll. With more, the calling thread polls and does
// row 0, and the other rows are shared out: ForEachBand's polls over those
// rows - 1 rows are as many as the polls before rows 8, 16, ...
template <typename BandFn>
Status RowsPolledBefore(uint32_t rows, uint32_t threads, BandFn&& fn, ProgressCallback progress) {
  if (threads <= 1) {
    for (uint32_t y = 0; y < rows; ++y) {
      if (y % 8 == 0 && progress(0) != 0) return userAbortStatus;
      fn(0u, y, y + 1);
    }
    return noErr;
  }
  if (progress(0) != 0) return userAbortStatus;
  fn(0u, 0u, 1u);
  return ForEachBand(
      rows - 1, threads, [&fn](uint32_t thread, uint32_t first, uint32_t end) { fn(thread, first + 1, end + 1); },
      progress);
}

// Checks shared by the in-place filters: -200 for a wrong kind or radius,
// and whether there is anything to do.
Status CheckInPlace(const ImageView& plane, int16_t radius, bool* nothingToDo) {
  if (Status s = CheckKind(plane, kindPlane8); s != noErr) return s;
  if (radius < 0 || radius > kMaxFilterRadius) return badArgumentErr;
  *nothingToDo = radius == 0 || plane.rows == 0 || plane.cols == 0;
  return noErr;
}

// A block of row buffers that a filter frees on every path.
class Buffer {
 public:
  explicit Buffer(uint64_t bytes) : data_(static_cast<uint8_t*>(AllocateBlock(bytes))) {}
  ~Buffer() { ReleaseBlock(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_;
};

// SlidingWindowFilter with the rows shared out as RowsPolledBefore shares
// them, for a plane of adjacent samples. A band reads the unfiltered rows
// within r of its edges from a copy made before the pass, since its
// neighbours write theirs back; each thread has its own column sums and
// ring of finished rows.
template <typename SampleValue, typename RowOutput>
Status SlidingWindowInBands(const ImageView& plane, int32_t r, uint32_t threads, SampleValue value,
                            RowOutput output, void (*slide)(uint16_t*, const uint8_t*, const uint8_t*, uint32_t),
                            ProgressCallback progress) {
  const uint32_t cols = plane.cols;
  const uint64_t ringBytes = static_cast<uint64_t>(r + 2) * cols;
  const uint64_t columnSamples = (cols + 2u * r) + uint64_t{cols};
  Buffer rings(threads * ringBytes);
  Buffer columns(threads * columnSamples * sizeof(uint16_t));
  if (!rings || !columns) return memFullErr;
  // Row 0 is a band of its own, then the bands of rows 1 to rows - 1.
  BandEdges edges;
  if (!edges.Save(plane, BandsFor(plane.rows - 1, threads), 1, r)) return memFullErr;
  const auto windowSums = Kernels().windowSums[r];

  auto band = [&](uint32_t thread, uint32_t firstRow, uint32_t endRow) {
    const auto first = static_cast<int32_t>(firstRow), end = static_cast<int32_t>(endRow);
    const BandEdges::Band source = edges.ForBand(firstRow, endRow);
    auto row = [&source](int32_t j) { return source.Row(j); };
    uint8_t* ring = rings.get() + thread * ringBytes;
    auto* column = reinterpret_cast<uint16_t*>(columns.get()) + thread * columnSamples + r;
    uint16_t* sums = column + cols + r;
    for (uint32_t x = 0; x < cols; ++x) column[x] = 0;
    for (int32_t a = -r; a <= r; ++a) {
      const uint8_t* samples = row(first + a);
      for (uint32_t x = 0; x < cols; ++x) column[x] = static_cast<uint16_t>(column[x] + value(samples[x]));
    }
    int32_t stored = first;
    for (int32_t y = first; y < end; ++y) {
      if (y > first) slide(column, row(y + r), row(y - r - 1), cols);
      for (int32_t a = 1; a <= r; ++a) {
        column[-a] = column[0];
        column[cols - 1 + a] = column[cols - 1];
      }
      windowSums(column, sums, cols);
      output(sums, row(y), ring + static_cast<size_t>(y % (r + 2)) * cols, cols);
      if (y - r - 1 >= first) {
        SourceRows::StoreRow(plane, y - r - 1, ring + static_cast<size_t>((y - r - 1) % (r + 2)) * cols);
        stored = y - r;
      }
    }
    for (int32_t y = stored; y < end; ++y)
      SourceRows::StoreRow(plane, y, ring + static_cast<size_t>(y % (r + 2)) * cols);
  };

  progress(-PhaseSteps(plane.rows));
  const Status status = RowsPolledBefore(plane.rows, threads, band, progress);
  progress(-1);
  return status;
}

// The running column values of a square window: per column the sum of f(sample)
// over the window's rows, rows leaving and entering as the window moves down.
// The finished rows wait in a ring of r + 2 rows and go back into the plane
// once no later window needs the unfiltered row any more.
template <typename SampleValue, typename RowOutput>
Status SlidingWindowFilter(const ImageView& plane, int16_t radius, SampleValue value, RowOutput output,
                           void (*slide)(uint16_t*, const uint8_t*, const uint8_t*, uint32_t),
                           ProgressCallback progress) {
  const int32_t r = radius;
  const uint32_t cols = plane.cols;
  const auto rows = static_cast<int32_t>(plane.rows);
  // Gathered source rows are one ring that every row passes through: those
  // planes stay on one thread.
  const uint32_t threads = plane.pixelStride == 1 && rows > 1 ? StreamingBandThreads(plane) : 1;
  if (threads > 1) return SlidingWindowInBands(plane, r, threads, value, output, slide, progress);
  SourceRows source;
  if (!source.Init(plane, 2 * r + 2)) return memFullErr;
  Buffer ring(static_cast<uint64_t>(r + 2) * cols);
  Buffer columns((cols + 2u * r) * sizeof(uint16_t) + cols * sizeof(uint16_t));
  if (!ring || !columns) return memFullErr;
  auto* column = reinterpret_cast<uint16_t*>(columns.get()) + r;
  uint16_t* sums = column + cols + r;
  const auto windowSums = Kernels().windowSums[r];

  for (uint32_t x = 0; x < cols; ++x) column[x] = 0;
  for (int32_t a = -r; a <= r; ++a) {
    const uint8_t* row = source.Row(a);
    for (uint32_t x = 0; x < cols; ++x) column[x] = static_cast<uint16_t>(column[x] + value(row[x]));
  }

  progress(-PhaseSteps(plane.rows));
  Status status = noErr;
  int32_t stored = 0;  // rows below this one are back in the plane
  for (int32_t y = 0; y < rows; ++y) {
    if (y % 8 == 0 && progress(0) != 0) {
      status = userAbortStatus;
      break;
    }
    if (y > 0) {
      const uint8_t* leaving = source.Row(y - r - 1);
      const uint8_t* entering = source.Row(y + r);
      slide(column, entering, leaving, cols);
    }
    for (int32_t a = 1; a <= r; ++a) {
      column[-a] = column[0];
      column[cols - 1 + a] = column[cols - 1];
    }
    windowSums(column, sums, cols);
    output(sums, source.Row(y), ring.get() + static_cast<size_t>(y % (r + 2)) * cols, cols);
    if (y - r - 1 >= 0) {
      source.Store(y - r - 1, ring.get() + static_cast<size_t>((y - r - 1) % (r + 2)) * cols);
      stored = y - r;
    }
  }
  if (status == noErr) {
    for (int32_t y = stored; y < rows; ++y) source.Store(y, ring.get() + static_cast<size_t>(y % (r + 2)) * cols);
  }
  progress(-1);
  return status;
}

// Unfiltered rows with r repeated samples of margin each side, for the row
// loops that read across the plane's left and right edges: `capacity` rows
// of cols + 2r samples at `rows`, and a tag for each at `tags`.
class PaddedRows {
 public:
  PaddedRows(int32_t radius, uint32_t cols, int32_t capacity, uint8_t* rows, int32_t* tags)
      : r_(radius), cols_(cols), capacity_(capacity), rows_(rows), tags_(tags) {
    std::fill_n(tags_, capacity, -1);
  }
  static uint64_t RowBytes(int32_t radius, uint32_t cols, int32_t capacity) {
    return static_cast<uint64_t>(capacity) * (cols + 2u * radius);
  }
  // Row j (clamped as in SourceRows), starting at column -r; unfiltered(j)
  // gives the plane's row j as it was.
  template <typename UnfilteredRow>
  const uint8_t* Row(UnfilteredRow&& unfiltered, int32_t j, int32_t lastRow) {
    j = std::clamp(j, 0, lastRow);
    const int32_t slot = j % capacity_;
    uint8_t* row = rows_ + static_cast<size_t>(slot) * (cols_ + 2u * r_);
    if (tags_[slot] != j) {
      std::memcpy(row + r_, unfiltered(j), cols_);
      std::fill_n(row, r_, row[r_]);
      std::fill_n(row + r_ + cols_, r_, row[r_ + cols_ - 1]);
      tags_[slot] = j;
    }
    return row;
  }

 private:
  int32_t r_;
  uint32_t cols_;
  int32_t capacity_;
  uint8_t* rows_;
  int32_t* tags_;
};

// What one pass of PercentileFilter applies.
struct PercentilePass {
  int32_t r;
  int32_t t;  // position in the sorted window
  int32_t a;  // blend in 256ths
  uint32_t cols;
  // The kernel for the median of a small window, or null.
  void (*median)(const uint8_t* const* rows, uint8_t* out, uint32_t cols);
};

// One output row: window[0..2r] are the unfiltered rows y - r to y + r, and
// with the median kernel padded[0..2r] the same rows with their margins.
void PercentileRow(const PercentilePass& f, const uint8_t* const* window, const uint8_t* const* padded, uint8_t* out) {
  const int32_t r = f.r, t = f.t, a = f.a;
  const uint32_t cols = f.cols;
  const auto lastCol = static_cast<int32_t>(cols) - 1;
  const uint8_t* samples = window[r];
  const int32_t span = 2 * r + 1;
  if (f.median != nullptr) {
    f.median(padded, out, cols);
    if (a != 256) {
      for (uint32_t x = 0; x < cols; ++x) {
        const int32_t v = out[x];
        const int32_t u = 256 * v + (v - samples[x]) * (a - 256);
        out[x] = static_cast<uint8_t>(u < 0 ? 0 : u >= 65536 ? 255 : u >> 8);
      }
    }
    return;
  }
  uint16_t count[256];
  std::memset(count, 0, sizeof count);
  for (int32_t c = -r; c <= r; ++c) {
    const int32_t cc = std::clamp(c, 0, lastCol);
    for (int32_t k = 0; k < span; ++k) ++count[window[k][cc]];
  }
  // v is the answer and below the number of window samples under it.
  int32_t v = 0, below = 0;
  while (below + count[v] <= t) below += count[v++];
  for (uint32_t x = 0;;) {
    if (a == 256) {
      out[x] = static_cast<uint8_t>(v);
    } else {
      const int32_t u = 256 * v + (v - samples[x]) * (a - 256);
      out[x] = static_cast<uint8_t>(u < 0 ? 0 : u >= 65536 ? 255 : u >> 8);
    }
    if (++x == cols) break;
    const int32_t leaving = std::max(static_cast<int32_t>(x) - r - 1, 0);
    const int32_t entering = std::min(static_cast<int32_t>(x) + r, lastCol);
    if (leaving != entering) {
      for (int32_t k = 0; k < span; ++k) {
        const uint8_t gone = window[k][leaving], come = window[k][entering];
        --count[gone];
        ++count[come];
        below += (come < v) - (gone < v);
      }
      while (below > t) below -= count[--v];
      while (below + count[v] <= t) below += count[v++];
    }
  }
}

// PercentileFilter with the rows shared out as RowsPolledBefore shares them,
// for a plane of adjacent samples. A band reads the unfiltered rows within r
// of its edges from a copy made before the pass; each thread has its own
// ring of finished rows and its own padded rows.
Status PercentileInBands(const ImageView& plane, const PercentilePass& f, uint32_t threads, ProgressCallback progress) {
  const int32_t r = f.r;
  const uint32_t cols = plane.cols;
  const auto rows = static_cast<int32_t>(plane.rows);
  const uint64_t ringBytes = static_cast<uint64_t>(r + 1) * cols;
  const int32_t capacity = f.median != nullptr ? 2 * r + 1 : 0;
  const uint64_t paddedBytes = PaddedRows::RowBytes(r, cols, capacity);
  Buffer rings(threads * ringBytes);
  Buffer padded(threads * paddedBytes);
  Buffer tags(uint64_t{threads} * capacity * sizeof(int32_t));
  if (!rings || !padded || !tags) return memFullErr;
  // Row 0 is a band of its own, then the bands of rows 1 to rows - 1.
  BandEdges edges;
  if (!edges.Save(plane, BandsFor(plane.rows - 1, threads), 1, r)) return memFullErr;

  auto band = [&](uint32_t thread, uint32_t firstRow, uint32_t endRow) {
    const BandEdges::Band source = edges.ForBand(firstRow, endRow);
    auto unfiltered = [&source](int32_t j) { return source.Row(j); };
    uint8_t* ring = rings.get() + thread * ringBytes;
    PaddedRows around(r, cols, capacity, padded.get() + thread * paddedBytes,
                      reinterpret_cast<int32_t*>(tags.get()) + size_t{thread} * capacity);
    const auto first = static_cast<int32_t>(firstRow), end = static_cast<int32_t>(endRow);
    const uint8_t* window[2 * kMaxFilterRadius + 1];
    const uint8_t* rowsAround[2 * kMaxFilterRadius + 1];
    int32_t stored = first;
    for (int32_t y = first; y < end; ++y) {
      for (int32_t k = -r; k <= r; ++k) window[r + k] = source.Row(y + k);
      if (f.median != nullptr)
        for (int32_t k = -r; k <= r; ++k) rowsAround[r + k] = around.Row(unfiltered, y + k, rows - 1);
      PercentileRow(f, window, rowsAround, ring + static_cast<size_t>(y % (r + 1)) * cols);
      if (y - r >= first) {
        SourceRows::StoreRow(plane, y - r, ring + static_cast<size_t>((y - r) % (r + 1)) * cols);
        stored = y - r + 1;
      }
    }
    for (int32_t y = stored; y < end; ++y)
      SourceRows::StoreRow(plane, y, ring + static_cast<size_t>(y % (r + 1)) * cols);
  };

  progress(-PhaseSteps(plane.rows));
  const Status status = RowsPolledBefore(plane.rows, threads, band, progress);
  progress(-1);
  return status;
}

}  // namespace

Status CountSamples(const ImageView& plane, uint32_t** bins, ProgressCallback progress) {
  if (Status s = CheckKind(plane, kindPlane8); s != noErr) return s;
  return Histogram8Full(plane, bins, progress);
}

int32_t PercentilePosition(int32_t radius, int32_t percent) {
  const int32_t n = (2 * radius + 1) * (2 * radius + 1);
  if (percent <= 50) return (n - 1) * percent / 100;
  return n - 1 - (100 - percent) * (n - 1) / 100;
}

Status GradientMagnitude(const ImageView& source, ImageView& destination, int32_t shift, ProgressCallback progress) {
  if (Status s = CheckKind(source, kindPlane8); s != noErr) return s;
  if (shift < 0 || shift > 15) return badArgumentErr;
  const PrepareResult prepared = PrepareDestination(source, kindPlane8, destination, kindPlane8);
  if (prepared.status != noErr) return prepared.status;
  if (destination.rows != source.rows || destination.cols != source.cols) return badArgumentErr;
  const uint32_t cols = source.cols;
  const uint32_t rows = source.rows;
  Status status = noErr;
  if (rows > 0 && cols > 0) {
    SourceRows in;
    // Gathered source rows are one ring that every row passes through: those
    // planes stay on one thread. Rows of adjacent samples are read in place.
    const uint32_t threads =
        source.pixelStride == 1 ? std::min(StreamingBandThreads(source), StreamingBandThreads(destination)) : 1;
    const size_t arraySamples = 2 * (size_t{cols} + 2);
    Buffer arrays(uint64_t{threads} * arraySamples * sizeof(int16_t));
    const bool gatherOut = destination.pixelStride != 1;
    Buffer scratch(gatherOut ? uint64_t{threads} * cols : 1);
    if (!in.Init(source, 3) || !arrays || !scratch) {
      status = memFullErr;
    } else {
      const auto gradient = Kernels().gradient;
      progress(-PhaseSteps(rows));
      status = RowsPolledBefore(
          rows, threads,
          [&](uint32_t thread, uint32_t first, uint32_t end) {
            int16_t* s = reinterpret_cast<int16_t*>(arrays.get()) + thread * arraySamples;
            int16_t* d = s + cols + 2;
            uint8_t* gathered = gatherOut ? scratch.get() + size_t{thread} * cols : nullptr;
            for (uint32_t row = first; row < end; ++row) {
              const auto y = static_cast<int32_t>(row);
              uint8_t* out = gatherOut ? gathered : RowAddress(destination, row);
              gradient(in.Row(y - 1), in.Row(y), in.Row(y + 1), s, d, out, cols, shift);
              if (gatherOut) SourceRows::StoreRow(destination, y, gathered);
            }
          },
          progress);
      progress(-1);
    }
  }
  ReleaseOnFailure(destination, status, prepared.allocatedHere);
  return status;
}

Status BoxMean(const ImageView& plane, int16_t radius, ProgressCallback progress) {
  bool nothingToDo = false;
  if (Status s = CheckInPlace(plane, radius, &nothingToDo); s != noErr || nothingToDo) return s;
  const uint32_t n = static_cast<uint32_t>((2 * radius + 1) * (2 * radius + 1));
  // floor(s / n) = (s * m) >> 24 for every window sum s <= 255 n, in 32 bits.
  const uint32_t m = (uint32_t{1} << 24) / n + 1;
  return SlidingWindowFilter(
      plane, radius, [](uint8_t v) { return static_cast<uint16_t>(v); },
      [m, divide = Kernels().divide](const uint16_t* sums, const uint8_t*, uint8_t* out, uint32_t cols) {
        divide(sums, m, out, cols);
      },
      Kernels().slideColumns, progress);
}

Status NeighbourCountFilter(const ImageView& plane, int16_t radius, int16_t percent, ProgressCallback progress) {
  bool nothingToDo = false;
  if (Status s = CheckInPlace(plane, radius, &nothingToDo); s != noErr || nothingToDo) return s;
  if (percent < 0 || percent > 100) return badArgumentErr;
  const uint16_t limit = NeighbourCountLimit(radius, percent);
  return SlidingWindowFilter(
      plane, radius, [](uint8_t v) { return static_cast<uint16_t>(v != 0); },
      [limit, keep = Kernels().keepCounted](const uint16_t* counts, const uint8_t* samples, uint8_t* out,
                                            uint32_t cols) { keep(counts, limit, samples, out, cols); },
      Kernels().slideCounts, progress);
}

uint16_t NeighbourCountLimit(int16_t radius, int16_t percent) {
  const int32_t n = (2 * radius + 1) * (2 * radius + 1);
  return static_cast<uint16_t>(static_cast<uint8_t>(n - PercentilePosition(radius, percent) - 1));
}

void NeighbourCountSpan(const uint8_t* const* window, int32_t radius, uint16_t limit, uint32_t cols, uint32_t first,
                        uint32_t end, uint16_t* column, uint16_t* sums, uint8_t* out) {
  const int32_t r = radius;
  const auto ur = static_cast<uint32_t>(r);
  uint16_t* c = column + r;
  // The column counts the window sums of these columns read: r more each
  // side, the plane's first and last columns repeated beyond it.
  const uint32_t from = first > ur ? first - ur : 0, to = std::min(end + ur, cols);
  for (uint32_t x = from; x < to; ++x) c[x] = window[0][x] != 0;
  for (int32_t a = 1; a <= 2 * r; ++a)
    for (uint32_t x = from; x < to; ++x) c[x] = static_cast<uint16_t>(c[x] + (window[a][x] != 0));
  for (int32_t a = 1; a <= r; ++a) {
    if (from == 0) c[-a] = c[0];
    if (to == cols) c[cols - 1 + a] = c[cols - 1];
  }
  Kernels().windowSums[r](c + first, sums + first, end - first);
  Kernels().keepCounted(sums + first, limit, window[r] + first, out + first, end - first);
}

Status PercentileFilter(const ImageView& plane, int16_t radius, int16_t percent, int16_t blendPercent,
                        ProgressCallback progress) {
  bool nothingToDo = false;
  if (Status s = CheckInPlace(plane, radius, &nothingToDo); s != noErr || nothingToDo) return s;
  if (percent < 0 || percent > 100) return badArgumentErr;
  if (blendPercent == 0) return noErr;
  const int32_t r = radius;
  const uint32_t cols = plane.cols;
  const auto rows = static_cast<int32_t>(plane.rows);
  // The median of a small window goes through many columns at once.
  const PercentilePass f{r, PercentilePosition(r, percent), blendPercent * 256 / 100, cols,
                         percent == 50 && r <= 2 ? Kernels().median[r] : nullptr};
  // Gathered source rows are one ring that every row passes through: those
  // planes stay on one thread.
  const uint32_t threads = plane.pixelStride == 1 && rows > 1 ? BandThreads(plane) : 1;
  if (threads > 1) return PercentileInBands(plane, f, threads, progress);

  SourceRows source;
  if (!source.Init(plane, 2 * r + 1)) return memFullErr;
  Buffer ring(static_cast<uint64_t>(r + 1) * cols);
  if (!ring) return memFullErr;
  const bool median = f.median != nullptr;
  const int32_t capacity = median ? 2 * r + 1 : 1;
  Buffer paddedRows(PaddedRows::RowBytes(median ? r : 0, median ? cols : 0, capacity));
  Buffer paddedTags(static_cast<uint64_t>(capacity) * sizeof(int32_t));
  if (!paddedRows || !paddedTags) return memFullErr;
  PaddedRows padded(median ? r : 0, median ? cols : 0, capacity, paddedRows.get(),
                    reinterpret_cast<int32_t*>(paddedTags.get()));
  auto unfiltered = [&source](int32_t j) { return source.Row(j); };

  progress(-PhaseSteps(plane.rows));
  Status status = noErr;
  int32_t stored = 0;
  const uint8_t* window[2 * kMaxFilterRadius + 1];
  const uint8_t* rowsAround[2 * kMaxFilterRadius + 1];
  for (int32_t y = 0; y < rows; ++y) {
    if (y % 8 == 0 && progress(0) != 0) {
      status = userAbortStatus;
      break;
    }
    for (int32_t k = -r; k <= r; ++k) window[r + k] = source.Row(y + k);
    if (median)
      for (int32_t k = -r; k <= r; ++k) rowsAround[r + k] = padded.Row(unfiltered, y + k, rows - 1);
    PercentileRow(f, window, rowsAround, ring.get() + static_cast<size_t>(y % (r + 1)) * cols);
    if (y - r >= 0) {
      source.Store(y - r, ring.get() + static_cast<size_t>((y - r) % (r + 1)) * cols);
      stored = y - r + 1;
    }
  }
  if (status == noErr) {
    for (int32_t y = stored; y < rows; ++y) source.Store(y, ring.get() + static_cast<size_t>(y % (r + 1)) * cols);
  }
  progress(-1);
  return status;
}

}  // namespace lustrado
