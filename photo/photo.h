// A photograph as the hosts hold it between reading and writing: 8-bit
// interleaved R, G, B, upright, with the alpha channel, 16-bit samples, the
// colour profile and the rest of the metadata kept beside the pixels.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lustrado::photo {

enum class FileFormat { unknown, jpeg, png, tiff, pnm };

// Pixel density. unit 0: only the aspect ratio is known; 1: per inch; 2: per
// centimetre. x == 0 means the file gave none.
struct Resolution {
  int unit = 0;
  double x = 0, y = 0;
};

// What the photograph carries besides its pixels and its ICC profile.
struct Metadata {
  std::vector<uint8_t> exif;  // EXIF as a TIFF structure (no "Exif\0\0" prefix)
  std::vector<uint8_t> iptc;  // IPTC-IIM records
  std::string xmp;            // the XMP packet, as the file holds it
  std::string xmpExtended;    // a JPEG's extended XMP, put together and checked
  std::string comment;        // JPEG comment, PNG "Comment" text
  Resolution resolution;
  std::vector<std::pair<std::string, std::string>> text;  // other PNG text chunks
};

// How a JPEG file was coded; quality 0 when the file was not a JPEG.
struct JpegCoding {
  int quality = 0;  // estimated from the quantisation tables
  int hSamp = 0, vSamp = 0;  // luma sampling factors against the chroma: 2x2 is 4:2:0
  bool progressive = false;
};

struct Photo {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;    // width × height × 3, rows top to bottom
  std::vector<uint8_t> alpha;  // width × height, empty when the file has none
  // A file of 16-bit samples keeps them here as they are (R, G, B, or one
  // grey sample per pixel for a grey photo; its alpha beside them), while
  // rgb and alpha hold them reduced to 8 bits for the correction. Empty for
  // 8-bit files, and then every format is written with 8 bits.
  std::vector<uint16_t> deep;
  std::vector<uint16_t> deepAlpha;
  bool grey = false;           // the file held one colour channel
  int sourceBits = 8;          // bits per sample in the file
  FileFormat format = FileFormat::unknown;
  std::vector<uint8_t> icc;    // ICC profile, empty when none
  Metadata meta;
  JpegCoding jpeg;
  int orientation = 1;         // EXIF orientation of the file; the pixels are already upright
};

// Decoding and encoding report rows done; returning false stops the work
// (an interrupt).
using RowProgress = std::function<bool(uint64_t done, uint64_t total)>;

inline constexpr uint64_t kDefaultMaxPixels = 256'000'000;

struct ReadOptions {
  uint64_t maxPixels = kDefaultMaxPixels;
  bool acceptDamaged = false;  // correct a JPEG or TIFF with damaged data (warning only)
  RowProgress progress;
};

// What marks a file as written by the tool: the software's name and version
// (EXIF Software, PNG Software text, xmp:CreatorTool) and the settings used,
// in the tool's own XMP property. Nothing is marked when `settings` is empty.
struct Mark {
  std::string software;
  std::string settings;
};

struct WriteOptions {
  int jpegQuality = 0;           // 0: the input's own, else 92
  int hSamp = 0, vSamp = 0;      // 0: the input's own, else 4:2:0
  bool progressive = false;      // also when the input was progressive
  bool strip = false;            // no metadata but the ICC profile
  int pnmType = 0;               // 5 (PGM), 6 (PPM) or 0: grey photographs as PGM
  Mark mark;
  RowProgress progress;
};

// Thrown by the decoders when the claimed size cannot be allocated.
struct OutOfMemory {
  uint32_t width, height;
};
std::string OutOfMemoryMessage(uint32_t width, uint32_t height);

}  // namespace lustrado::photo
