// Metadata blocks that fail their own checks are left out with a warning,
// and the rest of the photograph's metadata is kept.
#include <gtest/gtest.h>
#include <nettle/md5.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "photo/image_io.h"
#include "../photo/support.h"

namespace lustrado::cli {

using namespace photo;

namespace {

using photo::testing::Generated;
using photo::testing::ReadBytes;
using photo::testing::TempDir;
using photo::testing::TestPhoto;
using photo::testing::WriteBytes;

// Reads a big-endian value, the byte order of PNG lengths and checksums. Each byte that is shifted
// is widened to unsigned first, so a top byte of 0x80 or more does not shift into the sign bit of
// an int.
uint32_t Big32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The inverse of Big32: the shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
void PutBig32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The real profile of a sample photograph, given a correct profile ID so
// that a changed byte contradicts it.
std::vector<uint8_t> ProfileWithId() {
  Photo p;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_TRUE(ReadPhoto(TestPhoto("chelsea.png"), p, error, warnings)) << error;
  std::vector<uint8_t> icc = p.icc, zeroed = p.icc;
  EXPECT_GT(icc.size(), 200u);
  // The profile ID is an MD5 over the profile with its flags (from byte 44), rendering intent
  // (from 64) and the ID field itself (from 84) taken as zero. The zeroing is done in a copy, so
  // icc keeps its real flags and intent and receives only the digest.
  std::fill(zeroed.begin() + 44, zeroed.begin() + 48, 0);
  std::fill(zeroed.begin() + 64, zeroed.begin() + 68, 0);
  std::fill(zeroed.begin() + 84, zeroed.begin() + 100, 0);
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, zeroed.size(), zeroed.data());
  md5_digest(&ctx, 16, icc.data() + 84);
  return icc;
}

// A photograph with a profile and XMP, EXIF and IPTC, encoded.
std::vector<uint8_t> Encoded(FileFormat format, const std::vector<uint8_t>& icc) {
  Photo p = Generated(30, 20);
  p.icc = icc;
  p.meta = testing::SampleMetadata();
  std::vector<uint8_t> bytes;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_TRUE(EncodePhoto(format, p, WriteOptions{}, bytes, error, warnings)) << error;
  return bytes;
}

// Where a PNG chunk of the type (with its keyword, for text) begins.
size_t PngChunk(const std::vector<uint8_t>& b, const char* type, const char* keyword = nullptr) {
  // Starts after the 8-byte signature. A chunk is a length, a type, its data and a checksum, so it
  // takes 12 bytes more than its data: a 13-byte header chunk at 8 puts the next one at 33.
  for (size_t at = 8; at + 12 <= b.size(); at += 12 + Big32(&b[at])) {
    if (std::memcmp(&b[at + 4], type, 4) != 0) continue;
    // The comparison includes the keyword's closing zero, so a longer keyword with the same
    // beginning does not match.
    if (!keyword || std::memcmp(&b[at + 8], keyword, std::strlen(keyword) + 1) == 0) return at;
  }
  ADD_FAILURE() << "no " << type << " chunk";
  return 0;
}

// Recomputes the checksum of the chunk at the given offset after its data was changed. It covers
// the type and the data but not the length, hence n + 4 bytes from at + 4; the length field must
// still be right.
void FixCrc(std::vector<uint8_t>& b, size_t at) {
  const uint32_t n = Big32(&b[at]);
  PutBig32(&b[at + 8 + n], static_cast<uint32_t>(crc32(0, &b[at + 4], n + 4)));
}

// Where the JPEG's segments of a marker and signature are.
std::vector<size_t> JpegSegments(const std::vector<uint8_t>& b, uint8_t marker, const char* signature) {
  std::vector<size_t> found;
  // Starts after the two-byte start marker. A segment's length counts its own two bytes but not
  // the marker, so a length of 16 puts the next segment 18 bytes on. The walk ends at 0xDA, where
  // the scan begins and image data follows that is not split into segments.
  for (size_t at = 2; at + 4 <= b.size() && b[at] == 0xFF && b[at + 1] != 0xDA;
       at += 2 + (size_t{b[at + 2]} << 8 | b[at + 3]))
    if (b[at + 1] == marker && std::memcmp(&b[at + 4], signature, std::strlen(signature)) == 0) found.push_back(at);
  return found;
}

// One bit per block, so that a case can name its survivors as all but the damaged one.
enum Kept : unsigned { kProfile = 1, kXmp = 2, kExif = 4, kIptc = 8 };

struct Damage {
  const char* name;
  FileFormat format;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* warning;
  unsigned kept;  // what survives
};

// One damage: read, what is left checked, written and read again.
void Check(const Damage& d, const std::vector<uint8_t>& icc) {
  SCOPED_TRACE(d.name);
  std::vector<uint8_t> bytes = Encoded(d.format, icc);
  {
    // The undamaged bytes must read without a warning, so that a warning after the damage can only
    // come from the damage.
    Photo whole;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(DecodePhoto(bytes, whole, ReadOptions{}, error, warnings)) << error;
    ASSERT_EQ(whole.icc, icc) << "the fixture is whole before the damage";
    ASSERT_TRUE(warnings.empty()) << warnings.front();
  }
  d.damage(bytes);
  Photo p;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(DecodePhoto(bytes, p, ReadOptions{}, error, warnings)) << error;
  // Exactly one warning is expected; a second one, or damage that spreads to another block, fails
  // the case.
  EXPECT_EQ(warnings, std::vector<std::string>{d.warning});
  EXPECT_EQ(!p.icc.empty(), (d.kept & kProfile) != 0);
  EXPECT_EQ(!p.meta.xmp.empty(), (d.kept & kXmp) != 0);
  EXPECT_EQ(!p.meta.exif.empty(), (d.kept & kExif) != 0);
  EXPECT_EQ(!p.meta.iptc.empty(), (d.kept & kIptc) != 0);
  // What is left reaches the output; what was left out does not.
  std::vector<uint8_t> out;
  warnings.clear();
  ASSERT_TRUE(EncodePhoto(d.format, p, WriteOptions{}, out, error, warnings)) << error;
  Photo back;
  ASSERT_TRUE(DecodePhoto(out, back, ReadOptions{}, error, warnings)) << error;
  EXPECT_EQ(back.icc, p.icc);
  EXPECT_EQ(back.meta.xmp, p.meta.xmp);
}

TEST(DamagedMetadata, BlocksThatFailTheirChecksAreLeftOut) {
  const std::vector<uint8_t> icc = ProfileWithId();
  const unsigned all = kProfile | kXmp | kExif | kIptc;
  const std::vector<Damage> damages = {
      {"png profile checksum", FileFormat::png,
       [](std::vector<uint8_t>& b) { b[PngChunk(b, "iCCP") + 40] ^= 0x10; }, "the ICC profile is damaged and is left out",
       all & ~kProfile},
      {"png profile that does not inflate", FileFormat::png,
       [](std::vector<uint8_t>& b) {
         const size_t at = PngChunk(b, "iCCP");
         for (size_t i = at + 30; i < at + 60; ++i) b[i] = 0x55;
         // With the checksum right again, the chunk passes that check and the damage shows only
         // when the profile is inflated.
         FixCrc(b, at);
       },
       "the ICC profile is damaged and is left out", all & ~kProfile},
      {"png xmp checksum", FileFormat::png,
       [](std::vector<uint8_t>& b) { b[PngChunk(b, "iTXt", "XML:com.adobe.xmp") + 80] ^= 0x01; },
       "the XMP metadata is damaged and is left out", all & ~kXmp},
      {"jpeg profile pieces that do not add up", FileFormat::jpeg,
       [](std::vector<uint8_t>& b) {
         const size_t at = JpegSegments(b, 0xE2, "ICC_PROFILE").at(0);
         // Past the marker and length (4 bytes) come the 12-byte signature, the piece's number and
         // then, at 13, the count of pieces. The profile's own bytes start at 14, which is the
         // base the next case uses.
         b[at + 4 + 13] = 2;  // one piece of two
       },
       "the ICC profile is damaged and is left out", all & ~kProfile},
      {"jpeg profile that contradicts its id", FileFormat::jpeg,
       [](std::vector<uint8_t>& b) { b[JpegSegments(b, 0xE2, "ICC_PROFILE").at(0) + 4 + 14 + 600] ^= 0x01; },
       "the ICC profile is damaged and is left out", all & ~kProfile},
      {"jpeg exif that does not parse", FileFormat::jpeg,
       [](std::vector<uint8_t>& b) {
         const size_t at = JpegSegments(b, 0xE1, "Exif").at(0);
         // Offset 10 is the marker and length (4 bytes) plus the six bytes of the Exif signature.
         std::memset(&b[at + 10], 0xEE, 8);  // the TIFF header and the first IFD's offset
       },
       "the EXIF metadata is damaged and is left out", all & ~kExif},
      {"tiff profile that contradicts its id", FileFormat::tiff,
       [&icc](std::vector<uint8_t>& b) {
         // The profile lies unchanged in the TIFF, so its first 128 bytes, the header with the ID,
         // locate it.
         auto at = std::search(b.begin(), b.end(), icc.begin(), icc.begin() + 128);
         ASSERT_NE(at, b.end());
         // Byte 700 lies beyond the header, so the stored ID stays as it was and no longer matches
         // the content.
         at[700] ^= 0x01;
       },
       "the ICC profile is damaged and is left out", all & ~kProfile},
  };
  for (const Damage& d : damages) Check(d, icc);
}

// The tool says so on the file's line and writes the output.
TEST(DamagedMetadata, TheToolWarnsAndCorrects) {
  TempDir dir;
  std::vector<uint8_t> bytes = Encoded(FileFormat::png, ProfileWithId());
  bytes[PngChunk(bytes, "iCCP") + 40] ^= 0x10;
  WriteBytes(dir / "in.png", bytes);
  // The configuration directory points into the temporary one, so the user's own settings cannot
  // affect the run. The order of the redirections matters: stderr goes to the pipe first, then
  // stdout alone is discarded.
  const std::string command = "XDG_CONFIG_HOME='" + (dir / "config") + "' " + LUSTRADO_CLI_BINARY + " '" +
                              (dir / "in.png") + "' -o '" + (dir / "out.png") + "' 2>&1 >/dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[4096] = {};
  const size_t n = fread(buffer, 1, sizeof buffer - 1, p);
  // pclose waits for the tool to end, so out.png is complete before it is read below. A left-out
  // block is a warning only, and the exit status stays 0.
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 0);
  EXPECT_EQ(std::string(buffer, n),
            "lustrado: " + (dir / "in.png") + ": warning: the ICC profile is damaged and is left out\n");
  Photo out;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(ReadPhoto(dir / "out.png", out, error, warnings)) << error;
  EXPECT_TRUE(out.icc.empty());
  EXPECT_FALSE(out.meta.xmp.empty());
}

}  // namespace
}  // namespace lustrado::cli
