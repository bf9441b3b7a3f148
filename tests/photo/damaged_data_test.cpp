// Damaged image data in every TIFF layout: refused as damaged (or, accepted,
// corrected with a warning), whichever of libtiff's readers the layout takes;
// valid files of every layout read to their pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "photo/image_io.h"
#include "support.h"

namespace lustrado::photo {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// 40 x 24 is no multiple of either tile size, so edge tiles are only partly filled. It also splits
// evenly into the 8 x 8 palette cells of 5 x 3 pixels that Colour() uses.
constexpr uint32_t kWidth = 40, kHeight = 24;
constexpr uint16_t kUnknownCompression = 12345;  // no scheme has this number

// One way of storing the same picture. planar and compression hold libtiff's own constants and go
// into the tags unchanged; palette means one 8-bit index per pixel instead of three samples.
struct Layout {
  const char* name;
  uint32_t tile;  // tile side, 0 for strips
  uint16_t planar;
  bool palette;
  uint16_t compression;
};

// The colour of a pixel in every fixture; a palette file holds 64 of them.
void Colour(uint32_t x, uint32_t y, bool palette, uint8_t rgb[3]) {
  // Pixel (12, 7) lies in cell 2 + 8 * 2 = 18, which gives the colour 72, 201, 146. The largest
  // index is 7 + 8 * 7 = 63, so no channel leaves the 8-bit range.
  const uint32_t i = palette ? (x / 5 + 8 * (y / 3)) % 64 : 0;
  rgb[0] = static_cast<uint8_t>(palette ? 4 * i : 6 * x);
  rgb[1] = static_cast<uint8_t>(palette ? 255 - 3 * i : 10 * y);
  rgb[2] = static_cast<uint8_t>(palette ? 128 + i : (x * y) & 0xFF);
}

std::vector<uint8_t> MakeTiff(const std::string& path, const Layout& l) {
  // The "l" forces little-endian output on any host; Get32, FindEntry and Apply read and patch the
  // bytes in that order.
  TIFF* t = TIFFOpen(path.c_str(), "wl");
  const uint16_t spp = l.palette ? 1 : 3;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
  TIFFSetField(t, TIFFTAG_COPYRIGHT, "fixture");  // its tag is made unknown below
  if (l.palette) {
    std::vector<uint16_t> map[3];
    // libtiff takes 256 entries from each of the three arrays for 8-bit samples, so the unused
    // ones after the first 64 must exist too.
    for (auto& m : map) m.assign(256, 0);
    for (uint32_t i = 0; i < 64; ++i) {
      // Colour map entries have 16 bits. Multiplying by 257 repeats the byte, so 252 becomes
      // 0xFCFC and its high byte is the 8-bit value again.
      map[0][i] = static_cast<uint16_t>(4 * i * 257);
      map[1][i] = static_cast<uint16_t>((255 - 3 * i) * 257);
      map[2][i] = static_cast<uint16_t>((128 + i) * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  // Sample s of pixel (x, y) as the file stores it.
  auto sample = [&](uint32_t x, uint32_t y, uint16_t s) {
    // This must stay the same index formula as in Colour(), which ExpectRead uses for the expected
    // pixels.
    if (l.palette) return static_cast<uint8_t>((x / 5 + 8 * (y / 3)) % 64);
    uint8_t rgb[3];
    Colour(x, y, false, rgb);
    return rgb[s];
  };
  // Separate planes hold one sample per pixel each, so RGB is written as 3 planes of 1; contiguous
  // data is 1 plane with all samples interleaved.
  const uint16_t planes = l.planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const uint16_t per = l.planar == PLANARCONFIG_SEPARATE ? 1 : spp;
  if (l.tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
    std::vector<uint8_t> tile(static_cast<size_t>(l.tile) * l.tile * per);
    for (uint16_t plane = 0; plane < planes; ++plane)
      for (uint32_t ty = 0; ty < kHeight; ty += l.tile)
        for (uint32_t tx = 0; tx < kWidth; tx += l.tile) {
          // A tile is stored at full size even where it reaches past the image. With side 16 the
          // third column starts at x = 32: pixels 32 to 39 are real and the other 8 are filled
          // with 0.
          for (uint32_t y = 0; y < l.tile; ++y)
            for (uint32_t x = 0; x < l.tile; ++x)
              for (uint16_t s = 0; s < per; ++s)
                tile[(y * l.tile + x) * per + s] =
                    tx + x < kWidth && ty + y < kHeight ? sample(tx + x, ty + y, static_cast<uint16_t>(plane + s)) : 0;
          TIFFWriteTile(t, tile.data(), tx, ty, 0, plane);
        }
  } else {
    // 24 rows make three strips per plane. With more than one or two, the offsets and byte counts
    // no longer fit into the directory entry, which Apply relies on when it follows the entry's
    // pointer.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    std::vector<uint8_t> row(static_cast<size_t>(kWidth) * per);
    for (uint16_t plane = 0; plane < planes; ++plane)
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x)
          for (uint16_t s = 0; s < per; ++s) row[x * per + s] = sample(x, y, static_cast<uint16_t>(plane + s));
        TIFFWriteScanline(t, row.data(), y, plane);
      }
  }
  // Closing writes out the directory, so it has to come before the file is read back.
  TIFFClose(t);
  return ReadBytes(path);
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to unsigned first, because as an int a value of 128 or more shifted by
  // 24 would reach the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The first directory's entry for `tag` (little-endian file), 0 when none.
size_t FindEntry(const std::vector<uint8_t>& b, uint16_t tag) {
  // Bytes 4 to 7 of the header hold the offset of the first directory, which begins with a 16-bit
  // entry count.
  const size_t ifd = Get32(b, 4);
  const size_t count = b[ifd] | b[ifd + 1] << 8;
  for (size_t i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the 2-byte count, so entry 3 starts 38 bytes into the directory.
    const size_t e = ifd + 2 + 12 * i;
    if ((b[e] | b[e + 1] << 8) == tag) return e;
  }
  // Offset 0 is the file header and can never be an entry, so it is free to mean "none".
  return 0;
}

size_t EntryAt(const std::vector<uint8_t>& b, uint16_t tag) {
  const size_t e = FindEntry(b, tag);
  EXPECT_NE(e, 0u) << "no tag " << tag;
  return e;
}

// The order matters: the test uses the value as an index into kDamage for its trace text.
enum class Damage { none, unknownTag, noise, unknownCompression };

void Apply(std::vector<uint8_t>& b, Damage d) {
  switch (d) {
    case Damage::none: break;
    case Damage::unknownTag: {
      // The copyright tag is the last entry: renumbered past every known one.
      const size_t e = EntryAt(b, TIFFTAG_COPYRIGHT);
      b[e] = 0xE8;
      b[e + 1] = 0xFD;
      break;
    }
    case Damage::noise: {
      // The first strip or tile of compressed data made an invalid deflate block.
      const bool strips = FindEntry(b, TIFFTAG_STRIPOFFSETS) != 0;
      const size_t offsets = EntryAt(b, strips ? TIFFTAG_STRIPOFFSETS : TIFFTAG_TILEOFFSETS);
      const size_t counts = EntryAt(b, strips ? TIFFTAG_STRIPBYTECOUNTS : TIFFTAG_TILEBYTECOUNTS);
      // Several of them, so the entry points at the values; SHORT or LONG.
      auto firstValue = [&b](size_t e) {
        // In an entry the type is at byte 2 and the value or its offset at byte 8.
        const size_t at = Get32(b, e + 8);
        return b[e + 2] == TIFF_SHORT ? size_t{b[at]} | size_t{b[at + 1]} << 8 : size_t{Get32(b, at)};
      };
      const size_t first = firstValue(offsets), length = firstValue(counts);
      // The 2-byte zlib header and the 4-byte checksum at the end are spared: with a length of 20,
      // bytes 2 to 15 change. The leading 0xFF selects the reserved block type 3, so inflating
      // fails at once.
      for (size_t i = 2; i + 4 < length; ++i) b[first + i] = 0xFF;
      break;
    }
    case Damage::unknownCompression: {
      const size_t e = EntryAt(b, TIFFTAG_COMPRESSION);
      // A single SHORT is stored in the entry itself, so no pointer is followed: 12345 is 0x3039,
      // written as 0x39, 0x30.
      b[e + 8] = kUnknownCompression & 0xFF;
      b[e + 9] = kUnknownCompression >> 8;
      break;
    }
  }
}

// One file read with or without --accept-damaged (a failed assertion ends
// only this case).
void ExpectRead(const std::string& path, const Layout& l, Damage d, bool accept) {
  SCOPED_TRACE(accept ? "--accept-damaged" : "refusing damage");
  ReadOptions o;
  o.acceptDamaged = accept;
  Photo p;
  std::string error;
  std::vector<std::string> warnings;
  const bool ok = ReadPhoto(path, p, o, error, warnings);
  switch (d) {
    case Damage::none:
    case Damage::unknownTag: {
      ASSERT_TRUE(ok) << error;
      // front() is evaluated only when the expectation fails, and then the list is not empty.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      ASSERT_EQ(p.width, kWidth);
      ASSERT_EQ(p.height, kHeight);
      // Wrong pixels are counted first, so a bad picture gives one failure and not up to 960.
      size_t wrong = 0;
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
          uint8_t rgb[3];
          Colour(x, y, l.palette, rgb);
          wrong += std::memcmp(rgb, &p.rgb[(static_cast<size_t>(y) * kWidth + x) * 3], 3) != 0;
        }
      EXPECT_EQ(wrong, 0u);
      break;
    }
    case Damage::noise:
      if (accept) {
        ASSERT_TRUE(ok) << error;
        ASSERT_FALSE(warnings.empty());
        // rfind with position 0 can match only at the start, so this tests for a prefix; the
        // reason in the brackets is left open.
        EXPECT_EQ(warnings.front().rfind("damaged TIFF data corrected anyway (", 0), 0u) << warnings.front();
      } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.rfind("damaged TIFF data (", 0), 0u) << error;
        EXPECT_NE(error.find("; --accept-damaged corrects it anyway"), std::string::npos) << error;
      }
      break;
    case Damage::unknownCompression:
      // The accept flag makes no difference here: without a known scheme there is nothing to
      // decode.
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, "the TIFF file has an unknown compression (scheme 12345)");
      break;
  }
}

