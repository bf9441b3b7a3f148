// ImageView: the one description of image data. Small value, passed by value;
// derived views share storage and never own it.
#pragma once
#include <cstdint>

#include "base/status.h"
#include "image/image_rect.h"

namespace lustrado {

enum ViewKind : uint16_t {
  kindNone = 0,
  kindPlane8 = 1,
  kindPlane16 = 2,
  kindColor = 3,
  kindIhs = 101,  // 16-bit intensity 0..4095, 8-bit saturation, 8-bit hue
};

struct ImageView {
  uint16_t kind = kindNone;
  uint8_t* data = nullptr;
  uint32_t rows = 0;
  uint32_t cols = 0;
  uint16_t channels = 0;
  uint16_t bytesPerSample = 1;
  uint16_t colorOffset = 0;
  int32_t rowStride = 1;
  int32_t pixelStride = 1;
  int32_t channelStride = 1;
  uint32_t ownsData = 0;
};

// Descriptors on existing storage (never owning).
ImageView Generic(uint8_t* data, uint32_t rows, uint32_t cols, uint16_t channels, uint16_t bytesPerSample,
                  int32_t rowStride, int32_t pixelStride, int32_t channelStride);
ImageView Plane8(uint8_t* data, uint32_t rows, uint32_t cols, int32_t rowStride, int32_t pixelStride);
ImageView Plane16(uint8_t* data, uint32_t rows, uint32_t cols, int32_t rowStride, int32_t pixelStride);
ImageView Color(uint8_t* data, uint32_t rows, uint32_t cols, uint16_t n, uint16_t colorOffset, int32_t rowStride,
                int32_t pixelStride);

// Allocating constructors: uninitialised storage, ownsData 1; invalid on failure.
ImageView AllocInterleaved(uint32_t rows, uint32_t cols, uint16_t channels, uint16_t bytesPerSample);
ImageView AllocPixels(uint32_t rows, uint32_t cols, uint16_t bytesPerPixel);
ImageView AllocPlane8(uint32_t rows, uint32_t cols);
ImageView AllocPlane16(uint32_t rows, uint32_t cols);
ImageView AllocColor(uint32_t rows, uint32_t cols, uint16_t n, uint16_t colorOffset);
ImageView AllocIhs(uint32_t rows, uint32_t cols);

// Derived views (never owning).
ImageView ChannelPlane8(const ImageView& v, uint16_t offset);
ImageView ChannelPlane16(const ImageView& v, uint16_t offset);
ImageView ColorChannel(const ImageView& v, int k);
ImageView NormalizedColor(const ImageView& v);
ImageView SubView(const ImageView& v, const ImageRect& r);
ImageView Rotate90(const ImageView& v);
ImageView Rotate180(const ImageView& v);
ImageView Rotate270(const ImageView& v);

inline bool IsValid(const ImageView& v) { return v.data != nullptr; }
inline uint8_t* RowAddress(const ImageView& v, uint32_t r) {
  return v.data + static_cast<intptr_t>(r) * v.rowStride;
}
inline uint8_t* SampleAddress(const ImageView& v, uint32_t r, uint32_t c, uint32_t k = 0) {
  return v.data + static_cast<intptr_t>(r) * v.rowStride + static_cast<intptr_t>(c) * v.pixelStride +
         static_cast<intptr_t>(k) * v.channelStride;
}
[[nodiscard]] inline Status CheckKind(const ImageView& v, uint16_t k) { return v.kind == k ? noErr : badArgumentErr; }

// Releases owned storage (from its lowest address) and leaves the empty view;
// a view that does not own its storage is left untouched.
void Free(ImageView& v);

struct PrepareResult {
  Status status;
  bool allocatedHere;
};
// Validates the source kind and makes the destination usable, allocating it
// with the source's geometry when the caller passed an invalid view.
[[nodiscard]] PrepareResult PrepareDestination(const ImageView& source, uint16_t expectedSourceKind,
                                               ImageView& destination, uint16_t destinationKind);
// Frees a destination that PrepareDestination allocated when the operation failed.
void ReleaseOnFailure(ImageView& destination, Status status, bool allocatedHere);

// Frees an owning view when the scope ends.
class ViewGuard {
 public:
  explicit ViewGuard(ImageView& v) : v_(v) {}
  ~ViewGuard() { Free(v_); }
  ViewGuard(const ViewGuard&) = delete;
  ViewGuard& operator=(const ViewGuard&) = delete;

 private:
  ImageView& v_;
};

}  // namespace lustrado
