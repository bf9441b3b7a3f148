/*
 * Builds, derives and releases image views. Layout lives wholly in the data address and the
 * strides, so channels, rectangles and quarter turns are new descriptors over the same bytes and
 * no sample is copied. Only the allocating functions set ownsData, and every derived view clears
 * it, so storage must outlive the views taken from it. Failure is shown by a null data pointer.
 * PrepareDestination and ReleaseOnFailure form a pair around an operation, linked by the
 * allocatedHere flag.
 */
#include "image/image_view.h"

#include "base/memory.h"

namespace lustrado {

ImageView Generic(uint8_t* data, uint32_t rows, uint32_t cols, uint16_t channels, uint16_t bytesPerSample,
                  int32_t rowStride, int32_t pixelStride, int32_t channelStride) {
  ImageView v;
  v.kind = kindNone;
  v.data = data;
  v.rows = rows;
  v.cols = cols;
  v.channels = channels;
  v.bytesPerSample = bytesPerSample;
  v.colorOffset = 0;
  v.rowStride = rowStride;
  v.pixelStride = pixelStride;
  v.channelStride = channelStride;
  v.ownsData = 0;
  return v;
}

ImageView Plane8(uint8_t* data, uint32_t rows, uint32_t cols, int32_t rowStride, int32_t pixelStride) {
  ImageView v = Generic(data, rows, cols, 1, 1, rowStride, pixelStride, 1);
  v.kind = kindPlane8;
  return v;
}

ImageView Plane16(uint8_t* data, uint32_t rows, uint32_t cols, int32_t rowStride, int32_t pixelStride) {
  ImageView v = Generic(data, rows, cols, 1, 2, rowStride, pixelStride, 2);
  v.kind = kindPlane16;
  return v;
}

ImageView Color(uint8_t* data, uint32_t rows, uint32_t cols, uint16_t n, uint16_t colorOffset, int32_t rowStride,
                int32_t pixelStride) {
  // A colour pixel is one channel whose single sample is n bytes wide, so the walkers visit each
  // pixel once and hand over its address.
  ImageView v = Generic(data, rows, cols, 1, n, rowStride, pixelStride, n);
  v.kind = kindColor;
  v.colorOffset = colorOffset;
  return v;
}

ImageView AllocInterleaved(uint32_t rows, uint32_t cols, uint16_t channels, uint16_t bytesPerSample) {
  const uint64_t pixel = static_cast<uint64_t>(channels) * bytesPerSample;
  const uint64_t row = static_cast<uint64_t>(cols) * pixel;
  ImageView v;
  if (row > INT32_MAX) return v;  // strides are 32-bit
  // The product is 64-bit: only a single row is held to INT32_MAX bytes, not the whole image.
  auto* data = static_cast<uint8_t*>(AllocateBlock(row * rows));
  if (data == nullptr) return v;
  v = Generic(data, rows, cols, channels, bytesPerSample, static_cast<int32_t>(row), static_cast<int32_t>(pixel),
              bytesPerSample);
  v.ownsData = 1;
  return v;
}

ImageView AllocPixels(uint32_t rows, uint32_t cols, uint16_t bytesPerPixel) {
  return AllocInterleaved(rows, cols, 1, bytesPerPixel);
}

ImageView AllocPlane8(uint32_t rows, uint32_t cols) {
  ImageView v = AllocPixels(rows, cols, 1);
  if (IsValid(v)) v.kind = kindPlane8;
  return v;
}

ImageView AllocPlane16(uint32_t rows, uint32_t cols) {
  ImageView v = AllocPixels(rows, cols, 2);
  if (IsValid(v)) v.kind = kindPlane16;
  return v;
}

ImageView AllocColor(uint32_t rows, uint32_t cols, uint16_t n, uint16_t colorOffset) {
  ImageView v = AllocPixels(rows, cols, n);
  if (IsValid(v)) {
    v.kind = kindColor;
    v.colorOffset = colorOffset;
  }
  return v;
}

ImageView AllocIhs(uint32_t rows, uint32_t cols) {
  ImageView v = AllocPixels(rows, cols, 4);
  if (IsValid(v)) v.kind = kindIhs;
  return v;
}

ImageView ChannelPlane8(const ImageView& v, uint16_t offset) {
  return Plane8(v.data + offset, v.rows, v.cols, v.rowStride, v.pixelStride);
}

ImageView ChannelPlane16(const ImageView& v, uint16_t offset) {
  return Plane16(v.data + offset, v.rows, v.cols, v.rowStride, v.pixelStride);
}

ImageView ColorChannel(const ImageView& v, int k) {
  // The empty view returned here has kindNone, so a later CheckKind for a plane refuses it.
  if (v.kind != kindColor || k < 0 || k > 2) return ImageView{};
  return Plane8(v.data + v.colorOffset + k, v.rows, v.cols, v.rowStride, v.pixelStride);
}

ImageView NormalizedColor(const ImageView& v) {
  if (v.kind != kindColor) return ImageView{};
  // The offset moves into the address because the walkers ignore colorOffset; afterwards p[0] to
  // p[2] are the three colour bytes. The old pixelStride stays, so wider pixels are still stepped
  // over whole.
  return Color(v.data + v.colorOffset, v.rows, v.cols, 3, 0, v.rowStride, v.pixelStride);
}

// The rectangle is not clipped: it must lie inside the view and not be inverted, as a negative
// width would turn into a huge unsigned count. FillOutside8 clamps its bands first for this
// reason.
ImageView SubView(const ImageView& v, const ImageRect& r) {
  ImageView s = v;
  s.data = v.data + static_cast<intptr_t>(r.top) * v.rowStride + static_cast<intptr_t>(r.left) * v.pixelStride;
  s.rows = static_cast<uint32_t>(r.bottom - r.top);
  s.cols = static_cast<uint32_t>(r.right - r.left);
  s.ownsData = 0;
  return s;
}

// Turns clockwise: new (r, c) is old (rows - 1 - c, r). With 2 rows of 3 bytes, data moves to byte
// 3, rowStride becomes 1 and pixelStride -3, so the first new row reads bytes 3, 0.
ImageView Rotate90(const ImageView& v) {
  ImageView t = v;
  t.rows = v.cols;
  t.cols = v.rows;
  // Without the test, rows - 1 would wrap round for a view with no rows.
  t.data = v.rows > 0 ? RowAddress(v, v.rows - 1) : v.data;
  t.rowStride = v.pixelStride;
  t.pixelStride = -v.rowStride;
  t.ownsData = 0;
  return t;
}

ImageView Rotate180(const ImageView& v) { return Rotate90(Rotate90(v)); }
ImageView Rotate270(const ImageView& v) { return Rotate90(Rotate180(v)); }

void Free(ImageView& v) {
  if (!v.ownsData) return;
  // The allocator needs the block's start, but with a negative stride data points at a later
  // element. Two rows at stride -12 start 12 bytes up, so lowest steps back by 12.
  uint8_t* lowest = v.data;
  auto lower = [&lowest](int32_t stride, uint32_t count) {
    if (stride < 0 && count > 0) lowest += static_cast<intptr_t>(stride) * (static_cast<intptr_t>(count) - 1);
  };
  lower(v.rowStride, v.rows);
  lower(v.pixelStride, v.cols);
  lower(v.channelStride, v.channels);
  ReleaseBlock(lowest);
  // Clearing ownsData makes a second Free, such as ViewGuard's after an explicit one, do nothing.
  v = ImageView{};
}

PrepareResult PrepareDestination(const ImageView& source, uint16_t expectedSourceKind, ImageView& destination,
                                 uint16_t destinationKind) {
  if (source.kind != expectedSourceKind) return {badArgumentErr, false};
  // A destination passed in is accepted on its kind alone; the caller answers for its size.
  if (IsValid(destination)) return {destination.kind == destinationKind ? noErr : badArgumentErr, false};

  ImageView made;
  if (destinationKind == source.kind) {
    made = AllocInterleaved(source.rows, source.cols, source.channels, source.bytesPerSample);
    made.colorOffset = source.colorOffset;
  } else if (destinationKind == kindPlane8) {
    made = AllocPlane8(source.rows, source.cols);
  } else if (destinationKind == kindPlane16) {
    made = AllocPlane16(source.rows, source.cols);
  } else {
    // For other kinds the invalid destination acts as a template: the caller fills in its
    // channels, bytesPerSample and colorOffset beforehand.
    made = AllocInterleaved(source.rows, source.cols, destination.channels, destination.bytesPerSample);
    made.colorOffset = destination.colorOffset;
  }
  if (!IsValid(made)) return {memFullErr, false};
  made.kind = destinationKind;
  destination = made;
  return {noErr, true};
}

void ReleaseOnFailure(ImageView& destination, Status status, bool allocatedHere) {
  // A destination the caller supplied is kept even on failure.
  if (status != noErr && allocatedHere) Free(destination);
}

}  // namespace lustrado
