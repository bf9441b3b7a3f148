// What the codecs share: the size checks made before anything is
// allocated, the photo's buffers, and rows of 1 to 4 channels into the photo
// and out of it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "hosting/pixels.h"
#include "image/deep_samples.h"
#include "photo/photo.h"

namespace lustrado::photo {

using hosting::Luma;

// "12.3", for messages.
std::string Megapixels(uint64_t pixels);

// Refuses a claimed size before anything is allocated for it.
bool CheckSize(uint64_t w, uint64_t h, uint64_t maxPixels, std::string& error);

// The photo's 8-bit buffers (and alpha when asked), or OutOfMemory.
void Allocate(Photo& p, uint32_t w, uint32_t h, bool alpha);
// Its 16-bit buffers beside them, or OutOfMemory.
void AllocateDeep(Photo& p, bool alpha);

inline uint16_t Luma16(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// One row of n 16-bit channels (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) into
// the deep samples as they are and into rgb and alpha reduced.
inline void StoreRow16(Photo& p, uint32_t y, const uint16_t* src, int n) {
  const int colours = p.grey ? 1 : 3;
  const size_t at = static_cast<size_t>(y) * p.width;
  uint16_t* d = p.deep.data() + at * colours;
  uint16_t* da = p.deepAlpha.empty() ? nullptr : p.deepAlpha.data() + at;
  uint8_t* rgb = p.rgb.data() + at * 3;
  uint8_t* a = p.alpha.empty() ? nullptr : p.alpha.data() + at;
  for (uint32_t x = 0; x < p.width; ++x, src += n, d += colours, rgb += 3) {
    if (colours == 1) {
      d[0] = src[0];
      rgb[0] = rgb[1] = rgb[2] = ReduceSample16(src[0]);
    } else {
      for (int k = 0; k < 3; ++k) {
        d[k] = src[k];
        rgb[k] = ReduceSample16(src[k]);
      }
    }
    if (da && (n == 2 || n == 4)) {
      da[x] = src[n - 1];
      a[x] = ReduceSample16(src[n - 1]);
    }
  }
}

// One row of the deep samples as n 16-bit channels (1, 2, 3 or 4).
inline void LoadRow16(const Photo& p, uint32_t y, uint16_t* dst, int n) {
  const int colours = p.grey ? 1 : 3;
  const size_t at = static_cast<size_t>(y) * p.width;
  const uint16_t* d = p.deep.data() + at * colours;
  const uint16_t* da = p.deepAlpha.empty() ? nullptr : p.deepAlpha.data() + at;
  const uint8_t* a = p.alpha.empty() ? nullptr : p.alpha.data() + at;
  for (uint32_t x = 0; x < p.width; ++x, dst += n, d += colours) {
    if (n <= 2) {
      dst[0] = colours == 1 ? d[0] : Luma16(d[0], d[1], d[2]);
    } else {
      for (int k = 0; k < 3; ++k) dst[k] = d[colours == 1 ? 0 : k];
    }
    if (n == 2 || n == 4) dst[n - 1] = da ? da[x] : a ? static_cast<uint16_t>(a[x] * 257) : 65535;
  }
}

// Big-endian 16-bit samples, as PNG and PNM store them, and back.
inline void FromBigEndian(const uint8_t* b, uint16_t* v, size_t n) {
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
}
inline void ToBigEndian(const uint16_t* v, uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    b[2 * i] = static_cast<uint8_t>(v[i] >> 8);
    b[2 * i + 1] = static_cast<uint8_t>(v[i]);
  }
}

// Spreads one row of n-channel samples (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) into the photo.
inline void StoreRow(Photo& p, uint32_t y, const uint8_t* src, int n) {
  uint8_t* rgb = p.rgb.data() + static_cast<size_t>(y) * p.width * 3;
  if (n == 3) {  // the photo's own layout
    std::memcpy(rgb, src, static_cast<size_t>(p.width) * 3);
    return;
  }
  uint8_t* a = p.alpha.empty() ? nullptr : p.alpha.data() + static_cast<size_t>(y) * p.width;
  for (uint32_t x = 0; x < p.width; ++x, src += n, rgb += 3) {
    if (n <= 2) {
      rgb[0] = rgb[1] = rgb[2] = src[0];
    } else {
      rgb[0] = src[0];
      rgb[1] = src[1];
      rgb[2] = src[2];
    }
    if (a && (n == 2 || n == 4)) a[x] = src[n - 1];
  }
}

// Collects one row of the photo as n-channel samples (1, 2, 3 or 4).
inline void LoadRow(const Photo& p, uint32_t y, uint8_t* dst, int n) {
  const uint8_t* rgb = p.rgb.data() + static_cast<size_t>(y) * p.width * 3;
  if (n == 3) {
    std::memcpy(dst, rgb, static_cast<size_t>(p.width) * 3);
    return;
  }
  const uint8_t* a = p.alpha.empty() ? nullptr : p.alpha.data() + static_cast<size_t>(y) * p.width;
  for (uint32_t x = 0; x < p.width; ++x, dst += n, rgb += 3) {
    if (n <= 2) {
      dst[0] = Luma(rgb[0], rgb[1], rgb[2]);
    } else {
      dst[0] = rgb[0];
      dst[1] = rgb[1];
      dst[2] = rgb[2];
    }
    if (n == 2 || n == 4) dst[n - 1] = a ? a[x] : 255;
  }
}

// Row progress with the stop answer remembered.
struct Rows {
  const RowProgress* progress;
  bool stopped = false;
  bool Tick(uint64_t done, uint64_t total) {
    if (!stopped && progress && *progress && !(*progress)(done, total)) stopped = true;
    return !stopped;
  }
};

constexpr const char* kCmyk = "CMYK images are not supported (convert the file to RGB first)";
constexpr const char* kStopped = "interrupted";
constexpr const char* kPnmAlphaDropped = "the alpha channel is dropped: PNM files have none";


}  // namespace lustrado::photo
