/*
 * Derives a luminance plane from colour pixels and later scales those pixels in place to match a
 * changed plane. Both directions check the weights, then walk colour and plane rows in pairs on
 * several threads, with a row kernel for adjacent samples and a per-pixel loop for other strides.
 * The write-back recomputes the old luminance from the colour pixel, so it needs the weights used
 * for the extraction.
 */
#include "stages/sharpen/luminance.h"

#include <algorithm>

#include "base/exact_division.h"
#include "image/walkers.h"
#include "stages/sharpen/filter_kernels.h"

namespace lustrado {

namespace {

// floor(x / d) = (x * kReciprocal[d]) >> 32 exactly for every d in 1..255 and
// x below 2^24 (x d < 2^32, see RoundedUpReciprocal): the per-pixel
// divisions of the write-back without a divider.
struct Reciprocals {
  // Entry 0 stays 0 and is no valid divisor. The entry for 1 has to reach 2^32, hence 64 bits.
  uint64_t m[256];
  constexpr Reciprocals() : m() {
    for (uint32_t d = 1; d < 256; ++d) m[d] = RoundedUpReciprocal(d, 32);
  }
};
constexpr Reciprocals kReciprocal;

inline uint32_t DivideSmall(uint32_t x, uint32_t d) { return static_cast<uint32_t>((x * kReciprocal.m[d]) >> 32); }

// Green weighs the remaining 256 - wr - wb, so equal channels give their own value. With 57 and
// 18, (100, 50, 20) gives (-540 + 2850 + 12800) >> 8 = 59.
inline int32_t Luminance(int32_t r, int32_t g, int32_t b, int32_t wr, int32_t wb) {
  return ((b - g) * wb + (r - g) * wr + 256 * g) >> 8;
}

// Weights whose red and blue parts exceed 256 would take the luminance
// outside 0..255.
Status CheckWeights(LuminanceWeights w) {
  return w.red + w.blue <= 256 ? noErr : badArgumentErr;
}

}  // namespace

namespace {

inline void ToLuminance(uint8_t* p, uint32_t n, LuminanceWeights weights) {
  const uint32_t r = p[0], g = p[1], b = p[2];
  const auto y = static_cast<uint32_t>(Luminance(static_cast<int32_t>(r), static_cast<int32_t>(g),
                                                 static_cast<int32_t>(b), weights.red, weights.blue));
  // Nearly black pixels land here too, such as (0, 0, 14) with a blue weight of 18. No factor
  // exists for them, so they become grey n.
  if (y == 0) {
    if (n != 0) p[0] = p[1] = p[2] = static_cast<uint8_t>(n);
    return;
  }
  // The factor is in 256ths. Going from 59 to 118 gives 512 and turns (100, 50, 20) into (200,
  // 100, 40). A target of 236 gives 1024, and as 1024 * 100 exceeds 65535, the other branch yields
  // (255, 127, 51).
  const uint32_t f = DivideSmall(256 * n, y);
  const uint32_t m = std::max({r, g, b});
  if (f * m < 65536) {
    p[0] = static_cast<uint8_t>((r * f) >> 8);
    p[1] = static_cast<uint8_t>((g * f) >> 8);
    p[2] = static_cast<uint8_t>((b * f) >> 8);
  } else {
    // The brightest channel reaches 255; the ratios stay.
    p[0] = static_cast<uint8_t>(DivideSmall(r * 255, m));
    p[1] = static_cast<uint8_t>(DivideSmall(g * 255, m));
    p[2] = static_cast<uint8_t>(DivideSmall(b * 255, m));
  }
}

}  // namespace

// The caller keeps red + blue within 256 and n within 255; neither is checked here.
void ApplyLuminancePixel(uint8_t* p, uint32_t n, LuminanceWeights weights) { ToLuminance(p, n, weights); }

Status ExtractLuminance(const ImageView& color, ImageView& y, LuminanceWeights weights, ProgressCallback progress) {
  if (Status s = CheckWeights(weights); s != noErr) return s;
  const PrepareResult prepared = PrepareDestination(color, kindColor, y, kindPlane8);
  if (prepared.status != noErr) return prepared.status;
  if (y.rows != color.rows || y.cols != color.cols) return badArgumentErr;
  const int32_t wr = weights.red, wb = weights.blue;
  const Status status = WalkRowPairsInBands(
      NormalizedColor(color), y, std::min(StreamingBandThreads(color), StreamingBandThreads(y)),
      [wr, wb](uint32_t, const uint8_t* src, uint8_t* dst, uint32_t count, int32_t srcStep, int32_t dstStep) {
        if (srcStep == 3 && dstStep == 1) {
          Kernels().luminance3(src, dst, count, wr, wb);
          return;
        }
        for (uint32_t c = 0; c < count; ++c, src += srcStep, dst += dstStep)
          *dst = static_cast<uint8_t>(Luminance(src[0], src[1], src[2], wr, wb));
      },
      progress);
  ReleaseOnFailure(y, status, prepared.allocatedHere);
  return status;
}

Status ApplyLuminance(const ImageView& color, const ImageView& y, LuminanceWeights weights,
                      ProgressCallback progress, const uint8_t* table) {
  if (Status s = CheckKind(color, kindColor); s != noErr) return s;
  if (Status s = CheckKind(y, kindPlane8); s != noErr) return s;
  if (Status s = CheckWeights(weights); s != noErr) return s;
  if (y.rows != color.rows || y.cols != color.cols) return badArgumentErr;
  return WalkRowPairsInBands(
      NormalizedColor(color), y, std::min(BandThreads(color), BandThreads(y)),
      [weights, table](uint32_t, uint8_t* px, const uint8_t* lum, uint32_t count, int32_t pxStep, int32_t lumStep) {
        if (pxStep == 3 && lumStep == 1) {
          Kernels().applyLuminance3(px, lum, count, weights.red, weights.blue);
          // The table is indexed by the scaled channels, so it needs 256 entries and must follow
          // the kernel.
          if (table != nullptr) Kernels().lookup(table, px, 3 * count);
          return;
        }
        for (uint32_t c = 0; c < count; ++c, px += pxStep, lum += lumStep) {
          ToLuminance(px, *lum, weights);
          if (table != nullptr)
            for (int k = 0; k < 3; ++k) px[k] = table[px[k]];
        }
      },
      progress);
}

}  // namespace lustrado
