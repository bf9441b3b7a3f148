// The tool's TIFF decoder on any TIFF file (see photo_fuzz.h for the
// properties), against libtiff's own whole read of the file: its RGBA
// reader, stopping at the first error, as libtiff opens a file on disk.
#include <tiffio.h>

#include "fuzz/photo_fuzz.h"

namespace {

using lustrado::fuzzing::Reference;

thread_local bool libraryFailed = false;
void Failed(const char*, const char*, va_list) { libraryFailed = true; }
void Quiet(const char*, const char*, va_list) {}

// 8-bit files only: the tool keeps 16-bit samples, libtiff's RGBA reader
// reduces them its own way.
Reference ReadWithLibtiff(const std::vector<uint8_t>& bytes) {
  static const std::string dir = lustrado::fuzzing::ScratchDirectory("tiff");
  const std::string path = dir + "/reference.tif";
  lustrado::fuzzing::WriteScratch(path, bytes.data(), bytes.size());
  const TIFFErrorHandler error = TIFFSetErrorHandler(Failed), warning = TIFFSetWarningHandler(Quiet);
  libraryFailed = false;
  Reference r;
  if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
    libraryFailed = false;  // what counts is the decoding, as in the tool
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool tagged = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    // Grey or RGB samples in strips, as they are: row by row. libtiff's two
    // readers do not always agree on a damaged strip (one may give zeros
    // where the other gives samples), so each layout is held to the reader
    // that serves it.
    const bool rows = tagged && !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && bps == 8 &&
                      ((photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2)) ||
                       (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)));
    char message[1024] = {};
    TIFFRGBAImage img{};
    if (rows) {
      lustrado::photo::Photo& p = r.photo;
      p.width = w;
      p.height = h;
      p.rgb.resize(size_t{w} * h * 3);
      if (spp == 2 || spp == 4) p.alpha.resize(size_t{w} * h);
      std::vector<uint8_t> line(TIFFScanlineSize(tif));
      r.ok = line.size() >= size_t{w} * spp;
      for (uint32_t y = 0; y < h && r.ok; ++y) {
        r.ok = TIFFReadScanline(tif, line.data(), y, 0) >= 0 && !libraryFailed;
        for (uint32_t x = 0; x < w && r.ok; ++x) {
          const uint8_t* s = &line[size_t{x} * spp];
          uint8_t* d = &p.rgb[(size_t{y} * w + x) * 3];
          d[0] = s[0];
          d[1] = spp >= 3 ? s[1] : s[0];
          d[2] = spp >= 3 ? s[2] : s[0];
          if (!p.alpha.empty()) p.alpha[size_t{y} * w + x] = s[spp - 1];
        }
      }
    } else if (TIFFRGBAImageOK(tif, message) && TIFFRGBAImageBegin(&img, tif, 1, message)) {
      img.req_orientation = img.orientation;  // rows as stored
      std::vector<uint32_t> raster(size_t{w} * h);
      const int got = TIFFRGBAImageGet(&img, raster.data(), w, h);
      TIFFRGBAImageEnd(&img);
      r.ok = got && !libraryFailed;
      lustrado::photo::Photo& p = r.photo;
      p.width = w;
      p.height = h;
      p.rgb.resize(raster.size() * 3);
      p.alpha.resize(raster.size());
      for (size_t i = 0; i < raster.size(); ++i) {
        p.rgb[3 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        p.rgb[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        p.rgb[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
        p.alpha[i] = static_cast<uint8_t>(TIFFGetA(raster[i]));
      }
    }
    if (bps > 8) {
      r = Reference{};
      r.ok = true;
      r.pixels = false;
    }
    uint32_t length = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &icc) && icc && length)
      r.photo.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + length);
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(error);
  TIFFSetWarningHandler(warning);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lustrado::fuzzing::FuzzPhoto(lustrado::photo::FileFormat::tiff, data, size, ReadWithLibtiff, true);
}
