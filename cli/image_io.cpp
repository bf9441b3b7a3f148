#include "cli/image_io.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

namespace lustrado::cli {
namespace {

// The filter record carries 16-bit rectangle coordinates.
constexpr uint32_t kMaxSide = 32767;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(path.substr(dot + 1));
}

bool CheckSize(uint32_t w, uint32_t h, std::string& error) {
  if (w == 0 || h == 0) {
    error = "the image has no pixels";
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
  p.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
  if (alpha)
    p.alpha.assign(static_cast<size_t>(w) * h, 255);
  else
    p.alpha.clear();
}

inline uint8_t Reduce16(uint32_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

// Spreads one row of n-channel samples (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) into the photo.
void StoreRow(Photo& p, uint32_t y, const uint8_t* src, int n) {
  uint8_t* rgb = p.rgb.data() + static_cast<size_t>(y) * p.width * 3;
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
void LoadRow(const Photo& p, uint32_t y, uint8_t* dst, int n) {
  const uint8_t* rgb = p.rgb.data() + static_cast<size_t>(y) * p.width * 3;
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

// ---------------------------------------------------------------- JPEG
// libjpeg reports errors through a callback that must not return: it jumps
// back to the decoder, which then cleans up. Everything the jump must not
// skip lives in the context, outside the function that calls setjmp.

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}

void JpegEmit(j_common_ptr c, int level) {
  // A file that ends early is only a warning to libjpeg (it pads with grey);
  // for us it is a damaged photograph.
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    std::snprintf(e->message, sizeof e->message, "the file is truncated");
    longjmp(e->jump, 1);
  }
  if (level < 0) c->err->num_warnings++;
}

struct JpegReadContext {
  const std::vector<uint8_t>* bytes;
  Photo* photo;
  JpegError err;
  jpeg_decompress_struct cinfo;
  const char* refusal = nullptr;
};

bool DecodeJpeg(JpegReadContext* ctx) {
  jpeg_decompress_struct* cinfo = &ctx->cinfo;
  cinfo->err = jpeg_std_error(&ctx->err.pub);
  ctx->err.pub.error_exit = JpegErrorExit;
  ctx->err.pub.emit_message = JpegEmit;
  if (setjmp(ctx->err.jump)) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, ctx->bytes->data(), static_cast<unsigned long>(ctx->bytes->size()));
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);

  Photo& p = *ctx->photo;
  if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
    ctx->refusal = "CMYK JPEG files are not supported";
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  p.grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  cinfo->out_color_space = p.grey ? JCS_GRAYSCALE : JCS_RGB;

  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0 &&
        p.exif.empty())
      p.exif.assign(m->data + 6, m->data + m->data_length);
  }
  JOCTET* icc = nullptr;
  unsigned int iccLength = 0;
  if (jpeg_read_icc_profile(cinfo, &icc, &iccLength)) {
    p.icc.assign(icc, icc + iccLength);
    std::free(icc);
  }

  jpeg_start_decompress(cinfo);
  if (cinfo->output_width > kMaxSide || cinfo->output_height > kMaxSide) {
    ctx->refusal = "the image has more than 32767 pixels per side";
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  Allocate(p, cinfo->output_width, cinfo->output_height, false);
  const int n = cinfo->output_components;
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               cinfo->output_width * n, 1);
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION y = cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, row, 1);
    StoreRow(p, y, row[0], n);
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return true;
}

bool ReadJpeg(const std::vector<uint8_t>& bytes, Photo& p, std::string& error) {
  JpegReadContext ctx{};
  ctx.bytes = &bytes;
  ctx.photo = &p;
  if (DecodeJpeg(&ctx)) return true;
  error = ctx.refusal ? ctx.refusal : std::string("not a readable JPEG file: ") + ctx.err.message;
  return false;
}

struct JpegWriteContext {
  FILE* file;
  const Photo* photo;
  int quality;
  bool grey;
  JpegError err;
  jpeg_compress_struct cinfo;
  std::vector<uint8_t> row;
  std::vector<uint8_t> exifMarker;
};

