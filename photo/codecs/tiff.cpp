// TIFF through libtiff: simple strips of 8 or 16 bits read directly, every
// other layout through libtiff's general reader at 8 bits; damaged data is
// refused unless accepted.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include <tiffio.h>

#include "photo/codecs/codecs.h"
#include "photo/codecs/samples.h"

namespace lustrado::photo {
namespace {

thread_local std::string tiffMessage;

// libtiff's messages often begin with the file's name (ours is "-"), which
// the tool puts in front itself, and some end before their reason.
void TiffError(const char*, const char* fmt, va_list ap) {
  if (!tiffMessage.empty()) return;  // the first error is the cause
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  std::string m = buffer;
  if (m.rfind("-: ", 0) == 0) m.erase(0, 3);
  while (!m.empty() && (m.back() == ' ' || m.back() == ':' || m.back() == '.')) m.pop_back();
  if (m == "ZLib error" || m == "Decoding error" || m.empty()) m += m.empty() ? "damaged data" : ": damaged compressed data";
  tiffMessage = m;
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

std::string TiffDamageReason() { return tiffMessage.empty() ? std::string("damaged data") : tiffMessage; }

// As for JPEG: damaged data is refused unless the user accepts it.
std::string TiffDamage() {
  return "damaged TIFF data (" + TiffDamageReason() + "); --accept-damaged corrects it anyway";
}

// A TIFF file in memory, read or being written.
struct TiffMemory {
  const uint8_t* data = nullptr;
  std::vector<uint8_t>* out = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
};

tmsize_t TiffMemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMemory*>(h);
  const uint8_t* base = m->out ? m->out->data() : m->data;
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
    if (m->pos + n > m->out->size()) m->out->resize(m->pos + n);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(m->out->data() + m->pos, buf, static_cast<size_t>(n));
  m->pos += n;
  m->size = m->out->size();
  return n;
}

toff_t TiffMemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  m->pos = base + off;
  return m->pos;
}

int TiffMemClose(thandle_t) { return 0; }
toff_t TiffMemSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
// A file being read is in memory already: libtiff reads its strips and tiles
// in place, as from a mapped file (some of its checks expect one).
int TiffMemMap(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<TiffMemory*>(h);
  if (m->out || !m->data) return 0;
  *base = const_cast<uint8_t*>(m->data);
  *size = m->size;
  return 1;
}
void TiffMemUnmap(thandle_t, void*, toff_t) {}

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
    if (offsets[i] > fileSize || counts[i] > fileSize - offsets[i]) {
      error = "the TIFF file is truncated: its image data lies past the end of the file";
      return false;
    }
    total += counts[i];
  }
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFIsTiled(tif) && compression == COMPRESSION_NONE && planar == PLANARCONFIG_CONTIG &&
      total < static_cast<uint64_t>(TIFFScanlineSize64(tif)) * h) {
    error = "the TIFF file is truncated: it holds fewer rows than it claims";
    return false;
  }
  return true;
}

bool ReadTiff(const std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, std::string& error,
              std::vector<std::string>& warnings, bool& stopped) {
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
  if (!TIFFIsCODECConfigured(compression)) {
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    error = codec ? std::string("the TIFF file's compression, ") + codec->name + ", cannot be decoded"
                  : "the TIFF file has an unknown compression (scheme " + std::to_string(compression) + ")";
    return false;
  }
  if (!TiffStripsBacked(tif, bytes.size(), h, error)) return false;
  p.sourceBits = bps;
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
  if (simple) {
    Allocate(p, w, h, spp > colours);
    if (bps == 16) AllocateDeep(p, spp > colours);
    // 16-bit samples come in the machine's own order, aligned by libtiff's buffer.
    std::vector<uint16_t> line((TIFFScanlineSize(tif) + 1) / 2);
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
        damaged = true;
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
        error = std::string("unsupported TIFF layout: ") + message;
        return Pass::refused;
      }
      // Rows as stored: the orientation is applied with the other formats'.
      img.req_orientation = img.orientation;
      // In bands, so that an interrupt is seen between them.
      constexpr uint32_t kBand = 256;
      Pass pass = Pass::done;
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
    if (pass == Pass::done && !tiffMessage.empty()) pass = Pass::failed;
    if (pass == Pass::failed) {
      damaged = true;
      if (!o.acceptDamaged) {
        error = TiffDamage();
        return false;
      }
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
        row[4 * x] = static_cast<uint8_t>(TIFFGetR(v));
        row[4 * x + 1] = static_cast<uint8_t>(TIFFGetG(v));
        row[4 * x + 2] = static_cast<uint8_t>(TIFFGetB(v));
        row[4 * x + 3] = static_cast<uint8_t>(TIFFGetA(v));
      }
      StoreRow(p, y, row.data(), 4);
    }
  }
  damaged = damaged || !tiffMessage.empty();
  if (damaged && !o.acceptDamaged) {
    error = TiffDamage();
    return false;
  }
  if (damaged) warnings.push_back("damaged TIFF data corrected anyway (" + TiffDamageReason() + ")");
  if (TIFFNumberOfDirectories(tif) > 1) warnings.push_back("only the first image of the TIFF file is corrected");
  return true;
}

bool WriteTiff(const Photo& p, const WriteOptions& o, std::vector<uint8_t>& out, std::string& error,
               std::vector<std::string>&, bool& stopped) {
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
    ok = TIFFWriteScanline(tif, deep ? static_cast<void*>(deepRow.data()) : row.data(), y, 0) >= 0;
    if (ok && !rows.Tick(y + 1, p.height)) {
      TIFFClose(tif);
      stopped = true;
      error = kStopped;
      return false;
    }
  }
  if (ok) ok = TIFFWriteDirectory(tif) != 0;
  TIFFClose(tif);
  if (!ok) error = TiffReason("TIFF writing failed");
  return ok;
}


bool IsTiff(const uint8_t* b, size_t n) {
  return n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0 ||
                    std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0);
}

constexpr const char* kTiffExtensions[] = {".tif", ".tiff"};

}  // namespace

extern const Codec kTiffCodec = {FileFormat::tiff, "TIFF", "TIFF", kTiffExtensions, 1, IsTiff,
                                 /*holdsDeepSamples=*/true, /*carriesMetadata=*/true, /*ownOrientation=*/true,
                                 ReadTiff, WriteTiff};

}  // namespace lustrado::photo
