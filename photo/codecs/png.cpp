// PNG through libpng: every colour type and depth, 16-bit samples kept,
// the ICC profile, the density, text chunks and EXIF.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <new>

#include <png.h>

#include "photo/codecs/codecs.h"
#include "photo/codecs/samples.h"

namespace lustrado::photo {
namespace {

// Holds the state of one read or one write; libpng's callbacks get it back as both the error
// pointer and the I/O pointer. Work buffers such as pixels and deepRow sit here rather than in
// DecodePng or EncodePng because longjmp runs no destructors for the frames it leaves, while the
// context belongs to ReadPng or WritePng and is destroyed normally.
struct PngContext {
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
  // Kept apart from message because a size refused by CheckSize is no libpng error and never
  // passes through PngError.
  std::string sizeError;
};

// libpng does not expect its error handler to return, so this one copies the text, cut to 255
// characters, and jumps to the setjmp branch of DecodePng or EncodePng, which frees the libpng
// structures.
void PngError(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
  longjmp(ctx->jump, 1);
}

// libpng's remarks (about profiles it recognises, chunks it skips) tell the
// user nothing they can act on; a profile it refuses is reported by the writer.
void PngWarning(png_structp, png_const_charp) {}

// pos never exceeds the size, so the subtraction cannot wrap. png_error does not return, which is
// why the copy needs no else branch.
void PngReadBytes(png_structp png, png_bytep out, size_t n) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (ctx->bytes->size() - ctx->pos < n) png_error(png, "the file is truncated");
  std::memcpy(out, ctx->bytes->data() + ctx->pos, n);
  ctx->pos += n;
}

void PngWriteBytes(png_structp png, png_bytep data, size_t n) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  ctx->out->insert(ctx->out->end(), data, data + n);
}

// The output is a vector, so there is nothing to flush. A null pointer in its place would make
// libpng use its default flush, which takes the I/O pointer for a FILE*.
void PngFlush(png_structp) {}

// Matches text chunks that wrap XMP or a raw profile, so that they don't end up among the plain
// text entries. The rfind with position 0 is a prefix test: "Raw profile type exif" matches.
bool IsMetadataCarrier(const std::string& key) {
  return key == "XML:com.adobe.xmp" || key.rfind("Raw profile type", 0) == 0;
}

// Runs twice per file, and the second run meets the entries of the first again because libpng
// keeps adding to the same info structure. It must therefore give the same result when repeated:
// pairs already stored are skipped, and a Comment equal to the stored one changes nothing.
void CollectPngText(PngContext* ctx) {
  png_textp text = nullptr;
  int count = 0;
  if (!png_get_text(ctx->png, ctx->info, &text, &count)) return;
  Metadata& m = ctx->photo->meta;
  for (int i = 0; i < count; ++i) {
    const std::string key = text[i].key ? text[i].key : "";
    // libpng gives the length of an iTXt value in itxt_length and leaves text_length at 0; for the
    // other text chunks it is text_length that counts.
    const std::string value = text[i].text ? std::string(text[i].text, text[i].text_length ? text[i].text_length
                                                                                             : text[i].itxt_length)
                                           : std::string();
    if (key.empty() || IsMetadataCarrier(key)) continue;
    bool seen = false;
    for (const auto& kv : m.text) seen = seen || (kv.first == key && kv.second == value);
    if (seen) continue;
    // The first non-empty Comment becomes the photo's comment; a later one with different words is
    // kept as an ordinary text entry, so neither is lost.
    if (key == "Comment" && (m.comment.empty() || m.comment == value)) m.comment = value;
    else m.text.emplace_back(key, value);
  }
}

