/*
 * Writes photos and reads them back in every supported format, and checks which pixels, metadata,
 * profiles and coding parameters survive. Ordinary round trips go through WritePhoto and
 * ReadPhoto; layouts needing special control, such as 16-bit, palette, interlaced or planar files,
 * are built by hand or directly with libpng and libtiff. Another group feeds in damaged, foreign
 * and missing files and expects a failure with a short reason. Generated pictures give exact
 * expected pixels, while the real photographs supply an ICC profile and material for the truncated
 * files.
 */
#include "photo/image_io.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdlib>

#include "support.h"

namespace lustrado::photo {
namespace {

using testing::Generated;
using testing::ReadBytes;
using testing::TempDir;
using testing::TestPhoto;
using testing::WriteBytes;

// Takes the profile from a real photograph, since libraries may examine a profile and turn down
// made-up bytes. The expectations do not stop the function: if the read fails, the caller goes on
// with whatever p.icc holds.
std::vector<uint8_t> RealProfile() {
  Photo p;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_TRUE(ReadPhoto(TestPhoto("chelsea.png"), p, error, warnings)) << error;
  EXPECT_FALSE(p.icc.empty()) << "the fixture carries an ICC profile";
  return p.icc;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Pictures of different size, or none at all, count as hopelessly different, so that every
  // sensible limit fails; this also keeps the division below away from zero.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / a.size();
}

// What each format carries; the values are checked through Exiv2's own parsers.
enum Carries : unsigned { kExif = 1, kIptc = 2, kXmp = 4, kComment = 8, kResolution = 16, kText = 32 };

// One row of the round-trip table. The name serves as file name, chooses the format through its
// extension and becomes part of the test's name. carries is a mask of Carries bits for the
// metadata expected back.
struct RoundTrip {
  const char* name;
  bool grey;
  bool alpha;
  bool lossless;
  bool keepsAlpha;
  // False means only that the profile is not compared; the test does not demand that it is gone.
  bool keepsIcc;
  unsigned carries;
};

// Empty on purpose: it only ties the RoundTrip parameter to the TEST_P below.
class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, PixelsAndMetadataSurvive) {
  const RoundTrip& c = GetParam();
  TempDir dir;
  // Neither 37 nor 23 is a multiple of 8 or even of 2, so JPEG blocks and subsampled chroma are
  // cut off at the edges.
  Photo in = Generated(37, 23, c.grey, c.alpha);
  in.icc = RealProfile();
  in.meta = testing::SampleMetadata();
  const std::string path = dir / c.name;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(WritePhoto(path, FormatFromExtension(path), in, WriteOptions{}, error, warnings)) << error;

  Photo out;
  ASSERT_TRUE(ReadPhoto(path, out, error, warnings)) << error;
  EXPECT_EQ(out.format, FormatFromExtension(path));
  EXPECT_EQ(out.width, 37u);
  EXPECT_EQ(out.height, 23u);
  EXPECT_EQ(out.grey, c.grey);
  if (c.lossless) {
    EXPECT_EQ(out.rgb, in.rgb);
  } else {
    // JPEG changes the samples, so the mean error per channel value is limited to less than 3 of
    // 255 levels.
    EXPECT_LT(MeanDifference(out.rgb, in.rgb), 3.0);
  }
  if (c.keepsAlpha) {
    EXPECT_EQ(out.alpha, in.alpha);
  } else {
    // A format without alpha must give an empty plane, not one filled with opaque values.
    EXPECT_TRUE(out.alpha.empty());
  }
  if (c.keepsIcc) {
    EXPECT_EQ(out.icc, in.icc);
  }
  testing::ExpectMetadata(out.meta, c.carries);
}

// A greyscale PNG cannot carry the colour profile of the fixture (libpng
// refuses it), so the grey PNG rows do not expect it back.
constexpr unsigned kJpeg = kExif | kIptc | kXmp | kComment | kResolution;
// Only PNG is expected to return the text entries; TIFF lacks the comment as well.
constexpr unsigned kPng = kExif | kIptc | kXmp | kComment | kResolution | kText;
constexpr unsigned kTiff = kExif | kIptc | kXmp | kResolution;
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTripTest,
    ::testing::Values(RoundTrip{"colour.jpg", false, false, false, false, true, kJpeg},
                      RoundTrip{"grey.jpeg", true, false, false, false, true, kJpeg},
                      RoundTrip{"alpha.jpg", false, true, false, false, true, kJpeg},
                      RoundTrip{"colour.png", false, false, true, false, true, kPng},
                      RoundTrip{"grey.png", true, false, true, false, false, kPng},
                      RoundTrip{"alpha.png", false, true, true, true, true, kPng},
                      RoundTrip{"greyalpha.png", true, true, true, true, false, kPng},
                      RoundTrip{"colour.tif", false, false, true, false, true, kTiff},
                      RoundTrip{"grey.tiff", true, false, true, false, true, kTiff},
                      RoundTrip{"alpha.tif", false, true, true, true, true, kTiff},
                      RoundTrip{"colour.ppm", false, false, true, false, false, 0},
                      RoundTrip{"grey.pgm", true, false, true, false, false, 0},
                      RoundTrip{"grey.pnm", true, false, true, false, false, 0}),
    [](const auto& param) {
      // GoogleTest allows only letters, digits and underscores in these names, so "grey.jpeg"
      // becomes "grey_jpeg". The names must stay distinct after that.
      std::string n = param.param.name;
      for (char& ch : n)
        if (ch == '.') ch = '_';
      return n;
    });

