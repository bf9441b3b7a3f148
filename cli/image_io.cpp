/*
 * Turns JPEG, PNG, TIFF and binary PNM files into a Photo and back. ReadPhoto decides the format
 * from the first bytes, then either streams a plain PPM into the photo or loads the whole file for
 * its decoder; EncodePhoto runs the encoder and then adds the metadata to the finished bytes. The
 * codecs meet at the row helpers, which keep 8-bit rgb and alpha beside optional 16-bit deep
 * samples. Each codec reports its rows through Rows, where a refused tick ends the work as an
 * interrupt. A failed read leaves an empty photo that knows only its format.
 */
#include "cli/image_io.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

#include "cli/large_pages.h"
#include "cli/metadata.h"
#include "image/deep_samples.h"

namespace lustrado::cli {
namespace {

// The filter record carries 16-bit rectangle coordinates.
constexpr uint32_t kMaxSide = 32767;

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through as
// they are.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// The extension in lower case without its dot: "/a/B.JPG" gives "jpg". A dot before the last slash
// belongs to a folder, so "v1.2/photo" gives an empty string.
std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(path.substr(dot + 1));
}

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
  // The callers pass sides from 32-bit fields, so the 64-bit product cannot overflow.
  if (w * h > maxPixels) {
    error = "the image is " + std::to_string(w) + " x " + std::to_string(h) + " pixels (" + Megapixels(w * h) +
            " megapixels), more than the limit of " + Megapixels(maxPixels) + " megapixels (--max-pixels)";
    return false;
  }
  // A long, narrow image can be within the pixel limit and still fail here: 40000 x 100 is only 4
  // megapixels.
  if (w > kMaxSide || h > kMaxSide) {
    error = "the image is " + std::to_string(w) + " x " + std::to_string(h) + " pixels; at most " +
            std::to_string(kMaxSide) + " pixels per side can be corrected";
    return false;
  }
  return true;
}

// Gives the photo its size and its 8-bit buffers: black pixels, and opaque alpha where there is
// some. An empty alpha vector is how the rest of the code knows that there is no alpha channel. On
// failure both buffers are released before the throw, and the exception carries the size for the
// message.
void Allocate(Photo& p, uint32_t w, uint32_t h, bool alpha) {
  p.width = w;
  p.height = h;
  try {
    p.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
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

// Call this after Allocate and after p.grey is set, since the sizes come from the photo. Grey
// takes one deep sample per pixel and colour three, so 100 x 50 pixels need 5000 or 15000; rgb, by
// contrast, holds three bytes per pixel even for grey.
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

inline uint16_t Luma16(uint32_t r, uint32_t g, uint32_t b) {
  // The weights add up to 1000 and the 500 rounds to nearest. The largest sum, 65535 * 1000 + 500
  // = 65535500, fits 32 bits and gives exactly 65535 for white.
  return static_cast<uint16_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// One row of n 16-bit channels (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) into
// the deep samples as they are and into rgb and alpha reduced.
void StoreRow16(Photo& p, uint32_t y, const uint16_t* src, int n) {
  // The photo's grey flag, not n, decides how many colours are read: a colour photo needs n of 3
  // or 4, because three samples are taken from each pixel.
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
    // The 8-bit plane is written whenever the deep one exists, so both must have been allocated:
    // callers pass the same alpha flag to Allocate and AllocateDeep.
    if (da && (n == 2 || n == 4)) {
      da[x] = src[n - 1];
      a[x] = ReduceSample16(src[n - 1]);
    }
  }
}

// One row of the deep samples as n 16-bit channels (1, 2, 3 or 4).
void LoadRow16(const Photo& p, uint32_t y, uint16_t* dst, int n) {
  // The photo and the output need not agree on colour. A colour photo asked for grey gives its
  // luma, and a grey one asked for RGB repeats its single sample three times.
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
    // Deep alpha comes first; failing that, 8-bit alpha is widened by 257, which takes 0 to 0, 128
    // to 32896 and 255 to 65535. With neither, the pixel is opaque.
    if (n == 2 || n == 4) dst[n - 1] = da ? da[x] : a ? static_cast<uint16_t>(a[x] * 257) : 65535;
  }
}

// Big-endian 16-bit samples, as PNG and PNM store them, and back.
void FromBigEndian(const uint8_t* b, uint16_t* v, size_t n) {
  // Put together from single bytes, so the host's own byte order does not matter: 0x12 0x34 gives
  // 0x1234.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
}
void ToBigEndian(const uint16_t* v, uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    b[2 * i] = static_cast<uint8_t>(v[i] >> 8);
    b[2 * i + 1] = static_cast<uint8_t>(v[i]);
  }
}

// Spreads one row of n-channel samples (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) into the photo.
void StoreRow(Photo& p, uint32_t y, const uint8_t* src, int n) {
  uint8_t* rgb = p.rgb.data() + static_cast<size_t>(y) * p.width * 3;
  if (n == 3) {  // the photo's own layout
    // Alpha is not touched on this path, so a plane made by Allocate would stay opaque.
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
    // Needs a plane in the photo as well as an alpha channel in the row: the general TIFF path
    // passes four channels whether or not the photo has alpha.
    if (a && (n == 2 || n == 4)) a[x] = src[n - 1];
  }
}

// Collects one row of the photo as n-channel samples (1, 2, 3 or 4).
void LoadRow(const Photo& p, uint32_t y, uint8_t* dst, int n) {
  const uint8_t* rgb = p.rgb.data() + static_cast<size_t>(y) * p.width * 3;
  if (n == 3) {
    std::memcpy(dst, rgb, static_cast<size_t>(p.width) * 3);
    return;
  }
  const uint8_t* a = p.alpha.empty() ? nullptr : p.alpha.data() + static_cast<size_t>(y) * p.width;
  for (uint32_t x = 0; x < p.width; ++x, dst += n, rgb += 3) {
    if (n <= 2) {
      // Luma rather than the first channel, because the three channels can differ: a colour photo
      // may be written as grey, and a grey photo may hold corrected colours.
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
  // May be null or point to an empty function; either way nothing asks for a stop.
  const RowProgress* progress;
  bool stopped = false;
  // After the first refusal this returns false without asking again. The JPEG and PNG wrappers
  // read `stopped` afterwards to tell an interrupt from an error, since both make the codec return
  // false.
  bool Tick(uint64_t done, uint64_t total) {
    if (!stopped && progress && *progress && !(*progress)(done, total)) stopped = true;
    return !stopped;
  }
};

constexpr const char* kCmyk = "CMYK images are not supported (convert the file to RGB first)";
constexpr const char* kStopped = "interrupted";
constexpr const char* kPnmAlphaDropped = "the alpha channel is dropped: PNM files have none";

// ---------------------------------------------------------------- JPEG
// libjpeg reports errors through a callback that must not return: it jumps
// back to the decoder, which then cleans up. Everything the jump must not
// skip lives in the context, outside the function that calls setjmp.

struct JpegError {
  // Must stay the first member: libjpeg hands the callbacks a pointer to it, which they cast to
  // the whole JpegError.
  jpeg_error_mgr pub;
  jmp_buf jump;
  // Holds libjpeg's longest message plus the words that JpegEmit puts round it.
  char message[JMSG_LENGTH_MAX + 64];
  bool acceptDamaged = false;
  std::string damage;  // the first warning libjpeg gave about the data
};

// Formats the message into the context, then jumps to the setjmp in DecodeJpeg or EncodeJpeg,
// whichever installed this handler. Both destroy the libjpeg object there and return false.
void JpegErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}

// libjpeg only warns about damaged data and fills in grey; for us a damaged
// photograph is refused unless the user accepts it.
void JpegEmit(j_common_ptr c, int level) {
  // Levels from zero up are trace messages; a negative level marks a warning about the data.
  if (level >= 0) return;
  auto* e = reinterpret_cast<JpegError*>(c->err);
  if (c->err->msg_code == JWRN_JFIF_MAJOR) return;  // an unknown JFIF revision harms nothing
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  // Counted by hand because this function replaces libjpeg's own emit_message. ReadJpeg uses the
  // count to tell damaged data, which --accept-damaged can get past, from other errors.
  c->err->num_warnings++;
  if (e->damage.empty()) e->damage = text;
  if (!e->acceptDamaged) {
    if (c->err->msg_code == JWRN_JPEG_EOF)
      std::snprintf(e->message, sizeof e->message, "the file is truncated (%s)", text);
    else
      std::snprintf(e->message, sizeof e->message, "damaged JPEG data (%s)", text);
    longjmp(e->jump, 1);
  }
}

// libjpeg's own quality scaling, inverted: the quality whose tables come
// closest to the file's.
int EstimateJpegQuality(const jpeg_decompress_struct* d) {
  // Needs only the tables from the file's header. A throwaway compressor scales its default tables
  // to each quality from 1 to 100, and the distance is the sum of absolute differences over the 64
  // entries of the luma table and, with three or more components, of the first chroma table.
  const int lumaTable = d->comp_info[0].quant_tbl_no;
  const int chromaTable = d->num_components >= 3 ? d->comp_info[1].quant_tbl_no : -1;
  const JQUANT_TBL* luma = lumaTable >= 0 && lumaTable < NUM_QUANT_TBLS ? d->quant_tbl_ptrs[lumaTable] : nullptr;
  const JQUANT_TBL* chroma =
      chromaTable >= 0 && chromaTable < NUM_QUANT_TBLS ? d->quant_tbl_ptrs[chromaTable] : nullptr;
  // Zero stands for an unknown quality, which EncodeJpeg passes over.
  if (!luma) return 0;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  int best = 0;
  long bestDistance = -1;
  for (int q = 1; q <= 100; ++q) {
    jpeg_set_quality(&c, q, TRUE);
    long distance = 0;
    for (int i = 0; i < DCTSIZE2; ++i) {
      distance += std::labs(static_cast<long>(c.quant_tbl_ptrs[0]->quantval[i]) - luma->quantval[i]);
      if (chroma) distance += std::labs(static_cast<long>(c.quant_tbl_ptrs[1]->quantval[i]) - chroma->quantval[i]);
    }
    // The `<=` lets the later quality win a tie: if 89 and 90 are equally close, the answer is 90.
    if (bestDistance < 0 || distance <= bestDistance) {
      bestDistance = distance;
      best = q;
    }
  }
  jpeg_destroy_compress(&c);
  return best;
}

// libjpeg's progress monitor runs inside the calls that take whole passes
// (a progressive file's input in jpeg_start_decompress, the scans in
// jpeg_finish_compress): an interrupt jumps out of them there.
struct JpegMonitor {
  // Must stay the first member, since JpegPoll casts libjpeg's progress pointer to the whole
  // JpegMonitor.
  jpeg_progress_mgr pub;
  Rows* rows;
  JpegError* err;
};

void JpegPoll(j_common_ptr c) {
  auto* m = reinterpret_cast<JpegMonitor*>(c->progress);
  // The 0 of 1 is reported only to get the answer. Rows remembers the refusal, so after the jump
  // the wrapper reports an interrupt although no error message was written.
  if (m->rows->progress && *m->rows->progress && !m->rows->Tick(0, 1)) longjmp(m->err->jump, 1);
}

struct JpegReadContext {
  const std::vector<uint8_t>* bytes;
  Photo* photo;
  const ReadOptions* options;
  Rows rows;
  JpegError err;
  JpegMonitor monitor;
  jpeg_decompress_struct cinfo;
  // This and `sizeError` hold the reason when the decoder itself turns a file down and libjpeg has
  // reported nothing.
  const char* refusal = nullptr;
  std::string sizeError;
};

// On false the reason is left in the context: the stop flag, a size error, a refusal or libjpeg's
// message. Each return destroys the libjpeg object first. The error manager and the jump target
// are in place before jpeg_create_decompress, because that call can already fail.
bool DecodeJpeg(JpegReadContext* ctx) {
  jpeg_decompress_struct* cinfo = &ctx->cinfo;
  cinfo->err = jpeg_std_error(&ctx->err.pub);
  ctx->err.pub.error_exit = JpegErrorExit;
  ctx->err.pub.emit_message = JpegEmit;
  ctx->err.acceptDamaged = ctx->options->acceptDamaged;
  if (setjmp(ctx->err.jump)) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  jpeg_create_decompress(cinfo);
  ctx->monitor.pub.progress_monitor = JpegPoll;
  ctx->monitor.rows = &ctx->rows;
  ctx->monitor.err = &ctx->err;
  // Has to follow jpeg_create_decompress, which clears the structure apart from the error manager
  // and the client data.
  cinfo->progress = &ctx->monitor.pub;
  jpeg_mem_src(cinfo, ctx->bytes->data(), static_cast<unsigned long>(ctx->bytes->size()));
  // Keeps the APP2 segments, from which jpeg_read_icc_profile puts the profile together below. It
  // must come before the header is read, or they would be skipped.
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);

  Photo& p = *ctx->photo;
  if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
    ctx->refusal = kCmyk;
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  // Before jpeg_start_decompress, which allocates a whole-image buffer for
  // progressive files.
  if (!CheckSize(cinfo->image_width, cinfo->image_height, ctx->options->maxPixels, ctx->sizeError)) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  p.grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  // Colour files are converted to RGB by libjpeg; a grey one stays at one channel, which StoreRow
  // spreads over three.
  cinfo->out_color_space = p.grey ? JCS_GRAYSCALE : JCS_RGB;
  p.jpeg.quality = EstimateJpegQuality(cinfo);
  p.jpeg.progressive = cinfo->progressive_mode != 0;
  if (cinfo->num_components >= 3 && cinfo->comp_info[1].h_samp_factor > 0 && cinfo->comp_info[1].v_samp_factor > 0) {
    // The ratio of luma to chroma sampling: a 4:2:0 file has factors 2 x 2 and 1 x 1 and gives 2
    // and 2. The division is whole, so 3 over 2 gives 1.
    p.jpeg.hSamp = cinfo->comp_info[0].h_samp_factor / cinfo->comp_info[1].h_samp_factor;
    p.jpeg.vSamp = cinfo->comp_info[0].v_samp_factor / cinfo->comp_info[1].v_samp_factor;
  }
  if (cinfo->saw_JFIF_marker && cinfo->X_density > 0 && cinfo->Y_density > 0) {
    // JFIF's codes are the ones the photo uses for the other formats too: 1 per inch, 2 per
    // centimetre, 0 without a unit.
    p.meta.resolution.unit = cinfo->density_unit <= 2 ? cinfo->density_unit : 0;
    p.meta.resolution.x = cinfo->X_density;
    p.meta.resolution.y = cinfo->Y_density;
    // 1:1 without a unit is what every JFIF writer puts when it knows nothing.
    if (p.meta.resolution.unit == 0 && cinfo->X_density == cinfo->Y_density) p.meta.resolution = {};
  }
  JOCTET* icc = nullptr;
  unsigned int iccLength = 0;
  if (jpeg_read_icc_profile(cinfo, &icc, &iccLength)) {
    p.icc.assign(icc, icc + iccLength);
    // libjpeg allocates the assembled profile with malloc and leaves it to the caller to free.
    std::free(icc);
  }

  jpeg_start_decompress(cinfo);
  try {
    Allocate(p, cinfo->output_width, cinfo->output_height, false);
  } catch (const OutOfMemory&) {
    // Allocate throws a C++ exception, which does not pass through the setjmp branch, so the
    // libjpeg object has to be destroyed here before the exception goes on to Reading.
    jpeg_destroy_decompress(cinfo);
    throw;
  }
  const int n = cinfo->output_components;
  // Taken from the image pool, so destroying the libjpeg object frees the row too, even after a
  // jump.
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               cinfo->output_width * n, 1);
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION y = cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, row, 1);
    StoreRow(p, y, row[0], n);
    if (!ctx->rows.Tick(y + 1, cinfo->output_height)) {
      jpeg_destroy_decompress(cinfo);
      return false;
    }
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return true;
}

