/*
 * Brings 16-bit samples into line with the corrected 8-bit ones, and settles whether an output
 * format gets them. Both functions change the Photo in place, and an empty deep means there is
 * nothing to carry: once SettleDepthFor has dropped the samples, CarryCorrectionToDeep returns at
 * once.
 */
#include "photo/sample_depth.h"

#include <vector>

#include "image/deep_samples.h"
#include "photo/codecs/samples.h"
#include "photo/formats.h"

namespace lustrado::photo {

void CarryCorrectionToDeep(Photo& p) {
  if (p.deep.empty()) return;
  if (!p.grey) {
    CarryCorrection16(p.deep.data(), 3, p.rgb.data(), 3, static_cast<size_t>(p.width) * p.height, 3);
    return;
  }
  // A grey photo's correction is the luma of its corrected colours, as its
  // 8-bit output is.
  std::vector<uint8_t> luma(p.width);
  // Goes row by row, so that one row of luma is buffer enough.
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* rgb = p.rgb.data() + static_cast<size_t>(y) * p.width * 3;
    for (uint32_t x = 0; x < p.width; ++x, rgb += 3) luma[x] = Luma(rgb[0], rgb[1], rgb[2]);
    CarryCorrection16(p.deep.data() + static_cast<size_t>(y) * p.width, 1, luma.data(), 1, p.width, 1);
  }
}

bool SettleDepthFor(FileFormat format, const std::string& shownOutput, Photo& photo, std::string& error,
                    std::vector<std::string>& warnings) {
  if (photo.sourceBits <= 8) return true;
  const std::string bits = std::to_string(photo.sourceBits) + "-bit samples";
  // Refuses only where the format could have held the lost depth; an 8-bit format passes without a
  // warning here, as deep is already empty.
  if (photo.deep.empty() && HoldsDeepSamples(format)) {
    error = "its " + bits + " can be read only as 8-bit ones (a tiled or planar TIFF file), and " + shownOutput +
            " would keep no more; --format jpg writes 8 bits on purpose";
    return false;
  }
  if (!photo.deep.empty() && !HoldsDeepSamples(format)) {
    warnings.push_back(bits + " are written as 8-bit ones: " + FormatName(format) + " files hold no more");
    photo.deep = {};
    photo.deepAlpha = {};
  }
  return true;
}

}  // namespace lustrado::photo