TEST(ImageIo, StripKeepsOnlyTheProfile) {
  TempDir dir;
  Photo in = Generated(20, 10);
  in.icc = RealProfile();
  in.meta = testing::SampleMetadata();
  WriteOptions strip;
  strip.strip = true;
  for (const char* name : {"s.jpg", "s.png", "s.tif"}) {
    SCOPED_TRACE(name);
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(WritePhoto(dir / name, FormatFromExtension(name), in, strip, error, warnings)) << error;
    Photo out;
    ASSERT_TRUE(ReadPhoto(dir / name, out, error, warnings)) << error;
    // The profile is expected to survive stripping, because the pixel values have their meaning
    // only together with it.
    EXPECT_EQ(out.icc, in.icc);
    // A mask of 0 expects none of the metadata kinds listed in Carries.
    testing::ExpectMetadata(out.meta, 0);
  }
}

// The coding a JPEG file was written with is read back from it: quality
// from the quantisation tables, chroma subsampling, progressive mode.
TEST(ImageIo, JpegCodingIsReadBack) {
  TempDir dir;
  const Photo in = Generated(64, 48);
  struct Case {
    // h and v are the luma sampling factors: 2, 2 is 4:2:0, 2, 1 is 4:2:2, and 1, 1 keeps the
    // chroma at full resolution.
    int quality, h, v;
    bool progressive;
  };
  for (const Case& c : {Case{20, 2, 2, false}, Case{75, 2, 1, true}, Case{92, 2, 2, false}, Case{98, 1, 1, true}}) {
    SCOPED_TRACE(c.quality);
    WriteOptions o;
    o.jpegQuality = c.quality;
    o.hSamp = c.h;
    o.vSamp = c.v;
    o.progressive = c.progressive;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(WritePhoto(dir / "q.jpg", FileFormat::jpeg, in, o, error, warnings)) << error;
    Photo out;
    ASSERT_TRUE(ReadPhoto(dir / "q.jpg", out, error, warnings)) << error;
    // The number must come back exactly. A JPEG file has no field for it, so it can only be worked
    // out from the tables.
    EXPECT_EQ(out.jpeg.quality, c.quality);
    EXPECT_EQ(out.jpeg.hSamp, c.h);
    EXPECT_EQ(out.jpeg.vSamp, c.v);
    EXPECT_EQ(out.jpeg.progressive, c.progressive);
  }
  // A photograph that was not a JPEG gets quality 92 at 4:2:0.
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(WritePhoto(dir / "d.jpg", FileFormat::jpeg, in, WriteOptions{}, error, warnings)) << error;
  Photo out;
  ASSERT_TRUE(ReadPhoto(dir / "d.jpg", out, error, warnings)) << error;
  EXPECT_EQ(out.jpeg.quality, 92);
  EXPECT_EQ(out.jpeg.hSamp, 2);
  EXPECT_EQ(out.jpeg.vSamp, 2);
}