bool ReadJpeg(const std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, std::string& error,
              std::vector<std::string>& warnings, bool& stopped) {
  // The braces zero the libjpeg structure, so a jump out of its creation still finds null pointers
  // when the object is destroyed.
  JpegReadContext ctx{};
  ctx.bytes = &bytes;
  ctx.photo = &p;
  ctx.options = &o;
  ctx.rows.progress = &o.progress;
  const bool ok = DecodeJpeg(&ctx);
  if (ok) {
    if (!ctx.err.damage.empty())
      warnings.push_back("damaged JPEG data corrected anyway (" + ctx.err.damage + ")");
    return true;
  }
  // The stop comes first, because a jump from JpegPoll leaves no message. The warning count is
  // tested before the plain error, so that only damaged data gets the hint about --accept-damaged.
  stopped = ctx.rows.stopped;
  if (stopped) error = kStopped;
  else if (!ctx.sizeError.empty()) error = ctx.sizeError;
  else if (ctx.refusal) error = ctx.refusal;
  else if (ctx.err.pub.num_warnings > 0) error = std::string(ctx.err.message) + "; --accept-damaged corrects it anyway";
  else error = std::string("not a readable JPEG file: ") + ctx.err.message;
  return false;
}

// The compressed bytes go into a buffer of our own, freed once by the
// writer whichever way the compression ends: libjpeg's memory destination
// frees the buffers it outgrows, which leaves its caller's pointer dangling
// when the compression stops before its end (an interrupt, an error).
struct JpegDestination {
  jpeg_destination_mgr pub;
  uint8_t* buffer = nullptr;
  size_t size = 0;
  // The length of the finished file, set only when the compression runs to its end.
  size_t used = 0;
};

// libjpeg calls this when the compression starts. The buffer begins at 1 << 14 = 16384 bytes.
// ERREXIT1 does not return: it goes through JpegErrorExit to the jump.
void JpegDestinationInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<JpegDestination*>(c->dest);
  if (!d->buffer) {
    d->size = 1 << 14;
    d->buffer = static_cast<uint8_t*>(std::malloc(d->size));
    if (!d->buffer) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
  }
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = d->size;
}

// Called when the buffer is full, so all `size` bytes of it count as written. Doubling 16384 gives
// 32768, with the new half offered from offset 16384 on. If realloc fails, the old buffer still
// belongs to the context and WriteJpeg frees it.
boolean JpegDestinationGrow(j_compress_ptr c) {
  auto* d = reinterpret_cast<JpegDestination*>(c->dest);
  const size_t grown = d->size * 2;
  auto* bigger = static_cast<uint8_t*>(std::realloc(d->buffer, grown));
  if (!bigger) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
  d->buffer = bigger;
  d->pub.next_output_byte = bigger + d->size;
  d->pub.free_in_buffer = grown - d->size;
  d->size = grown;
  return TRUE;
}

void JpegDestinationTerm(j_compress_ptr c) {
  auto* d = reinterpret_cast<JpegDestination*>(c->dest);
  // The last block is rarely full: 32768 bytes with 2768 still free make a file of 30000.
  d->used = d->size - d->pub.free_in_buffer;
}

