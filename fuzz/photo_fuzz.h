// One decoder of the tool on any file of its format, as the tool reads it
// (pixels, then the metadata through Exiv2, then turned upright), with the
// properties every decoded photograph must have:
// - it has the size it claims, within the pixel limit and 32767 per side,
//   its buffers hold exactly that many pixels, and a greyscale file gives
//   grey pixels;
// - the pixel limit refuses it when it is one pixel larger, before any of
//   its pixels are decoded;
// - progress never passes its total, and an interrupt at any point of the
//   decoding ends it as interrupted with nothing left behind;
// - written back in its format with its metadata it reads again, the same
//   size and kind, the same pixels where the format is lossless, with its
//   XMP packet and comment;
// - a refusal gives a one-line reason and leaves no pixels behind;
// - for PNG and TIFF, a file read without a warning is one its own library
//   reads whole, with its errors as failures, to the same pixels and the
//   same ICC profile (the reference a target passes in);
// - a metadata block carried into the output (the ICC profile, the XMP
//   packet) is the one that was read and passed its checks.
// Leaks are the sanitizer's to find.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "photo/image_io.h"
#include "fuzz/fuzz_support.h"

namespace lustrado::fuzzing {

// Small enough that the fuzzer keeps its pace; the limit itself is checked.
inline constexpr uint64_t kFuzzMaxPixels = 1u << 18;

struct Decoded {
  bool ok = false;
  bool interrupted = false;
  photo::Photo photo;
  std::string error;
  std::vector<std::string> warnings;
  uint64_t ticks = 0;
};

struct Reading {
  uint64_t stopAt = 0;  // the progress call that answers "stop"; 0: none
  uint64_t maxPixels = kFuzzMaxPixels;
  bool acceptDamaged = false;
};

// Decodes with a progress callback that counts its calls.
inline Decoded Decode(const std::vector<uint8_t>& bytes, const Reading& reading) {
  Decoded d;
  photo::ReadOptions options;
  options.maxPixels = reading.maxPixels;
  options.acceptDamaged = reading.acceptDamaged;
  const uint64_t stopAt = reading.stopAt;
  options.progress = [&d, stopAt](uint64_t done, uint64_t total) {
    Check(done <= total, "progress never passes its total");
    return ++d.ticks != stopAt;
  };
  d.ok = photo::DecodePhoto(bytes, d.photo, options, d.error, d.warnings, &d.interrupted);
  return d;
}

inline void CheckRefusal(const Decoded& d, photo::FileFormat format) {
  Check(!d.error.empty() && d.error.find('\n') == std::string::npos, "a refusal gives a one-line reason");
  Check(d.photo.width == 0 && d.photo.height == 0 && d.photo.rgb.empty() && d.photo.alpha.empty() &&
            d.photo.icc.empty() && d.photo.meta.exif.empty(),
        "a refusal leaves no pixels behind");
  Check(d.photo.format == format, "a refusal keeps the format");
}

inline void CheckPhoto(const photo::Photo& p, photo::FileFormat format) {
  Check(p.format == format, "the format is the one of the signature");
  Check(p.width >= 1 && p.height >= 1 && p.width <= 32767 && p.height <= 32767, "a photograph has 1 to 32767 pixels per side");
  const uint64_t pixels = uint64_t{p.width} * p.height;
  Check(pixels <= kFuzzMaxPixels, "a photograph is within the pixel limit");
  Check(p.rgb.size() == pixels * 3, "the colour buffer holds width x height pixels");
  Check(p.alpha.empty() || p.alpha.size() == pixels, "the alpha buffer holds width x height pixels");
  Check(p.orientation >= 1 && p.orientation <= 8, "the orientation is one of EXIF's");
  if (p.grey)
    for (size_t i = 0; i < p.rgb.size(); i += 3)
      Check(p.rgb[i] == p.rgb[i + 1] && p.rgb[i] == p.rgb[i + 2], "a greyscale file gives grey pixels");
}

// What a format's own library makes of a file read whole with its errors as
// failures: the pixels as stored (before any orientation is applied) as a
// photo, 8-bit in rgb and alpha, or for `deep` 16-bit in deep and deepAlpha.
struct Reference {
  bool ok = false;
  bool pixels = true;  // false: read, but in a form not comparable with the tool's
  bool deep = false;
  photo::Photo photo;
};
using ReferenceRead = Reference (*)(const std::vector<uint8_t>& bytes);

// The tool's pixels against the reference's. Where the library gives alpha
// premultiplied (libtiff's RGBA reader does), colours are compared only
// where both are opaque.
inline void CheckAgainstReference(const photo::Photo& p, Reference r, bool premultiplied) {
  Check(r.ok, "a file read without a warning is one its library reads whole");
  if (!r.pixels) return;
  photo::ApplyOrientation(r.photo, p.orientation);
  const photo::Photo& q = r.photo;
  Check(q.width == p.width && q.height == p.height, "the library reads the same size");
  if (r.deep) {
    Check(q.deep == p.deep, "the 16-bit samples are the library's");
    Check(q.deepAlpha == p.deepAlpha, "the 16-bit alpha samples are the library's");
    return;
  }
  if (!premultiplied) {
    Check(q.rgb == p.rgb, "the pixels are the library's");
    Check(q.alpha == p.alpha, "the alpha channel is the library's");
    return;
  }
  for (size_t i = 0; i < size_t{p.width} * p.height; ++i) {
    const bool opaque = (p.alpha.empty() || p.alpha[i] == 255) && (q.alpha.empty() || q.alpha[i] == 255);
    if (opaque)
      Check(std::memcmp(&q.rgb[3 * i], &p.rgb[3 * i], 3) == 0, "the opaque pixels are the library's",
            "pixel " + std::to_string(i));
  }
}

inline int FuzzPhoto(photo::FileFormat format, const uint8_t* data, size_t size, ReferenceRead reference = nullptr,
                     bool premultiplied = false) {
  // The tool hands a decoder only files with its signature.
  if (photo::FormatFromSignature(data, size) != format) return -1;
  const std::vector<uint8_t> bytes(data, data + size);
  // The input picks the variations: whether damaged data is accepted, and
  // where an interrupt comes.
  uint64_t h = 0;
  for (size_t i = 0; i < size; i += 1 + size / 64) h = h * 31 + data[i];
  Reading reading;
  reading.acceptDamaged = (h & 1) != 0;
  const Decoded first = Decode(bytes, reading);
  Check(!first.interrupted, "nothing interrupts an uninterrupted decoding");
  if (!first.ok) {
    CheckRefusal(first, format);
    return 0;
  }
  const photo::Photo& p = first.photo;
  CheckPhoto(p, format);
  if (reference && first.warnings.empty()) {
    const Reference r = reference(bytes);
    CheckAgainstReference(p, r, premultiplied);
    Check(r.photo.icc == p.icc, "the ICC profile is the one the library reads");
  }

  // One pixel fewer allowed: refused before the decoding, for its size.
  Reading smaller = reading;
  smaller.maxPixels = uint64_t{p.width} * p.height - 1;
  const Decoded refused = Decode(bytes, smaller);
  Check(!refused.ok && refused.error.find("--max-pixels") != std::string::npos,
        "the pixel limit refuses a photograph one pixel larger", refused.error);
  Check(refused.ticks == 0, "a photograph over the limit is refused before its decoding begins");
  CheckRefusal(refused, format);

  if (first.ticks > 0) {
    Reading interrupted = reading;
    interrupted.stopAt = 1 + (h >> 1) % first.ticks;
    const Decoded stopped = Decode(bytes, interrupted);
    Check(!stopped.ok && stopped.interrupted && stopped.error == "interrupted", "an interrupt ends the decoding");
    CheckRefusal(stopped, format);
  }

  // Written back as the tool writes its output: its own format, its metadata.
  std::vector<uint8_t> encoded;
  std::string error;
  std::vector<std::string> warnings;
  Check(photo::EncodePhoto(format, p, photo::WriteOptions{}, encoded, error, warnings), "a decoded photograph can be written",
        error);
  const Decoded again = Decode(encoded, Reading{});
  Check(again.ok, "a written photograph reads again", again.error);
  CheckPhoto(again.photo, format);
  Check(again.photo.width == p.width && again.photo.height == p.height, "a written photograph keeps its size");
  Check(again.photo.orientation == 1, "a written photograph is upright");
  Check(again.photo.grey == p.grey, "a written photograph stays grey or colour");
  if (format != photo::FileFormat::pnm)
    Check(again.photo.meta.xmp.empty() == p.meta.xmp.empty(), "the XMP packet is written where it was read");
  if (format == photo::FileFormat::jpeg || format == photo::FileFormat::png)
    Check(again.photo.meta.comment == p.meta.comment, "the comment is written as it was read");
  if (format != photo::FileFormat::pnm && warnings.empty()) {
    Check(again.photo.icc == p.icc, "the ICC profile written is the one read");
    Check(again.photo.meta.xmp == p.meta.xmp, "the XMP packet written is the one read");
  }
  const bool lossless = format != photo::FileFormat::jpeg;
  if (lossless) Check(again.photo.rgb == p.rgb, "a lossless format keeps the pixels");
  const bool keepsAlpha = format == photo::FileFormat::png || format == photo::FileFormat::tiff;
  if (keepsAlpha) Check(again.photo.alpha == p.alpha, "PNG and TIFF keep the alpha channel");
  return 0;
}

}  // namespace lustrado::fuzzing
