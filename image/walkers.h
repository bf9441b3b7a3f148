// The three walkers that drive per-row (or per-sample) work over a view, with
// strides, channels, progress and abort polling taken care of. Callbacks are
// any callable, so their parameters travel in the closure instead of module
// state, and the per-row call inlines.
//
// Progress: one phase of max(channels x rows / 8, 2) steps; a poll after each
// row whose count of rows still to do in its channel (itself included) is a
// multiple of 8; an abort ends the walk with status 1 after that row.
#pragma once
#include <algorithm>
#include <cstdint>

#include "base/parallel.h"
#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

namespace walk_detail {
inline int32_t PhaseSteps(const ImageView& v) {
  return std::max<int32_t>(static_cast<int32_t>((static_cast<uint64_t>(v.channels) * v.rows) / 8), 2);
}

template <typename PerRow>
[[nodiscard]] Status Walk(const ImageView& v, PerRow&& perRow, ProgressCallback progress) {
  progress(-PhaseSteps(v));
  Status status = noErr;
  for (uint32_t k = 0; k < v.channels && status == noErr; ++k) {
    for (uint32_t r = 0; r < v.rows; ++r) {
      perRow(k, r);
      if ((v.rows - r) % 8 == 0 && progress(0) != 0) {
        status = userAbortStatus;
        break;
      }
    }
  }
  progress(-1);
  return status;
}

// Walk with the rows of each channel shared out in bands among up to
// `threads` threads: perRow(thread, k, r).
template <typename PerRow>
[[nodiscard]] Status WalkInBands(const ImageView& v, uint32_t threads, PerRow&& perRow, ProgressCallback progress) {
  progress(-PhaseSteps(v));
  Status status = noErr;
  for (uint32_t k = 0; k < v.channels && status == noErr; ++k) {
    status = ForEachBand(
        v.rows, threads,
        [&](uint32_t thread, uint32_t first, uint32_t end) {
          for (uint32_t r = first; r < end; ++r) perRow(thread, k, r);
        },
        progress);
  }
  progress(-1);
  return status;
}
}  // namespace walk_detail

// fn(uint8_t* sample) for every sample of every channel.
template <typename SampleFn>
[[nodiscard]] Status WalkSamples(ImageView v, SampleFn&& fn, ProgressCallback progress) {
  return walk_detail::Walk(
      v,
      [&](uint32_t k, uint32_t r) {
        uint8_t* p = SampleAddress(v, r, 0, k);
        for (uint32_t c = 0; c < v.cols; ++c, p += v.pixelStride) fn(p);
      },
      progress);
}

// fn(uint8_t* row, uint32_t count, int32_t pixelStep) for every row of every channel.
template <typename RowFn>
[[nodiscard]] Status WalkRows(ImageView v, RowFn&& fn, ProgressCallback progress) {
  return walk_detail::Walk(
      v, [&](uint32_t k, uint32_t r) { fn(SampleAddress(v, r, 0, k), v.cols, v.pixelStride); }, progress);
}

namespace walk_detail {
// Whether each row's samples lie apart from every other row's: a band must
// own its bytes, which the rows of a turned view do not.
inline bool RowsApart(const ImageView& v) {
  const int64_t rowBytes = int64_t{v.cols} * (v.pixelStride < 0 ? -int64_t{v.pixelStride} : v.pixelStride);
  const int64_t stride = v.rowStride < 0 ? -int64_t{v.rowStride} : v.rowStride;
  return v.rows <= 1 || stride >= rowBytes;
}
}  // namespace walk_detail

// Threads for a pass over v's rows: ThreadsForPass, or 1 when its rows are
// not apart in memory (a turned view).
inline uint32_t BandThreads(const ImageView& v) {
  return walk_detail::RowsApart(v) ? ThreadsForPass(v.rows, v.cols) : 1;
}

// BandThreads for a pass that streams v's samples through with little work
// on each (ThreadsForStreamingPass in base/parallel.h).
inline uint32_t StreamingBandThreads(const ImageView& v) {
  return walk_detail::RowsApart(v) ? ThreadsForStreamingPass(v.rows, v.cols) : 1;
}

// fn(uint32_t thread, uint8_t* row, uint32_t count, int32_t pixelStep) for
// every row of every channel, the rows of each channel shared out in bands
// among up to `threads` threads (base/parallel.h says what fn may do; thread
// indexes per-thread storage). Progress and abort exactly as WalkRows.
template <typename RowFn>
[[nodiscard]] Status WalkRowsInBands(ImageView v, uint32_t threads, RowFn&& fn, ProgressCallback progress) {
  return walk_detail::WalkInBands(
      v, threads,
      [&](uint32_t thread, uint32_t k, uint32_t r) { fn(thread, SampleAddress(v, r, 0, k), v.cols, v.pixelStride); },
      progress);
}

// fn(const uint8_t* src, uint8_t* dst, uint32_t count, int32_t srcStep, int32_t dstStep).
// Channels, rows and columns are the source's; the destination gives only its
// address and strides, so it must be at least as large.
template <typename RowPairFn>
[[nodiscard]] Status WalkRowPairs(ImageView source, ImageView destination, RowPairFn&& fn, ProgressCallback progress) {
  return walk_detail::Walk(
      source,
      [&](uint32_t k, uint32_t r) {
        fn(SampleAddress(source, r, 0, k), SampleAddress(destination, r, 0, k), source.cols, source.pixelStride,
           destination.pixelStride);
      },
      progress);
}

// WalkRowPairs with the rows of each channel shared out in bands, as
// WalkRowsInBands: fn(uint32_t thread, const uint8_t* src, uint8_t* dst,
// uint32_t count, int32_t srcStep, int32_t dstStep). Both views' rows must
// be apart in memory (BandThreads of each).
template <typename RowPairFn>
[[nodiscard]] Status WalkRowPairsInBands(ImageView source, ImageView destination, uint32_t threads, RowPairFn&& fn,
                                         ProgressCallback progress) {
  return walk_detail::WalkInBands(
      source, threads,
      [&](uint32_t thread, uint32_t k, uint32_t r) {
        fn(thread, SampleAddress(source, r, 0, k), SampleAddress(destination, r, 0, k), source.cols, source.pixelStride,
           destination.pixelStride);
      },
      progress);
}

}  // namespace lustrado