struct JpegWriteContext {
  const Photo* photo;
  const WriteOptions* options;
  Rows rows;
  JpegError err;
  JpegMonitor monitor;
  JpegDestination destination;
  jpeg_compress_struct cinfo;
  // Kept here and not in EncodeJpeg, so that a jump skips no destructor.
  std::vector<uint8_t> row;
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
  ctx->monitor.pub.progress_monitor = JpegPoll;
  ctx->monitor.rows = &ctx->rows;
  ctx->monitor.err = &ctx->err;
  cinfo->progress = &ctx->monitor.pub;
  ctx->destination.pub.init_destination = JpegDestinationInit;
  ctx->destination.pub.empty_output_buffer = JpegDestinationGrow;
  ctx->destination.pub.term_destination = JpegDestinationTerm;
  cinfo->dest = &ctx->destination.pub;
  const Photo& p = *ctx->photo;
  const WriteOptions& o = *ctx->options;
  cinfo->image_width = p.width;
  cinfo->image_height = p.height;
  cinfo->input_components = p.grey ? 1 : 3;
  cinfo->in_color_space = p.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(cinfo);
  // The user's quality wins, then the one estimated from the source file; 92 serves a photo that
  // came from another format or whose estimate was 0.
  const int quality = o.jpegQuality > 0 ? o.jpegQuality : p.jpeg.quality > 0 ? p.jpeg.quality : 92;
  jpeg_set_quality(cinfo, quality, TRUE);
  if (!p.grey) {
    int h = o.hSamp > 0 ? o.hSamp : p.jpeg.hSamp > 0 ? p.jpeg.hSamp : 2;
    int v = o.vSamp > 0 ? o.vSamp : p.jpeg.vSamp > 0 ? p.jpeg.vSamp : 2;
    // JPEG allows sampling factors only up to 4, so a larger ratio falls back to 2 x 2.
    if (h > 4 || v > 4) h = v = 2;
    // With chroma held at 1 x 1 below, the luma factors are the very ratios that the reader worked
    // out.
    cinfo->comp_info[0].h_samp_factor = h;
    cinfo->comp_info[0].v_samp_factor = v;
    for (int c = 1; c < cinfo->num_components; ++c) cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
  }
  if (o.progressive || p.jpeg.progressive) jpeg_simple_progression(cinfo);
  const Resolution& r = p.meta.resolution;
  if (!o.strip && r.x > 0 && r.y > 0) {
    cinfo->density_unit = static_cast<UINT8>(r.unit);
    // JFIF densities are whole 16-bit numbers: 299.7 becomes 300. The lower bound turns 0.2 into
    // 1, since a density of 0 would be ignored when the file is read back.
    cinfo->X_density = static_cast<UINT16>(std::clamp(std::lround(r.x), 1L, 65535L));
    cinfo->Y_density = static_cast<UINT16>(std::clamp(std::lround(r.y), 1L, 65535L));
  }
  jpeg_start_compress(cinfo, TRUE);
  // libjpeg accepts the profile's markers only between jpeg_start_compress and the first scanline.
  if (!p.icc.empty()) jpeg_write_icc_profile(cinfo, p.icc.data(), static_cast<unsigned>(p.icc.size()));
  JSAMPROW rows[1] = {ctx->row.data()};
  while (cinfo->next_scanline < cinfo->image_height) {
    LoadRow(p, cinfo->next_scanline, ctx->row.data(), cinfo->input_components);
    jpeg_write_scanlines(cinfo, rows, 1);
    // next_scanline already counts the row just written, so the last tick reports the full height.
    if (!ctx->rows.Tick(cinfo->next_scanline, cinfo->image_height)) {
      jpeg_destroy_compress(cinfo);
      return false;
    }
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

bool WriteJpeg(const Photo& p, const WriteOptions& o, std::vector<uint8_t>& out, std::string& error,
               std::vector<std::string>& warnings, bool& stopped) {
  JpegWriteContext ctx{};
  ctx.photo = &p;
  ctx.options = &o;
  ctx.rows.progress = &o.progress;
  // Three bytes per pixel are the most that EncodeJpeg asks of LoadRow; a grey photo uses a third
  // of the row.
  ctx.row.resize(static_cast<size_t>(p.width) * 3);
  if (!p.alpha.empty()) warnings.push_back("the alpha channel is dropped: JPEG files have none");
  // Frees the buffer on every way out, including an exception from the copy into `out`.
  struct Release {
    JpegDestination& d;
    ~Release() { std::free(d.buffer); }
  } release{ctx.destination};
  const bool ok = EncodeJpeg(&ctx);
  if (ok) out.assign(ctx.destination.buffer, ctx.destination.buffer + ctx.destination.used);
  if (ok) return true;
  stopped = ctx.rows.stopped;
  error = stopped ? kStopped : std::string("JPEG writing failed: ") + ctx.err.message;
  return false;
}

// ---------------------------------------------------------------- PNG

struct PngContext {
  // One context serves both directions: reading uses `bytes`, `photo` and `readOptions`, writing
  // uses `out`, `source` and `writeOptions`. It lives outside the functions that call setjmp, so
  // its vectors survive a jump and are destroyed normally afterwards.
  const std::vector<uint8_t>* bytes = nullptr;
  size_t pos = 0;
  std::vector<uint8_t>* out = nullptr;
  jmp_buf jump;
  char message[256] = {};
  std::vector<std::string>* warnings = nullptr;
  Photo* photo = nullptr;
  const Photo* source = nullptr;
  const ReadOptions* readOptions = nullptr;
  const WriteOptions* writeOptions = nullptr;
  Rows rows;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rowPointers;
  std::vector<png_text> texts;
  std::vector<uint16_t> deepRow;
  std::string sizeError;
};

// libpng requires that its error function does not return. The message is copied, cut to 255
// characters if need be, before the jump, so that the wrapper can still show it.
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
  // `pos` never passes the end, so the subtraction cannot wrap. png_error does not return, so a
  // short file never reaches the copy.
  if (ctx->bytes->size() - ctx->pos < n) png_error(png, "the file is truncated");
  std::memcpy(out, ctx->bytes->data() + ctx->pos, n);
  ctx->pos += n;
}

void PngWriteBytes(png_structp png, png_bytep data, size_t n) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  ctx->out->insert(ctx->out->end(), data, data + n);
}

void PngFlush(png_structp) {}

// Names of text chunks that carry packed XMP or raw profiles instead of words; they are kept out
// of the plain text list.
bool IsMetadataCarrier(const std::string& key) {
  return key == "XML:com.adobe.xmp" || key.rfind("Raw profile type", 0) == 0;
}

// Runs twice, before the pixels and after the end of the file, because PNG allows text chunks on
// either side of the image. The second time libpng gives the earlier chunks again, which is why
// repeated entries are dropped.
void CollectPngText(PngContext* ctx) {
  png_textp text = nullptr;
  int count = 0;
  if (!png_get_text(ctx->png, ctx->info, &text, &count)) return;
  Metadata& m = ctx->photo->meta;
  for (int i = 0; i < count; ++i) {
    const std::string key = text[i].key ? text[i].key : "";
    // libpng puts the length in text_length for plain text and in itxt_length for international
    // text, and leaves the other at zero.
    const std::string value = text[i].text ? std::string(text[i].text, text[i].text_length ? text[i].text_length
                                                                                             : text[i].itxt_length)
                                           : std::string();
    if (key.empty() || IsMetadataCarrier(key)) continue;
    bool seen = false;
    for (const auto& kv : m.text) seen = seen || (kv.first == key && kv.second == value);
    if (seen) continue;
    // The first comment becomes the photo's comment and a different second one is kept as ordinary
    // text. On the second run the same comment compares equal, so it is not added to the list.
    if (key == "Comment" && (m.comment.empty() || m.comment == value)) m.comment = value;
    else m.text.emplace_back(key, value);
  }
}

bool DecodePng(PngContext* ctx) {
  ctx->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx, PngError, PngWarning);
  if (!ctx->png) return false;
  ctx->info = png_create_info_struct(ctx->png);
  if (!ctx->info) {
    png_destroy_read_struct(&ctx->png, nullptr, nullptr);
    return false;
  }
  // By now both structures exist, so the jump's branch can destroy them together; until here a
  // failure shows as a null pointer.
  if (setjmp(ctx->jump)) {
    png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
    return false;
  }
  png_set_read_fn(ctx->png, ctx, PngReadBytes);
  png_read_info(ctx->png, ctx->info);
  const png_uint_32 w = png_get_image_width(ctx->png, ctx->info);
  const png_uint_32 h = png_get_image_height(ctx->png, ctx->info);
  if (!CheckSize(w, h, ctx->readOptions->maxPixels, ctx->sizeError)) {
    png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
    return false;
  }
  Photo& p = *ctx->photo;
  const int colorType = png_get_color_type(ctx->png, ctx->info);
  // Read before the expansion below takes effect, so it is the file's own depth: a 4-bit file
  // records 4 although its samples arrive as 8-bit ones.
  p.sourceBits = png_get_bit_depth(ctx->png, ctx->info);
  // A palette image has the colour bit set, so it counts as colour and is expanded to RGB.
  p.grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
  // Turns palettes into RGB, grey below 8 bits into 8 bits and a transparency chunk into an alpha
  // channel. The channel count is therefore asked for only after png_read_update_info.
  png_set_expand(ctx->png);
  const bool deep = p.sourceBits == 16;
  const int passes = png_set_interlace_handling(ctx->png);

  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  if (png_get_iCCP(ctx->png, ctx->info, &name, &compression, &profile, &profileLength))
    p.icc.assign(profile, profile + profileLength);
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  if (png_get_pHYs(ctx->png, ctx->info, &rx, &ry, &unit) && rx > 0 && ry > 0) {
    // Pixels per metre, as the rest of the world's dots per inch.
    auto perInch = [](png_uint_32 v) { return std::round(v * 2.54) / 100.0; };
    // The conversion keeps two decimals: 2835 pixels per metre give round(7200.9) / 100 = 72.01
    // per inch.
    p.meta.resolution.unit = unit == PNG_RESOLUTION_METER ? 1 : 0;
    p.meta.resolution.x = unit == PNG_RESOLUTION_METER ? perInch(rx) : rx;
    p.meta.resolution.y = unit == PNG_RESOLUTION_METER ? perInch(ry) : ry;
  }

  // Makes the transformations asked for above count: the channels and row size read next describe
  // the rows as they will be delivered, not as the file stores them.
  png_read_update_info(ctx->png, ctx->info);
  const int n = png_get_channels(ctx->png, ctx->info);
  const size_t rowBytes = png_get_rowbytes(ctx->png, ctx->info);
  try {
    Allocate(p, w, h, n == 2 || n == 4);
    if (deep) AllocateDeep(p, n == 2 || n == 4);
    if (deep) ctx->deepRow.resize(static_cast<size_t>(w) * n);
  } catch (const OutOfMemory&) {
    // A C++ exception passes by the setjmp branch, so libpng's structures are destroyed here
    // before it goes on.
    png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
    throw;
  } catch (const std::bad_alloc&) {
    png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
    throw OutOfMemory{w, h};
  }
  auto store = [&](png_uint_32 y, const uint8_t* row) {
    if (!deep) return StoreRow(p, y, row, n);
    FromBigEndian(row, ctx->deepRow.data(), ctx->deepRow.size());
    StoreRow16(p, y, ctx->deepRow.data(), n);
  };
  // Without interlacing one row buffer is enough. An interlaced file comes in several passes that
  // each fill in more of the same rows, so the whole image has to be kept until the last.
  if (passes == 1) {
    ctx->pixels.resize(rowBytes);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(ctx->png, ctx->pixels.data(), nullptr);
      store(y, ctx->pixels.data());
      if (!ctx->rows.Tick(y + 1, h)) {
        png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
        return false;
      }
    }
  } else {
    try {
      ctx->pixels.resize(rowBytes * h);
    } catch (const std::bad_alloc&) {
      png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
      throw OutOfMemory{w, h};
    }
    ctx->rowPointers.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) ctx->rowPointers[y] = ctx->pixels.data() + y * rowBytes;
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(ctx->png, ctx->rowPointers[y], nullptr);
        // Progress counts the rows of all passes: with 7 passes over 100 rows, y = 4 in pass 2
        // reports 205 of 700.
        if (!ctx->rows.Tick(static_cast<uint64_t>(pass) * h + y + 1, static_cast<uint64_t>(passes) * h)) {
          png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
          return false;
        }
      }
    }
    // Only now are the rows complete; storing them after an earlier pass would keep half-filled
    // ones.
    for (png_uint_32 y = 0; y < h; ++y) store(y, ctx->rowPointers[y]);
  }
  CollectPngText(ctx);
  png_read_end(ctx->png, ctx->info);
  CollectPngText(ctx);

  png_uint_32 exifLength = 0;
  png_bytep exif = nullptr;
  // Asked after png_read_end, because this chunk may also stand behind the image data.
  if (png_get_eXIf_1(ctx->png, ctx->info, &exifLength, &exif) && exifLength > 0)
    p.meta.exif.assign(exif, exif + exifLength);
  png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
  return true;
}

