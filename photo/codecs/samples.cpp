/*
 * Judges an image's claimed size and gives the photo its sample planes. A reader calls CheckSize
 * first, then Allocate, and for 16-bit sources AllocateDeep, which relies on the size Allocate has
 * stored. If memory runs out, the planes are released and OutOfMemory carries the size.
 */
#include "photo/codecs/samples.h"

#include <cstdio>
#include <new>

#include "photo/large_pages.h"

namespace lustrado::photo {
namespace {

// The filter record carries 16-bit rectangle coordinates.
constexpr uint32_t kMaxSide = 32767;

}  // namespace

std::string Megapixels(uint64_t pixels) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(pixels) / 1e6);
  return buffer;
}

// Refuses a claimed size before anything is allocated for it.
bool CheckSize(uint64_t w, uint64_t h, uint64_t maxPixels, std::string& error) {
  if (w == 0 || h == 0) {
    error = "the image has no pixels";
    return false;
  }
  // Sides that come from 32-bit fields cannot overflow this 64-bit product.
  if (w * h > maxPixels) {
    error = "the image is " + std::to_string(w) + " x " + std::to_string(h) + " pixels (" + Megapixels(w * h) +
            " megapixels), more than the limit of " + Megapixels(maxPixels) + " megapixels (--max-pixels)";
    return false;
  }
  if (w > kMaxSide || h > kMaxSide) {
    error = "the image is " + std::to_string(w) + " x " + std::to_string(h) + " pixels; at most " +
            std::to_string(kMaxSide) + " pixels per side can be corrected";
    return false;
  }
  return true;
}

void Allocate(Photo& p, uint32_t w, uint32_t h, bool alpha) {
  p.width = w;
  p.height = h;
  try {
    // On large pages where the system has them, before anything touches it.
    const size_t bytes = static_cast<size_t>(w) * h * 3;
    p.rgb = {};
    // Reserving gives the block its address without writing to it, so the page advice comes before
    // the first touch. The assign below stays within the capacity and does not move the block.
    p.rgb.reserve(bytes);
    AdviseLargePages(p.rgb.data(), p.rgb.capacity());
    MapPagesNow(p.rgb.data(), p.rgb.capacity());
    p.rgb.assign(bytes, 0);
    if (alpha)
      p.alpha.assign(static_cast<size_t>(w) * h, 255);
    else
      p.alpha.clear();
  } catch (const std::bad_alloc&) {
    p.rgb = {};
    p.alpha = {};
    throw OutOfMemory{w, h};
  }
}

// Grey photos get one deep sample per pixel, although rgb has three in either case. Alpha starts
// opaque at 65535, or stays empty without an alpha channel.
void AllocateDeep(Photo& p, bool alpha) {
  try {
    p.deep.assign(static_cast<size_t>(p.width) * p.height * (p.grey ? 1 : 3), 0);
    p.deepAlpha.assign(alpha ? static_cast<size_t>(p.width) * p.height : 0, 65535);
  } catch (const std::bad_alloc&) {
    p.rgb = {};
    p.alpha = {};
    p.deep = {};
    p.deepAlpha = {};
    throw OutOfMemory{p.width, p.height};
  }
}

}  // namespace lustrado::photo
