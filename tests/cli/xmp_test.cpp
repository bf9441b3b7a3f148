// XMP packets and the tool's mark, end to end: the real tool corrects files
// that carry packets other readers accept, and Debian's exiftool compares
// the fields of input and output one by one.
#include <gtest/gtest.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "photo/image_io.h"
#include "photo/metadata.h"
#include "cli/options.h"
#include "photo/xmp_packet.h"
#include "../photo/support.h"

namespace lustrado::cli {

using namespace photo;

namespace {

using photo::testing::Exists;
using photo::testing::Generated;
using photo::testing::ReadBytes;
using photo::testing::TempDir;
using photo::testing::WriteBytes;

// Runs a shell command; its standard output and error together.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  // The appended redirection binds to the last command of a list, so in "a && b" it is b whose
  // errors are merged into the output.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  // A pipe that cannot be opened gives an empty string and leaves *status untouched; the tests
  // start it at -1, so this still reads as a failure.
  if (!p) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // The loop above has to reach the end of the output first: pclose closes the pipe before it
  // waits, and a command still writing would be cut off by SIGPIPE.
  const int s = pclose(p);
  // An exit code passes through as it is, 0 to 255; a shell ended by a signal gives -1, which no
  // exit code can equal.
  if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// Single quotes keep blanks and dollar signs from the shell. The path itself must hold no single
// quote, which would end the quoting early.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The tool with empty saved settings.
std::string Tool(const TempDir& dir, const std::string& args, int* status = nullptr) {
  // The assignment before the command sets the variable for that one process. Calls with the same
  // dir share its config folder, and the settings of whoever runs the tests stay out of the
  // results.
  return Shell("XDG_CONFIG_HOME=" + Quoted(dir / "config") + " " + LUSTRADO_CLI_BINARY + " " + args, status);
}

// The path that "command -v" prints is thrown away, so the output is exactly "yes" and a line
// break when the program is found, and anything else counts as missing.
bool HaveExiftool() { return Shell("command -v exiftool >/dev/null && echo yes") == "yes\n"; }

// exiftool's fields of a file ("[XMP-dc] Subject" -> values), every
// occurrence, values as numbers where exiftool would name them.
std::multimap<std::string, std::string> Fields(const std::string& path, const std::string& which = "-XMP:all") {
  // A multimap, because -a makes exiftool print a repeated property once per occurrence, and a
  // plain map would drop all but the first.
  std::multimap<std::string, std::string> fields;
  std::istringstream lines(Shell("exiftool -a -G1 -s -n " + which + " " + Quoted(path)));
  std::string line;
  // "[XMP-dc]        Subject                         : value" (values can be long)
  while (std::getline(lines, line)) {
    // For "[XMP-xmp]       Rating      : 4" group is 8, the name read between bracket and colon is
    // "Rating", and the entry becomes "[XMP-xmp] Rating" -> "4". The first " : " is taken, so a
    // value that holds another one stays whole.
    const size_t group = line.find(']'), colon = line.find(" : ");
    // Standard error is merged into this text, so lines without a leading group, such as
    // exiftool's own messages, are passed over instead of being read as fields.
    if (line.empty() || line[0] != '[' || group == std::string::npos || colon == std::string::npos) continue;
    std::istringstream tag(line.substr(group + 1, colon - group - 1));
    std::string name;
    tag >> name;
    fields.emplace(line.substr(0, group + 1) + " " + name, line.substr(colon + 3));
  }
  return fields;
}

// The sum as 32 upper-case hex digits. It serves both as the value of HasExtendedXMP in the main
// packet and as the identifier in each extended segment, and the two must match character for
// character.
std::string Md5(const std::string& data) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  char hex[33];
  // Each call writes two digits and a null that the next call overwrites; the last null lands at
  // hex[32], which is why the array has 33 places. A byte of 10 gives "0A", not "A".
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return hex;
}

constexpr const char* kBegin = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
// The "w" declares the packet writable, so a program may edit it in place and use up its padding.
// The byte tests also search for this trailer to find where the padding ends.
constexpr const char* kEnd = "<?xpacket end=\"w\"?>";
constexpr const char* kRdf =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
constexpr const char* kRdfEnd = " </rdf:RDF>\n</x:xmpmeta>\n";

// Wraps rdf:Description elements into a complete packet. The padding goes between the closing
// x:xmpmeta and the trailer, where white space belongs to no field.
std::string Packet(const std::string& descriptions, size_t padding = 0) {
  // Padding grows by whole lines of 100 bytes until it is at least the size asked for: 4000 gives
  // 40 lines, 250 would give 300 bytes, and 0 gives none.
  std::string pad;
  while (pad.size() < padding) pad += std::string(99, ' ') + "\n";
  return kBegin + std::string(kRdf) + descriptions + kRdfEnd + pad + kEnd;
}

// Repeated properties: XMP's own toolkit refuses such packets, which are
// common in files from cameras and cataloguers.
const std::string kRepeated = Packet(
    "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmp:Rating=\"3\" tiff:Orientation=\"6\">\n"
    "   <dc:subject xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><rdf:Bag><rdf:li>launch</rdf:li>"
    "<rdf:li>dusk</rdf:li></rdf:Bag></dc:subject>\n"
    "  </rdf:Description>\n"
    "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "   <xmp:Rating>4</xmp:Rating>\n   <tiff:Orientation>6</tiff:Orientation>\n"
    "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Launch at dusk</rdf:li></rdf:Alt></dc:description>\n"
    "  </rdf:Description>\n");

// Properties in namespaces made up for the test, in several shapes: attributes, a nested structure
// and an ordered list. The one known field, a width of 4000, lets a test choose whether an edit is
// due: a photo 4000 pixels wide needs none.
const std::string kUnknownNamespaces = Packet(
    "  <rdf:Description rdf:about=\"\" xmlns:acme=\"http://example.com/acme/1.0/\"\n"
    "    xmlns:lens=\"urn:example:lens:\" acme:Camera=\"Box 9\" lens:Model=\"50 mm f/1.8\">\n"
    "   <acme:Notes rdf:parseType=\"Resource\"><acme:Weather>clear</acme:Weather><acme:Wind>3</acme:Wind>"
    "</acme:Notes>\n"
    "   <acme:Steps><rdf:Seq><rdf:li>levels</rdf:li><rdf:li>crop</rdf:li></rdf:Seq></acme:Steps>\n"
    "   <exif:PixelXDimension xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">4000</exif:PixelXDimension>\n"
    "  </rdf:Description>\n");

// A height of four digits with plenty of padding behind it, so that a shorter number can be
// written and the freed bytes returned to the padding.
const std::string kPadded = Packet(
    "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    "    xmp:Label=\"Select\" photoshop:Headline=\"Rocket\" exif:PixelYDimension=\"3000\"/>\n",
    4000);

// An extended packet of three segments' worth, and the main packet naming it.
std::string Extended() {
  // Two values of at least 70000 bytes each: either alone is more than a JPEG segment can hold
  // (65533 bytes after its length field), while a third of the total still fits. The text is the
  // same on each call, so sums taken from separate calls agree.
  std::string history, log;
  for (int i = 0; history.size() < 70000; ++i) history += "step " + std::to_string(i) + "; ";
  for (int i = 0; log.size() < 70000; ++i) log += "entry " + std::to_string(i) + ", ";
  // Starts at the x:xmpmeta element without the xpacket lines, since an extended packet is carried
  // without that wrapper. The sum is taken over exactly these bytes.
  return std::string(kRdf) +
         "  <rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
         "    xmlns:acme=\"http://example.com/acme/1.0/\">\n   <photoshop:History>" + history +
         "</photoshop:History>\n   <acme:Log>" + log + "</acme:Log>\n  </rdf:Description>\n" + kRdfEnd;
}

// The main packet must be built from the same bytes that are later cut into segments; a difference
// of one byte gives another sum, and the extended packet no longer belongs to it.
std::string MainNaming(const std::string& extended) {
  return Packet("  <rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"\n"
                "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmpNote:HasExtendedXMP=\"" + Md5(extended) + "\">\n"
                "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Launch</rdf:li></rdf:Alt></dc:title>\n"
                "  </rdf:Description>\n",
                1000);
}

std::string App1(const std::string& payload) {
  // A JPEG segment's length counts its own two bytes but not the marker. A payload of 300 gives n
  // = 302, stored high byte first as 01 2E. The payload may be at most 65533 bytes, or the two
  // bytes overflow.
  const size_t n = payload.size() + 2;
  return std::string("\xFF\xE1", 2) + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF) + payload;
}