TEST(DamagedTiff, EveryLayoutRefusesDamageAndReadsWhatIsWhole) {
  TempDir dir;
  const Layout layouts[] = {
      {"strips_deflate", 0, PLANARCONFIG_CONTIG, false, COMPRESSION_ADOBE_DEFLATE},
      {"tiles16_none", 16, PLANARCONFIG_CONTIG, false, COMPRESSION_NONE},
      {"tiles16_deflate", 16, PLANARCONFIG_CONTIG, false, COMPRESSION_ADOBE_DEFLATE},
      {"tiles32_lzw", 32, PLANARCONFIG_CONTIG, false, COMPRESSION_LZW},
      {"planar_deflate", 0, PLANARCONFIG_SEPARATE, false, COMPRESSION_ADOBE_DEFLATE},
      {"planar_tiles16_none", 16, PLANARCONFIG_SEPARATE, false, COMPRESSION_NONE},
      {"palette_deflate", 0, PLANARCONFIG_CONTIG, true, COMPRESSION_ADOBE_DEFLATE},
      {"palette_tiles16_deflate", 16, PLANARCONFIG_CONTIG, true, COMPRESSION_ADOBE_DEFLATE},
  };
  for (const Layout& l : layouts) {
    for (Damage d : {Damage::none, Damage::unknownTag, Damage::noise, Damage::unknownCompression}) {
      // 0xFF bytes in uncompressed data would just be other pixels, not damage. The noise is built
      // for deflate streams, so the LZW layout is passed over as well.
      if (d == Damage::noise && l.compression != COMPRESSION_ADOBE_DEFLATE) continue;
      const char* kDamage[] = {"whole", "unknown tag", "noise", "unknown compression"};
      SCOPED_TRACE(std::string(l.name) + ", " + kDamage[static_cast<int>(d)]);
      const std::string path = dir / (std::string(l.name) + ".tif");
      // The file is made anew for every damage, so that one change does not add to another. Eight
      // layouts with three damages each, plus noise for the five deflate ones, make 29 files, each
      // read twice.
      std::vector<uint8_t> bytes = MakeTiff(path, l);
      Apply(bytes, d);
      WriteBytes(path, bytes);
      for (bool accept : {false, true}) ExpectRead(path, l, d, accept);
    }
  }
}

}  // namespace
}  // namespace lustrado::photo
