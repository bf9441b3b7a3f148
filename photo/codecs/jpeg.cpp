// JPEG through libjpeg: 8-bit grey or YCbCr, the ICC profile and the JFIF
// density; the coding (quality, sampling, progression) is kept for writing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "base/parallel.h"
#include "photo/codecs/codecs.h"
#include "photo/codecs/samples.h"

namespace lustrado::photo {
namespace {

// libjpeg reports errors through a callback that must not return: it jumps
// back to the decoder, which then cleans up. Everything the jump must not
// skip lives in the context, outside the function that calls setjmp.

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 64];
  bool acceptDamaged = false;
  std::string damage;  // the first warning libjpeg gave about the data
};

void JpegErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}

// libjpeg only warns about damaged data and fills in grey; for us a damaged
// photograph is refused unless the user accepts it.
void JpegEmit(j_common_ptr c, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<JpegError*>(c->err);
  if (c->err->msg_code == JWRN_JFIF_MAJOR) return;  // an unknown JFIF revision harms nothing
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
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
  const int lumaTable = d->comp_info[0].quant_tbl_no;
  const int chromaTable = d->num_components >= 3 ? d->comp_info[1].quant_tbl_no : -1;
  const JQUANT_TBL* luma = lumaTable >= 0 && lumaTable < NUM_QUANT_TBLS ? d->quant_tbl_ptrs[lumaTable] : nullptr;
  const JQUANT_TBL* chroma =
      chromaTable >= 0 && chromaTable < NUM_QUANT_TBLS ? d->quant_tbl_ptrs[chromaTable] : nullptr;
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
  jpeg_progress_mgr pub;
  Rows* rows;
  JpegError* err;
};

void JpegPoll(j_common_ptr c) {
  auto* m = reinterpret_cast<JpegMonitor*>(c->progress);
  if (m->rows->progress && *m->rows->progress && !m->rows->Tick(0, 1)) longjmp(m->err->jump, 1);
}

// A large baseline photograph is decoded in bands of rows on several
// threads at once. Each band has a decoder of its own over the same bytes,
// which skips the rows above its band (entropy decoding only, what the
// others must do anyway) and decodes its own rows straight into the photo;
// the calling thread decodes the first band with the file's own decoder and
// makes every progress call. The pixels are libjpeg's, row for row. Any
// trouble in another band (damaged data, any warning, a thread that cannot
// start) leaves the rows after the first band to the file's own decoder,
// which then goes on as it would have alone, with its own messages.
std::atomic<uint64_t> gBandsDecoded{0};

class BandDecoders {
 public:
  BandDecoders() = default;
  BandDecoders(const BandDecoders&) = delete;
  BandDecoders& operator=(const BandDecoders&) = delete;
  ~BandDecoders() { Finish(); }

  // Bands 1 to begin.size() - 2 (band b: rows begin[b] to begin[b + 1] - 1)
  // of the photo's RGB rows, from the JPEG in `bytes`.
  void Start(const std::vector<uint8_t>* bytes, Photo* photo, const std::vector<uint32_t>& begin) {
    bytes_ = bytes;
    photo_ = photo;
    begin_ = begin;
    const size_t bands = begin_.size() - 1;
    bands_ = std::make_unique<Band[]>(bands);
    running_ = bands - 1;
    for (size_t b = 1; b < bands; ++b) {
      try {
        threads_.emplace_back([this, b] { Run(b); });
      } catch (...) {
        bands_[b].failed.store(true);
        Ended();
      }
    }
  }

  // Rows decoded so far by the other bands.
  uint64_t RowsDone() const {
    uint64_t n = 0;
    for (size_t b = 1; b + 1 < begin_.size(); ++b) n += bands_[b].done.load(std::memory_order_relaxed);
    return n;
  }