// High byte first, as the extended segments store their sizes and offsets: 140000 becomes 00 02 22
// E0.
std::string Big32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A JPEG of 48 x 32 pixels carrying the packets given.
std::vector<uint8_t> JpegWith(const std::string& main, const std::string& extended = "", std::string guid = "") {
  // Without a guid the segments carry the true sum of their content. A caller passes one to make
  // segments whose identifier and content disagree.
  if (guid.empty()) guid = Md5(extended);
  Photo p = Generated(48, 32);
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "TestCam";
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  p.meta.exif.assign(blob.begin(), blob.end());
  std::vector<uint8_t> bytes;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_TRUE(EncodePhoto(FileFormat::jpeg, p, WriteOptions{}, bytes, error, warnings)) << error;
  // The explicit length of 29 keeps the null that ends the 28 characters of the identifier; built
  // from the literal alone, the string would stop before it. The 35 below does the same for the
  // extended identifier.
  std::string segments = App1(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + main);
  // Rounded up, so that three pieces cover everything: 10 bytes would give pieces of 4, 4 and 2.
  // An empty packet gives a piece of 0, but then the loop does not start, so the zero step does no
  // harm.
  const size_t piece = (extended.size() + 2) / 3;
  for (size_t at = 0; at < extended.size(); at += piece)
    segments += App1(std::string("http://ns.adobe.com/xmp/extension/\0", 35) + guid +
                     Big32(static_cast<uint32_t>(extended.size())) + Big32(static_cast<uint32_t>(at)) +
                     extended.substr(at, piece));
  // After the JFIF and EXIF segments.
  size_t at = 2;
  // Starts behind the two bytes of the start marker and steps over each APP0 and APP1 segment by
  // its length plus 2 for the marker; a segment of length 16 moves the position from 2 to 20. The
  // size check keeps the length bytes inside the data.
  while (at + 4 < bytes.size() && bytes[at] == 0xFF && (bytes[at + 1] == 0xE0 || bytes[at + 1] == 0xE1))
    at += 2 + (size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
  bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), segments.begin(), segments.end());
  return bytes;
}