// Returns false for a libpng error, a refused size and a stop alike; ReadPng tells them apart by
// what is left in the context. Each way out, the throwing ones included, must destroy the libpng
// structures first, as nothing else owns them.
bool DecodePng(PngContext* ctx) {
  ctx->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx, PngError, PngWarning);
  if (!ctx->png) return false;
  ctx->info = png_create_info_struct(ctx->png);
  if (!ctx->info) {
    png_destroy_read_struct(&ctx->png, nullptr, nullptr);
    return false;
  }
  // PngError lands here with message already filled. The jump target has to be set before the
  // reading calls below, since any of them may raise an error.
  if (setjmp(ctx->jump)) {
    png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
    return false;
  }
  png_set_read_fn(ctx->png, ctx, PngReadBytes);
  png_read_info(ctx->png, ctx->info);
  const png_uint_32 w = png_get_image_width(ctx->png, ctx->info);
  const png_uint_32 h = png_get_image_height(ctx->png, ctx->info);
  // The size comes straight from the header, so it is checked before any pixel memory is
  // requested.
  if (!CheckSize(w, h, ctx->readOptions->maxPixels, ctx->sizeError)) {
    png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
    return false;
  }
  Photo& p = *ctx->photo;
  const int colorType = png_get_color_type(ctx->png, ctx->info);
  // Depth and colour type are taken before the transformations apply, so a 4-bit palette file
  // reports 4 bits and not the 8 it is expanded to. A palette type has the colour bit set and so
  // never counts as grey.
  p.sourceBits = png_get_bit_depth(ctx->png, ctx->info);
  p.grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
  // Turns palette entries into RGB, grey below 8 bits into 8 bits and a tRNS chunk into an alpha
  // channel. What remains is 1 to 4 channels of 8 or 16 bits, the only layouts the row code below
  // has to handle.
  png_set_expand(ctx->png);
  const bool deep = p.sourceBits == 16;
  // Gives 7 passes for an interlaced file and 1 otherwise; it must be called before
  // png_read_update_info.
  const int passes = png_set_interlace_handling(ctx->png);

  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  // The profile pointer refers to memory owned by the info structure, so the bytes are copied
  // before that is destroyed.
  if (png_get_iCCP(ctx->png, ctx->info, &name, &compression, &profile, &profileLength))
    p.icc.assign(profile, profile + profileLength);
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  if (png_get_pHYs(ctx->png, ctx->info, &rx, &ry, &unit) && rx > 0 && ry > 0) {
    // Pixels per metre, as the rest of the world's dots per inch.
    auto perInch = [](png_uint_32 v) { return std::round(v * 2.54) / 100.0; };
    // For example, 2835 pixels per metre gives round(7200.9) / 100 = 72.01 per inch. Without a
    // metre unit the two numbers only express a pixel ratio and are kept as they are, with unit 0.
    p.meta.resolution.unit = unit == PNG_RESOLUTION_METER ? 1 : 0;
    p.meta.resolution.x = unit == PNG_RESOLUTION_METER ? perInch(rx) : rx;
    p.meta.resolution.y = unit == PNG_RESOLUTION_METER ? perInch(ry) : ry;
  }

  // Puts the transformations into effect, so the channel count and row size asked for next
  // describe the expanded rows. A palette file goes from 1 channel to 3, or to 4 with
  // transparency.
  png_read_update_info(ctx->png, ctx->info);
  const int n = png_get_channels(ctx->png, ctx->info);
  const size_t rowBytes = png_get_rowbytes(ctx->png, ctx->info);
  try {
    // Two channels are grey with alpha, four are RGB with alpha. Allocate comes first because
    // AllocateDeep takes its size from p.width and p.height, and p.grey must already be set for
    // it.
    Allocate(p, w, h, n == 2 || n == 4);
    if (deep) AllocateDeep(p, n == 2 || n == 4);
    if (deep) ctx->deepRow.resize(static_cast<size_t>(w) * n);
  } catch (const OutOfMemory&) {
    // Unwinding frees the vectors but not libpng's C structures, so they are destroyed before the
    // exception goes on.
    png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
    throw;
  } catch (const std::bad_alloc&) {
    png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
    throw OutOfMemory{w, h};
  }
  // Stores one finished row. PNG keeps 16-bit samples with the high byte first, so deep rows are
  // converted into deepRow on the way.
  auto store = [&](png_uint_32 y, const uint8_t* row) {
    if (!deep) return StoreRow(p, y, row, n);
    FromBigEndian(row, ctx->deepRow.data(), ctx->deepRow.size());
    StoreRow16(p, y, ctx->deepRow.data(), n);
  };
  // Without interlacing each row is complete once read, so a single row buffer serves the whole
  // image.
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
    // An interlaced pass fills in only some of the pixels, and libpng merges each pass into what
    // the row already holds. The whole image therefore stays in memory, and rows are stored only
    // after the last pass.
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
        // Progress counts rows over all passes: with 100 rows and 7 passes, the first row of the
        // third pass is 201 of 700.
        if (!ctx->rows.Tick(static_cast<uint64_t>(pass) * h + y + 1, static_cast<uint64_t>(passes) * h)) {
          png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
          return false;
        }
      }
    }
    for (png_uint_32 y = 0; y < h; ++y) store(y, ctx->rowPointers[y]);
  }
  CollectPngText(ctx);
  // Reads the chunks behind the image data, where text and EXIF may also stand; hence the second
  // text collection and the EXIF query only after it.
  png_read_end(ctx->png, ctx->info);
  CollectPngText(ctx);

  png_uint_32 exifLength = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(ctx->png, ctx->info, &exifLength, &exif) && exifLength > 0)
    p.meta.exif.assign(exif, exif + exifLength);
  png_destroy_read_struct(&ctx->png, &ctx->info, nullptr);
  return true;
}

