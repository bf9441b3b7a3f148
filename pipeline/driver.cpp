/*
 * Decides whether the stages run on the host's pixels themselves or on a smaller copy, and carries
 * the copy's results back to full size. Process checks the rectangle, takes two copies of the
 * configuration and picks DirectPath or ReducedPath. The latter samples the active rectangle, runs
 * the estimating stages on the sample, replays the recorded operations on the full pixels and maps
 * the found rectangle back. A failure or abort ends the run early, and the host's pixels may have
 * changed by then.
 */
#include "pipeline/driver.h"

#include <algorithm>
#include <cmath>

#include "base/memory.h"
#include "base/parallel.h"
#include "pipeline/color_chain.h"
#include "pipeline/display_gamma.h"
#include "pipeline/borders.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"

namespace lustrado {

ReducedSize ReducedSizeOf(uint32_t rows, uint32_t cols, uint32_t limit) {
  // s is the shrink factor per side: 3000 rows by 4000 columns with a limit of 120000 give s = 10
  // and a copy of 300 by 400. Raising s to at least 1 keeps a small image from being enlarged, and
  // a limit of 0 counts as 1 to avoid a division by zero.
  const double l = limit == 0 ? 1.0 : static_cast<double>(limit);
  double s = std::sqrt(static_cast<double>(cols) / l * static_cast<double>(rows));
  if (s < 1.0) s = 1.0;
  auto side = [s](uint32_t n) -> uint32_t {
    if (n == 0) return 0;
    // An extremely elongated image keeps one row or column rather than none.
    return std::max<uint32_t>(static_cast<uint32_t>(n / s + 0.5), 1);
  };
  return {side(rows), side(cols)};
}

Status ResampleNearest(const ImageView& source, const ImageView& destination, ProgressCallback progress) {
  if (destination.rows == 0 || destination.cols == 0) return noErr;
  if (source.rows == 0 || source.cols == 0) return badArgumentErr;

  auto* rowTable = static_cast<intptr_t*>(AllocateBlock(uint64_t{destination.rows} * sizeof(intptr_t)));
  auto* colTable = static_cast<intptr_t*>(AllocateBlock(uint64_t{destination.cols} * sizeof(intptr_t)));
  ScopeExit release([rowTable, colTable] {
    ReleaseBlock(rowTable);
    ReleaseBlock(colTable);
  });
  if (rowTable == nullptr || colTable == nullptr) return memFullErr;

  // Centre the sampling grid: the unused source pixels split evenly on both sides.
  const uint64_t sRows = source.rows, sCols = source.cols;
  const uint64_t dRows = destination.rows, dCols = destination.cols;
  // With 10 source and 3 destination columns the samples would fall on 0, 3 and 6 with 3 columns
  // left over; the offset of 1 moves them to 1, 4 and 7.
  const uint64_t colOffset = (sCols - 1 - (dCols - 1) * sCols / dCols) / 2;
  const uint64_t rowOffset = (sRows - 1 - (dRows - 1) * sRows / dRows) / 2;
  for (uint64_t j = 0; j < dCols; ++j)
    colTable[j] = static_cast<intptr_t>(colOffset + j * sCols / dCols) * source.pixelStride;
  for (uint64_t i = 0; i < dRows; ++i)
    rowTable[i] = static_cast<intptr_t>(i * sRows / dRows + rowOffset) * source.rowStride;

  progress(-std::max<int32_t>(static_cast<int32_t>(destination.rows / 16), 2));
  Status status = noErr;
  for (uint32_t i = 0; i < destination.rows; ++i) {
    const uint8_t* from = source.data + rowTable[i];
    uint8_t* to = RowAddress(destination, i);
    for (uint32_t j = 0; j < destination.cols; ++j, to += destination.pixelStride) *to = from[colTable[j]];
    if (i % 16 == 0 && progress(0) != 0) {
      // Leaves the loop rather than the function so that the closing progress(-1) is still sent.
      status = userAbortStatus;
      break;
    }
  }
  progress(-1);
  return status;
}

namespace {

Status ReduceInto(const ImageView& source, ReducedSize size, ImageView& destination, ProgressCallback progress) {
  destination = AllocColor(size.rows, size.cols, source.bytesPerSample, source.colorOffset);
  if (!IsValid(destination)) return memFullErr;
  for (int k = 0; k < 3; ++k) {
    if (Status s = ResampleNearest(ColorChannel(source, k), ColorChannel(destination, k), progress); s != noErr) {
      Free(destination);
      return s;
    }
  }
  return noErr;
}

}  // namespace

Status Reduce(const ImageView& source, uint32_t limit, ImageView& destination, ProgressCallback progress) {
  if (Status s = CheckKind(source, kindColor); s != noErr) return s;
  return ReduceInto(source, ReducedSizeOf(source.rows, source.cols, limit), destination, progress);
}

Status ReduceOrShare(const ImageView& source, uint32_t limit, ImageView& destination, ProgressCallback progress) {
  if (Status s = CheckKind(source, kindColor); s != noErr) return s;
  const ReducedSize size = ReducedSizeOf(source.rows, source.cols, limit);
  if (size.rows == source.rows && size.cols == source.cols) {
    // The view borrows the source's pixels: writes through it reach the source, and it must not
    // outlive them.
    destination = Color(source.data, source.rows, source.cols, source.bytesPerSample, source.colorOffset,
                        source.rowStride, source.pixelStride);
    return noErr;
  }
  return ReduceInto(source, size, destination, progress);
}

ImageRect MapRect(const ImageRect& reducedFull, const ImageRect& reducedActive, const ImageRect& target) {
  if (IsEmpty(reducedActive) || IsEmpty(target) || IsEmpty(reducedFull)) return {};
  const int64_t th = int64_t{target.bottom} - target.top, tw = int64_t{target.right} - target.left;
  const int64_t rh = int64_t{reducedFull.bottom} - reducedFull.top;
  const int64_t rw = int64_t{reducedFull.right} - reducedFull.left;
  // ceil(x / y) - 1: the last full-size line still covered by a reduced one.
  auto q = [](int64_t x, int64_t y) -> int64_t { return x > 0 ? (x - 1) / y : 0; };
  ImageRect r;
  // With 1000 target rows, 100 reduced rows and an active top of 10, (10 + 1) * 1000 / 100 is 110,
  // and one less gives 109. Because of the added line even an uncut edge moves in, here by 9; at
  // equal sizes it stays put.
  r.top = static_cast<int32_t>(target.top + q((int64_t{reducedActive.top} - reducedFull.top + 1) * th, rh));
  r.bottom =
      static_cast<int32_t>(target.bottom - q((int64_t{reducedFull.bottom} - reducedActive.bottom + 1) * th, rh));
  r.left = static_cast<int32_t>(target.left + q((int64_t{reducedActive.left} - reducedFull.left + 1) * tw, rw));
  r.right = static_cast<int32_t>(target.right - q((int64_t{reducedFull.right} - reducedActive.right + 1) * tw, rw));
  return IsEmpty(r) ? ImageRect{} : r;
}

namespace {

void ReportFullSizeBorders(const PipelineConfig& config, const ImageRect& r) {
  if (config.observer != nullptr && config.observer->fullSizeBorders != nullptr)
    config.observer->fullSizeBorders(config.observer->user, r);
}

void ReportGamma(const PipelineConfig& config, const PipelineImage& image) {
  if (config.observer != nullptr && config.observer->gammaChosen != nullptr)
    config.observer->gammaChosen(config.observer->user, config.workingGamma, image.gamma);
}

Status Poll(ProgressCallback progress) { return progress(0) != 0 ? userAbortStatus : noErr; }

// Everything a run allocated, released on every path.
struct RunViews {
  PipelineImage full;
  PipelineImage reduced;
  // The full image's rgb belongs to the host, so only its ihs is released.
  ~RunViews() {
    Free(reduced.rgb);
    Free(reduced.ihs);
    FreeIhs(full);
  }
};

Status DirectPath(PipelineImage& p, PipelineConfig& b, ProgressCallback progress) {
  if (Status s = RunStages(p, b, progress); s != noErr) return s;
  if (Status s = Poll(progress); s != noErr) return s;
  ReportGamma(b, p);
  ReportFullSizeBorders(b, p.activeRect);
  // The stages may leave their latest result in ihs, while the host reads rgb.
  if (Status s = MakeRgbCurrent(p, progress); s != noErr) return s;
  return Poll(progress);
}

// position and last are slot numbers counted from 1; position is 0 when no full-resolution stage
// is set. b is the working configuration, which collects the operations and loses whatever must
// not run on the copy, while a keeps the settings for the full-size work afterwards. Process lets
// only position 0, 1 or last come here, so the full-size stage runs either before the copy's
// stages or after them.
Status ReducedPath(PipelineImage& p, PipelineImage& r, PipelineConfig& a, PipelineConfig& b, int position,
                   int last, ProgressCallback progress) {
  const StageFunction fullStage = position != 0 ? b.stages[position - 1] : nullptr;
  bool built = false;
  auto build = [&]() -> Status {
    // Only the active rectangle is sampled, so coordinates in r count from its corner and need
    // MapRect with p.activeRect as the target.
    if (Status s = Reduce(SubView(p.rgb, p.activeRect), a.directPixelLimit, r.rgb, progress); s != noErr) return s;
    r.rgbCurrent = 1;
    r.ihsCurrent = 0;
    r.activeRect = WholeImage(r.rgb.rows, r.rgb.cols);
    r.gamma = p.gamma;
    r.gammaChosen = p.gammaChosen;
    built = true;
    return noErr;
  };

  bool fullStageDone = false;
  if (position == 1) {
    // The borders are searched on the copy first so that the full-size stage already sees the
    // found rectangle. The copy then holds the pixels from before that stage; without a border
    // search it is made afterwards.
    if (b.detectBorders) {
      if (Status s = build(); s != noErr) return s;
      if (Status s = DetectBorders(r, b, progress); s != noErr) return s;
      p.activeRect = MapRect(WholeImage(r.rgb.rows, r.rgb.cols), r.activeRect, p.activeRect);
      b.detectBorders = 0;
    }
    if (Status s = fullStage(&p, &b, progress); s != noErr) return s;
    if (Status s = MakeRgbCurrent(p, progress); s != noErr) return s;
    if (Status s = Poll(progress); s != noErr) return s;
    // ihs may go only once MakeRgbCurrent has carried its result into rgb.
    FreeIhs(p);
    fullStageDone = true;
  }
  if (!built) {
    if (Status s = build(); s != noErr) return s;
  }

  if (position != 0) b.stages[position - 1] = nullptr;
  // When the stage comes last, the display encoding must follow it, so it is kept out of the
  // operations replayed below.
  if (position == last) b.convertToMonitorGamma = 0;
  if (Status s = RunStages(r, b, progress); s != noErr) return s;
  if (Status s = Poll(progress); s != noErr) return s;

  // MapRect needs this extent after the copy is released, and releasing the copy first lowers the
  // memory held during the full-size replay.
  const ImageRect reducedFull = WholeImage(r.rgb.rows, r.rgb.cols);
  Free(r.rgb);
  Free(r.ihs);

  if (Status s = ApplyChain(p.rgb, b, progress); s != noErr) return s;
  if (Status s = Poll(progress); s != noErr) return s;
  ReportGamma(b, r);
  // If the stage has already run, any mapping was done before it, and a second one would shrink
  // the rectangle again.
  if (!fullStageDone) p.activeRect = MapRect(reducedFull, r.activeRect, p.activeRect);
  ReportFullSizeBorders(b, p.activeRect);
  if (position != last) return noErr;

  // The full-resolution stage is last: it and the display gamma run at full
  // size, with the gamma found on the reduced copy. When it was also first it
  // has already run.
  p.gamma = r.gamma;
  // Both gamma fields must be set before PrepareDisplayGamma, which falls back to the configured
  // image gamma when none was chosen.
  p.gammaChosen = r.gammaChosen;
  if (!fullStageDone) {
    // The display encoding can go with the stage's last pass over the pixels.
    if (a.convertToMonitorGamma) p.finalTable = PrepareDisplayGamma(p, a);
    if (Status s = fullStage(&p, &a, progress); s != noErr) return s;
    if (Status s = Poll(progress); s != noErr) return s;
  }
  if (a.convertToMonitorGamma) {
    if (Status s = DisplayGamma(p, a, progress); s != noErr) return s;
  }
  if (Status s = MakeRgbCurrent(p, progress); s != noErr) return s;
  if (Status s = Poll(progress); s != noErr) return s;
  FreeIhs(p);
  return noErr;
}

}  // namespace

PipelineConfig RunningConfig(const RunOptions& options) {
  PipelineConfig config = StaticPipelineConfig();
  // Bit i clears entry i: a mask of 5 empties entries 0 and 2.
  for (int i = 0; i < kStageSlots; ++i)
    if (options.skippedSlots & (1u << i)) config.stages[i] = nullptr;
  if (options.skipBorders) config.detectBorders = 0;
  if (options.skipDisplayGamma) config.convertToMonitorGamma = 0;
  config.observer = options.observer;
  return config;
}

Status Process(uint8_t** data, uint32_t rows, uint32_t cols, int32_t left, int32_t top, int32_t right,
               int32_t bottom, int32_t rowStride, ProgressCallback progress) {
  return Process(data, rows, cols, left, top, right, bottom, rowStride, progress, RunOptions{});
}

Status Process(uint8_t** data, uint32_t rows, uint32_t cols, int32_t left, int32_t top, int32_t right,
               int32_t bottom, int32_t rowStride, ProgressCallback progress, const RunOptions& options) {
  const ImageRect rect{left, top, right, bottom};
  // An empty rectangle skips these checks, so data may be null then. The signs of left and top are
  // tested before right and bottom are cast to unsigned.
  if (!IsEmpty(rect) && (data == nullptr || *data == nullptr || left < 0 || top < 0 ||
                         static_cast<uint32_t>(right) > cols || static_cast<uint32_t>(bottom) > rows))
    return badArgumentErr;

  // The full-size passes of this run share one set of worker threads.
  PassWorkerScope workers;
  PipelineConfig a = RunningConfig(options);
  PipelineConfig b = a;
  RunViews views;
  PipelineImage& p = views.full;
  PipelineImage& r = views.reduced;
  p.rgb = Color(data != nullptr ? *data : nullptr, rows, cols, 3, 0, rowStride, 3);
  p.activeRect = rect;
  r.activeRect = {};

  const uint64_t area = static_cast<uint64_t>(static_cast<uint32_t>(Area(rect)));
  // With a limit of 120000, up to 240000 pixels are processed directly; widening before the
  // doubling prevents overflow.
  if (area <= 2 * uint64_t{a.directPixelLimit}) {
    progress(-2);
    const Status status = DirectPath(p, b, progress);
    progress(-1);
    return status;
  }

  int position = 0;
  int last = 0;
  // Counting down makes the first filled slot met the last one, and leaves position at the lowest
  // slot that holds the full-resolution stage.
  for (int slot = kStageSlots; slot >= 1; --slot) {
    if (b.stages[slot - 1] == nullptr) continue;
    if (last == 0) last = slot;
    if (fullResolutionStageFunction != nullptr && b.stages[slot - 1] == fullResolutionStageFunction) position = slot;
  }
  if (last == 0) return noErr;
  // With slots 1, 3 and 5 filled and the full-resolution stage in 3, that stage needs the result
  // of 1 and feeds 5, so all of them run at full size.
  if (position != 0 && position != 1 && position != last) {
    progress(-2);
    const Status status = DirectPath(p, b, progress);
    progress(-1);
    return status;
  }

  progress(-4);
  const Status status = ReducedPath(p, r, a, b, position, last, progress);
  progress(-1);
  return status;
}

}  // namespace lustrado
