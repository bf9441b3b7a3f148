// The file formats, one codec each (photo/codecs/), in the order messages
// list them: what a format is called, the names of its files, how its files
// begin, and its reader and writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "photo/photo.h"

namespace lustrado::photo {

struct Codec {
  FileFormat format;
  const char* name;         // "JPEG", as warnings name the format
  const char* describedAs;  // as the refusal of an unknown file lists it ("binary PNM")
  // With their dots, case-insensitive; the first is the usual one and also
  // the format's name on the command line. The first `listed` are the ones
  // messages list.
  std::span<const char* const> extensions;
  size_t listed;
  // True when the first n bytes of a file (at most 16) begin one of this format's.
  bool (*signature)(const uint8_t* bytes, size_t n);
  bool holdsDeepSamples;  // can hold 16-bit samples
  bool carriesMetadata;   // EXIF, XMP, IPTC, profile (read through photo/metadata.h)
  bool ownOrientation;    // the reader takes the orientation from the file itself, not from EXIF
  // Read the whole file in `bytes`; `stopped` is set when the progress asked to stop.
  bool (*read)(const std::vector<uint8_t>& bytes, Photo& photo, const ReadOptions& options, std::string& error,
               std::vector<std::string>& warnings, bool& stopped);
  // Encode the pixels (metadata is the caller's) into `out`.
  bool (*write)(const Photo& photo, const WriteOptions& options, std::vector<uint8_t>& out, std::string& error,
                std::vector<std::string>& warnings, bool& stopped);
};

// Every codec, in the order messages list them.
std::span<const Codec* const> Codecs();
// The codec of a format; null for FileFormat::unknown.
const Codec* CodecOf(FileFormat format);

// The format a file name asks for, from its extension (case-insensitive).
FileFormat FormatFromExtension(const std::string& path);
// The format named on the command line: jpg, png, tif, ppm (and their variants).
FileFormat FormatFromName(const std::string& name);
// The format of a file's first bytes.
FileFormat FormatFromSignature(const uint8_t* bytes, size_t n);
const char* FormatName(FileFormat f);
// The usual extension, with its dot.
const char* DefaultExtension(FileFormat f);
// 5 for .pgm, 6 for .ppm, 0 otherwise.
int PnmTypeFromExtension(const std::string& path);
// True when the format can hold 16-bit samples.
bool HoldsDeepSamples(FileFormat format);

// The formats as prose: "JPEG, PNG, TIFF and binary PNM" (or "... or ...").
std::string FormatListing(const char* conjunction);
// "not a JPEG, PNG, TIFF or binary PNM file"
std::string NotAPhotoMessage();
// The formats' command-line names: "jpg, png, tif or ppm".
std::string FormatNameList();
// The extensions messages list: ".jpg, .png, .tif, .ppm, .pgm or .pnm".
std::string ExtensionList();

}  // namespace lustrado::photo