// libpng allocates a chunk's buffer at the length the chunk claims before it
// reads the data, up to 2 GB for a file of a few bytes: every chunk up to
// IEND must lie inside the file first.
bool PngChunksInside(const std::vector<uint8_t>& bytes) {
  // Starts behind the 8-byte signature, which the caller must have made sure is there, as the
  // subtraction is unsigned. The 12 bytes are a chunk's length, type and checksum, 4 each.
  for (size_t at = 8; bytes.size() - at >= 12;) {
    const uint8_t* c = bytes.data() + at;
    const uint64_t length = uint64_t{c[0]} << 24 | uint64_t{c[1]} << 16 | uint64_t{c[2]} << 8 | c[3];
    // In a 40-byte file the first chunk may claim at most 40 - 8 - 12 = 20 bytes. This check also
    // keeps the position from passing the end when it advances.
    if (length > bytes.size() - at - 12) return false;
    if (std::memcmp(c + 4, "IEND", 4) == 0) return true;
    at += 12 + length;
  }
  // Whole chunks without an IEND count as truncated too.
  return false;
}

// On failure the photo may already be partly filled, so its contents count only when this returns
// true.
bool ReadPng(const std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, std::string& error,
             std::vector<std::string>&, bool& stopped) {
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
  // A stop is reported ahead of the other reasons, because it leaves both sizeError and message
  // empty.
  stopped = ctx.rows.stopped;
  error = stopped ? kStopped
          : !ctx.sizeError.empty() ? ctx.sizeError
                                   : std::string("not a readable PNG file: ") + ctx.message;
  return false;
}

// A tEXt chunk holds Latin-1, so a value with a byte from 0x80 up is written as iTXt, which holds
// UTF-8. The loop variable is unsigned because a plain char may be negative and would then never
// pass the test.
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
  // The channel count and the colour type must agree, since libpng works out from the type how
  // many bytes it takes from each row: n is 2 for grey with alpha, 4 for RGB with alpha.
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
  // png_set_iCCP returns nothing, so the valid flag is the way to learn whether the profile was
  // accepted.
  if (!p.icc.empty() && !png_get_valid(ctx->png, ctx->info, PNG_INFO_iCCP))
    ctx->warnings->push_back("libpng refused the ICC profile; it is dropped");
  std::vector<std::pair<std::string, std::string>> all;
  // Stripping leaves out density, text and comment; the profile above and the Software entry below
  // do not depend on it.
  if (!o.strip) {
    const Resolution& r = p.meta.resolution;
    if (r.x > 0 && r.y > 0) {
      // PNG stores pixels per metre: 300 per inch becomes 300 * 100 / 2.54, rounded to 11811, and
      // unit 2 is per centimetre. Unit 0 goes out unscaled as a bare ratio.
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
    all.emplace_back("Software", o.mark.software);
  }
  // The entries point into the strings of all, so that list must be complete before this loop and
  // stay unchanged until png_set_text has run.
  for (const auto& kv : all) {
    png_text t{};
    t.compression = NeedsInternationalText(kv.second) ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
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
    // After a stop, out still holds the part of the file written so far.
    if (!ctx->rows.Tick(y + 1, p.height)) {
      png_destroy_write_struct(&ctx->png, &ctx->info);
      return false;
    }
  }
  png_write_end(ctx->png, ctx->info);
  png_destroy_write_struct(&ctx->png, &ctx->info);
  return true;
}

// Runs EncodePng on a fresh context, with the photo's own grey flag choosing the colour type.
// Refused profiles reach the caller through warnings, while libpng errors end up in error.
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


bool IsPng(const uint8_t* b, size_t n) { return n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0; }

constexpr const char* kPngExtensions[] = {".png"};

}  // namespace

// The extern is needed because a const at namespace scope would otherwise be visible in this
// source file alone; the functions above are reached through this record.
extern const Codec kPngCodec = {FileFormat::png, "PNG", "PNG", kPngExtensions, 1, IsPng,
                                /*holdsDeepSamples=*/true, /*carriesMetadata=*/true, /*ownOrientation=*/false,
                                ReadPng, WritePng};

}  // namespace lustrado::photo