// libpng allocates a chunk's buffer at the length the chunk claims before it
// reads the data, up to 2 GB for a file of a few bytes: every chunk up to
// IEND must lie inside the file first.
bool PngChunksInside(const std::vector<uint8_t>& bytes) {
  // The walk starts behind the 8-byte signature, so the file must have at least that many bytes;
  // FormatFromSignature calls nothing shorter a PNG. Each chunk has 12 bytes of length, type and
  // checksum round its data: one of 13 bytes at offset 8 leads to 8 + 12 + 13 = 33.
  for (size_t at = 8; bytes.size() - at >= 12;) {
    const uint8_t* c = bytes.data() + at;
    const uint64_t length = uint64_t{c[0]} << 24 | uint64_t{c[1]} << 16 | uint64_t{c[2]} << 8 | c[3];
    if (length > bytes.size() - at - 12) return false;
    if (std::memcmp(c + 4, "IEND", 4) == 0) return true;
    at += 12 + length;
  }
  return false;
}

bool ReadPng(const std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, std::string& error, bool& stopped) {
  if (!PngChunksInside(bytes)) {
    error = "not a readable PNG file: the file is truncated (a chunk reaches past its end)";
    return false;
  }
  PngContext ctx;
  ctx.bytes = &bytes;
  ctx.photo = &p;
  ctx.readOptions = &o;
  ctx.rows.progress = &o.progress;
  if (DecodePng(&ctx)) return true;
  stopped = ctx.rows.stopped;
  // An interrupt and a refused size both return false without a libpng message, so they are asked
  // about before it is used.
  error = stopped ? kStopped
          : !ctx.sizeError.empty() ? ctx.sizeError
                                   : std::string("not a readable PNG file: ") + ctx.message;
  return false;
}

// PNG's plain text chunks are meant for Latin-1, so text with a byte from 0x80 up goes into an
// international chunk, which holds UTF-8.
bool NeedsInternationalText(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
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
  const WriteOptions& o = *ctx->writeOptions;
  const bool alpha = !p.alpha.empty();
  const int n = (grey ? 1 : 3) + (alpha ? 1 : 0);
  const int colorType = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                             : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
  png_set_write_fn(ctx->png, ctx, PngWriteBytes, PngFlush);
  // A profile libpng finds fault with is dropped with a warning, not fatal.
  png_set_benign_errors(ctx->png, 1);
  const bool deep = !p.deep.empty();
  png_set_IHDR(ctx->png, ctx->info, p.width, p.height, deep ? 16 : 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!p.icc.empty())
    png_set_iCCP(ctx->png, ctx->info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, p.icc.data(),
                 static_cast<png_uint_32>(p.icc.size()));
  // A refused profile raises no error here, so the only way to learn of it is to ask whether the
  // chunk was taken.
  if (!p.icc.empty() && !png_get_valid(ctx->png, ctx->info, PNG_INFO_iCCP))
    ctx->warnings->push_back("libpng refused the ICC profile; it is dropped");
  std::vector<std::pair<std::string, std::string>> all;
  if (!o.strip) {
    const Resolution& r = p.meta.resolution;
    if (r.x > 0 && r.y > 0) {
      // Back to pixels per metre: 300 per inch give 300 * 100 / 2.54 = 11811 and 118 per
      // centimetre give 11800. Without a unit the numbers go out as they are.
      const double scale = r.unit == 2 ? 100.0 : r.unit == 1 ? 100.0 / 2.54 : 1.0;
      png_set_pHYs(ctx->png, ctx->info, static_cast<png_uint_32>(std::lround(r.x * scale)),
                   static_cast<png_uint_32>(std::lround(r.y * scale)),
                   r.unit == 0 ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
    }
    all = p.meta.text;
    if (!p.meta.comment.empty()) all.emplace_back("Comment", p.meta.comment);
  }
  if (!o.mark.settings.empty()) {
    // PNG's own keyword for what wrote the file.
    std::erase_if(all, [](const auto& kv) { return kv.first == "Software"; });
    // Takes the place of a Software text the photograph came with, and is written under --strip as
    // well.
    all.emplace_back("Software", o.mark.software);
  }
  for (const auto& kv : all) {
    png_text t{};
    t.compression = NeedsInternationalText(kv.second) ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
    // The pointers lead into `all`, which must stay unchanged until png_set_text below has copied
    // the strings.
    t.key = const_cast<png_charp>(kv.first.c_str());
    t.text = const_cast<png_charp>(kv.second.c_str());
    if (t.compression == PNG_TEXT_COMPRESSION_NONE) t.text_length = kv.second.size();
    else t.itxt_length = kv.second.size();
    ctx->texts.push_back(t);
  }
  if (!ctx->texts.empty()) png_set_text(ctx->png, ctx->info, ctx->texts.data(), static_cast<int>(ctx->texts.size()));
  png_write_info(ctx->png, ctx->info);
  ctx->pixels.resize(static_cast<size_t>(p.width) * n * (deep ? 2 : 1));
  if (deep) ctx->deepRow.resize(static_cast<size_t>(p.width) * n);
  for (uint32_t y = 0; y < p.height; ++y) {
    if (deep) {
      LoadRow16(p, y, ctx->deepRow.data(), n);
      ToBigEndian(ctx->deepRow.data(), ctx->pixels.data(), ctx->deepRow.size());
    } else {
      LoadRow(p, y, ctx->pixels.data(), n);
    }
    png_write_row(ctx->png, ctx->pixels.data());
    if (!ctx->rows.Tick(y + 1, p.height)) {
      png_destroy_write_struct(&ctx->png, &ctx->info);
      return false;
    }
  }
  png_write_end(ctx->png, ctx->info);
  png_destroy_write_struct(&ctx->png, &ctx->info);
  return true;
}

bool WritePng(const Photo& p, const WriteOptions& o, std::vector<uint8_t>& out, std::string& error,
              std::vector<std::string>& warnings, bool& stopped) {
  PngContext ctx;
  ctx.out = &out;
  ctx.source = &p;
  ctx.writeOptions = &o;
  ctx.rows.progress = &o.progress;
  ctx.warnings = &warnings;
  if (EncodePng(&ctx, p.grey)) return true;
  stopped = ctx.rows.stopped;
  error = stopped ? kStopped : std::string("PNG writing failed: ") + ctx.message;
  return false;
}

// ---------------------------------------------------------------- TIFF

thread_local std::string tiffMessage;

// libtiff's messages often begin with the file's name (ours is "-"), which
// the tool puts in front itself, and some end before their reason.
void TiffError(const char*, const char* fmt, va_list ap) {
  if (!tiffMessage.empty()) return;  // the first error is the cause
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  std::string m = buffer;
  // Cuts the name and the loose end: "-: Cannot read data. " becomes "Cannot read data".
  if (m.rfind("-: ", 0) == 0) m.erase(0, 3);
  while (!m.empty() && (m.back() == ' ' || m.back() == ':' || m.back() == '.')) m.pop_back();
  // These texts alone do not tell the user what is wrong, so "ZLib error" becomes "ZLib error:
  // damaged compressed data" and an empty message "damaged data".
  if (m == "ZLib error" || m == "Decoding error" || m.empty()) m += m.empty() ? "damaged data" : ": damaged compressed data";
  tiffMessage = m;
}

void TiffSilence(const char*, const char*, va_list) {}

// libtiff's handlers belong to the whole process. They are replaced for the life of this object
// and put back on every return, and the message is cleared so that an earlier file's error is not
// taken for this one's.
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

std::string TiffDamageReason() { return tiffMessage.empty() ? std::string("damaged data") : tiffMessage; }

// As for JPEG: damaged data is refused unless the user accepts it.
std::string TiffDamage() {
  return "damaged TIFF data (" + TiffDamageReason() + "); --accept-damaged corrects it anyway";
}

// A TIFF file in memory, read or being written.
struct TiffMemory {
  // Reading sets `data` and `size`; writing sets `out`, and TiffMemWrite then keeps `size` equal
  // to the buffer's length.
  const uint8_t* data = nullptr;
  std::vector<uint8_t>* out = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
};

tmsize_t TiffMemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMemory*>(h);
  const uint8_t* base = m->out ? m->out->data() : m->data;
  // A seek may have gone past the end, where there is nothing to read. The test also keeps the
  // subtraction below from wrapping.
  if (m->pos >= m->size || n <= 0) return 0;
  const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), m->size - m->pos);
  std::memcpy(buf, base + m->pos, take);
  m->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t TiffMemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMemory*>(h);
  if (!m->out || n < 0) return -1;
  try {
    // Grows only when the write ends past the buffer, since libtiff also goes back to patch what
    // it wrote. With 100 bytes held, 8 bytes at position 4 leave 100, and 8 bytes at 96 make 104.
    if (m->pos + n > m->out->size()) m->out->resize(m->pos + n);
  } catch (const std::bad_alloc&) {
    // The exception must not travel through libtiff's C code; -1 reports it as a failed write
    // instead.
    return -1;
  }
  std::memcpy(m->out->data() + m->pos, buf, static_cast<size_t>(n));
  m->pos += n;
  m->size = m->out->size();
  return n;
}

// No bound is applied, as with a real file: beyond the end a read gives nothing, and a write fills
// the gap with zeros through the resize.
toff_t TiffMemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  m->pos = base + off;
  return m->pos;
}

// The memory belongs to the caller, so closing has nothing to release.
int TiffMemClose(thandle_t) { return 0; }
toff_t TiffMemSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
// A file being read is in memory already: libtiff reads its strips and tiles
// in place, as from a mapped file (some of its checks expect one).
int TiffMemMap(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<TiffMemory*>(h);
  // Zero tells libtiff that there is no mapping, and it uses the read function instead.
  if (m->out || !m->data) return 0;
  *base = const_cast<uint8_t*>(m->data);
  *size = m->size;
  return 1;
}
void TiffMemUnmap(thandle_t, void*, toff_t) {}

// libtiff keeps the pointer to `m`, so the TiffMemory must outlive the TIFF that is returned.
TIFF* TiffOpen(TiffMemory& m, const char* mode) {
  return TIFFClientOpen("-", mode, &m, TiffMemRead, TiffMemWrite, TiffMemSeek, TiffMemClose, TiffMemSize, TiffMemMap,
                        TiffMemUnmap);
}