bool EncodeJpeg(JpegWriteContext* ctx) {
  jpeg_compress_struct* cinfo = &ctx->cinfo;
  cinfo->err = jpeg_std_error(&ctx->err.pub);
  ctx->err.pub.error_exit = JpegErrorExit;
  if (setjmp(ctx->err.jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }
  jpeg_create_compress(cinfo);
  jpeg_stdio_dest(cinfo, ctx->file);
  const Photo& p = *ctx->photo;
  cinfo->image_width = p.width;
  cinfo->image_height = p.height;
  cinfo->input_components = ctx->grey ? 1 : 3;
  cinfo->in_color_space = ctx->grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, ctx->quality, TRUE);
  if (!ctx->grey && ctx->quality >= 90) {
    // Full-resolution chroma: at high quality the subsampling is the largest loss.
    for (int c = 0; c < cinfo->num_components; ++c) {
      cinfo->comp_info[c].h_samp_factor = 1;
      cinfo->comp_info[c].v_samp_factor = 1;
    }
  }
  // EXIF belongs directly after the start of image.
  if (!ctx->exifMarker.empty()) cinfo->write_JFIF_header = FALSE;
  jpeg_start_compress(cinfo, TRUE);
  if (!ctx->exifMarker.empty())
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, ctx->exifMarker.data(), static_cast<unsigned>(ctx->exifMarker.size()));
  if (!p.icc.empty()) jpeg_write_icc_profile(cinfo, p.icc.data(), static_cast<unsigned>(p.icc.size()));
  JSAMPROW rows[1] = {ctx->row.data()};
  while (cinfo->next_scanline < cinfo->image_height) {
    LoadRow(p, cinfo->next_scanline, ctx->row.data(), cinfo->input_components);
    jpeg_write_scanlines(cinfo, rows, 1);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

bool WriteJpeg(FILE* f, const Photo& p, int quality, std::string& error, std::vector<std::string>& warnings) {
  JpegWriteContext ctx{};
  ctx.file = f;
  ctx.photo = &p;
  ctx.quality = quality;
  ctx.grey = p.grey;
  ctx.row.resize(static_cast<size_t>(p.width) * 3);
  if (!p.alpha.empty()) warnings.push_back("the alpha channel is dropped: JPEG files have none");
  if (!p.exif.empty()) {
    if (p.exif.size() + 6 <= 65533) {
      ctx.exifMarker.assign({'E', 'x', 'i', 'f', 0, 0});
      ctx.exifMarker.insert(ctx.exifMarker.end(), p.exif.begin(), p.exif.end());
    } else {
      warnings.push_back("the EXIF data is too large for a JPEG marker and is dropped");
    }
  }
  if (EncodeJpeg(&ctx)) return true;
  error = std::string("JPEG writing failed: ") + ctx.err.message;
  return false;
}

// ---------------------------------------------------------------- PNG

struct PngContext {
  const std::vector<uint8_t>* bytes = nullptr;
  size_t pos = 0;
  jmp_buf jump;
  char message[256] = {};
  std::vector<std::string>* warnings = nullptr;
  Photo* photo = nullptr;
  const Photo* source = nullptr;
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  const char* refusal = nullptr;
};

void PngError(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
  longjmp(ctx->jump, 1);
}

// libpng's remarks (about profiles it recognises, chunks it skips) tell the
// user nothing they can act on; a profile it refuses is reported by the writer.
void PngWarning(png_structp, png_const_charp) {}

void PngReadBytes(png_structp png, png_bytep out, size_t n) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (ctx->bytes->size() - ctx->pos < n) png_error(png, "the file is truncated");
  std::memcpy(out, ctx->bytes->data() + ctx->pos, n);
  ctx->pos += n;
}