TEST(ImageIo, OrientationTurnsThePixelsUpright) {
  // 3 x 2 stored pixels, numbered; each orientation's upright picture.
  Photo p;
  p.width = 3;
  p.height = 2;
  // All three channels of a pixel hold its number, so the first byte is enough to identify it
  // after the turn.
  for (uint8_t v = 1; v <= 6; ++v) p.rgb.insert(p.rgb.end(), {v, v, v});
  // The 16-bit samples and alpha turn with them.
  for (uint16_t v = 1; v <= 6; ++v) p.deep.insert(p.deep.end(), {static_cast<uint16_t>(v * 257), 7, 8});
  // A factor other than the 257 of the colour samples shows up any mix-up between the two arrays.
  for (uint16_t v = 1; v <= 6; ++v) p.deepAlpha.push_back(static_cast<uint16_t>(v * 1001));
  // Entry o - 1 belongs to orientation o. For 6, the rows 1 2 3 and 4 5 6 turn clockwise into 4 1,
  // 5 2 and 6 3, read row by row as 4, 1, 5, 2, 6, 3.
  const std::vector<std::vector<uint8_t>> upright = {
      {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}, {6, 5, 4, 3, 2, 1}, {4, 5, 6, 1, 2, 3},
      {1, 4, 2, 5, 3, 6}, {4, 1, 5, 2, 6, 3}, {6, 3, 5, 2, 4, 1}, {3, 6, 2, 5, 1, 4}};
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    Photo q = p;
    ApplyOrientation(q, o);
    // Orientations 5 to 8 exchange the axes, so the 3 x 2 picture becomes 2 wide.
    EXPECT_EQ(q.width, o >= 5 ? 2u : 3u);
    std::vector<uint8_t> firsts;
    for (size_t i = 0; i < q.rgb.size(); i += 3) firsts.push_back(q.rgb[i]);
    EXPECT_EQ(firsts, upright[o - 1]);
    for (size_t i = 0; i < firsts.size(); ++i) {
      EXPECT_EQ(q.deep[3 * i], firsts[i] * 257);
      // The constant third channel shows that whole pixels move and the channels inside them keep
      // their order.
      EXPECT_EQ(q.deep[3 * i + 2], 8);
      EXPECT_EQ(q.deepAlpha[i], firsts[i] * 1001);
    }
  }
}

