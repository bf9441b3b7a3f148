/*
 * Splits a mask into numbered regions in one raster pass, then measures and prunes them. Each mask
 * pixel takes the label of a similar neighbour above or to the left; when the two carry different
 * labels, these are recorded as equivalent in linked lists. Resolve turns the lists into
 * consecutive region numbers and rewrites the label image through a table, at the end and also in
 * mid-scan when provisional labels run out. Dropping small regions needs both the count from the
 * labelling and the measured areas, so the public steps run in that order.
 */
#include "stages/skin/skin_regions.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "image/image_rect.h"
#include "image/walkers.h"

namespace lustrado {

namespace {

constexpr uint32_t kListEntries = kMaxProvisionalLabels + 1;  // labels 0..32000
// Region numbers stay at or below kMaxProvisionalLabels, so this value cannot be mistaken for one.
constexpr uint16_t kUnnumbered = 0xFFFF;

inline uint16_t LoadLabel(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreLabel(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

// Every 16-bit sample of the view through the table.
Status Relabel(const ImageView& labels, const uint16_t* table, ProgressCallback progress) {
  // The table is not bounds-checked: it needs an entry for every value present in the view.
  return WalkRows(
      labels,
      [table](uint8_t* p, uint32_t count, int32_t step) {
        for (uint32_t i = 0; i < count; ++i, p += step) StoreLabel(p, table[LoadLabel(p)]);
      },
      progress);
}

// Equivalent labels as circular doubly linked lists.
struct Equivalences {
  uint16_t* next;
  uint16_t* prev;

  void Reset() {
    for (uint32_t i = 0; i < kListEntries; ++i) next[i] = prev[i] = static_cast<uint16_t>(i);
  }

  // Joins the regions of a and b unless they are one already.
  void Merge(uint16_t a, uint16_t b) {
    // a and b must differ, which the scan checks before calling. Splicing two members of one ring
    // would cut it in two, hence the walk round a's ring first.
    for (uint16_t i = next[a]; i != a; i = next[i])
      if (i == b) return;
    // Both old links are read before any is overwritten. Joining 1 and 3 from the rings 1-2 and
    // 3-4 gives the ring 1-3-4-2.
    const uint16_t na = next[a], pb = prev[b];
    next[a] = b;
    prev[b] = a;
    next[pb] = na;
    prev[na] = pb;
  }
};

struct Scan {
  const ImageView& labels;
  Equivalences lists;
  uint32_t nextLabel = 1;
};

// Numbers the regions of the labels handed out so far and rewrites the
// labels already written (rows above y, and row y left of x) with them.
Status Resolve(Scan& scan, uint32_t y, uint32_t x, bool resetLists, ProgressCallback progress) {
  progress(-2);
  auto* number = static_cast<uint16_t*>(AllocateBlock(sizeof(uint16_t) * scan.nextLabel));
  if (number == nullptr) {
    progress(-1);
    return memFullErr;
  }
  ScopeExit release([number] { ReleaseBlock(number); });
  std::fill(number, number + scan.nextLabel, kUnnumbered);
  uint32_t regions = 0;
  // Label 0 takes part in no merge, so it becomes region 0. The others are numbered by the
  // smallest label of their ring, which keeps regions in the order of their first pixels. Rings
  // {0}, {1, 3} and {2} give the table 0, 1, 2, 1.
  for (uint32_t i = 0; i < scan.nextLabel; ++i) {
    if (number[i] != kUnnumbered) continue;
    uint16_t j = static_cast<uint16_t>(i);
    do {
      number[j] = static_cast<uint16_t>(regions);
      j = scan.lists.next[j];
    } while (j != i);
    ++regions;
  }
  // The background counts here too. If nothing has merged, all 32001 labels are still separate and
  // no number can be freed.
  Status status = regions > kMaxProvisionalLabels ? tooManyRegionsErr : noErr;
  const ImageView& v = scan.labels;
  if (status == noErr && y > 0)
    status = Relabel(SubView(v, ImageRect{0, 0, static_cast<int32_t>(v.cols), static_cast<int32_t>(y)}), number,
                     progress);
  if (status == noErr && x > 0 && y < v.rows)
    status = Relabel(SubView(v, ImageRect{0, static_cast<int32_t>(y), static_cast<int32_t>(x),
                                          static_cast<int32_t>(y + 1)}),
                     number, progress);
  if (status == noErr) {
    // After a mid-scan rewrite each region has a single label, so the old rings must go; after the
    // final one they are not read again.
    if (resetLists) scan.lists.Reset();
    scan.nextLabel = regions;
  }
  progress(-1);
  return status;
}

inline bool Similar(const uint8_t* a, const uint8_t* b, int32_t tolerance) {
  // The limits are inclusive and per channel: with tolerance 10, 120 matches 130 but not 131. Only
  // neighbours are compared, so a region can drift further than the tolerance across a gradual
  // change.
  for (int k = 0; k < 3; ++k) {
    const int32_t d = static_cast<int32_t>(a[k]) - static_cast<int32_t>(b[k]);
    if (d < -tolerance || d > tolerance) return false;
  }
  return true;
}

}  // namespace

Status LabelSkinRegions(const ImageView& mask, const ImageView& color, ImageView& labels, uint16_t* count,
                        int16_t colorTolerance, ProgressCallback progress) {
  *count = 0;
  progress(-std::max<int32_t>(static_cast<int32_t>((2 * mask.rows) / 8), 2));
  const PrepareResult prepared = PrepareDestination(mask, kindPlane8, labels, kindPlane16);
  Status status = prepared.status;
  // The colours and the labels are read at the mask's positions.
  if (status == noErr && (color.kind != kindColor || color.rows != mask.rows || color.cols != mask.cols ||
                          labels.rows != mask.rows || labels.cols != mask.cols))
    status = badArgumentErr;

  uint16_t* lists = nullptr;
  if (status == noErr) {
    lists = static_cast<uint16_t*>(AllocateBlock(2 * sizeof(uint16_t) * kListEntries));
    if (lists == nullptr) status = memFullErr;
  }
  ScopeExit releaseLists([lists] { ReleaseBlock(lists); });

  Scan scan{labels, {lists, lists + kListEntries}};
  if (status == noErr) {
    scan.lists.Reset();
    const ImageView pixels = NormalizedColor(color);
    const int32_t tolerance = colorTolerance;
    for (uint32_t y = 0; y < mask.rows && status == noErr; ++y) {
      const uint8_t* m = RowAddress(mask, y);
      const uint8_t* c = RowAddress(pixels, y);
      const uint8_t* cUp = y > 0 ? RowAddress(pixels, y - 1) : nullptr;
      uint8_t* l = RowAddress(labels, y);
      const uint8_t* lUp = y > 0 ? RowAddress(labels, y - 1) : nullptr;
      for (uint32_t x = 0; x < mask.cols && status == noErr; ++x) {
        const uint8_t* here = c + static_cast<ptrdiff_t>(x) * pixels.pixelStride;
        uint8_t* out = l + static_cast<ptrdiff_t>(x) * labels.pixelStride;
        if (m[static_cast<ptrdiff_t>(x) * mask.pixelStride] == 0) {
          StoreLabel(out, 0);
          continue;
        }
        uint16_t up = 0, left = 0;
        if (y > 0 && Similar(cUp + static_cast<ptrdiff_t>(x) * pixels.pixelStride, here, tolerance))
          up = LoadLabel(lUp + static_cast<ptrdiff_t>(x) * labels.pixelStride);
        if (x > 0 && Similar(here - pixels.pixelStride, here, tolerance)) left = LoadLabel(out - labels.pixelStride);
        uint16_t label;
        if (up != 0) {
          label = left == 0 ? up : left;
          if (left != 0 && left != up) scan.lists.Merge(left, up);
        } else if (left != 0) {
          label = left;
        } else {
          // Both neighbours gave 0 here, so no label read before the renumbering is used after it.
          if (scan.nextLabel > kMaxProvisionalLabels) status = Resolve(scan, y, x, true, progress);
          if (status != noErr) break;
          label = static_cast<uint16_t>(scan.nextLabel++);
        }
        StoreLabel(out, label);
      }
      if (status == noErr && y % 8 == 0 && progress(0) != 0) status = userAbortStatus;
    }
  }
  if (status == noErr) status = Resolve(scan, mask.rows, 0, false, progress);
  // nextLabel is now the number of regions with the background, so a mask without any set pixel
  // gives 1.
  if (status == noErr) *count = static_cast<uint16_t>(scan.nextLabel);
  ReleaseOnFailure(labels, status, prepared.allocatedHere);
  progress(-1);
  return status;
}

Status RegionAreas(const ImageView& labels, uint16_t count, uint32_t** areas, ProgressCallback progress) {
  if (Status s = CheckKind(labels, kindPlane16); s != noErr) return s;
  // Remembered so that a failure frees this function's own block and leaves the caller's alone.
  const bool allocatedHere = *areas == nullptr;
  if (allocatedHere) {
    *areas = static_cast<uint32_t*>(AllocateBlock(sizeof(uint32_t) * std::max<uint32_t>(count, 1)));
    if (*areas == nullptr) return memFullErr;
  }
  uint32_t* a = *areas;
  std::fill(a, a + count, 0u);
  const Status status = WalkRows(
      labels,
      [a, count](uint8_t* p, uint32_t n, int32_t step) {
        for (uint32_t i = 0; i < n; ++i, p += step) {
          const uint16_t label = LoadLabel(p);
          if (label < count) ++a[label];
        }
      },
      progress);
  if (status != noErr && allocatedHere) FreeRegionAreas(*areas);
  return status;
}

void FreeRegionAreas(uint32_t*& areas) {
  ReleaseBlock(areas);
  areas = nullptr;
}

Status RemoveSmallRegions(const ImageView& labels, uint16_t* count, const uint32_t* areas, int32_t minArea,
                          ProgressCallback progress) {
  // A labelled region has at least one sample, so nothing could be dropped. The return also keeps
  // a negative minArea out of the unsigned comparison below.
  if (minArea < 2) return noErr;
  if (Status s = CheckKind(labels, kindPlane16); s != noErr) return s;
  // Room for every 16-bit value, so that no sample reads past the table.
  auto* renumber = static_cast<uint16_t*>(AllocateBlock(sizeof(uint16_t) * 65536));
  if (renumber == nullptr) return memFullErr;
  ScopeExit release([renumber] { ReleaseBlock(renumber); });
  // Zero by default sends small regions to the background. With areas 50, 3 and 20 for labels 1 to
  // 3 and minArea 10, the labels become 1, 0 and 2, and count becomes 3.
  std::fill(renumber, renumber + 65536, uint16_t{0});
  uint16_t kept = 0;
  for (uint32_t i = 1; i < *count; ++i)
    if (areas[i] >= static_cast<uint32_t>(minArea)) renumber[i] = ++kept;
  *count = static_cast<uint16_t>(kept + 1);
  return Relabel(labels, renumber, progress);
}

}  // namespace lustrado