  // Waits a little for the bands under way; true once all have ended.
  bool AllEnded() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(20), [&] { return running_ == 0; });
    return running_ == 0;
  }

  bool AllDecoded() const {
    for (size_t b = 1; b + 1 < begin_.size(); ++b)
      if (bands_[b].failed.load()) return false;
    return true;
  }

  // Stops the bands under way and waits for their threads.
  void Finish() {
    stop_.store(true);
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  struct Band {
    std::atomic<uint32_t> done{0};
    std::atomic<bool> failed{false};
  };
  // What the jump out of libjpeg must not skip, as in the file's decoder.
  struct Job {
    BandDecoders* owner;
    size_t band;
    JpegError err;
    jpeg_decompress_struct cinfo;
  };

  // Any warning but the one the file's decoder ignores too.
  static void AnyWarningFails(j_common_ptr c, int level) {
    if (level < 0 && c->err->msg_code != JWRN_JFIF_MAJOR) JpegErrorExit(c);
  }

  static bool Decode(Job* job) {
    BandDecoders& d = *job->owner;
    jpeg_decompress_struct* cinfo = &job->cinfo;
    cinfo->err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = JpegErrorExit;
    job->err.pub.emit_message = AnyWarningFails;
    if (setjmp(job->err.jump)) {
      jpeg_destroy_decompress(cinfo);
      return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, d.bytes_->data(), static_cast<unsigned long>(d.bytes_->size()));
    jpeg_read_header(cinfo, TRUE);
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    const uint32_t first = d.begin_[job->band], end = d.begin_[job->band + 1];
    const Photo& p = *d.photo_;
    bool ok = cinfo->output_width == p.width && cinfo->output_height == p.height && cinfo->output_components == 3 &&
              jpeg_skip_scanlines(cinfo, first) == first;
    while (ok && cinfo->output_scanline < end) {
      if (d.stop_.load(std::memory_order_relaxed)) ok = false;
      JSAMPROW row = d.photo_->rgb.data() + static_cast<size_t>(cinfo->output_scanline) * p.width * 3;
      if (ok && jpeg_read_scanlines(cinfo, &row, 1) != 1) ok = false;
      d.bands_[job->band].done.store(cinfo->output_scanline - first, std::memory_order_relaxed);
    }
    // The last band reads to the end of the image, as the file's decoder would.
    if (ok && end == p.height) jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return ok;
  }

  void Run(size_t b) {
    auto job = std::make_unique<Job>();
    job->owner = this;
    job->band = b;
    if (Decode(job.get())) ++gBandsDecoded;
    else bands_[b].failed.store(true);
    Ended();
  }

  void Ended() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      --running_;
    }
    changed_.notify_all();
  }

  const std::vector<uint8_t>* bytes_ = nullptr;
  Photo* photo_ = nullptr;
  std::vector<uint32_t> begin_;
  std::unique_ptr<Band[]> bands_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t running_ = 0;  // guarded by lock_
};

// Each band at least this many pixels: below, a thread costs more than it saves.
constexpr uint64_t kPixelsPerBand = uint64_t{1} << 21;

// Where the bands of a decode begin, and the height last; one band where
// the photograph is progressive (its whole stream comes before its first
// row), grey, small or on one thread. Bands begin on whole rows of blocks.
std::vector<uint32_t> DecodeBands(const jpeg_decompress_struct& c) {
  const uint32_t h = c.output_height;
  uint64_t bands = std::min<uint64_t>(WorkerThreads(), uint64_t{c.output_width} * h / kPixelsPerBand);
  const uint32_t blockRows = static_cast<uint32_t>(std::max(c.max_v_samp_factor, 1)) * DCTSIZE;
  bands = std::min<uint64_t>(bands, h / blockRows);
  if (c.progressive_mode || c.output_components != 3 || c.out_color_space != JCS_RGB || bands < 2) return {0, h};
  std::vector<uint32_t> begin;
  const uint32_t blocks = (h + blockRows - 1) / blockRows;
  for (uint64_t b = 0; b < bands; ++b) begin.push_back(static_cast<uint32_t>(blocks * b / bands) * blockRows);
  begin.push_back(h);
  return begin;
}

struct JpegReadContext {
  const std::vector<uint8_t>* bytes;
  Photo* photo;
  const ReadOptions* options;
  Rows rows;
  JpegError err;
  JpegMonitor monitor;
  jpeg_decompress_struct cinfo;
  const char* refusal = nullptr;
  std::string sizeError;
  std::vector<uint32_t> bandBegins;
  BandDecoders bands;
};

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
  cinfo->progress = &ctx->monitor.pub;
  jpeg_mem_src(cinfo, ctx->bytes->data(), static_cast<unsigned long>(ctx->bytes->size()));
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
  cinfo->out_color_space = p.grey ? JCS_GRAYSCALE : JCS_RGB;
  p.jpeg.quality = EstimateJpegQuality(cinfo);
  p.jpeg.progressive = cinfo->progressive_mode != 0;
  if (cinfo->num_components >= 3 && cinfo->comp_info[1].h_samp_factor > 0 && cinfo->comp_info[1].v_samp_factor > 0) {
    p.jpeg.hSamp = cinfo->comp_info[0].h_samp_factor / cinfo->comp_info[1].h_samp_factor;
    p.jpeg.vSamp = cinfo->comp_info[0].v_samp_factor / cinfo->comp_info[1].v_samp_factor;
  }
  if (cinfo->saw_JFIF_marker && cinfo->X_density > 0 && cinfo->Y_density > 0) {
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
    std::free(icc);
  }

  jpeg_start_decompress(cinfo);
  try {
    Allocate(p, cinfo->output_width, cinfo->output_height, false);
  } catch (const OutOfMemory&) {
    jpeg_destroy_decompress(cinfo);
    throw;
  }
  const int n = cinfo->output_components;
  const uint32_t height = cinfo->output_height;
  // RGB rows go straight into the photo; grey ones are spread from a row of their own.
  JSAMPARRAY row = n == 3 ? nullptr
                          : (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                        cinfo->output_width * n, 1);
  ctx->bandBegins = DecodeBands(*cinfo);
  const uint32_t firstBandEnd = ctx->bandBegins[1];
  if (ctx->bandBegins.size() > 2) ctx->bands.Start(ctx->bytes, &p, ctx->bandBegins);
  auto readRows = [&](uint32_t end, auto rowsDone) {
    while (cinfo->output_scanline < end) {
      const JDIMENSION y = cinfo->output_scanline;
      if (n == 3) {
        JSAMPROW own = p.rgb.data() + static_cast<size_t>(y) * p.width * 3;
        jpeg_read_scanlines(cinfo, &own, 1);
      } else {
        jpeg_read_scanlines(cinfo, row, 1);
        StoreRow(p, y, row[0], n);
      }
      if (!ctx->rows.Tick(rowsDone(y + 1), height)) return false;
    }
    return true;
  };
  if (firstBandEnd < height) {
    // The other bands' rows count as they are done.
    if (!readRows(firstBandEnd, [&](uint32_t own) { return own + ctx->bands.RowsDone(); })) {
      jpeg_destroy_decompress(cinfo);
      return false;
    }
    // A warning of the first band's own is the file's decoder's to give,
    // as are the rows of every band after a band that could not be decoded.
    bool ended = false;
    while (!ended) {
      ended = ctx->bands.AllEnded();
      if (!ctx->rows.Tick(firstBandEnd + ctx->bands.RowsDone(), height)) {
        jpeg_destroy_decompress(cinfo);
        return false;
      }
    }
    if (ctx->bands.AllDecoded() && ctx->err.pub.num_warnings == 0) {
      jpeg_abort_decompress(cinfo);
      jpeg_destroy_decompress(cinfo);
      return true;
    }
  }
  if (!readRows(height, [](uint32_t done) { return done; })) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return true;
}

