// Reading and writing photographs for the command-line tool: JPEG, PNG, TIFF
// and binary PNM, all brought to 8-bit interleaved R, G, B with the alpha
// channel and the colour metadata kept beside the pixels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lustrado::cli {

enum class FileFormat { unknown, jpeg, png, tiff, pnm };

struct Photo {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;    // width × height × 3, rows top to bottom
  std::vector<uint8_t> alpha;  // width × height, empty when the file has none
  bool grey = false;           // the file held one colour channel
  int sourceBits = 8;          // bits per sample in the file
  FileFormat format = FileFormat::unknown;
  std::vector<uint8_t> icc;    // ICC profile, empty when none
  std::vector<uint8_t> exif;   // EXIF as a TIFF structure (no "Exif\0\0" prefix)
};

struct WriteOptions {
  int jpegQuality = 95;
};

// The format a file name asks for, from its extension (case-insensitive).
FileFormat FormatFromExtension(const std::string& path);
// The format of a file's first bytes.
FileFormat FormatFromSignature(const uint8_t* bytes, size_t n);
const char* FormatName(FileFormat f);
// The usual extension, with its dot.
const char* DefaultExtension(FileFormat f);

// Reads a photograph. On failure returns false with a reason in `error`
// (without the file name). `warnings` collects what was changed on the way
// in (16-bit samples reduced to 8 bits, ...).
bool ReadPhoto(const std::string& path, Photo& photo, std::string& error, std::vector<std::string>& warnings);

// Writes a photograph in the given format to `path` (created or truncated).
// On failure returns false with a reason in `error`; the caller removes the
// file.
bool WritePhoto(const std::string& path, FileFormat format, const Photo& photo, const WriteOptions& options,
                std::string& error, std::vector<std::string>& warnings);

// Rec. 601 luma, rounded: R = G = B = v gives v back.
inline uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

}  // namespace lustrado::cli
