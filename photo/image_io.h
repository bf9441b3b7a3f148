// Reading and writing photographs: JPEG, PNG, TIFF and binary PNM (one codec
// each, photo/codecs/), all brought to 8-bit interleaved R, G, B, upright,
// with the alpha channel, the colour profile and the rest of the metadata
// kept beside the pixels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hosting/pixels.h"
#include "photo/formats.h"
#include "photo/orientation.h"
#include "photo/photo.h"
#include "photo/sample_depth.h"

namespace lustrado::photo {

// Reads a photograph ("-" is standard input). On failure returns false with
// a reason in `error` (without the file name); `interrupted` is set when the
// progress callback stopped it. `warnings` collects what was changed on the
// way in (16-bit samples reduced to 8 bits, damaged data accepted, ...).
bool ReadPhoto(const std::string& path, Photo& photo, const ReadOptions& options, std::string& error,
               std::vector<std::string>& warnings, bool* interrupted = nullptr);
bool ReadPhoto(const std::string& path, Photo& photo, std::string& error, std::vector<std::string>& warnings);
// The same for a file already in memory; the format follows from its first bytes.
bool DecodePhoto(std::vector<uint8_t> bytes, Photo& photo, const ReadOptions& options, std::string& error,
                 std::vector<std::string>& warnings, bool* interrupted = nullptr);

// Encodes a photograph in the given format into `bytes`, metadata included.
bool EncodePhoto(FileFormat format, const Photo& photo, const WriteOptions& options, std::vector<uint8_t>& bytes,
                 std::string& error, std::vector<std::string>& warnings, bool* interrupted = nullptr);

// A PPM file is a short header and then the photo's rgb as it is, so that
// the pixels can be written from the photo itself. Gives that header and the
// warnings EncodePhoto would give; false (nothing given) when the photo is
// written as PGM, whose samples are made from the rgb.
bool PpmHeader(const Photo& photo, const WriteOptions& options, std::string& header,
               std::vector<std::string>& warnings);

// Encodes and writes straight to `path` (created or truncated); for tests
// and tools that need no atomic replacement.
bool WritePhoto(const std::string& path, FileFormat format, const Photo& photo, const WriteOptions& options,
                std::string& error, std::vector<std::string>& warnings);

// Rec. 601 luma, rounded, as every host writes grey back.
using hosting::Luma;

}  // namespace lustrado::photo