bool DecodePng(PngContext* ctx) {
  ctx->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx, PngError, PngWarning);
  if (!ctx->png) return false;
  ctx->info = png_create_info_struct(ctx->png);
  if (!ctx->info) {
    png_destroy_read_struct(&ctx->png, nullptr, nullptr);
    return false;
  }
  if (setjmp(ctx->jump)) {
    png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
    return false;
  }
  png_set_read_fn(ctx->png, ctx, PngReadBytes);
  png_read_info(ctx->png, ctx->info);
  const png_uint_32 w = png_get_image_width(ctx->png, ctx->info);
  const png_uint_32 h = png_get_image_height(ctx->png, ctx->info);
  if (w > kMaxSide || h > kMaxSide) {
    ctx->refusal = "the image has more than 32767 pixels per side";
    png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
    return false;
  }
  Photo& p = *ctx->photo;
  const int colorType = png_get_color_type(ctx->png, ctx->info);
  p.sourceBits = png_get_bit_depth(ctx->png, ctx->info);
  p.grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
  png_set_expand(ctx->png);
  if (p.sourceBits == 16) png_set_scale_16(ctx->png);
  png_set_interlace_handling(ctx->png);

  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  if (png_get_iCCP(ctx->png, ctx->info, &name, &compression, &profile, &profileLength))
    p.icc.assign(profile, profile + profileLength);

  png_read_update_info(ctx->png, ctx->info);
  const int n = png_get_channels(ctx->png, ctx->info);
  const size_t rowBytes = png_get_rowbytes(ctx->png, ctx->info);
  Allocate(p, w, h, n == 2 || n == 4);
  ctx->pixels.resize(rowBytes * h);
  ctx->rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) ctx->rows[y] = ctx->pixels.data() + y * rowBytes;
  png_read_image(ctx->png, ctx->rows.data());
  png_read_end(ctx->png, ctx->info);

  png_uint_32 exifLength = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(ctx->png, ctx->info, &exifLength, &exif) && exifLength > 0)
    p.exif.assign(exif, exif + exifLength);
  for (png_uint_32 y = 0; y < h; ++y) StoreRow(p, y, ctx->rows[y], n);
  png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
  return true;
}

bool ReadPng(const std::vector<uint8_t>& bytes, Photo& p, std::string& error) {
  PngContext ctx;
  ctx.bytes = &bytes;
  ctx.photo = &p;
  if (DecodePng(&ctx)) return true;
  error = ctx.refusal ? ctx.refusal : std::string("not a readable PNG file: ") + ctx.message;
  return false;
}

bool EncodePng(PngContext* ctx, bool grey) {
  ctx->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx, PngError, PngWarning);
  if (!ctx->png) return false;
  ctx->info = png_create_info_struct(ctx->png);
  if (!ctx->info) {
    png_destroy_write_struct(&ctx->png, nullptr);
    return false;
  }
  if (setjmp(ctx->jump)) {
    png_destroy_write_struct(&ctx->png, &ctx->info);
    return false;
  }
  const Photo& p = *ctx->source;
  const bool alpha = !p.alpha.empty();
  const int n = (grey ? 1 : 3) + (alpha ? 1 : 0);
  const int colorType = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                             : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
  png_init_io(ctx->png, ctx->file);
  // A profile libpng finds fault with is dropped with a warning, not fatal.
  png_set_benign_errors(ctx->png, 1);
  png_set_IHDR(ctx->png, ctx->info, p.width, p.height, 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!p.icc.empty())
    png_set_iCCP(ctx->png, ctx->info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, p.icc.data(),
                 static_cast<png_uint_32>(p.icc.size()));
  if (!p.icc.empty() && !png_get_valid(ctx->png, ctx->info, PNG_INFO_iCCP))
    ctx->warnings->push_back("libpng refused the ICC profile; it is dropped");
  if (!p.exif.empty())
    png_set_eXIf_1(ctx->png, ctx->info, static_cast<png_uint_32>(p.exif.size()),
                   const_cast<png_bytep>(p.exif.data()));
  png_write_info(ctx->png, ctx->info);
  ctx->pixels.resize(static_cast<size_t>(p.width) * n);
  for (uint32_t y = 0; y < p.height; ++y) {
    LoadRow(p, y, ctx->pixels.data(), n);
    png_write_row(ctx->png, ctx->pixels.data());
  }
  png_write_end(ctx->png, ctx->info);
  png_destroy_write_struct(&ctx->png, &ctx->info);
  return true;
}