// One input for the conversion test. The name becomes the file name and the trace text; an empty
// extended packet means the JPEG gets no extended segments.
struct Fixture {
  const char* name;
  std::string main, extended;
};

std::vector<Fixture> Fixtures() {
  // Built once and used twice below, so the sum in the main packet is that of the very text the
  // segments carry.
  const std::string extended = Extended();
  return {{"repeated", kRepeated, ""},
          {"unknown_namespaces", kUnknownNamespaces, ""},
          {"padding", kPadded, ""},
          {"extended", MainNaming(extended), extended}};
}

std::string ReadAll(const std::string& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// Each kind of packet into each output format: every field exiftool finds in
// the input is in the output with its value, but for the orientation (the
// output is upright), the pixel dimensions, the note naming an extended
// packet where the output has none (PNG, TIFF: it is merged in), and the mark.
TEST(Xmp, EveryFieldReachesEachFormat) {
  ASSERT_TRUE(HaveExiftool()) << "exiftool is missing: scripts/setup.sh installs libimage-exiftool-perl";
  TempDir dir;
  for (const Fixture& f : Fixtures()) {
    const std::string input = dir / (std::string(f.name) + ".jpg");
    WriteBytes(input, JpegWith(f.main, f.extended));
    std::multimap<std::string, std::string> in = Fields(input);
    // Guards against an empty comparison: if exiftool could not read the fixture, the list of
    // expected fields would shrink to the mark and the test would show nothing about the packet.
    ASSERT_GE(in.size(), 3u) << f.name << ": exiftool reads the fixture";
    for (const char* ext : {"jpg", "png", "tif"}) {
      SCOPED_TRACE(std::string(f.name) + " into " + ext);
      const std::string output = dir / (std::string(f.name) + "-out." + ext);
      int status = -1;
      const std::string said = Tool(dir, "-q " + Quoted(input) + " -o " + Quoted(output), &status);
      ASSERT_EQ(status, 0) << said;
      EXPECT_EQ(said, "") << "no warning for a packet the tool can keep";
      std::multimap<std::string, std::string> expected;
      // Each occurrence is carried over singly, so a packet with two orientations expects two
      // values of 1. exiftool shows exif:PixelXDimension and PixelYDimension as ExifImageWidth and
      // ExifImageHeight; the 4000 and 3000 of the fixtures become the real 48 and 32.
      for (const auto& [key, value] : in) {
        if (key == "[XMP-tiff] Orientation") expected.emplace(key, "1");
        else if (key == "[XMP-exif] ExifImageWidth") expected.emplace(key, "48");
        else if (key == "[XMP-exif] ExifImageHeight") expected.emplace(key, "32");
        else if (key == "[XMP-xmpNote] HasExtendedXMP" && std::string(ext) != "jpg") continue;
        else expected.emplace(key, value);
      }
      // None of the fixtures has a CreatorTool, so the mark adds a field here and does not replace
      // one.
      expected.emplace("[XMP-xmp] CreatorTool", kToolVersion);
      const auto out = Fields(output);
      auto settings = out.find("[XMP-lustrado] Settings");
      ASSERT_NE(settings, out.end());
      EXPECT_NE(settings->second.find("--contrast 3"), std::string::npos) << settings->second;
      // The settings text is checked above for one option and then copied from the output, so that
      // the comparison below turns on the other fields and still counts this one.
      expected.emplace(settings->first, settings->second);
      // Equality works both ways: a lost field fails, and so does an extra one. Equal keys keep
      // the order they were inserted in, so the ratings 3 and 4 of the repeated packet must also
      // come out in that order.
      EXPECT_EQ(out, expected);
    }
  }
}

// Without edits to make the packet comes out as it went in, byte for byte;
// an edit changes only its field and leaves the packet its size; a JPEG's
// extended packet comes back whole.
TEST(Xmp, PacketsKeepTheirBytes) {
  TempDir dir;
  const std::string extended = Extended();
  struct Case {
    const char* name;
    std::string packet, extended;
    // The size decides whether an edit is due: 4000 agrees with the width in the
    // unknown-namespaces packet, while 23 contradicts the padded packet's height of 3000.
    uint32_t width, height;
    std::string expected;  // empty: as it went in
  };
  std::string padded = kPadded;
  // "3000" becomes "23", two bytes shorter, and the two blanks put in before the trailer make up
  // for them, so the expected packet has the size of the original.
  padded.replace(padded.find("3000"), 4, "23");
  padded.insert(padded.rfind(kEnd), "  ");
  std::string upright = kRepeated;
  // The orientation stands once as an attribute and once as an element, and both must turn to 1.
  // Each replacement is as long as what it replaces, which matters because this packet has no
  // padding to draw on.
  upright.replace(upright.find("Orientation=\"6"), 14, "Orientation=\"1");
  upright.replace(upright.find("Orientation>6"), 13, "Orientation>1");
  const std::vector<Case> cases = {
      {"repeated.jpg", kRepeated, "", 40, 20, upright},
      {"unknown.png", kUnknownNamespaces, "", 4000, 20, ""},
      {"padded.tif", kPadded, "", 40, 23, padded},
      {"extended.jpg", MainNaming(extended), extended, 40, 20, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Photo p = Generated(c.width, c.height);
    // The packets are set in memory and pass through WritePhoto and ReadPhoto, not the tool, so no
    // mark is expected in them.
    p.meta.xmp = c.packet;
    p.meta.xmpExtended = c.extended;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(WritePhoto(dir / c.name, FormatFromExtension(c.name), p, WriteOptions{}, error, warnings)) << error;
    EXPECT_TRUE(warnings.empty());
    Photo back;
    ASSERT_TRUE(ReadPhoto(dir / c.name, back, error, warnings)) << error;
    EXPECT_EQ(back.meta.xmp, c.expected.empty() ? c.packet : c.expected);
    // Also holds for the hand-edited expectations, so a mistake in their padding shows up here.
    EXPECT_EQ(back.meta.xmp.size(), c.packet.size());
    EXPECT_EQ(back.meta.xmpExtended, c.extended);
    // The streamed text is evaluated when the check fails, and then there is a first warning to
    // print; front() is not called on an empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
  }
}

// What cannot be rewritten is kept and named; what is not XML, or an
// extended packet that does not add up to its sum, is left out with a warning.
TEST(Xmp, StaleFieldsAreNamedAndDamagedPacketsLeftOut) {
  TempDir dir;
  // The orientation is a structure whose value sits in a nested rdf:value, not a plain text that
  // could be swapped for a 1. It must come back unchanged, together with one warning.
  const std::string structured = Packet(
      "  <rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">\n"
      "   <tiff:Orientation rdf:parseType=\"Resource\"><rdf:value>6</rdf:value></tiff:Orientation>\n"
      "  </rdf:Description>\n");
  std::string error;
  std::vector<std::string> warnings;
  Photo p = Generated(20, 10);
  p.meta.xmp = structured;
  ASSERT_TRUE(WritePhoto(dir / "s.png", FileFormat::png, p, WriteOptions{}, error, warnings)) << error;
  EXPECT_EQ(warnings, std::vector<std::string>{"the XMP field tiff:Orientation could not be rewritten and may be stale"});
  Photo back;
  warnings.clear();
  ASSERT_TRUE(ReadPhoto(dir / "s.png", back, error, warnings)) << error;
  EXPECT_EQ(back.meta.xmp, structured);

  const std::string extended = Extended();
  std::string wrong = extended;
  // One bit flipped in the middle leaves the length and the segment offsets in agreement, so the
  // sum is the one thing that gives the damage away.
  wrong[wrong.size() / 2] ^= 1;
  struct Damage {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* warning;
    bool keepsMain;
  };
  // In turn: a packet cut in half, so its elements are not closed; segments that claim the sum
  // named by the main packet but hold other text; and a sound extended packet beside a main packet
  // without HasExtendedXMP.
  const std::vector<Damage> damages = {
      {"not_xml.jpg", JpegWith(kRepeated.substr(0, kRepeated.size() / 2)), "the XMP metadata is damaged and is left out",
       false},
      {"sum.jpg", JpegWith(MainNaming(extended), wrong, Md5(extended)),
       "the extended XMP metadata is damaged and is left out", true},
      {"unnamed.jpg", JpegWith(kPadded, extended), "extended XMP that the main XMP packet does not name is left out",
       true},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    WriteBytes(dir / d.name, d.bytes);
    warnings.clear();
    // Damaged metadata does not make reading fail: the picture still loads, and the loss is told
    // through the warnings.
    ASSERT_TRUE(ReadPhoto(dir / d.name, back, error, warnings)) << error;
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), d.warning), warnings.end());
    EXPECT_EQ(back.meta.xmp.empty(), !d.keepsMain);
    EXPECT_EQ(back.meta.xmpExtended, "");
  }
  // A piece missing: two of the three segments.
  std::vector<uint8_t> bytes = JpegWith(MainNaming(extended), extended);
  const std::string marker = "http://ns.adobe.com/xmp/extension/";
  std::string text(bytes.begin(), bytes.end());
  // The second search starts one character after the first hit. Going back 4 bytes from the
  // identifier passes the two length bytes and the two marker bytes, so the position is the start
  // of the segment.
  const size_t second = text.find(marker, text.find(marker) + 1) - 4;
  // The stored length leaves out the marker, so 2 is added: a length of 1000 means 1002 bytes to
  // erase. The segments left still announce the full size, with a hole at the middle offset.
  const size_t length = (size_t{bytes[second + 2]} << 8 | bytes[second + 3]) + 2;
  bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(second), bytes.begin() + static_cast<ptrdiff_t>(second + length));
  WriteBytes(dir / "missing.jpg", bytes);
  warnings.clear();
  ASSERT_TRUE(ReadPhoto(dir / "missing.jpg", back, error, warnings)) << error;
  EXPECT_EQ(warnings, std::vector<std::string>{"the extended XMP metadata is damaged and is left out"});
}

