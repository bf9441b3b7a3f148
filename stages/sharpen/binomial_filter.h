// The one smoothing and sharpening filter of the stage: a separable binomial
// kernel whose size follows a real-valued width, applied in place as a blur
// or as an unsharp mask, optionally scaled per sample by a weight plane.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

inline constexpr int32_t kMaxKernelRadius = 7;

// Half kernel k[0..radius], k[0] the centre. A width w gives a kernel of
// variance w / 2; widths of 6.5 and more (and negative ones) give -200.
struct BinomialKernelResult {
  Status status;
  int32_t radius;
  uint16_t k[kMaxKernelRadius + 1];
};
BinomialKernelResult BinomialKernel(double width);

// sample + (sample - blurred) x amount / 100, times weight / 256 when a
// weight plane (same size, 8-bit) is given; amount -100 without weights is a
// plain blur. In place. Polls rows + r times in a phase of max(rows, 2)
// steps, for any number of threads. An abort stops after the current row
// (with several threads, once the bands under way are done) and still
// answers 0: the caller's next poll reports it.
[[nodiscard]] Status FilterPlane(const ImageView& plane, const ImageView& weights, double width, int16_t amount,
                                 ProgressCallback progress);

// FilterPlane without weights and amount -100.
[[nodiscard]] Status BlurPlane(const ImageView& plane, double width, ProgressCallback progress);

// BlurPlane of each channel of a colour view. Packed three-byte pixels go
// in one pass: each row is split into its channels once and put back
// together once, instead of being gathered and scattered for every channel;
// the samples are those of the three passes, and it polls rows + r times
// in one phase. Other views go channel by channel.
[[nodiscard]] Status BlurChannels(const ImageView& color, double width, ProgressCallback progress);

// The luminance the blurred pixels have, for BlurChannels to write as it
// goes: into y, an 8-bit plane of the view's size with adjacent samples,
// with red and blue weights as ExtractLuminance takes them. `written` says
// whether it did (the one-pass form only; otherwise the caller extracts it).
struct BlurredLuminance {
  ImageView y;
  int32_t red, blue;
  bool written;
};
[[nodiscard]] Status BlurChannels(const ImageView& color, double width, BlurredLuminance* luminance,
                                  ProgressCallback progress);

}  // namespace lustrado