TEST(ImageIo, SixteenBitPnmKeepsItsSamplesBesideTheReducedOnes) {
  TempDir dir;
  // The header has a comment line, which the reader has to skip, and a maximum of 65535, which
  // makes each sample two bytes.
  std::vector<uint8_t> file = {'P', '5', '\n', '#', ' ', 'c', '\n', '3', ' ', '1', '\n', '6', '5', '5', '3', '5', '\n'};
  for (uint16_t v : {0x0000, 0x1234, 0xFFFF}) {
    // PNM stores 16-bit samples with the high byte first.
    file.push_back(static_cast<uint8_t>(v >> 8));
    file.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  WriteBytes(dir / "deep.pgm", file);
  Photo p;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(ReadPhoto(dir / "deep.pgm", p, error, warnings)) << error;
  EXPECT_TRUE(p.grey);
  EXPECT_EQ(p.sourceBits, 16);
  // Even a grey picture has three bytes per pixel in rgb, 9 for 3 pixels, while deep holds one
  // sample per pixel here.
  ASSERT_EQ(p.rgb.size(), 9u);
  EXPECT_EQ(p.rgb[0], 0);
  // Scaling rounds to the nearest: 0x1234 is 4660, and (4660 * 255 + 32767) / 65535 gives 18.
  EXPECT_EQ(p.rgb[3], (0x1234 * 255 + 32767) / 65535);
  EXPECT_EQ(p.rgb[6], 255);
  EXPECT_EQ(p.deep, (std::vector<uint16_t>{0x0000, 0x1234, 0xFFFF}));
  EXPECT_TRUE(warnings.empty());
  // A maximum other than 65535 is brought to the 16-bit scale.
  file = {'P', '5', ' ', '2', ' ', '1', ' ', '4', '0', '9', '5', '\n', 0x08, 0x00, 0x0F, 0xFF};
  WriteBytes(dir / "twelve.pgm", file);
  ASSERT_TRUE(ReadPhoto(dir / "twelve.pgm", p, error, warnings)) << error;
  // 2048 of 4095 becomes 32776, rounded from about 32775.5. The same Photo is read into again, so
  // the comparison also shows that the three older samples are gone.
  EXPECT_EQ(p.deep, (std::vector<uint16_t>{(2048u * 65535 + 2047) / 4095, 65535}));
}

TEST(ImageIo, SixteenBitPngKeepsItsSamplesBesideTheReducedOnes) {
  TempDir dir;
  const std::string path = dir / "deep.png";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, 2, 1, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Two pixels of three channels with two bytes each, high byte first as PNG stores them; the 12
  // bytes are therefore right on any host.
  uint8_t row[12] = {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x12, 0x34, 0x00, 0x00, 0xFF, 0xFF};
  png_write_row(png, row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Must come before ReadPhoto: until then the end of the file may still sit in the stream's
  // buffer.
  std::fclose(f);

  Photo p;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(ReadPhoto(path, p, error, warnings)) << error;
  EXPECT_EQ(p.sourceBits, 16);
  // The reduced values are rounded, not cut to the high byte by design of the test: 0x8000 is
  // 127.5 on the 8-bit scale and must give 128.
  const std::vector<uint8_t> expected = {255, 0, 128, (0x1234 * 255 + 32767) / 65535, 0, 255};
  EXPECT_EQ(p.rgb, expected);
  EXPECT_EQ(p.deep, (std::vector<uint16_t>{0xFFFF, 0x0000, 0x8000, 0x1234, 0x0000, 0xFFFF}));
  EXPECT_TRUE(warnings.empty());
}

TEST(ImageIo, PaletteAndTransparencyBecomeRgbWithAlpha) {
  TempDir dir;
  const std::string path = dir / "palette.png";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{10, 20, 30}, {200, 150, 100}};
  png_set_PLTE(png, info, palette, 2);
  // Only palette entry 0 gets an alpha value. PNG treats entries beyond the end of this list as
  // opaque, hence the 255 expected for the second pixel.
  png_byte trans[1] = {0};
  png_set_tRNS(png, info, trans, 1, nullptr);
  png_write_info(png, info);
  uint8_t row[2] = {0, 1};
  png_write_row(png, row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);

  Photo p;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(ReadPhoto(path, p, error, warnings)) << error;
  // The fully transparent pixel keeps its palette colour and is not blended with a background.
  EXPECT_EQ(p.rgb, (std::vector<uint8_t>{10, 20, 30, 200, 150, 100}));
  EXPECT_EQ(p.alpha, (std::vector<uint8_t>{0, 255}));
}

// Damaged and foreign files: one clear reason, and the process lives on.
struct BadFile {
  const char* name;
  // A plain function pointer, so the bytes are built when the test runs and not while the static
  // table is initialised. The lambdas may therefore capture nothing.
  std::vector<uint8_t> (*make)();
  const char* reasonContains;
};

// Cuts the file in the middle: the signature and header stay whole, so the format is recognised
// and the failure comes only while decoding.
std::vector<uint8_t> Half(const std::string& fixture) {
  std::vector<uint8_t> b = ReadBytes(TestPhoto(fixture));
  b.resize(b.size() / 2);
  return b;
}

// The small PNM cases cover the text variant P3, 3 bytes of pixels where 4 x 4 x 3 = 48 are
// needed, and a width of 40000 beyond the limit of 32767 that the message names.
const BadFile kBadFiles[] = {
    {"truncated.jpg", [] { return Half("rocket.jpg"); }, "truncated"},
    {"truncated.png", [] { return Half("chelsea.png"); }, "truncated"},
    {"headeronly.jpg",
     [] {
       std::vector<uint8_t> b = ReadBytes(TestPhoto("rocket.jpg"));
       b.resize(600);
       return b;
     },
     "JPEG"},
    {"garbage.jpg", [] { return std::vector<uint8_t>(500, 0x5A); }, "not a JPEG, PNG, TIFF or binary PNM"},
    {"empty.png", [] { return std::vector<uint8_t>(); }, "empty"},
    {"badcrc.png",
     [] {
       std::vector<uint8_t> b = ReadBytes(TestPhoto("chelsea.png"));
       // After the 8-byte signature and 8 bytes of length and type, the header data starts at byte
       // 16 with the width; byte 20 is the top byte of the height. The stored checksum is left as
       // it was.
       b[20] ^= 0xFF;  // inside the header chunk
       return b;
     },
     "PNG"},
    {"ascii.ppm", [] { return std::vector<uint8_t>{'P', '3', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', '0', ' ', '0', ' ', '0', '\n'}; },
     "binary PNM"},
    {"short.ppm", [] { return std::vector<uint8_t>{'P', '6', '\n', '4', ' ', '4', '\n', '2', '5', '5', '\n', 1, 2, 3}; },
     "truncated"},
    {"huge.ppm", [] { return std::vector<uint8_t>{'P', '6', ' ', '4', '0', '0', '0', '0', ' ', '2', ' ', '2', '5', '5', '\n'}; },
     "32767"},
    {"truncated.tif",
     [] {
       // A valid little-endian TIFF header whose first directory is said to start at byte 65535,
       // far past the end of these 8 bytes.
       std::vector<uint8_t> b = {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};
       return b;
     },
     "TIFF"},
};

TEST(ImageIo, BadFilesGiveOneReasonEach) {
  TempDir dir;
  for (const BadFile& c : kBadFiles) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / c.name, c.make());
    Photo p;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(ReadPhoto(dir / c.name, p, error, warnings));
    EXPECT_NE(error.find(c.reasonContains), std::string::npos) << error;
    // The reason must fit on one line, also when it comes from a library.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A failed read may not leave half a picture in the caller's Photo.
    EXPECT_TRUE(p.rgb.empty());
  }
}

TEST(ImageIo, MissingFileAndDirectoryAreReported) {
  TempDir dir;
  Photo p;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_FALSE(ReadPhoto(dir / "absent.jpg", p, error, warnings));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(ReadPhoto(dir.Path(), p, error, warnings));
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
}

TEST(ImageIo, RealPhotographsDecode) {
  for (const char* name : {"rocket.jpg", "astronaut.png", "chelsea.png", "coffee.png"}) {
    SCOPED_TRACE(name);
    Photo p;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ReadPhoto(TestPhoto(name), p, error, warnings)) << error;
    EXPECT_EQ(p.rgb.size(), size_t{p.width} * p.height * 3);
  }
}

