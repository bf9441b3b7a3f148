// The luminance plane the stage sharpens, and its write-back into the colour
// pixels by one factor per pixel, so that the ratios between the channels stay.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

// In 256ths; the arithmetic uses red and blue, and green as 256 minus both.
struct LuminanceWeights {
  uint8_t red, green, blue;
};
inline constexpr LuminanceWeights kLuminanceWeights{57, 181, 18};

// Y = (57 R + 181 G + 18 B) >> 8 for every pixel of the colour view. Y is
// allocated with the view's size unless it is a valid 8-bit plane of that
// size already, and released again on failure.
[[nodiscard]] Status ExtractLuminance(const ImageView& color, ImageView& y, LuminanceWeights weights,
                                      ProgressCallback progress);

// Scales each pixel so that its luminance becomes the one in Y (as far as the
// brightest channel allows); then, given a table, maps each channel through
// it while the row is at hand.
[[nodiscard]] Status ApplyLuminance(const ImageView& color, const ImageView& y, LuminanceWeights weights,
                                    ProgressCallback progress, const uint8_t* table = nullptr);

// One pixel (R, G, B at p[0..2]) to luminance n.
void ApplyLuminancePixel(uint8_t* p, uint32_t n, LuminanceWeights weights);

}  // namespace lustrado
