// EXIF, IPTC, XMP and comments through Exiv2: read from an encoded file,
// written into a freshly encoded one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "photo/photo.h"

namespace lustrado::photo {

// Fills the EXIF, IPTC, XMP and (JPEG) comment of `meta` from the encoded
// bytes of a file. Unreadable metadata is left out with a warning, never a failure.
void ReadMetadata(const uint8_t* data, size_t size, Metadata& meta, std::vector<std::string>& warnings);

// Takes out of an encoded JPEG or PNG file the metadata blocks that fail
// their own checks (a checksum, a stream that does not inflate, an ICC
// profile whose pieces or header do not add up, EXIF that does not parse),
// each named in `warnings`, before anything reads them.
void DropDamagedBlocks(std::vector<uint8_t>& bytes, FileFormat format, std::vector<std::string>& warnings);

// Clears an ICC profile whose header, tag table or profile ID contradict it.
void DropDamagedProfile(std::vector<uint8_t>& icc, std::vector<std::string>& warnings);

// The orientation an EXIF block gives, 1 when none or not 1..8.
int OrientationOfExif(const std::vector<uint8_t>& exif);

// Writes what `meta` holds into the encoded bytes of a photograph of
// width x height upright pixels: the orientation becomes 1, the pixel
// dimensions follow the picture, and the EXIF thumbnail (a picture of the
// uncorrected photograph) is left out. The XMP packet is written as it came
// but for those fields; one that cannot be rewritten is named in `warnings`.
bool WriteMetadata(std::vector<uint8_t>& bytes, FileFormat format, const Metadata& meta, const Mark& mark,
                   uint32_t width, uint32_t height, std::string& error, std::vector<std::string>& warnings);

// The photograph was written by the tool (its XMP carries the settings used).
bool CarriesMark(const Metadata& meta);

}  // namespace lustrado::photo