// A packet too large for a JPEG segment (from a PNG or TIFF) goes into an
// extended packet that readers put back together.
TEST(Xmp, LargePacketIntoJpegBecomesExtended) {
  ASSERT_TRUE(HaveExiftool()) << "exiftool is missing: scripts/setup.sh installs libimage-exiftool-perl";
  TempDir dir;
  Photo p = Generated(20, 10);
  XmpEditor merged(MainNaming(Extended()));
  ASSERT_TRUE(merged.Merge(Extended()));
  // The merged packet no longer has an extended part, so the note naming one must go. If it
  // stayed, the loop below would demand the old sum in the JPEG, whose extended packet is a new
  // one.
  merged.Remove(xmpns::kNote, "HasExtendedXMP");
  p.meta.xmp = merged.Text();
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(WritePhoto(dir / "big.png", FileFormat::png, p, WriteOptions{}, error, warnings)) << error;
  int status = -1;
  Tool(dir, "-q " + Quoted(dir / "big.png") + " -o " + Quoted(dir / "big.jpg"), &status);
  ASSERT_EQ(status, 0);
  std::multimap<std::string, std::string> in = Fields(dir / "big.png"), out = Fields(dir / "big.jpg");
  // Checked in one direction, from input to output, because the JPEG may hold more: the tool's
  // mark and the note for its own extended packet.
  for (const auto& [key, value] : in) {
    auto found = out.find(key);
    ASSERT_NE(found, out.end()) << key;
    EXPECT_EQ(found->second, value) << key;
  }
  // The note is the sign that the packet was split.
  EXPECT_EQ(out.count("[XMP-xmpNote] HasExtendedXMP"), 1u);
}

