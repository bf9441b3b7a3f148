// Files the fuzzers found handled wrongly, each kept as the smallest case
// that shows the fault.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "photo/image_io.h"
#include "support.h"

namespace lustrado::photo {
namespace {

using testing::Generated;
using testing::ReadBytes;
using testing::TempDir;

std::vector<uint8_t> Encoded(FileFormat format, const Photo& p) {
  std::vector<uint8_t> bytes;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_TRUE(EncodePhoto(format, p, WriteOptions{}, bytes, error, warnings)) << error;
  return bytes;
}

// Makes the first occurrence of `text` read `damaged` (same length); in a
// PNG the chunk around it gets a correct checksum again, so that only the
// text is wrong.
bool Damage(std::vector<uint8_t>& bytes, const std::string& text, const std::string& damaged) {
  const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  if (at == bytes.end() || text.size() != damaged.size()) return false;
  std::copy(damaged.begin(), damaged.end(), at);
  if (FormatFromSignature(bytes.data(), bytes.size()) != FileFormat::png) return true;
  const size_t position = static_cast<size_t>(at - bytes.begin());
  for (size_t chunk = 8; chunk + 12 <= bytes.size();) {
    const size_t length = size_t{bytes[chunk]} << 24 | size_t{bytes[chunk + 1]} << 16 |
                          size_t{bytes[chunk + 2]} << 8 | bytes[chunk + 3];
    const size_t end = chunk + 8 + length;
    if (position >= chunk && position < end) {
      const uLong crc = crc32(0, bytes.data() + chunk + 4, static_cast<uInt>(length + 4));
      for (int i = 0; i < 4; ++i) bytes[end + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
      return true;
    }
    chunk = end + 4;
  }
  return false;
}

// Exiv2 gives out an XMP packet it cannot parse and then refuses to write
// it: such a photograph read, but its corrected copy could not be written.
TEST(HostileFiles, ADamagedXmpPacketIsLeftOutAndTheRestKept) {
  for (const FileFormat format : {FileFormat::jpeg, FileFormat::png, FileFormat::tiff}) {
    SCOPED_TRACE(FormatName(format));
    Photo in = Generated(19, 7);
    in.meta = testing::SampleMetadata();
    in.meta.text.clear();
    in.meta.comment.clear();
    std::vector<uint8_t> bytes = Encoded(format, in);
    ASSERT_TRUE(Damage(bytes, "</x:xmpmeta>", "</x:xmpmetA>"));

    Photo read;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(DecodePhoto(bytes, read, ReadOptions{}, error, warnings)) << error;
    EXPECT_TRUE(read.meta.xmp.empty());
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "the XMP metadata is damaged and is left out"),
              warnings.end());
    testing::ExpectMetadata(read.meta, 1 | 2 | 16);  // EXIF, IPTC, resolution

    std::vector<uint8_t> out;
    EXPECT_TRUE(EncodePhoto(format, read, WriteOptions{}, out, error, warnings)) << error;
  }
}

// libpng made a buffer of the length a chunk claims before reading it: a
// file of a few hundred bytes had it allocate a gigabyte. A chunk that
// reaches past the end is now refused before libpng sees the file; bytes
// after the end chunk are still of no matter.
TEST(HostileFiles, APngChunkLongerThanTheFileIsRefusedBeforeDecoding) {
  const std::vector<uint8_t> good = Encoded(FileFormat::png, Generated(9, 5));
  const size_t afterHeader = 8 + 12 + 13;
  std::vector<uint8_t> claiming(good.begin(), good.begin() + afterHeader);
  const std::string header("\x40\0\0\0iTXt", 8);  // 1 GiB of international text
  claiming.insert(claiming.end(), header.begin(), header.end());
  claiming.insert(claiming.end(), good.begin() + afterHeader, good.end());
  std::vector<uint8_t> trailing = good;
  trailing.insert(trailing.end(), {'e', 'x', 't', 'r', 'a'});

  Photo p;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_FALSE(DecodePhoto(claiming, p, ReadOptions{}, error, warnings));
  EXPECT_EQ(error, "not a readable PNG file: the file is truncated (a chunk reaches past its end)");
  EXPECT_TRUE(p.rgb.empty());
  for (const std::vector<uint8_t>& bytes : {good, trailing}) {
    EXPECT_TRUE(DecodePhoto(bytes, p, ReadOptions{}, error, warnings)) << error;
    EXPECT_EQ(p.rgb, Generated(9, 5).rgb);
  }
}

// libtiff's general reader makes a buffer of whole strips of every sample:
// a 448-byte file of 11 x 9513 pixels with 29449 samples each had it ask for
// 6 GB, far past what the pixel limit is to bound. Colour, alpha and extra
// samples up to 8 a pixel are read; more are refused before decoding.
TEST(HostileFiles, TiffWithMoreThanEightSamplesPerPixelIsRefused) {
  TempDir dir;
  const uint32_t w = 11, h = 9;
  for (const uint16_t samples : {uint16_t{8}, uint16_t{9}, uint16_t{29449}}) {
    SCOPED_TRACE(samples);
    const std::string path = dir / ("samples" + std::to_string(samples) + ".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    const std::vector<uint16_t> extra(samples - 3, EXTRASAMPLE_UNSPECIFIED);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    // One row of data is enough: the reader is to refuse before it looks.
    std::vector<uint8_t> strip(size_t{w} * samples * (samples > 9 ? 1 : h), 90);
    ASSERT_GE(TIFFWriteEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
    TIFFClose(t);

    Photo p;
    std::string error;
    std::vector<std::string> warnings;
    const bool read = DecodePhoto(ReadBytes(path), p, ReadOptions{}, error, warnings);
    if (samples <= 8) {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(p.rgb, std::vector<uint8_t>(size_t{w} * h * 3, 90));
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(error, "the TIFF file has " + std::to_string(samples) + " samples per pixel; at most 8 can be read");
    }
  }
}

}  // namespace
}  // namespace lustrado::photo