bool WritePng(FILE* f, const Photo& p, std::string& error, std::vector<std::string>& warnings) {
  PngContext ctx;
  ctx.file = f;
  ctx.source = &p;
  ctx.warnings = &warnings;
  if (EncodePng(&ctx, p.grey)) return true;
  error = std::string("PNG writing failed: ") + ctx.message;
  return false;
}

// ---------------------------------------------------------------- TIFF
// libtiff reports through process-wide handlers; the last message is kept
// for the one line we print.

thread_local std::string tiffMessage;

void TiffError(const char* module, const char* fmt, va_list ap) {
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  tiffMessage = buffer;
  (void)module;
}

void TiffSilence(const char*, const char*, va_list) {}

struct TiffHandlers {
  TIFFErrorHandler error, warning;
  TiffHandlers() : error(TIFFSetErrorHandler(TiffError)), warning(TIFFSetWarningHandler(TiffSilence)) {
    tiffMessage.clear();
  }
  ~TiffHandlers() {
    TIFFSetErrorHandler(error);
    TIFFSetWarningHandler(warning);
  }
};

std::string TiffReason(const char* what) {
  return tiffMessage.empty() ? std::string(what) : std::string(what) + ": " + tiffMessage;
}

bool ReadTiff(const std::string& path, Photo& p, std::string& error, std::vector<std::string>& warnings) {
  TiffHandlers handlers;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    error = TiffReason("not a readable TIFF file");
    return false;
  }
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};

  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bps = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (!CheckSize(w, h, error)) return false;
  if (format != SAMPLEFORMAT_UINT) {
    error = "floating-point and signed TIFF samples are not supported";
    return false;
  }
  p.sourceBits = bps;
  p.grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;

  uint32_t iccLength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength)
    p.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccLength);

  const int colours = p.grey ? 1 : 3;
  const bool simple = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && (bps == 8 || bps == 16) &&
                      ((photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2)) ||
                       (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)));
  if (simple) {
    Allocate(p, w, h, spp > colours);
    std::vector<uint8_t> line(TIFFScanlineSize(tif));
    std::vector<uint8_t> eight(static_cast<size_t>(w) * spp);
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
        error = TiffReason("the TIFF file is damaged or truncated");
        return false;
      }
      const uint8_t* row = line.data();
      if (bps == 16) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(line.data());
        for (size_t i = 0; i < eight.size(); ++i) eight[i] = Reduce16(s[i]);
        row = eight.data();
      }
      StoreRow(p, y, row, spp);
    }
  } else {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
      error = std::string("unsupported TIFF layout: ") + message;
      return false;
    }
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      error = TiffReason("the TIFF file is damaged or truncated");
      return false;
    }
    Allocate(p, w, h, spp > colours && photometric != PHOTOMETRIC_PALETTE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t v = raster[static_cast<size_t>(y) * w + x];
        row[4 * x] = static_cast<uint8_t>(TIFFGetR(v));
        row[4 * x + 1] = static_cast<uint8_t>(TIFFGetG(v));
        row[4 * x + 2] = static_cast<uint8_t>(TIFFGetB(v));
        row[4 * x + 3] = static_cast<uint8_t>(TIFFGetA(v));
      }
      StoreRow(p, y, row.data(), 4);
    }
  }
  if (TIFFNumberOfDirectories(tif) > 1) warnings.push_back("only the first image of the TIFF file is corrected");
  return true;
}