// The strips must lie inside the file, and uncompressed ones must hold the
// rows they claim, before a buffer is made for them.
bool TiffStripsBacked(TIFF* tif, uint64_t fileSize, uint32_t h, std::string& error) {
  // Tiles share the strips' offsets and counts.
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
      !offsets || !counts) {
    error = "the TIFF file is damaged: it names no image data";
    return false;
  }
  const uint32_t strips = TIFFNumberOfStrips(tif);
  uint64_t total = 0;
  for (uint32_t i = 0; i < strips; ++i) {
    // Subtracting instead of adding keeps a huge offset plus count from wrapping round, and the
    // first test makes the subtraction valid. In a file of 1000 bytes an offset of 900 allows 100
    // bytes at most.
    if (offsets[i] > fileSize || counts[i] > fileSize - offsets[i]) {
      error = "the TIFF file is truncated: its image data lies past the end of the file";
      return false;
    }
    total += counts[i];
  }
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  // Only plain uncompressed strips tell by their size how many rows they hold: 100 rows of 200 RGB
  // pixels at 8 bits need 100 * 600 = 60000 bytes. Compressed, tiled and planar files are left to
  // the decoder's own errors.
  if (!TIFFIsTiled(tif) && compression == COMPRESSION_NONE && planar == PLANARCONFIG_CONTIG &&
      total < static_cast<uint64_t>(TIFFScanlineSize64(tif)) * h) {
    error = "the TIFF file is truncated: it holds fewer rows than it claims";
    return false;
  }
  return true;
}

bool ReadTiff(const std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, std::string& error,
              std::vector<std::string>& warnings, bool& stopped) {
  // The order of these locals matters. The handlers are in place before the file is opened, and
  // `closer`, declared last, closes the TIFF while its memory and the handlers still exist.
  TiffHandlers handlers;
  TiffMemory memory;
  memory.data = bytes.data();
  memory.size = bytes.size();
  TIFF* tif = TiffOpen(memory, "r");
  if (!tif) {
    error = TiffReason("not a readable TIFF file");
    return false;
  }
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  Rows rows{&o.progress};

  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bps = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  // A missing tag leaves the side at 0, which CheckSize refuses below.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  const bool photometricTagged = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  if (!photometricTagged) {
    // Without the tag, the colour samples are those that are not extra
    // samples (libtiff may have declared some so), as libtiff reads them.
    uint16_t extra = 0;
    uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds);
    // Four samples with one extra satisfy 4 >= 1 + 3 and are taken as RGB; two samples with one
    // extra do not and are taken as grey.
    photometric = spp >= extra + 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  if (photometric == PHOTOMETRIC_SEPARATED) {
    error = kCmyk;
    return false;
  }
  if (!CheckSize(w, h, o.maxPixels, error)) return false;
  // Colour, alpha and extra samples: libtiff's general reader makes a buffer
  // of whole strips of them, so the pixel limit holds only with their number
  // bounded too (a 448-byte file claiming 29449 had it ask for 6 GB).
  constexpr uint16_t kMaxSamples = 8;
  if (spp > kMaxSamples) {
    error = "the TIFF file has " + std::to_string(spp) + " samples per pixel; at most " +
            std::to_string(kMaxSamples) + " can be read";
    return false;
  }
  if (format != SAMPLEFORMAT_UINT) {
    error = "floating-point and signed TIFF samples are not supported";
    return false;
  }
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // Asked before any data is decoded, so that the message can name the compression rather than
  // report damage.
  if (!TIFFIsCODECConfigured(compression)) {
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    error = codec ? std::string("the TIFF file's compression, ") + codec->name + ", cannot be decoded"
                  : "the TIFF file has an unknown compression (scheme " + std::to_string(compression) + ")";
    return false;
  }
  if (!TiffStripsBacked(tif, bytes.size(), h, error)) return false;
  p.sourceBits = bps;
  // Files where 0 is white count as grey too, but they are not among the simple layouts below:
  // libtiff's general reader turns their values round.
  p.grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  p.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;

  uint32_t iccLength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength)
    p.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccLength);
  float rx = 0, ry = 0;
  uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &rx) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &ry) && rx > 0 && ry > 0) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    p.meta.resolution.unit = unit == RESUNIT_INCH ? 1 : unit == RESUNIT_CENTIMETER ? 2 : 0;
    p.meta.resolution.x = rx;
    p.meta.resolution.y = ry;
  }

  // From here on an error from libtiff is damaged image data (its warnings,
  // about tags it does not know say, are not).
  tiffMessage.clear();
  bool damaged = false;
  const int colours = p.grey ? 1 : 3;
  // Without the tag the file is left to libtiff's general reader and its guess.
  const bool simple = photometricTagged && !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG &&
                      (bps == 8 || bps == 16) &&
                      ((photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2)) ||
                       (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)));
  // Simple files are read row by row and keep their 16 bits. The others go through libtiff's RGBA
  // reader, which gives 8 bits only, so their deep samples stay empty even when the source had
  // more.
  if (simple) {
    Allocate(p, w, h, spp > colours);
    if (bps == 16) AllocateDeep(p, spp > colours);
    // 16-bit samples come in the machine's own order, aligned by libtiff's buffer.
    std::vector<uint16_t> line((TIFFScanlineSize(tif) + 1) / 2);
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
        damaged = true;
        // Without consent the loop ends here and the check after both branches reports the damage.
        // With it the row is zeroed and reading goes on with the next one.
        if (!o.acceptDamaged) break;
        std::fill(line.begin(), line.end(), uint8_t{0});
      }
      if (bps == 16) StoreRow16(p, y, line.data(), spp);
      else StoreRow(p, y, reinterpret_cast<const uint8_t*>(line.data()), spp);
      if (!rows.Tick(y + 1, h)) {
        stopped = true;
        error = kStopped;
        return false;
      }
    }
  } else {
    std::vector<uint32_t> raster;
    try {
      raster.resize(static_cast<size_t>(w) * h);
    } catch (const std::bad_alloc&) {
      throw OutOfMemory{w, h};
    }
    // The whole image, stopping at the first failure; libtiff does not name
    // every failure, so when damage is accepted the first pass only finds
    // it, and a second one then reads past it what can be read.
    enum class Pass { done, failed, interrupted, refused };
    auto read = [&](bool stopOnError) {
      char message[1024] = {};
      TIFFRGBAImage img{};
      if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&img, tif, stopOnError ? 1 : 0, message)) {
        // Sets the error itself, so a caller that gets `refused` only has to return false.
        error = std::string("unsupported TIFF layout: ") + message;
        return Pass::refused;
      }
      // Rows as stored: the orientation is applied with the other formats'.
      img.req_orientation = img.orientation;
      // In bands, so that an interrupt is seen between them.
      constexpr uint32_t kBand = 256;
      Pass pass = Pass::done;
      // An image of 600 rows is read in bands of 256, 256 and 88.
      for (uint32_t row = 0; row < h && pass == Pass::done; row += kBand) {
        img.row_offset = static_cast<int>(row);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data() + static_cast<size_t>(row) * w, w, std::min(kBand, h - row)))
          pass = Pass::failed;
        else if (!rows.Tick(row + std::min(kBand, h - row), h))
          pass = Pass::interrupted;
      }
      TIFFRGBAImageEnd(&img);
      return pass;
    };
    Pass pass = read(true);
    if (pass == Pass::refused) return false;
    // A pass that libtiff called successful still counts as failed if the error handler heard
    // something.
    if (pass == Pass::done && !tiffMessage.empty()) pass = Pass::failed;
    if (pass == Pass::failed) {
      damaged = true;
      if (!o.acceptDamaged) {
        error = TiffDamage();
        return false;
      }
      // Wiped so that nothing from the first pass is mixed in: what the second pass cannot read
      // stays 0. A second `failed` does not end the read, as the damage is already noted.
      std::fill(raster.begin(), raster.end(), 0u);
      pass = read(false);
      if (pass == Pass::refused) return false;
    }
    if (pass == Pass::interrupted) {
      stopped = true;
      error = kStopped;
      return false;
    }
    Allocate(p, w, h, spp > colours && photometric != PHOTOMETRIC_PALETTE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t v = raster[static_cast<size_t>(y) * w + x];
        // libtiff packs the four channels into a 32-bit number, so its macros are used here: a
        // plain copy of the bytes would depend on the host's byte order.
        row[4 * x] = static_cast<uint8_t>(TIFFGetR(v));
        row[4 * x + 1] = static_cast<uint8_t>(TIFFGetG(v));
        row[4 * x + 2] = static_cast<uint8_t>(TIFFGetB(v));
        row[4 * x + 3] = static_cast<uint8_t>(TIFFGetA(v));
      }
      StoreRow(p, y, row.data(), 4);
    }
  }
  // Also catches errors that reached the handler although the call itself reported success.
  damaged = damaged || !tiffMessage.empty();
  if (damaged && !o.acceptDamaged) {
    error = TiffDamage();
    return false;
  }
  if (damaged) warnings.push_back("damaged TIFF data corrected anyway (" + TiffDamageReason() + ")");
  if (TIFFNumberOfDirectories(tif) > 1) warnings.push_back("only the first image of the TIFF file is corrected");
  return true;
}

bool WriteTiff(const Photo& p, const WriteOptions& o, std::vector<uint8_t>& out, std::string& error, bool& stopped) {
  TiffHandlers handlers;
  TiffMemory memory;
  memory.out = &out;
  TIFF* tif = TiffOpen(memory, "w");
  if (!tif) {
    error = TiffReason("TIFF writing failed");
    return false;
  }
  const bool alpha = !p.alpha.empty();
  const bool deep = !p.deep.empty();
  const int n = (p.grey ? 1 : 3) + (alpha ? 1 : 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, n);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, deep ? 16 : 8);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  // The pixels were turned upright when the photo was read, so an orientation carried over from
  // the source would turn them a second time.
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (alpha) {
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    // Declares the sample after the colours as alpha; without the tag a reader would have to guess
    // what it is.
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // Deflate is an optional part of libtiff, so a build without it writes uncompressed strips
  // instead.
  const bool deflate = TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
  // Set after the compression, because this tag belongs to the codec that the compression chooses.
  if (deflate) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // Comes after the size, depth and sample count, from which libtiff works out its default strip.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (!p.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(p.icc.size()), p.icc.data());
  const Resolution& r = p.meta.resolution;
  if (!o.strip && r.x > 0 && r.y > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(r.x));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(r.y));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, r.unit == 1 ? RESUNIT_INCH : r.unit == 2 ? RESUNIT_CENTIMETER : RESUNIT_NONE);
  }
  Rows rows{&o.progress};
  std::vector<uint8_t> row(static_cast<size_t>(p.width) * n);
  std::vector<uint16_t> deepRow(deep ? static_cast<size_t>(p.width) * n : 0);
  bool ok = true;
  for (uint32_t y = 0; y < p.height && ok; ++y) {
    if (deep) LoadRow16(p, y, deepRow.data(), n);
    else LoadRow(p, y, row.data(), n);
    // The deep samples are handed over in the host's own byte order, with no conversion as for
    // PNG. libtiff may change the buffer while it encodes, so each row is loaded afresh.
    ok = TIFFWriteScanline(tif, deep ? static_cast<void*>(deepRow.data()) : row.data(), y, 0) >= 0;
    if (ok && !rows.Tick(y + 1, p.height)) {
      TIFFClose(tif);
      stopped = true;
      error = kStopped;
      return false;
    }
  }
  // Written explicitly because TIFFClose returns nothing: a failure there would go unnoticed.
  if (ok) ok = TIFFWriteDirectory(tif) != 0;
  TIFFClose(tif);
  if (!ok) error = TiffReason("TIFF writing failed");
  return ok;
}

