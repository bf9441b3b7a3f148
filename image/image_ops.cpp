#include "image/image_ops.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "image/walkers.h"

namespace lustrado {

namespace {

// Counters of 8-bit samples kept in four sets that take samples in turn: in
// a run of equal samples (a flat area, a map that is mostly 0) each count
// would otherwise wait for the one before.
inline constexpr uint32_t kCountLanes = 4;

template <typename Sample>
bool CountsInLanes(uint32_t binCount) {
  return sizeof(Sample) == 1 && binCount == 256;
}

// One row into `lanes` sets of binCount counters.
template <typename Sample>
void CountRow(uint32_t* counters, uint32_t binCount, uint32_t lanes, const uint8_t* row, uint32_t count,
              int32_t step) {
  uint32_t c = 0;
  if (lanes == kCountLanes && step == 1) {
    // Maps that are mostly 0 (edges found, weights): a block of 32 zeros is
    // one addition.
    for (; c + 32 <= count; c += 32, row += 32) {
      uint64_t w[4];
      std::memcpy(w, row, sizeof w);
      if ((w[0] | w[1] | w[2] | w[3]) == 0) {
        counters[0] += 32;
        continue;
      }
      for (uint32_t k = 0; k < 32; k += 4) {
        ++counters[row[k]];
        ++counters[binCount + row[k + 1]];
        ++counters[2 * binCount + row[k + 2]];
        ++counters[3 * binCount + row[k + 3]];
      }
    }
  }
  if (lanes == kCountLanes) {
    for (; c + 4 <= count; c += 4, row += 4 * step) {
      ++counters[row[0]];
      ++counters[binCount + row[step]];
      ++counters[2 * binCount + row[2 * step]];
      ++counters[3 * binCount + row[3 * step]];
    }
  }
  for (; c < count; ++c, row += step) {
    Sample v;
    std::memcpy(&v, row, sizeof v);
    ++counters[v];
  }
}

template <typename Sample>
Status HistogramOf(const ImageView& plane, uint16_t kind, uint32_t** bins, uint32_t binCount,
                   ProgressCallback progress) {
  if (Status s = CheckKind(plane, kind); s != noErr) return s;
  bool allocatedHere = false;
  if (*bins == nullptr) {
    *bins = static_cast<uint32_t*>(AllocateBlock(static_cast<uint64_t>(binCount) * sizeof(uint32_t)));
    if (*bins == nullptr) return memFullErr;
    allocatedHere = true;
  }
  uint32_t* h = *bins;
  std::memset(h, 0, static_cast<size_t>(binCount) * sizeof(uint32_t));
  // A full-size plane is counted in bands, each thread into counters of its
  // own that last the whole pass, added up at the end: the calling thread's
  // on the stack (or h itself when there is one set), the others' in one
  // block.
  const uint32_t threads = StreamingBandThreads(plane);
  const uint32_t lanes = CountsInLanes<Sample>(binCount) ? kCountLanes : 1;
  const uint64_t perThread = uint64_t{lanes} * binCount;
  uint32_t own[kCountLanes * 256];
  if (lanes > 1) std::memset(own, 0, sizeof own);
  uint32_t* counters = nullptr;
  if (threads > 1) {
    counters = static_cast<uint32_t*>(AllocateBlock((threads - 1) * perThread * sizeof(uint32_t)));
    if (counters == nullptr) {
      if (allocatedHere) FreeHistogram(*bins);
      return memFullErr;
    }
    std::memset(counters, 0, static_cast<size_t>((threads - 1) * perThread) * sizeof(uint32_t));
  }
  uint32_t* const first = lanes == 1 ? h : own;
  Status s = WalkRowsInBands(
      plane, threads,
      [first, counters, perThread, binCount, lanes](uint32_t thread, uint8_t* row, uint32_t count, int32_t step) {
        CountRow<Sample>(thread == 0 ? first : counters + (thread - 1) * perThread, binCount, lanes, row, count,
                         step);
      },
      progress);
  auto add = [h, binCount](const uint32_t* set) {
    for (uint32_t k = 0; k < binCount; ++k) h[k] += set[k];
  };
  if (lanes > 1)
    for (uint32_t lane = 0; lane < lanes; ++lane) add(own + lane * binCount);
  for (uint64_t set = 0; set < uint64_t{threads - 1} * lanes; ++set) add(counters + set * binCount);
  ReleaseBlock(counters);
  if (s != noErr && allocatedHere) FreeHistogram(*bins);
  return s;
}

}  // namespace

Status Histogram8(const ImageView& plane, uint32_t** bins, uint32_t binCount, ProgressCallback progress) {
  return HistogramOf<uint8_t>(plane, kindPlane8, bins, binCount, progress);
}

Status Histogram8Full(const ImageView& plane, uint32_t** bins, ProgressCallback progress) {
  return Histogram8(plane, bins, 256, progress);
}

Status Histogram16(const ImageView& plane, uint32_t** bins, uint32_t binCount, ProgressCallback progress) {
  return HistogramOf<uint16_t>(plane, kindPlane16, bins, binCount, progress);
}

void FreeHistogram(uint32_t*& bins) {
  ReleaseBlock(bins);
  bins = nullptr;
}

Status ApplyTable8(const ImageView& plane, const uint8_t table[256], ProgressCallback progress,
                   TableRowLoop rowLoop) {
  if (Status s = CheckKind(plane, kindPlane8); s != noErr) return s;
  return WalkRowsInBands(
      plane, StreamingBandThreads(plane),
      [table, rowLoop](uint32_t, uint8_t* row, uint32_t count, int32_t step) {
        if (rowLoop != nullptr && step == 1) {
          rowLoop(table, row, count);
          return;
        }
        // From a copy on the stack the compiler knows the row's stores leave
        // the table alone, so the next samples' lookups need not wait for them.
        uint8_t t[256];
        std::memcpy(t, table, sizeof t);
        for (uint32_t c = 0; c < count; ++c, row += step) *row = t[*row];
      },
      progress);
}

Status ApplyTable16(const ImageView& plane, const uint16_t* table, ProgressCallback progress) {
  if (Status s = CheckKind(plane, kindPlane16); s != noErr) return s;
  return WalkRows(
      plane,
      [table](uint8_t* row, uint32_t count, int32_t step) {
        for (uint32_t c = 0; c < count; ++c, row += step) {
          uint16_t v;
          std::memcpy(&v, row, 2);
          v = table[v];
          std::memcpy(row, &v, 2);
        }
      },
      progress);
}

Status ApplyChannelTables(const ImageView& color, const uint8_t tableR[256], const uint8_t tableG[256],
                          const uint8_t tableB[256], ProgressCallback progress) {
  if (Status s = CheckKind(color, kindColor); s != noErr) return s;
  // At full size this is the display-gamma pass: worth sharing out in bands.
  return WalkRowsInBands(
      NormalizedColor(color), StreamingBandThreads(color),
      [=](uint32_t, uint8_t* p, uint32_t count, int32_t step) {
        // Copies on the stack, for the reason given in ApplyTable8.
        uint8_t t[3][256];
        std::memcpy(t[0], tableR, 256);
        std::memcpy(t[1], tableG, 256);
        std::memcpy(t[2], tableB, 256);
        for (uint32_t c = 0; c < count; ++c, p += step) {
          p[0] = t[0][p[0]];
          p[1] = t[1][p[1]];
          p[2] = t[2][p[2]];
        }
      },
      progress);
}

Status Threshold8(const ImageView& plane, int16_t threshold, ProgressCallback progress) {
  if (Status s = CheckKind(plane, kindPlane8); s != noErr) return s;
  return WalkRows(
      plane,
      [threshold](uint8_t* row, uint32_t count, int32_t step) {
        for (uint32_t c = 0; c < count; ++c, row += step) *row = static_cast<int>(*row) > threshold ? 1 : 0;
      },
      progress);
}

Status Mask8(const ImageView& plane, const ImageView& mask, ProgressCallback progress) {
  if (Status s = CheckKind(plane, kindPlane8); s != noErr) return s;
  if (Status s = CheckKind(mask, kindPlane8); s != noErr) return s;
  return WalkRowPairs(
      plane, mask,
      [](const uint8_t* src, uint8_t* m, uint32_t count, int32_t srcStep, int32_t maskStep) {
        auto* p = const_cast<uint8_t*>(src);
        for (uint32_t c = 0; c < count; ++c, p += srcStep, m += maskStep)
          if (*m == 0) *p = 0;
      },
      progress);
}

Status Fill8(const ImageView& plane, uint8_t value, ProgressCallback progress) {
  if (Status s = CheckKind(plane, kindPlane8); s != noErr) return s;
  return WalkRows(
      plane,
      [value](uint8_t* row, uint32_t count, int32_t step) {
        if (step == 1) {
          std::memset(row, value, count);
          return;
        }
        for (uint32_t c = 0; c < count; ++c, row += step) *row = value;
      },
      progress);
}

Status FillOutside8(const ImageView& plane, const ImageRect& rect, uint8_t value, ProgressCallback progress) {
  if (Status s = CheckKind(plane, kindPlane8); s != noErr) return s;
  const auto rows = static_cast<int32_t>(plane.rows);
  const auto cols = static_cast<int32_t>(plane.cols);
  const ImageRect bands[4] = {
      {0, 0, cols, rect.top},
      {0, rect.bottom, cols, rows},
      {0, rect.top, rect.left, rect.bottom},
      {rect.right, rect.top, cols, rect.bottom},
  };
  progress(-4);
  for (ImageRect band : bands) {
    // The rectangle is the caller's and may reach past the plane: paint only
    // the part of each band inside it. An empty band paints nothing.
    band = {std::clamp(band.left, 0, cols), std::clamp(band.top, 0, rows), std::clamp(band.right, 0, cols),
            std::clamp(band.bottom, 0, rows)};
    if (!IsEmpty(band)) {
      if (Fill8(SubView(plane, band), value, progress) != noErr) break;
    }
    // An abort stops the painting; the caller's own next poll reports it.
    if (progress(0) != 0) break;
  }
  progress(-1);
  return noErr;
}

Status FillOutside(const ImageView& color, const ImageRect& rect, uint32_t packedColor, ProgressCallback progress) {
  if (Status s = CheckKind(color, kindColor); s != noErr) return s;
  progress(-3);
  for (int k = 0; k < 3; ++k) {
    const auto value = static_cast<uint8_t>(packedColor >> (8 * k));
    if (FillOutside8(ColorChannel(color, k), rect, value, progress) != noErr) break;
    if (progress(0) != 0) break;
  }
  progress(-1);
  return noErr;
}

}  // namespace lustrado
