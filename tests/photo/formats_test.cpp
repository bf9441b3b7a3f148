/*
 * Checks how photo formats are recognised and described: by name, by extension, by the first bytes
 * of a file and through the table of codecs. Most checks are tables of an input and the expected
 * answer, with near misses beside the valid inputs. The last test walks the codec table itself and
 * makes sure that the lookups by format and by extension lead back to the same entry.
 */
#include "photo/formats.h"

#include <gtest/gtest.h>

#include <set>

namespace lustrado::photo {
namespace {

// The texts the tool's messages and help are made of, as users have always read them.
TEST(Formats, ListingsKeepTheirWordsAndOrder) {
  EXPECT_EQ(NotAPhotoMessage(), "not a JPEG, PNG, TIFF or binary PNM file");
  EXPECT_EQ(FormatListing("and"), "JPEG, PNG, TIFF and binary PNM");
  EXPECT_EQ(FormatNameList(), "jpg, png, tif or ppm");
  EXPECT_EQ(ExtensionList(), ".jpg, .png, .tif, .ppm, .pgm or .pnm");
}

TEST(Formats, EveryNameAndExtensionFindsItsFormat) {
  const struct {
    const char* name;
    FileFormat format;
    const char* usual;
    // The digit of the PNM signature that the extension asks for, 6 for .ppm and 5 for .pgm; 0
    // where it settles none, as with .pnm or another format.
    int pnmType;
  } cases[] = {
      {"jpg", FileFormat::jpeg, ".jpg", 0}, {"JPEG", FileFormat::jpeg, ".jpg", 0}, {"jpe", FileFormat::jpeg, ".jpg", 0},
      {"jfif", FileFormat::jpeg, ".jpg", 0}, {"png", FileFormat::png, ".png", 0},   {"tif", FileFormat::tiff, ".tif", 0},
      {"TIFF", FileFormat::tiff, ".tif", 0}, {"ppm", FileFormat::pnm, ".ppm", 6},   {"PGM", FileFormat::pnm, ".ppm", 5},
      {"pnm", FileFormat::pnm, ".ppm", 0},   {"bmp", FileFormat::unknown, "", 0},  {"", FileFormat::unknown, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatFromName(c.name), c.format);
    // The dot in the directory name must not be taken for the extension. The empty name makes a
    // path that ends in a dot, which has to give unknown.
    EXPECT_EQ(FormatFromExtension(std::string("dir.x/photo.") + c.name), c.format);
    EXPECT_STREQ(DefaultExtension(c.format), c.usual);
    EXPECT_EQ(PnmTypeFromExtension(std::string("photo.") + c.name), c.pnmType);
  }
}

TEST(Formats, SignaturesDecideOnTheFirstBytes) {
  const struct {
    const char* bytes;
    // The length is given because the TIFF signatures contain zero bytes, where strlen would stop.
    // It also lets a signature be cut one byte short, as with the 7-byte PNG.
    size_t n;
    FileFormat format;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0", 4, FileFormat::jpeg}, {"\xFF\xD8", 2, FileFormat::unknown},
      {"\x89PNG\r\n\x1a\n", 8, FileFormat::png}, {"\x89PNG\r\n\x1a", 7, FileFormat::unknown},
      {"II*\0", 4, FileFormat::tiff},            {"MM\0*", 4, FileFormat::tiff},
      {"II+\0", 4, FileFormat::tiff},            {"MM\0+", 4, FileFormat::tiff},
      {"P6\n", 3, FileFormat::pnm},              {"P1", 2, FileFormat::pnm},
      {"P8", 2, FileFormat::unknown},            {"GIF89a", 6, FileFormat::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes, c.n)));
    EXPECT_EQ(FormatFromSignature(reinterpret_cast<const uint8_t*>(c.bytes), c.n), c.format);
  }
}

TEST(Formats, EachFormatHasOneCodecThatKnowsItsOwnFiles) {
  std::set<FileFormat> seen;
  for (const Codec* c : Codecs()) {
    SCOPED_TRACE(c->name);
    // insert reports false for a format already in the set, so two codecs for one format fail
    // here.
    EXPECT_TRUE(seen.insert(c->format).second);
    EXPECT_EQ(CodecOf(c->format), c);
    EXPECT_STREQ(FormatName(c->format), c->name);
    for (const char* e : c->extensions) EXPECT_EQ(FormatFromExtension(std::string("a") + e), c->format);
  }
  // Together with the check for duplicates this pins the table to exactly four formats; a new
  // codec must change the number.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(CodecOf(FileFormat::unknown), nullptr);
  EXPECT_STREQ(FormatName(FileFormat::unknown), "unknown");
  EXPECT_FALSE(HoldsDeepSamples(FileFormat::jpeg));
  EXPECT_TRUE(HoldsDeepSamples(FileFormat::png) && HoldsDeepSamples(FileFormat::tiff) &&
              HoldsDeepSamples(FileFormat::pnm));
}

}  // namespace
}  // namespace lustrado::photo
