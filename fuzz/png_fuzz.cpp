// The tool's PNG decoder on any PNG file (see photo_fuzz.h for the properties),
// against libpng's own whole read of it.
#include <png.h>

#include <csetjmp>

#include "fuzz/photo_fuzz.h"

namespace {

using lustrado::fuzzing::Reference;

struct Source {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

void Fail(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void Quiet(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, size_t n) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  if (s->bytes->size() - s->at < n) png_error(png, "truncated");
  std::memcpy(out, s->bytes->data() + s->at, n);
  s->at += n;
}

// Every row at once, palette and small depths expanded, 16 bits kept: what
// libpng gives when nothing is asked of it but the samples.
Reference ReadWithLibpng(const std::vector<uint8_t>& bytes) {
  Reference r;
  Source source{&bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Reference{};
  }
  png_set_read_fn(png, &source, ReadBytes);
  png_read_png(png, info, PNG_TRANSFORM_EXPAND, nullptr);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int n = png_get_channels(png, info);
  r.deep = png_get_bit_depth(png, info) == 16;
  const bool grey = n <= 2, alpha = n == 2 || n == 4;
  lustrado::photo::Photo& p = r.photo;
  p.width = w;
  p.height = h;
  p.grey = grey;
  png_bytepp rows = png_get_rows(png, info);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c) {
        const png_bytep s = rows[y] + (static_cast<size_t>(x) * n + c) * (r.deep ? 2 : 1);
        const bool isAlpha = alpha && c == n - 1;
        if (r.deep) {
          const uint16_t v = static_cast<uint16_t>(s[0] << 8 | s[1]);
          (isAlpha ? p.deepAlpha : p.deep).push_back(v);
        } else if (isAlpha) {
          p.alpha.push_back(s[0]);
        } else {
          p.rgb.insert(p.rgb.end(), grey ? 3 : 1, s[0]);
        }
      }
  if (r.deep) p.rgb.assign(size_t{w} * h * 3, 0);  // only the 16-bit samples are compared
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) p.icc.assign(profile, profile + length);
  png_destroy_read_struct(&png, &info, nullptr);
  r.ok = true;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lustrado::fuzzing::FuzzPhoto(lustrado::photo::FileFormat::png, data, size, ReadWithLibpng);
}