// The tool's outputs are marked, and a marked input is left alone in a later
// run (another process) unless --again; PNM files, which hold no metadata,
// are recognised by their name beside the original.
TEST(Mark, OutputsAreMarkedAndNotCorrectedTwice) {
  ASSERT_TRUE(HaveExiftool()) << "exiftool is missing: scripts/setup.sh installs libimage-exiftool-perl";
  TempDir dir;
  struct Case {
    const char* ext;
    const char* software;  // exiftool's group of the Software field; null: none
  };
  for (const Case& c : {Case{"jpg", "[IFD0] Software"}, Case{"png", "[PNG] Software"}, Case{"tif", "[IFD0] Software"},
                        Case{"ppm", nullptr}}) {
    SCOPED_TRACE(c.ext);
    const std::string input = dir / (std::string("photo.") + c.ext);
    const std::string output = dir / (std::string("photo-corrected.") + c.ext);
    // The name the tool would give if it corrected its own output once more; whether this file
    // exists tells if the second run did any work.
    const std::string twice = dir / (std::string("photo-corrected-corrected.") + c.ext);
    Photo p = Generated(40, 30);
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(WritePhoto(input, FormatFromExtension(input), p, WriteOptions{}, error, warnings)) << error;
    int status = -1;
    ASSERT_EQ(Tool(dir, "-q " + Quoted(input), &status), "");
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(Exists(output));
    if (c.software) {
      // Software is asked for by name because it lies outside XMP, in the main EXIF directory or
      // in a PNG text field, as the case's group says.
      const auto fields = Fields(output, "-Software -XMP:all");
      ASSERT_EQ(fields.count(c.software), 1u);
      EXPECT_EQ(fields.find(c.software)->second, kToolVersion);
      EXPECT_EQ(fields.count("[XMP-xmp] CreatorTool"), 1u);
      EXPECT_EQ(fields.count("[XMP-lustrado] Settings"), 1u);
    }
    // Run without -q, since the note about the skipped file is what is looked at; skipping counts
    // as success, so the status is 0.
    const std::string note = Tool(dir, Quoted(output), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(note.find(output + ": skipped: "), std::string::npos) << note;
    EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << "one line: " << note;
    EXPECT_FALSE(Exists(twice));
    Tool(dir, "-q --again " + Quoted(output), &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Exists(twice));
  }
  // The name decides only with the original beside it.
  TempDir alone;
  // Moves the last output, the PNM one, to a folder without photo.ppm. Its name still ends in
  // "-corrected", but with no original beside it the tool must correct it. rename needs both
  // folders on one file system.
  ASSERT_EQ(std::rename((dir / "photo-corrected.ppm").c_str(), (alone / "photo-corrected.ppm").c_str()), 0);
  int status = -1;
  Tool(dir, "-q " + Quoted(alone / "photo-corrected.ppm"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Exists(alone / "photo-corrected-corrected.ppm"));
}

// A second --in-place, or a stripped output run again, leaves the file as it is.
TEST(Mark, InPlaceAndStrippedOutputsAreNotCorrectedAgain) {
  TempDir dir;
  for (const char* name : {"p.jpg", "p.png", "p.tif"}) {
    SCOPED_TRACE(name);
    Photo p = Generated(40, 30);
    p.meta = testing::SampleMetadata();
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(WritePhoto(dir / name, FormatFromExtension(name), p, WriteOptions{}, error, warnings)) << error;
    int status = -1;
    Tool(dir, "-q --in-place " + Quoted(dir / name), &status);
    ASSERT_EQ(status, 0);
    // The file after its first correction. Correcting it again would change its pixels or at least
    // its encoding, so equal bytes after the next run show that it was left alone.
    const std::vector<uint8_t> once = ReadBytes(dir / name);
    Tool(dir, "-q --in-place " + Quoted(dir / name), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadBytes(dir / name), once);
    Tool(dir, "-q --strip " + Quoted(dir / name) + " -o " + Quoted(dir / "stripped.jpg"), &status);
    EXPECT_EQ(status, 0);
    // The input is already marked, so --again is needed to get a stripped file to work with; the
    // run before it is checked for its exit status alone.
    Tool(dir, "-q --again --strip " + Quoted(dir / name) + " -o " + Quoted(dir / "stripped.jpg"), &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> stripped = ReadBytes(dir / "stripped.jpg");
    // Stripping must not remove what the tool recognises its outputs by, or this run would correct
    // the picture a second time.
    Tool(dir, "-q --in-place " + Quoted(dir / "stripped.jpg"), &status);
    EXPECT_EQ(ReadBytes(dir / "stripped.jpg"), stripped);
    Photo back;
    ASSERT_TRUE(ReadPhoto(dir / "stripped.jpg", back, error, warnings)) << error;
    testing::ExpectMetadata(back.meta, 0);
  }
}

// The completion and the manual page offer every option the help names.
TEST(Documentation, CompletionAndManualPageListEveryOption) {
  const std::string help = HelpText();
  const std::string completion = ReadAll(LUSTRADO_SOURCE_DIR "/cli/lustrado.bash-completion");
  std::string manual = ReadAll(LUSTRADO_SOURCE_DIR "/cli/lustrado.1");
  // The manual page writes --in-place as \-\-in\-place.
  manual = std::regex_replace(manual, std::regex(R"(\\-)"), "-");
  // Whole words, so an option is not taken as offered merely because a longer one begins with it.
  // The manual page is searched as plain text and is less strict in this.
  std::set<std::string> offered;
  // Quotes, bars and brackets become blanks, so that "--strip|--again)" in the script yields two
  // separate words.
  std::istringstream words(std::regex_replace(completion, std::regex("[\"|()]"), " "));
  for (std::string w; words >> w;) offered.insert(w);
  // Hyphens inside a name belong to the match, so --in-place is found whole; a bare "--" is not an
  // option name.
  static const std::regex kOption(R"(--[a-z][a-z-]+)");
  size_t options = 0;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), kOption); it != std::sregex_iterator(); ++it) {
    const std::string name = it->str();
    ++options;
    EXPECT_EQ(offered.count(name), 1u) << name << " is not offered by the completion";
    EXPECT_NE(manual.find(name), std::string::npos) << name << " is not in the manual page";
  }
  // Counts mentions, not distinct names. Without this limit a help text with no matches would
  // pass, as the loop would check nothing.
  EXPECT_GT(options, 20u);
}

}  // namespace
}  // namespace lustrado::cli
