/*
 * Carries an area of a drawable through the 8-bit correction and back at the drawable's own
 * precision. The constructor picks the working format, Read fills the module's 8-bit buffer and,
 * for deep or grey pixels, the kept samples, and Correct runs the session on the buffer and
 * carries the change to those samples. Write and Render both go through Compose, which converts to
 * the drawable's format and keeps the source's alpha. Read must succeed before the other steps.
 */
#include "gimp/region_pixels.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/deep_samples.h"
#include "hosting/pixels.h"

namespace lustrado::gimp {

namespace {

// Bands of about 4 MiB of the drawable's own pixels at a time.
int BandRows(const Area& a, int bpp) { return std::max(1, std::min(a.height, (4 << 20) / std::max(1, a.width * bpp))); }

const char* ColourFormatName(bool grey, Depth depth) {
  switch (depth) {
    case Depth::sixteen: return grey ? "Y' u16" : "R'G'B' u16";
    case Depth::floating: return grey ? "Y' float" : "R'G'B' float";
    case Depth::eight: break;
  }
  return grey ? "Y' u8" : "R'G'B' u8";
}

}  // namespace

Depth DepthOf(const Babl* native) {
  const Babl* type = babl_format_get_type(native, 0);
  if (type == babl_type("u8")) return Depth::eight;
  if (type == babl_type("u16")) return Depth::sixteen;
  return Depth::floating;  // 32-bit integers, half, single and double floats
}

RegionPixels::RegionPixels(const Babl* native, bool grey, const Area& area)
    : native_(native), grey_(grey), depth_(DepthOf(native)), area_(area) {
  // The drawable's own space: only precision and tone curve are converted.
  colour_ = babl_format_with_space(ColourFormatName(grey_, depth_), native_);
  channels_ = grey_ ? 1 : 3;
  sampleBytes_ = depth_ == Depth::eight ? 1 : depth_ == Depth::sixteen ? 2 : 4;
}

bool RegionPixels::Read(GeglBuffer* source) {
  // Widened before multiplying, as the product of two ints could overflow.
  const size_t pixels = static_cast<size_t>(area_.width) * area_.height;
  try {
    rgb_.assign(pixels * 3, 0);
    // 8-bit colour is corrected where it is read; the rest keeps its samples.
    if (grey_ || depth_ != Depth::eight) samples_.assign(pixels * channels_ * sampleBytes_, 0);
  } catch (const std::bad_alloc&) {
    // Both are emptied, so no half-filled pair is left behind when only the second allocation
    // fails.
    rgb_ = {};
    samples_ = {};
    return false;
  }
  const GeglRectangle rect = {area_.x, area_.y, area_.width, area_.height};
  // For 8-bit colour samples_ stays empty and the module's buffer is itself the kept data; Samples
  // makes the same choice.
  uint8_t* kept = samples_.empty() ? rgb_.data() : samples_.data();
  gegl_buffer_get(source, &rect, 1.0, colour_, kept, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  // The module's copy: the deep samples reduced to 8 bits as the tool reduces them.
  uint8_t* rgb = rgb_.data();
  if (depth_ == Depth::sixteen) {
    ReduceSamples16(reinterpret_cast<const uint16_t*>(kept), channels_, rgb, 3, pixels, channels_);
  } else if (depth_ == Depth::floating) {
    ReduceSamplesFloat(reinterpret_cast<const float*>(kept), channels_, rgb, 3, pixels, channels_);
  } else if (grey_) {
    for (size_t i = 0; i < pixels; ++i) rgb[3 * i] = kept[i];
  }
  // Grey has filled just the first of each three bytes so far; the module works on all three.
  if (grey_) {
    for (size_t i = 0; i < pixels; ++i) rgb[3 * i + 1] = rgb[3 * i + 2] = rgb[3 * i];
  }
  return true;
}

Status RegionPixels::Correct(ModuleSession& session) {
  const Status status = session.Correct(rgb_.data(), area_.height, area_.width, area_.width * 3);
  if (status != noErr) return status;
  const size_t pixels = static_cast<size_t>(area_.width) * area_.height;
  uint8_t* rgb = rgb_.data();
  // Grey comes back as the corrected colour's luma, packed in place.
  if (grey_) {
    // Packing in place works because pixel i is written at i, never ahead of its own reads at 3i:
    // pixel 1 reads bytes 3 to 5 and writes byte 1.
    for (size_t i = 0; i < pixels; ++i) rgb[i] = hosting::Luma(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  }
  const size_t step = grey_ ? 1 : 3;
  switch (depth_) {
    case Depth::sixteen:
      CarryCorrection16(reinterpret_cast<uint16_t*>(samples_.data()), channels_, rgb, step, pixels, channels_);
      break;
    case Depth::floating:
      CarryCorrectionFloat(reinterpret_cast<float*>(samples_.data()), channels_, rgb, step, pixels, channels_);
      break;
    case Depth::eight:
      // 8-bit colour needs no copy, as Samples serves it straight from rgb_.
      if (grey_) std::memcpy(samples_.data(), rgb, pixels);
      break;
  }
  return noErr;
}

const uint8_t* RegionPixels::Samples(int x, int y) const {
  const uint8_t* kept = samples_.empty() ? rgb_.data() : samples_.data();
  // Takes image coordinates: with an area at (10, 20), 100 wide and three 16-bit channels, pixel
  // (12, 21) starts at (1 * 100 + 2) * 3 * 2 = 612 bytes.
  const size_t at = (static_cast<size_t>(y - area_.y) * area_.width + (x - area_.x)) * channels_ * sampleBytes_;
  return kept + at;
}

// With an alpha channel the drawable's own pixels are converted and their
// alpha copied back byte for byte, so alpha stays exactly as it was at any
// precision.
void RegionPixels::Compose(GeglBuffer* source, const Area& part, uint8_t* native) const {
  const int bpp = babl_format_get_bytes_per_pixel(native_);
  const Babl* fish = babl_fish(colour_, native_);
  const bool alpha = babl_format_has_alpha(native_) != 0;
  if (alpha) {
    const GeglRectangle rect = {part.x, part.y, part.width, part.height};
    gegl_buffer_get(source, &rect, 1.0, native_, native, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  }
  // Needs alpha as the last component and all components of one size: four 16-bit ones give 8 / 4
  // = 2 alpha bytes, so 6 colour bytes are copied per pixel.
  const int alphaBytes = bpp / babl_format_get_n_components(native_);
  std::vector<uint8_t> row(static_cast<size_t>(part.width) * bpp);
  for (int y = 0; y < part.height; ++y) {
    uint8_t* out = native + static_cast<size_t>(y) * part.width * bpp;
    if (!alpha) {
      babl_process(fish, Samples(part.x, part.y + y), out, part.width);
      continue;
    }
    // The conversion fills alpha too, so it goes to a scratch row and not over the source alpha
    // already in out.
    babl_process(fish, Samples(part.x, part.y + y), row.data(), part.width);
    for (int x = 0; x < part.width; ++x) {
      const size_t colourBytes = static_cast<size_t>(bpp - alphaBytes);
      std::memcpy(out + static_cast<size_t>(x) * bpp, row.data() + static_cast<size_t>(x) * bpp, colourBytes);
    }
  }
}

void RegionPixels::Write(GeglBuffer* source, GeglBuffer* target) const {
  const int bpp = babl_format_get_bytes_per_pixel(native_);
  // At 16000 bytes a row, 4 MiB holds 262 rows; the last band is cut to what is left.
  const int band = BandRows(area_, bpp);
  std::vector<uint8_t> native(static_cast<size_t>(area_.width) * band * bpp);
  for (int top = 0; top < area_.height; top += band) {
    const Area part = {area_.x, area_.y + top, area_.width, std::min(band, area_.height - top)};
    Compose(source, part, native.data());
    const GeglRectangle rect = {part.x, part.y, part.width, part.height};
    gegl_buffer_set(target, &rect, 0, native_, native.data(), GEGL_AUTO_ROWSTRIDE);
  }
}

void RegionPixels::Render(GeglBuffer* source, const Area& part, const Babl* display, uint8_t* out,
                          int rowstride) const {
  const int bpp = babl_format_get_bytes_per_pixel(native_);
  // Goes through the drawable's format first, so the preview shows the values Write would store.
  std::vector<uint8_t> native(static_cast<size_t>(part.width) * part.height * bpp);
  Compose(source, part, native.data());
  const Babl* fish = babl_fish(native_, display);
  for (int y = 0; y < part.height; ++y) {
    babl_process(fish, native.data() + static_cast<size_t>(y) * part.width * bpp, out + static_cast<size_t>(y) * rowstride,
                 part.width);
  }
}

}  // namespace lustrado::gimp