// ---------------------------------------------------------------- PNM

struct PnmHeader {
  char type = 0;  // '5' or '6'
  uint32_t width = 0, height = 0, maxval = 0;
  size_t raster = 0;  // where the samples begin: after the single white-space character
};

// Parses a binary PNM header from the first n bytes of a file. `more` is set
// when the answer rests on where those bytes end, so that more of the file
// could change it; on the whole file the answer is final. The raster may lie
// beyond n (a file that ends in the header).
bool ParsePnmHeader(const uint8_t* b, size_t n, PnmHeader& h, std::string& error, bool& more) {
  more = false;
  h.type = n >= 2 ? static_cast<char>(b[1]) : 0;
  if (h.type != '5' && h.type != '6') {
    error = "only binary PNM files (P5 greyscale, P6 colour) are supported";
    return false;
  }
  size_t pos = 2;
  uint32_t fields[3] = {0, 0, 0};
  for (uint32_t& field : fields) {
    // White space and comments may alternate, so after a comment the search starts again. The test
    // for a non-zero byte is needed because strchr also finds the zero that ends its string.
    for (;;) {
      while (pos < n && b[pos] && std::strchr(" \t\r\n\v\f", b[pos])) ++pos;
      if (pos < n && b[pos] == '#') {
        while (pos < n && b[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    if (pos >= n || b[pos] < '0' || b[pos] > '9') {
      // When the bytes have run out a digit may still follow; any other character in its place is
      // final.
      more = pos >= n;
      error = pos >= n ? "the file is truncated" : "the PNM header is damaged";
      return false;
    }
    // The loop stops as soon as the value passes 32 bits, so the 64-bit sum cannot overflow
    // however many digits follow.
    uint64_t v = 0;
    while (pos < n && b[pos] >= '0' && b[pos] <= '9' && v <= 0xFFFFFFFFu) v = v * 10 + (b[pos++] - '0');
    if (v > 0xFFFFFFFFu) {
      error = "the PNM header is damaged";
      return false;
    }
    if (pos >= n) more = true;  // the number may go on
    field = static_cast<uint32_t>(v);
  }
  h.width = fields[0];
  h.height = fields[1];
  h.maxval = fields[2];
  if (h.maxval == 0 || h.maxval > 65535) {
    error = "the PNM header is damaged (maximum value " + std::to_string(h.maxval) + ")";
    return false;
  }
  // Exactly one character is skipped, because the first sample may itself have the value of a
  // blank or a line break. In "P6 2 2 255" plus a line break, 10 characters and one, the samples
  // begin at offset 11.
  h.raster = pos + 1;
  return true;
}

bool ReadPnm(const std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, std::string& error,
             std::vector<std::string>& warnings, bool& stopped) {
  PnmHeader header;
  bool more = false;
  if (!ParsePnmHeader(bytes.data(), bytes.size(), header, error, more)) return false;
  const uint32_t w = header.width, h = header.height, maxval = header.maxval;
  if (!CheckSize(w, h, o.maxPixels, error)) return false;
  const size_t pos = header.raster;
  const int n = header.type == '6' ? 3 : 1;
  const int sampleBytes = maxval > 255 ? 2 : 1;
  // Has to be 64-bit: 32767 x 32767 pixels with three 16-bit samples each pass 6 billion bytes.
  const uint64_t need = static_cast<uint64_t>(w) * h * n * sampleBytes;
  if (pos > bytes.size() || bytes.size() - pos < need) {
    error = "the file is truncated";
    return false;
  }
  p.grey = n == 1;
  p.sourceBits = sampleBytes * 8;
  Allocate(p, w, h, false);
  if (sampleBytes == 2) AllocateDeep(p, false);
  Rows rows{&o.progress};
  std::vector<uint8_t> row(static_cast<size_t>(w) * n);
  std::vector<uint16_t> deepRow(sampleBytes == 2 ? row.size() : 0);
  const uint8_t* s = bytes.data() + pos;
  for (uint32_t y = 0; y < h; ++y) {
    if (maxval == 255) {
      // Bytes already as the photo holds them.
      StoreRow(p, y, s, n);
      s += row.size();
    } else if (sampleBytes == 2) {
      // On the 16-bit scale, whatever the file's maximum.
      for (uint16_t& v : deepRow) {
        const uint32_t sample = std::min<uint32_t>(static_cast<uint32_t>(s[0] << 8 | s[1]), maxval);
        s += 2;
        // Rounded to nearest: with a maximum of 1023, sample 512 gives (512 * 65535 + 511) / 1023
        // = 32800. The largest sum, 65534 * 65535 + 32767, still fits 32 bits, and the clamp above
        // keeps a sample from exceeding the maximum.
        v = static_cast<uint16_t>(maxval == 65535 ? sample : (sample * 65535u + maxval / 2) / maxval);
      }
      StoreRow16(p, y, deepRow.data(), n);
    } else {
      for (size_t i = 0; i < row.size(); ++i) {
        uint32_t v = *s++;
        if (v > maxval) v = maxval;
        // With a maximum of 15, sample 7 gives (7 * 255 + 7) / 15 = 119, and 15 gives 255.
        row[i] = static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
      }
      StoreRow(p, y, row.data(), n);
    }
    if (!rows.Tick(y + 1, h)) {
      stopped = true;
      error = kStopped;
      return false;
    }
  }
  if (maxval != 255 && maxval <= 255) warnings.push_back("samples rescaled from 0.." + std::to_string(maxval) + " to 0..255");
  return true;
}

// Returns true for a colour file (P6) and false for a grey one (P5). A pnmType of 5 or 6 decides
// by itself, and 0 follows the photo. The maximum is 65535 as soon as there are deep samples, so
// the rows written after it must be the deep ones.
bool PpmHeaderFor(const Photo& p, const WriteOptions& o, std::string& header) {
  const bool grey = o.pnmType == 5 || (o.pnmType == 0 && p.grey);
  char text[64];
  const int len = std::snprintf(text, sizeof text, "P%c\n%u %u\n%u\n", grey ? '5' : '6', p.width, p.height,
                                p.deep.empty() ? 255u : 65535u);
  header.assign(text, static_cast<size_t>(len));
  return !grey;
}

bool WritePnm(const Photo& p, const WriteOptions& o, std::vector<uint8_t>& out, std::vector<std::string>& warnings,
              bool& stopped) {
  if (!p.alpha.empty()) warnings.push_back(kPnmAlphaDropped);
  std::string header;
  const int n = PpmHeaderFor(p, o, header) ? 3 : 1;
  const size_t len = header.size();
  const bool deep = !p.deep.empty();
  out.assign(header.begin(), header.end());
  const size_t rowBytes = static_cast<size_t>(p.width) * n * (deep ? 2 : 1);
  // The file's size is known in advance, so the buffer is made once and each row goes straight to
  // its place behind the header.
  out.resize(len + rowBytes * p.height);
  std::vector<uint16_t> deepRow(deep ? static_cast<size_t>(p.width) * n : 0);
  Rows rows{&o.progress};
  for (uint32_t y = 0; y < p.height; ++y) {
    if (deep) {
      LoadRow16(p, y, deepRow.data(), n);
      ToBigEndian(deepRow.data(), out.data() + len + rowBytes * y, deepRow.size());
    } else {
      LoadRow(p, y, out.data() + len + rowBytes * y, n);
    }
    if (!rows.Tick(y + 1, p.height)) {
      // No message is set here; EncodePhoto adds it when it sees `stopped`.
      stopped = true;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- input

// The file being read.
struct Input {
  int fd = -1;
  bool regular = false;
  uint64_t size = 0;      // a regular file's size when it was opened
  uint64_t maxBytes = 0;  // more than any image within the pixel limit could be
  bool end = false;       // read() found the end
  Input() = default;
  // Not copyable, because the destructor closes the descriptor and a copy would close it a second
  // time.
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (fd >= 0) close(fd);
  }
};

// The longest signature tested has 8 bytes, so a head of 16 is enough. Pieces of 1 MiB let an
// interrupt be noticed between reads.
constexpr size_t kHead = 16, kPiece = 1 << 20;

bool OpenInput(const std::string& path, Input& in, const ReadOptions& o, std::string& error) {
  // Standard input is duplicated, so that closing the Input leaves the process's own descriptor
  // open.
  in.fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // A directory can be opened for reading, so without this test the failure would come only from
  // the first read.
  if (fstat(in.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "it is a directory";
    return false;
  }
  // `st` starts out zeroed, so if fstat fails the input counts as not regular and its size as
  // unknown.
  in.regular = S_ISREG(st.st_mode);
  in.size = in.regular ? static_cast<uint64_t>(st.st_size) : 0;
  // Nine bytes a pixel are more than the eight of 16-bit RGBA, and 64 MiB are left for all else: a
  // limit of 24,000,000 pixels allows 216,000,000 + 67,108,864 = 283,108,864 bytes.
  in.maxBytes = o.maxPixels * 9 + (64u << 20);
  if (in.regular && in.size > in.maxBytes) {
    error = "the file is larger than any image within the limit of " + Megapixels(o.maxPixels) +
            " megapixels could be (--max-pixels)";
    return false;
  }
  return true;
}

// One read() of at most n bytes into `to`; a signal that is no interrupt is
// read through. The count (0 at the end) or -1 with the reason.
ssize_t ReadSome(Input& in, uint8_t* to, size_t n, Rows& rows, std::string& error, bool& stopped) {
  for (;;) {
    const ssize_t got = read(in.fd, to, n);
    if (got >= 0) {
      in.end = got == 0;
      return got;
    }
    // Saved at once, because the callback behind Tick could change errno before the reason is
    // looked up.
    const int e = errno;
    if (e == EINTR && rows.Tick(0, 1)) continue;
    if (e == EINTR) {
      stopped = true;
      error = kStopped;
    } else {
      error = e == EISDIR ? "it is a directory" : std::strerror(e);
    }
    return -1;
  }
}

// Reads at most n more bytes onto the end of `bytes`.
bool Append(Input& in, std::vector<uint8_t>& bytes, size_t n, Rows& rows, std::string& error, bool& stopped) {
  // The vector is enlarged, read into and cut back to what arrived: 16 bytes held, 4096 asked for
  // and 1000 read leave 1016. The end of the input is no failure here: nothing is added, in.end is
  // set and the answer is true.
  const size_t at = bytes.size();
  try {
    bytes.resize(at + n);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to read the file";
    return false;
  }
  const ssize_t got = ReadSome(in, bytes.data() + at, n, rows, error, stopped);
  bytes.resize(at + static_cast<size_t>(got > 0 ? got : 0));
  return got >= 0;
}

// Sets both signs of an interrupt and returns false, so that a caller can return the call itself.
bool Stop(bool& stopped, std::string& error) {
  stopped = true;
  error = kStopped;
  return false;
}

// The first bytes, which decide the format before the rest is read.
bool ReadHead(Input& in, std::vector<uint8_t>& bytes, FileFormat& format, Rows& rows, std::string& error,
              bool& stopped) {
  // A pipe may deliver fewer bytes than asked for, so this goes on until the head is full or the
  // input ends.
  while (bytes.size() < kHead && !in.end)
    if (!Append(in, bytes, kHead - bytes.size(), rows, error, stopped)) return false;
  if (bytes.empty()) {
    error = "the file is empty";
    return false;
  }
  format = FormatFromSignature(bytes.data(), bytes.size());
  if (format == FileFormat::unknown) {
    error = "not a JPEG, PNG, TIFF or binary PNM file";
    return false;
  }
  // A pipe's length is unknown; claiming twice the bytes read so far holds its bar at half.
  if (!in.end && !rows.Tick(bytes.size(), in.regular ? in.size : bytes.size() * 2)) return Stop(stopped, error);
  return true;
}

// The rest of the file, in pieces, refused once it is larger than any image
// within the pixel limit could be. A regular file goes into a buffer of its
// size, and no piece asks for more than the room left in it, so the buffer
// is never moved (only a file that grew since it was opened makes it grow).
bool ReadRest(Input& in, std::vector<uint8_t>& bytes, const ReadOptions& o, Rows& rows, std::string& error,
              bool& stopped) {
  if (in.regular) {
    try {
      bytes.reserve(static_cast<size_t>(in.size) + 1);  // the byte over, to see the end
    } catch (const std::bad_alloc&) {
      error = "not enough memory to read the file";
      return false;
    }
  }
  while (!in.end) {
    const size_t room = bytes.capacity() - bytes.size();
    const size_t want = in.regular && room > 0 ? std::min(kPiece, room) : kPiece;
    if (!Append(in, bytes, want, rows, error, stopped)) return false;
    if (in.end) break;
    // A regular file was measured when it was opened; this stops pipes, and files that have grown
    // since.
    if (bytes.size() > in.maxBytes) {
      error = "the input is larger than any image within the limit of " + Megapixels(o.maxPixels) +
              " megapixels could be (--max-pixels)";
      return false;
    }
    if (!rows.Tick(bytes.size(), in.regular ? in.size : bytes.size() * 2)) return Stop(stopped, error);
  }
  return true;
}

// A binary PPM of 8-bit samples holds the photo's own layout: its samples are
// read straight into the photo, with no copy of the file in memory. `bytes`
// holds the file's first bytes. When the file is another kind of PNM, or its
// header is damaged, `streamed` stays false and nothing is lost: the general
// reader goes on from `bytes`.
bool StreamPpm(Input& in, std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, Rows& rows,
               std::string& error, bool& stopped, bool& streamed) {
  streamed = false;
  if (bytes.size() < 2 || bytes[1] != '6') return true;
  PnmHeader h;
  std::string headerError;
  bool more = false, parsed = false;
  for (;;) {
    parsed = ParsePnmHeader(bytes.data(), bytes.size(), h, headerError, more);
    if (!more || in.end || bytes.size() > in.maxBytes) break;
    // Comments can make a header long: each read takes as much again.
    if (!Append(in, bytes, std::max<size_t>(4096, bytes.size()), rows, error, stopped)) return false;
    if (!rows.Tick(0, 1)) return Stop(stopped, error);
  }
  // At the end of the input nothing can change the header any more, so `more` no longer counts.
  // Otherwise it must be false even after a successful parse, as the last number may have been cut
  // short.
  const bool complete = !more || in.end;
  if (!parsed || !complete || h.maxval != 255) return true;
  // From here on the result is final: on an error ReadPhoto does not turn to the general reader.
  streamed = true;
  if (!CheckSize(h.width, h.height, o.maxPixels, error)) return false;
  const uint64_t need = static_cast<uint64_t>(h.width) * h.height * 3;
  // A regular file's size tells before anything is allocated.
  if (h.raster > bytes.size() || (in.regular && (in.size < h.raster || in.size - h.raster < need))) {
    error = "the file is truncated";
    return false;
  }
  // The size is filled in by hand instead of through Allocate, which would write zeros over the
  // whole buffer first.
  p.width = h.width;
  p.height = h.height;
  p.grey = false;
  p.sourceBits = 8;
  p.alpha.clear();
  const size_t size = static_cast<size_t>(need);
  try {
    p.rgb.reserve(size);
  } catch (const std::bad_alloc&) {
    p.rgb = {};
    throw OutOfMemory{h.width, h.height};
  }
  AdviseLargePages(p.rgb.data(), p.rgb.capacity());
  // The samples that came with the header, then the rest a piece at a time
  // into the room reserved, which is never moved.
  const size_t have = std::min<size_t>(bytes.size() - h.raster, size);
  p.rgb.assign(bytes.begin() + static_cast<ptrdiff_t>(h.raster),
               bytes.begin() + static_cast<ptrdiff_t>(h.raster + have));
  bytes = {};
  if (!rows.Tick(have, size)) return Stop(stopped, error);
  // Ends with the last sample, so whatever stands behind it in the input is left unread.
  while (p.rgb.size() < size) {
    const size_t at = p.rgb.size();
    const size_t want = std::min(kPiece, size - at);
    p.rgb.resize(at + want);
    const ssize_t got = ReadSome(in, p.rgb.data() + at, want, rows, error, stopped);
    p.rgb.resize(at + static_cast<size_t>(got > 0 ? got : 0));
    if (got < 0) return false;
    // A pipe has no size to check beforehand, so only here does it show that it ends too early.
    if (got == 0) {
      error = "the file is truncated";
      return false;
    }
    if (!rows.Tick(p.rgb.size(), size)) return Stop(stopped, error);
  }
  return true;
}

}  // namespace

FileFormat FormatFromExtension(const std::string& path) { return FormatFromName(ExtensionOf(path)); }

FileFormat FormatFromName(const std::string& name) {
  const std::string e = Lower(name);
  if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif") return FileFormat::jpeg;
  if (e == "png") return FileFormat::png;
  if (e == "tif" || e == "tiff") return FileFormat::tiff;
  if (e == "ppm" || e == "pgm" || e == "pnm") return FileFormat::pnm;
  return FileFormat::unknown;
}

int PnmTypeFromExtension(const std::string& path) {
  const std::string e = ExtensionOf(path);
  // 5 and 6 are the digits of P5 and P6; 0, as for .pnm, leaves the choice to whether the photo is
  // grey.
  return e == "pgm" ? 5 : e == "ppm" ? 6 : 0;
}

FileFormat FormatFromSignature(const uint8_t* b, size_t n) {
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return FileFormat::jpeg;
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return FileFormat::png;
  // The third and fourth bytes hold 42 (`*`) for classic TIFF or 43 (`+`) for BigTIFF, each in
  // little-endian and big-endian order.
  if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0 ||
                 std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0))
    return FileFormat::tiff;
  // Takes P1 to P7, more than can be read, so that the other kinds get ParsePnmHeader's message
  // about P5 and P6 and are not called unknown files.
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

std::string OutOfMemoryMessage(uint32_t width, uint32_t height) {
  return "not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image";
}

// Walks over the upright image and fetches each pixel from where it is stored: capital letters are
// the result, small ones the source. Orientations 5 to 8 exchange width and height; 1 and values
// outside the range leave the photo as it is.
void ApplyOrientation(Photo& p, int orientation) {
  if (orientation < 2 || orientation > 8) return;
  const uint32_t w = p.width, h = p.height;
  const bool swap = orientation >= 5;
  const uint32_t W = swap ? h : w, H = swap ? w : h;
  std::vector<uint8_t> rgb(p.rgb.size()), alpha(p.alpha.size());
  std::vector<uint16_t> deep(p.deep.size()), deepAlpha(p.deepAlpha.size());
  const int colours = p.grey ? 1 : 3;
  for (uint32_t Y = 0; Y < H; ++Y) {
    for (uint32_t X = 0; X < W; ++X) {
      uint32_t x = X, y = Y;
      switch (orientation) {
        case 2: x = w - 1 - X; break;
        case 3: x = w - 1 - X; y = h - 1 - Y; break;
        case 4: y = h - 1 - Y; break;
        case 5: x = Y; y = X; break;
        // A stored image of 4 x 3 becomes 3 x 4 here, and its new top left corner (0, 0) comes
        // from x = 0, y = 3 - 1 - 0 = 2, the stored bottom left.
        case 6: x = Y; y = h - 1 - X; break;
        case 7: x = w - 1 - Y; y = h - 1 - X; break;
        case 8: x = w - 1 - Y; y = X; break;
      }
      const size_t from = static_cast<size_t>(y) * w + x, to = static_cast<size_t>(Y) * W + X;
      // The 8-bit and 16-bit planes move by the same map, so a pixel keeps one index in both.
      std::memcpy(&rgb[to * 3], &p.rgb[from * 3], 3);
      if (!alpha.empty()) alpha[to] = p.alpha[from];
      if (!deep.empty())
        for (int k = 0; k < colours; ++k) deep[to * colours + k] = p.deep[from * colours + k];
      if (!deepAlpha.empty()) deepAlpha[to] = p.deepAlpha[from];
    }
  }
  // Swapped in only when complete, so running out of memory above leaves the photo unturned but
  // whole.
  p.rgb.swap(rgb);
  p.alpha.swap(alpha);
  p.deep.swap(deep);
  p.deepAlpha.swap(deepAlpha);
  p.width = W;
  p.height = H;
}

namespace {

// The decoding after the bytes are in memory; exceptions are the caller's.
bool DecodeBytes(std::vector<uint8_t>& bytes, FileFormat format, Photo& photo, const ReadOptions& options,
                 std::string& error, std::vector<std::string>& warnings, bool& stopped) {
  bool ok = false;
  std::vector<std::string> damaged;
  DropDamagedBlocks(bytes, format, damaged);
  switch (format) {
    case FileFormat::jpeg: ok = ReadJpeg(bytes, photo, options, error, warnings, stopped); break;
    case FileFormat::png: ok = ReadPng(bytes, photo, options, error, stopped); break;
    case FileFormat::tiff: ok = ReadTiff(bytes, photo, options, error, warnings, stopped); break;
    case FileFormat::pnm: ok = ReadPnm(bytes, photo, options, error, warnings, stopped); break;
    default: error = "not a JPEG, PNG, TIFF or binary PNM file"; break;
  }
  if (ok && format != FileFormat::pnm) {
    // Held back until now, so that a file that cannot be decoded reports its error without these
    // notes.
    warnings.insert(warnings.end(), damaged.begin(), damaged.end());
    DropDamagedProfile(photo.icc, warnings);
    ReadMetadata(bytes.data(), bytes.size(), photo.meta, warnings);
    // A TIFF file's orientation came from its own tag while it was decoded; for JPEG and PNG it
    // comes from the EXIF block that ReadMetadata has to have filled in first.
    const int orientation = format == FileFormat::tiff ? photo.orientation : OrientationOfExif(photo.meta.exif);
    // The metadata has been read from the bytes, so they can go. Releasing them before the turn,
    // which needs a second set of pixel buffers, lowers the peak of memory.
    bytes = {};
    ApplyOrientation(photo, orientation);
    photo.orientation = orientation;
  }
  return ok;
}

// Runs a read, turning running out of memory into its message.
template <typename Read>
bool Reading(const Photo& photo, std::string& error, Read&& read) {
  try {
    return read();
  } catch (const OutOfMemory& e) {
    error = OutOfMemoryMessage(e.width, e.height);
  } catch (const std::bad_alloc&) {
    // A width of zero means that memory ran out before the image's size was known.
    error = photo.width ? OutOfMemoryMessage(photo.width, photo.height) : "not enough memory to read the file";
  }
  return false;
}

// What every read ends with: a failed one leaves only the format behind.
bool FinishRead(bool ok, bool stopped, Photo& photo, std::vector<std::string>& warnings, bool* interrupted) {
  if (interrupted) *interrupted = stopped;
  if (!ok) {
    const FileFormat f = photo.format;
    photo = Photo{};
    photo.format = f;
    return false;
  }
  // The source had more than 8 bits but no deep samples were kept, as happens with TIFF files that
  // go through libtiff's general reader.
  if (photo.sourceBits > 8 && photo.deep.empty())
    warnings.push_back(std::to_string(photo.sourceBits) + "-bit samples reduced to 8 bits");
  return true;
}

}  // namespace

bool ReadPhoto(const std::string& path, Photo& photo, const ReadOptions& options, std::string& error,
               std::vector<std::string>& warnings, bool* interrupted) {
  photo = Photo{};
  bool stopped = false;
  // Reading the file is the first quarter of the reading, decoding the rest
  // (a PPM read straight into the photo takes it all).
  ReadOptions loading = options, decoding = options;
  // Halfway through a file of 1000 bytes the bar gets 500 of 4000, one eighth. Halfway through
  // decoding 100 rows it gets 100 + 3 * 50 = 250 of 400.
  if (options.progress) {
    loading.progress = [&options](uint64_t done, uint64_t total) { return options.progress(done, total * 4); };
    decoding.progress = [&options](uint64_t done, uint64_t total) {
      return options.progress(total + 3 * done, total * 4);
    };
  }
  const bool ok = Reading(photo, error, [&] {
    Input in;
    std::vector<uint8_t> bytes;
    FileFormat format = FileFormat::unknown;
    Rows loadingRows{&loading.progress};
    bool good = OpenInput(path, in, options, error) && ReadHead(in, bytes, format, loadingRows, error, stopped);
    photo.format = format;
    bool streamed = false;
    if (good && format == FileFormat::pnm) {
      // All of it is reading: the whole share of the progress.
      Rows readingRows{&options.progress};
      good = StreamPpm(in, bytes, photo, options, readingRows, error, stopped, streamed);
    }
    if (good && !streamed)
      good = ReadRest(in, bytes, options, loadingRows, error, stopped) &&
             DecodeBytes(bytes, format, photo, decoding, error, warnings, stopped);
    return good;
  });
  return FinishRead(ok, stopped, photo, warnings, interrupted);
}

// Takes the bytes by value, because DecodeBytes may change them and releases them once the
// metadata has been read.
bool DecodePhoto(std::vector<uint8_t> bytes, Photo& photo, const ReadOptions& options, std::string& error,
                 std::vector<std::string>& warnings, bool* interrupted) {
  photo = Photo{};
  bool stopped = false;
  const bool ok = Reading(photo, error, [&] {
    photo.format = FormatFromSignature(bytes.data(), bytes.size());
    if (bytes.empty()) error = "the file is empty";
    return !bytes.empty() && DecodeBytes(bytes, photo.format, photo, options, error, warnings, stopped);
  });
  return FinishRead(ok, stopped, photo, warnings, interrupted);
}

bool ReadPhoto(const std::string& path, Photo& photo, std::string& error, std::vector<std::string>& warnings) {
  return ReadPhoto(path, photo, ReadOptions{}, error, warnings);
}

bool EncodePhoto(FileFormat format, const Photo& photo, const WriteOptions& options, std::vector<uint8_t>& bytes,
                 std::string& error, std::vector<std::string>& warnings, bool* interrupted) {
  bool stopped = false;
  bool ok = false;
  bytes.clear();
  try {
    switch (format) {
      case FileFormat::jpeg: ok = WriteJpeg(photo, options, bytes, error, warnings, stopped); break;
      case FileFormat::png: ok = WritePng(photo, options, bytes, error, warnings, stopped); break;
      case FileFormat::tiff: ok = WriteTiff(photo, options, bytes, error, stopped); break;
      case FileFormat::pnm: ok = WritePnm(photo, options, bytes, warnings, stopped); break;
      default: error = "unknown output format"; break;
    }
    // Needed for WritePnm, which has no error parameter; the other writers have already set this
    // text.
    if (stopped) error = kStopped;
    // --strip leaves out the photograph's metadata, not the tool's mark.
    if (ok)
      ok = WriteMetadata(bytes, format, options.strip ? Metadata{} : photo.meta, options.mark, photo.width,
                         photo.height, error, warnings);
  } catch (const std::bad_alloc&) {
    ok = false;
    error = OutOfMemoryMessage(photo.width, photo.height);
  }
  if (interrupted) *interrupted = stopped;
  // A failure leaves no partly written file for the caller to store by mistake.
  if (!ok) bytes.clear();
  return ok;
}

// Brings a correction made on the 8-bit rgb over to the deep samples. It belongs between the
// correction and the encoding, because the PNG, TIFF and PNM writers take the deep samples
// whenever there are some. A photo without them is left alone.
void CarryCorrectionToDeep(Photo& p) {
  if (p.deep.empty()) return;
  if (!p.grey) {
    CarryCorrection16(p.deep.data(), 3, p.rgb.data(), 3, static_cast<size_t>(p.width) * p.height, 3);
    return;
  }
  // A grey photo's correction is the luma of its corrected colours, as its
  // 8-bit output is.
  std::vector<uint8_t> luma(p.width);
  // One row at a time, so that the luma needs a buffer of one row and not of the whole image.
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* rgb = p.rgb.data() + static_cast<size_t>(y) * p.width * 3;
    for (uint32_t x = 0; x < p.width; ++x, rgb += 3) luma[x] = Luma(rgb[0], rgb[1], rgb[2]);
    CarryCorrection16(p.deep.data() + static_cast<size_t>(y) * p.width, 1, luma.data(), 1, p.width, 1);
  }
}

bool HoldsDeepSamples(FileFormat format) { return format == FileFormat::png || format == FileFormat::tiff || format == FileFormat::pnm; }

// Decides before encoding what becomes of samples deeper than 8 bits. They are kept where the
// format holds them and dropped with a warning where it does not. If the reader had already lost
// them and the format could have held them, the file is refused instead of losing depth unnoticed.
bool SettleDepthFor(FileFormat format, const std::string& shownOutput, Photo& photo, std::string& error,
                    std::vector<std::string>& warnings) {
  if (photo.sourceBits <= 8) return true;
  const std::string bits = std::to_string(photo.sourceBits) + "-bit samples";
  if (photo.deep.empty() && HoldsDeepSamples(format)) {
    error = "its " + bits + " can be read only as 8-bit ones (a tiled or planar TIFF file), and " + shownOutput +
            " would keep no more; --format jpg writes 8 bits on purpose";
    return false;
  }
  if (!photo.deep.empty() && !HoldsDeepSamples(format)) {
    warnings.push_back(bits + " are written as 8-bit ones: " + FormatName(format) + " files hold no more");
    // With these empty the encoders go back to the 8-bit rgb and alpha.
    photo.deep = {};
    photo.deepAlpha = {};
  }
  return true;
}

// Succeeds only when the photo's rgb can follow the header byte for byte: colour output, 8-bit
// samples and a buffer of exactly the right size. Otherwise it returns false with `header` and
// `warnings` unchanged, and the photo needs the general encoder.
bool PpmHeader(const Photo& photo, const WriteOptions& options, std::string& header,
               std::vector<std::string>& warnings) {
  std::string text;
  if (!photo.deep.empty() || !PpmHeaderFor(photo, options, text) ||
      photo.rgb.size() != static_cast<size_t>(photo.width) * photo.height * 3)
    return false;
  if (!photo.alpha.empty()) warnings.push_back(kPnmAlphaDropped);
  header = std::move(text);
  return true;
}

bool WritePhoto(const std::string& path, FileFormat format, const Photo& photo, const WriteOptions& options,
                std::string& error, std::vector<std::string>& warnings) {
  std::vector<uint8_t> bytes;
  WriteOptions o = options;
  // An explicit type wins; the extension only fills in a missing one, so "x.pgm" gives a grey file
  // even for a colour photo.
  if (format == FileFormat::pnm && o.pnmType == 0) o.pnmType = PnmTypeFromExtension(path);
  // Encoded completely before the file is opened, so an encoding error does not empty a file that
  // already has this name.
  if (!EncodePhoto(format, photo, o, bytes, error, warnings)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = std::string("cannot create the file: ") + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose writes out what is still buffered, so a full disk may show only here. It runs even
  // after a short write, which would otherwise leave the file open.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = std::string("writing failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace lustrado::cli