bool WriteTiff(const std::string& path, const Photo& p, std::string& error) {
  TiffHandlers handlers;
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) {
    error = TiffReason("cannot create the TIFF file");
    return false;
  }
  const bool alpha = !p.alpha.empty();
  const int n = (p.grey ? 1 : 3) + (alpha ? 1 : 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, n);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (alpha) {
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const bool deflate = TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
  if (deflate) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (!p.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(p.icc.size()), p.icc.data());
  std::vector<uint8_t> row(static_cast<size_t>(p.width) * n);
  bool ok = true;
  for (uint32_t y = 0; y < p.height && ok; ++y) {
    LoadRow(p, y, row.data(), n);
    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
  }
  if (ok) ok = TIFFWriteDirectory(tif) != 0;
  TIFFClose(tif);
  if (!ok) error = TiffReason("TIFF writing failed");
  return ok;
}

// ---------------------------------------------------------------- PNM

bool ReadPnm(const std::vector<uint8_t>& bytes, Photo& p, std::string& error, std::vector<std::string>& warnings) {
  const char type = bytes.size() >= 2 ? static_cast<char>(bytes[1]) : 0;
  if (type != '5' && type != '6') {
    error = "only binary PNM files (P5 greyscale, P6 colour) are supported";
    return false;
  }
  size_t pos = 2;
  uint32_t fields[3] = {0, 0, 0};
  for (uint32_t& field : fields) {
    for (;;) {
      while (pos < bytes.size() && std::strchr(" \t\r\n\v\f", bytes[pos]) && bytes[pos]) ++pos;
      if (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    if (pos >= bytes.size() || bytes[pos] < '0' || bytes[pos] > '9') {
      error = pos >= bytes.size() ? "the file is truncated" : "the PNM header is damaged";
      return false;
    }
    uint64_t v = 0;
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && v <= 0xFFFFFFFFu)
      v = v * 10 + (bytes[pos++] - '0');
    if (v > 0xFFFFFFFFu) {
      error = "the PNM header is damaged";
      return false;
    }
    field = static_cast<uint32_t>(v);
  }
  const uint32_t w = fields[0], h = fields[1], maxval = fields[2];
  if (maxval == 0 || maxval > 65535) {
    error = "the PNM header is damaged (maximum value " + std::to_string(maxval) + ")";
    return false;
  }
  if (!CheckSize(w, h, error)) return false;
  ++pos;  // the single white-space character before the samples
  const int n = type == '6' ? 3 : 1;
  const int sampleBytes = maxval > 255 ? 2 : 1;
  const size_t need = static_cast<size_t>(w) * h * n * sampleBytes;
  if (pos > bytes.size() || bytes.size() - pos < need) {
    error = "the file is truncated";
    return false;
  }
  p.grey = n == 1;
  p.sourceBits = sampleBytes * 8;
  Allocate(p, w, h, false);
  std::vector<uint8_t> row(static_cast<size_t>(w) * n);
  const uint8_t* s = bytes.data() + pos;
  for (uint32_t y = 0; y < h; ++y) {
    for (size_t i = 0; i < row.size(); ++i) {
      uint32_t v = *s++;
      if (sampleBytes == 2) v = (v << 8) | *s++;
      if (v > maxval) v = maxval;
      row[i] = maxval == 255 ? static_cast<uint8_t>(v) : static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
    }
    StoreRow(p, y, row.data(), n);
  }
  if (maxval != 255 && maxval <= 255) warnings.push_back("samples rescaled from 0.." + std::to_string(maxval) + " to 0..255");
  return true;
}

bool WritePnm(FILE* f, const Photo& p, bool grey, std::vector<std::string>& warnings) {
  if (!p.alpha.empty()) warnings.push_back("the alpha channel is dropped: PNM files have none");
  const int n = grey ? 1 : 3;
  std::fprintf(f, "P%c\n%u %u\n255\n", grey ? '5' : '6', p.width, p.height);
  std::vector<uint8_t> row(static_cast<size_t>(p.width) * n);
  for (uint32_t y = 0; y < p.height; ++y) {
    LoadRow(p, y, row.data(), n);
    if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  uint8_t buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  const bool failed = std::ferror(f) != 0;
  const int saved = errno;
  std::fclose(f);
  if (failed) {
    error = saved == EISDIR ? "it is a directory" : std::strerror(saved);
    return false;
  }
  return true;
}

}  // namespace

FileFormat FormatFromExtension(const std::string& path) {
  const std::string e = ExtensionOf(path);
  if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif") return FileFormat::jpeg;
  if (e == "png") return FileFormat::png;
  if (e == "tif" || e == "tiff") return FileFormat::tiff;
  if (e == "ppm" || e == "pgm" || e == "pnm") return FileFormat::pnm;
  return FileFormat::unknown;
}

FileFormat FormatFromSignature(const uint8_t* b, size_t n) {
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return FileFormat::jpeg;
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return FileFormat::png;
  if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0 ||
                 std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0))
    return FileFormat::tiff;
  if (n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return FileFormat::pnm;
  return FileFormat::unknown;
}