TEST(ImageIo, FormatFromExtensionIgnoresCase) {
  EXPECT_EQ(FormatFromExtension("a/B.JPG"), FileFormat::jpeg);
  EXPECT_EQ(FormatFromExtension("x.Tiff"), FileFormat::tiff);
  EXPECT_EQ(FormatFromExtension("x.pgm"), FileFormat::pnm);
  // The only dot belongs to the directory, so the file itself has no extension.
  EXPECT_EQ(FormatFromExtension("dir.png/file"), FileFormat::unknown);
  EXPECT_EQ(FormatFromExtension("x.bmp"), FileFormat::unknown);
}

}  // namespace
}  // namespace lustrado::photo

namespace lustrado::photo {
namespace {

// Layouts that go through the libraries' general readers, read in bands or
// passes: a planar TIFF stored upside down, an interlaced PNG.
TEST(ImageIo, PlanarTiffAndInterlacedPngDecodeExactly) {
  TempDir dir;
  // With 64 rows per strip, 613 rows make ten strips per plane, the last with only 37 rows, so the
  // reader also meets an incomplete strip.
  const Photo in = Generated(301, 613);
  {
    TIFF* t = TIFFOpen((dir / "planar.tif").c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, in.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, in.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    // Only the tag says bottom right; the rows below are written in normal order. A reader that
    // honours the tag therefore returns the picture turned by 180 degrees.
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
    std::vector<uint8_t> plane(in.width);
    // Planes are written one after the other, each with its rows in order, and the row buffer
    // holds a single channel.
    for (uint16_t c = 0; c < 3; ++c)
      for (uint32_t y = 0; y < in.height; ++y) {
        for (uint32_t x = 0; x < in.width; ++x) plane[x] = in.rgb[(size_t{y} * in.width + x) * 3 + c];
        ASSERT_GE(TIFFWriteScanline(t, plane.data(), y, c), 0);
      }
    TIFFClose(t);
  }
  {
    FILE* f = std::fopen((dir / "adam7.png").c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, in.width, in.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // png_write_image needs pointers to all rows at once, because Adam7 goes over the picture in
    // seven passes. It takes non-const pointers, hence the cast.
    std::vector<png_bytep> rows(in.height);
    for (uint32_t y = 0; y < in.height; ++y)
      rows[y] = const_cast<png_bytep>(in.rgb.data() + size_t{y} * in.width * 3);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  }
  // The expected picture comes from ApplyOrientation, which has its own test with fixed numbers
  // above.
  Photo upsideDown = in;
  ApplyOrientation(upsideDown, 3);
  std::string error;
  std::vector<std::string> warnings;
  Photo tiff, png;
  ASSERT_TRUE(ReadPhoto(dir / "planar.tif", tiff, error, warnings)) << error;
  // orientation still reports the stored tag, although the pixels have already been turned.
  EXPECT_EQ(tiff.orientation, 3);
  EXPECT_EQ(tiff.rgb, upsideDown.rgb);
  ASSERT_TRUE(ReadPhoto(dir / "adam7.png", png, error, warnings)) << error;
  EXPECT_EQ(png.rgb, in.rgb);
}

}  // namespace
}  // namespace lustrado::photo
