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
// At most this many bands. Each band skips the rows above it, and the
// bands shrink so that all end together, so each band more costs nearly
// another third of a decode in skipping and saves less time than the one
// before: on 24 megapixels (about 0.25 s of decoding) a third band saved
// about 30 ms of wall time for 50 ms of processor time, a fourth 14 ms for
// 64 ms, and fifteen bands cost 0.7 s more than one for no time saved.
constexpr uint64_t kMostBands = 2;

// Where the bands of a decode begin, and the height last; one band where
// the photograph is progressive (its whole stream comes before its first
// row), grey, small or on one thread. Bands begin on whole rows of blocks.
std::vector<uint32_t> DecodeBands(const jpeg_decompress_struct& c) {
  const uint32_t h = c.output_height;
  uint64_t bands = std::min<uint64_t>({WorkerThreads(), uint64_t{c.output_width} * h / kPixelsPerBand, kMostBands});
  const uint32_t blockRows = static_cast<uint32_t>(std::max(c.max_v_samp_factor, 1)) * DCTSIZE;
  bands = std::min<uint64_t>(bands, h / blockRows);
  if (c.progressive_mode || c.output_components != 3 || c.out_color_space != JCS_RGB || bands < 2) return {0, h};
  // A band skips the rows above it first, which costs about a third of
  // decoding them (measured on photographs at quality 92, 4:2:0): each band
  // is this much smaller than the one before, so that all end together.
  constexpr double kSkipShare = 0.35;
  std::vector<double> ends;
  double sum = 0, size = 1;
  for (uint64_t b = 0; b < bands; ++b, size *= 1 - kSkipShare) ends.push_back(sum += size);
  std::vector<uint32_t> begin{0};
  const uint32_t blocks = (h + blockRows - 1) / blockRows;
  for (uint64_t b = 0; b + 1 < bands; ++b) {
    // At least a row of blocks for this band and for each band after it.
    const uint32_t least = begin.back() / blockRows + 1;
    const auto most = static_cast<uint32_t>(blocks - (bands - 1 - b));
    const auto at = static_cast<uint32_t>(std::lround(blocks * ends[b] / sum));
    begin.push_back(std::clamp(at, least, most) * blockRows);
  }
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

// The compressed bytes into `d`.
void UseDestination(jpeg_compress_struct* cinfo, JpegDestination& d) {
  d.pub.init_destination = JpegDestinationInit;
  d.pub.empty_output_buffer = JpegDestinationGrow;
  d.pub.term_destination = JpegDestinationTerm;
  cinfo->dest = &d.pub;
}

// The luminance's sampling factors: the options', else the input's, else 2 x 2.
std::pair<int, int> Sampling(const Photo& p, const WriteOptions& o) {
  const int h = o.hSamp > 0 ? o.hSamp : p.jpeg.hSamp > 0 ? p.jpeg.hSamp : 2;
  const int v = o.vSamp > 0 ? o.vSamp : p.jpeg.vSamp > 0 ? p.jpeg.vSamp : 2;
  if (h > 4 || v > 4) return {2, 2};
  return {h, v};
}

// The settings of the whole file, used for each band of it as well.
void SetUpCompression(jpeg_compress_struct* cinfo, const Photo& p, const WriteOptions& o, uint32_t height,
                      bool restarts) {
  cinfo->image_width = p.width;
  cinfo->image_height = height;
  cinfo->input_components = p.grey ? 1 : 3;
  cinfo->in_color_space = p.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(cinfo);
  const int quality = o.jpegQuality > 0 ? o.jpegQuality : p.jpeg.quality > 0 ? p.jpeg.quality : 92;
  jpeg_set_quality(cinfo, quality, TRUE);
  if (!p.grey) {
    const auto [h, v] = Sampling(p, o);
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
  if (restarts) cinfo->restart_in_rows = 1;
}

// The row as libjpeg takes it: RGB rows straight from the photo (it only
// reads them), grey ones through a row of the caller's.
JSAMPROW RowToWrite(const Photo& p, uint32_t y, std::vector<uint8_t>& row, int components) {
  if (components == 3) return const_cast<uint8_t*>(p.rgb.data()) + static_cast<size_t>(y) * p.width * 3;
  LoadRow(p, y, row.data(), components);
  return row.data();
}

// A large baseline photograph is written with a restart marker after every
// row of blocks. The markers depend on the photograph alone, never on the
// threads, and they let bands of rows be coded on several threads at once:
// each band is coded as an image of its own, and its coded data goes into
// the file between two markers, where the decoder starts afresh anyway. A
// band begins on a multiple of eight rows of blocks, where the markers'
// count (0 to 7) begins again, so each band's own markers are the file's.
// The bands go to the pass threads; the first band's headers become the
// file's, and only the calling thread makes progress calls.
std::atomic<uint64_t> gBandsEncoded{0};

// Rows of blocks (MCUs) of the file, and how many of them a band is a multiple of.
uint32_t BlockRowHeight(const Photo& p, const WriteOptions& o) {
  if (p.grey) return DCTSIZE;
  return static_cast<uint32_t>(std::max(Sampling(p, o).second, 1)) * DCTSIZE;
}
constexpr uint32_t kBlockRowsPerStep = 8;  // the markers count 0 to 7

// Whether the file gets restart markers: baseline, at least two bands' worth.
bool CodedInBands(const Photo& p, const WriteOptions& o) {
  if (o.progressive || p.jpeg.progressive) return false;
  // Beyond JPEG's sizes the first band alone would still fit: the file in
  // one piece fails as it should.
  if (p.width > JPEG_MAX_DIMENSION || p.height > JPEG_MAX_DIMENSION) return false;
  const uint32_t step = BlockRowHeight(p, o) * kBlockRowsPerStep;
  return uint64_t{p.width} * p.height >= 2 * kPixelsPerBand && p.height >= 2 * step;
}

// Where the bands begin, and the height last: as many as there are threads,
// each of at least kPixelsPerBand.
std::vector<uint32_t> EncodeBands(const Photo& p, const WriteOptions& o) {
  const uint32_t h = p.height;
  if (!CodedInBands(p, o)) return {0, h};
  const uint32_t step = BlockRowHeight(p, o) * kBlockRowsPerStep;
  const uint32_t steps = (h + step - 1) / step;
  const uint64_t bands = std::min<uint64_t>({WorkerThreads(), uint64_t{p.width} * h / kPixelsPerBand, steps});
  std::vector<uint32_t> begin;
  for (uint64_t b = 0; b < std::max<uint64_t>(bands, 1); ++b)
    begin.push_back(static_cast<uint32_t>(steps * b / std::max<uint64_t>(bands, 1)) * step);
  begin.push_back(h);
  return begin;
}

// The coded data of a JPEG that libjpeg wrote: from after its scan header
// to before its end marker; {0, 0} if the stream is not as expected.
std::pair<size_t, size_t> CodedData(const uint8_t* b, size_t n, size_t* frameHeader) {
  size_t pos = 2;
  while (pos + 4 <= n && b[pos] == 0xFF) {
    const uint8_t marker = b[pos + 1];
    const size_t length = (size_t{b[pos + 2]} << 8) | b[pos + 3];
    if (marker == 0xC0 && frameHeader) *frameHeader = pos;
    if (marker == 0xDA) {
      const size_t data = pos + 2 + length;
      if (data + 2 > n || b[n - 2] != 0xFF || b[n - 1] != 0xD9) return {0, 0};
      return {data, n - 2};
    }
    pos += 2 + length;
  }
  return {0, 0};
}

// One band of a photograph coded as a JPEG of its own, on any thread.
struct BandJob {
  const Photo* photo;
  const WriteOptions* options;
  uint32_t first = 0, end = 0;
  bool withProfile = false;  // the first band's headers become the file's
  std::atomic<uint32_t> done{0};
  bool ok = false;
  JpegError err;
  JpegDestination destination;
  jpeg_compress_struct cinfo;
  std::vector<uint8_t> row;
  ~BandJob() { std::free(destination.buffer); }
};

// `poll` (on the calling thread only, else null) after every row; `stop`
// set ends the band unfinished.
template <typename Poll>
bool EncodeBand(BandJob* job, const std::atomic<bool>& stop, Poll* poll) {
  jpeg_compress_struct* cinfo = &job->cinfo;
  const Photo& p = *job->photo;
  job->row.resize(static_cast<size_t>(p.width) * 3);
  cinfo->err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = JpegErrorExit;
  if (setjmp(job->err.jump)) {
    jpeg_destroy_compress(cinfo);
    return job->ok = false;
  }
  jpeg_create_compress(cinfo);
  UseDestination(cinfo, job->destination);
  SetUpCompression(cinfo, p, *job->options, job->end - job->first, true);
  jpeg_start_compress(cinfo, TRUE);
  if (job->withProfile && !p.icc.empty())
    jpeg_write_icc_profile(cinfo, p.icc.data(), static_cast<unsigned>(p.icc.size()));
  JSAMPROW rows[1];
  while (cinfo->next_scanline < cinfo->image_height) {
    if (stop.load(std::memory_order_relaxed)) {
      std::snprintf(job->err.message, sizeof job->err.message, "%s", kStopped);
      jpeg_destroy_compress(cinfo);
      return job->ok = false;
    }
    rows[0] = RowToWrite(p, job->first + cinfo->next_scanline, job->row, cinfo->input_components);
    jpeg_write_scanlines(cinfo, rows, 1);
    job->done.store(cinfo->next_scanline, std::memory_order_relaxed);
    if (poll) (*poll)();
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return job->ok = true;
}

// The first band's file with every other band's coded data after it, and
// its frame header's height made the photo's.
bool JoinBands(const std::vector<std::unique_ptr<BandJob>>& jobs, uint32_t height, std::vector<uint8_t>& out) {
  const JpegDestination& first = jobs[0]->destination;
  size_t frame = 0;
  const auto [begin0, end0] = CodedData(first.buffer, first.used, &frame);
  if (end0 == 0 || frame == 0) return false;
  size_t total = end0 + 2;
  for (size_t b = 1; b < jobs.size(); ++b) total += jobs[b]->destination.used + 2;
  out.reserve(total);
  out.assign(first.buffer, first.buffer + end0);
  out[frame + 5] = static_cast<uint8_t>(height >> 8);
  out[frame + 6] = static_cast<uint8_t>(height);
  for (size_t b = 1; b < jobs.size(); ++b) {
    const JpegDestination& d = jobs[b]->destination;
    const auto [data, end] = CodedData(d.buffer, d.used, nullptr);
    if (end == 0) return false;
    // The marker after the band before: its rows of blocks end the count at 7.
    out.push_back(0xFF);
    out.push_back(0xD0 + 7);
    out.insert(out.end(), d.buffer + data, d.buffer + end);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return true;
}

// The bands on the pass threads; the calling thread makes every progress
// call, after each row it codes itself.
bool EncodeInBands(const Photo& p, const WriteOptions& o, const std::vector<uint32_t>& begin, Rows& progress,
                   std::vector<uint8_t>& out, std::string& error, bool& stopped) {
  const auto bands = static_cast<uint32_t>(begin.size() - 1);
  std::vector<std::unique_ptr<BandJob>> jobs;
  for (uint32_t b = 0; b < bands; ++b) {
    auto job = std::make_unique<BandJob>();
    job->photo = &p;
    job->options = &o;
    job->first = begin[b];
    job->end = begin[b + 1];
    job->withProfile = b == 0;
    jobs.push_back(std::move(job));
  }
  std::atomic<bool> stop{false};
  auto poll = [&] {
    uint64_t done = 0;
    for (const auto& job : jobs) done += job->done.load(std::memory_order_relaxed);
    if (!progress.Tick(done, p.height)) stop.store(true);
  };
  const Status status = ForEachBand(
      bands, bands,
      [&](uint32_t thread, uint32_t first, uint32_t end) {
        for (uint32_t b = first; b < end; ++b) EncodeBand(jobs[b].get(), stop, thread == 0 ? &poll : nullptr);
      },
      SilentProgress, 1);
  if (!stop.load() && status == noErr) progress.Tick(p.height, p.height);
  if (progress.stopped) {
    stopped = true;
    error = kStopped;
    return false;
  }
  for (const auto& job : jobs) {
    if (!job->ok || status != noErr) {
      error = std::string("JPEG writing failed: ") + (status != noErr ? "out of memory" : job->err.message);
      return false;
    }
  }
  if (!JoinBands(jobs, p.height, out)) {
    error = "JPEG writing failed: the coded bands could not be joined";
    return false;
  }
  gBandsEncoded += bands - 1;
  return true;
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
  UseDestination(cinfo, ctx->destination);
  const Photo& p = *ctx->photo;
  const WriteOptions& o = *ctx->options;
  // One band: with the markers of a photograph coded in bands all the same.
  SetUpCompression(cinfo, p, o, p.height, CodedInBands(p, o));
  jpeg_start_compress(cinfo, TRUE);
  if (!p.icc.empty()) jpeg_write_icc_profile(cinfo, p.icc.data(), static_cast<unsigned>(p.icc.size()));
  JSAMPROW rows[1];
  while (cinfo->next_scanline < cinfo->image_height) {
    rows[0] = RowToWrite(p, cinfo->next_scanline, ctx->row, cinfo->input_components);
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
  if (!p.alpha.empty()) warnings.push_back("the alpha channel is dropped: JPEG files have none");
  Rows rows;
  rows.progress = &o.progress;
  if (const std::vector<uint32_t> begin = EncodeBands(p, o); begin.size() > 2)
    return EncodeInBands(p, o, begin, rows, out, error, stopped);
  JpegWriteContext ctx{};
  ctx.photo = &p;
  ctx.options = &o;
  ctx.rows.progress = &o.progress;
  ctx.row.resize(static_cast<size_t>(p.width) * 3);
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
extern uint64_t JpegBandsEncoded() { return gBandsEncoded.load(); }

const Codec kJpegCodec = {FileFormat::jpeg, "JPEG", "JPEG", kJpegExtensions, 1, IsJpeg,
                                 /*holdsDeepSamples=*/false, /*carriesMetadata=*/true, /*ownOrientation=*/false,
                                 ReadJpeg, WriteJpeg};

}  // namespace lustrado::photo