const char* FormatName(FileFormat f) {
  switch (f) {
    case FileFormat::jpeg: return "JPEG";
    case FileFormat::png: return "PNG";
    case FileFormat::tiff: return "TIFF";
    case FileFormat::pnm: return "PNM";
    default: return "unknown";
  }
}

const char* DefaultExtension(FileFormat f) {
  switch (f) {
    case FileFormat::jpeg: return ".jpg";
    case FileFormat::png: return ".png";
    case FileFormat::tiff: return ".tif";
    case FileFormat::pnm: return ".ppm";
    default: return "";
  }
}

bool ReadPhoto(const std::string& path, Photo& photo, std::string& error, std::vector<std::string>& warnings) {
  photo = Photo{};
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, error)) return false;
  if (bytes.empty()) {
    error = "the file is empty";
    return false;
  }
  photo.format = FormatFromSignature(bytes.data(), bytes.size());
  bool ok = false;
  switch (photo.format) {
    case FileFormat::jpeg: ok = ReadJpeg(bytes, photo, error); break;
    case FileFormat::png: ok = ReadPng(bytes, photo, error); break;
    case FileFormat::tiff:
      bytes.clear();
      ok = ReadTiff(path, photo, error, warnings);
      break;
    case FileFormat::pnm: ok = ReadPnm(bytes, photo, error, warnings); break;
    default: error = "not a JPEG, PNG, TIFF or binary PNM file"; break;
  }
  if (!ok) {
    const FileFormat f = photo.format;
    photo = Photo{};
    photo.format = f;
    return false;
  }
  if (photo.sourceBits > 8) warnings.push_back(std::to_string(photo.sourceBits) + "-bit samples reduced to 8 bits");
  return true;
}

bool WritePhoto(const std::string& path, FileFormat format, const Photo& photo, const WriteOptions& options,
                std::string& error, std::vector<std::string>& warnings) {
  if (format == FileFormat::tiff) return WriteTiff(path, photo, error);
  if (format == FileFormat::unknown) {
    error = "unknown output format";
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = std::string("cannot create the file: ") + std::strerror(errno);
    return false;
  }
  bool ok = false;
  switch (format) {
    case FileFormat::jpeg: ok = WriteJpeg(f, photo, options.jpegQuality, error, warnings); break;
    case FileFormat::png: ok = WritePng(f, photo, error, warnings); break;
    case FileFormat::pnm: {
      const std::string e = ExtensionOf(path);
      const bool grey = e == "pgm" || (e != "ppm" && photo.grey);
      ok = WritePnm(f, photo, grey, warnings);
      if (!ok) error = std::string("writing failed: ") + std::strerror(errno);
      break;
    }
    default: break;
  }
  if (std::fflush(f) != 0 && ok) {
    ok = false;
    error = std::string("writing failed: ") + std::strerror(errno);
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = std::string("writing failed: ") + std::strerror(errno);
  }
  return ok;
}

}  // namespace lustrado::cli