bool ReadJpeg(const std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, std::string& error,
              std::vector<std::string>& warnings, bool& stopped) {
  JpegReadContext ctx{};
  ctx.bytes = &bytes;
  ctx.photo = &p;
  ctx.options = &o;
  ctx.rows.progress = &o.progress;
  const bool ok = DecodeJpeg(&ctx);
  // No band is decoded into the photo once the decode has ended.
  ctx.bands.Finish();
  if (ok) {
    if (!ctx.err.damage.empty())
      warnings.push_back("damaged JPEG data corrected anyway (" + ctx.err.damage + ")");
    return true;
  }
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
  size_t used = 0;
};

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
  const int quality = o.jpegQuality > 0 ? o.jpegQuality : p.jpeg.quality > 0 ? p.jpeg.quality : 92;
  jpeg_set_quality(cinfo, quality, TRUE);
  if (!p.grey) {
    int h = o.hSamp > 0 ? o.hSamp : p.jpeg.hSamp > 0 ? p.jpeg.hSamp : 2;
    int v = o.vSamp > 0 ? o.vSamp : p.jpeg.vSamp > 0 ? p.jpeg.vSamp : 2;
    if (h > 4 || v > 4) h = v = 2;
    cinfo->comp_info[0].h_samp_factor = h;
    cinfo->comp_info[0].v_samp_factor = v;
    for (int c = 1; c < cinfo->num_components; ++c) cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
  }
  if (o.progressive || p.jpeg.progressive) jpeg_simple_progression(cinfo);
  const Resolution& r = p.meta.resolution;
  if (!o.strip && r.x > 0 && r.y > 0) {
    cinfo->density_unit = static_cast<UINT8>(r.unit);
    cinfo->X_density = static_cast<UINT16>(std::clamp(std::lround(r.x), 1L, 65535L));
    cinfo->Y_density = static_cast<UINT16>(std::clamp(std::lround(r.y), 1L, 65535L));
  }
  jpeg_start_compress(cinfo, TRUE);
  if (!p.icc.empty()) jpeg_write_icc_profile(cinfo, p.icc.data(), static_cast<unsigned>(p.icc.size()));
  JSAMPROW rows[1] = {ctx->row.data()};
  while (cinfo->next_scanline < cinfo->image_height) {
    // RGB rows go to libjpeg as the photo holds them (it only reads them).
    if (cinfo->input_components == 3)
      rows[0] = const_cast<uint8_t*>(p.rgb.data()) + static_cast<size_t>(cinfo->next_scanline) * p.width * 3;
    else
      LoadRow(p, cinfo->next_scanline, ctx->row.data(), cinfo->input_components);
    jpeg_write_scanlines(cinfo, rows, 1);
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
  ctx.row.resize(static_cast<size_t>(p.width) * 3);
  if (!p.alpha.empty()) warnings.push_back("the alpha channel is dropped: JPEG files have none");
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


bool IsJpeg(const uint8_t* b, size_t n) { return n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

constexpr const char* kJpegExtensions[] = {".jpg", ".jpeg", ".jpe", ".jfif"};

}  // namespace

extern uint64_t JpegBandsDecoded() { return gBandsDecoded.load(); }

const Codec kJpegCodec = {FileFormat::jpeg, "JPEG", "JPEG", kJpegExtensions, 1, IsJpeg,
                                 /*holdsDeepSamples=*/false, /*carriesMetadata=*/true, /*ownOrientation=*/false,
                                 ReadJpeg, WriteJpeg};

}  // namespace lustrado::photo
