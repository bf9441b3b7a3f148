/*
 * Moves EXIF, IPTC, XMP and comments from an encoded photograph to a freshly encoded one. JPEG
 * segments and PNG chunks are walked by hand, to cut damaged blocks out of the bytes and to carry
 * XMP packets as text; Exiv2 handles EXIF, IPTC, JPEG comments and the tags of a TIFF. A Metadata
 * value links the two halves: reading fills it, and writing takes it together with a Mark and the
 * new pixel size. Damaged blocks have to be dropped before the file is read. Damage found on
 * reading costs the block and adds a warning, while a failed write returns false with an error.
 */
#include "photo/metadata.h"

// Exiv2 0.27 hands images out as std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <nettle/md5.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "photo/formats.h"
#include "photo/xmp_packet.h"

namespace lustrado::photo {
namespace {

// Muting keeps Exiv2 from printing diagnostics of its own, so problems reach the user through the
// warning lists. The public functions below call this before their own Exiv2 calls, and the flag
// makes repeated calls free.
void Quiet() {
  static bool done = false;
  if (!done) {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    done = true;
  }
}

// IFD0 tags that describe the stored image rather than the photograph: the
// encoder writes its own, and a TIFF input's must not reach another file.
bool IsStructureTag(const Exiv2::Exifdatum& d) {
  // A key listed here is dropped both on reading and on writing. Orientation is the exception:
  // ReadMetadata lets it through by name, and WriteMetadata drops the old value and sets 1 itself.
  static const char* const kKeys[] = {
      "Exif.Image.ImageWidth", "Exif.Image.ImageLength", "Exif.Image.BitsPerSample", "Exif.Image.Compression",
      "Exif.Image.PhotometricInterpretation", "Exif.Image.StripOffsets", "Exif.Image.SamplesPerPixel",
      "Exif.Image.RowsPerStrip", "Exif.Image.StripByteCounts", "Exif.Image.PlanarConfiguration",
      "Exif.Image.Predictor", "Exif.Image.TileWidth", "Exif.Image.TileLength", "Exif.Image.TileOffsets",
      "Exif.Image.TileByteCounts", "Exif.Image.ExtraSamples", "Exif.Image.SampleFormat",
      "Exif.Image.JPEGInterchangeFormat", "Exif.Image.JPEGInterchangeFormatLength", "Exif.Image.InterColorProfile",
      "Exif.Image.XMLPacket", "Exif.Image.IPTCNAA", "Exif.Image.NewSubfileType", "Exif.Image.SubfileType",
      "Exif.Image.SubIFDs", "Exif.Image.FillOrder", "Exif.Image.Thresholding", "Exif.Image.ImageResources",
      "Exif.Image.JPEGTables", "Exif.Image.YCbCrSubSampling", "Exif.Image.YCbCrPositioning",
      "Exif.Image.YCbCrCoefficients", "Exif.Image.TransferFunction", "Exif.Image.Orientation"};
  const std::string key = d.key();
  for (const char* k : kKeys)
    if (key == k) return true;
  // Searching backwards from position 0 is a prefix test, so "SubImage1" matches as well as
  // "SubImage".
  return d.groupName().rfind("Thumbnail", 0) == 0 || d.groupName().rfind("SubImage", 0) == 0;
}

// Exiv2 0.27 (Debian 12) and 0.28 (Debian 13) name a few things differently.
#if EXIV2_TEST_VERSION(0, 28, 0)
using ExivError = Exiv2::Error;
int64_t IntegerOf(const Exiv2::Exifdatum& d) { return d.toInt64(); }
// Copied out, because a DataBuf frees its memory when it goes out of scope.
std::vector<uint8_t> BytesOf(const Exiv2::DataBuf& buf) { return {buf.c_data(), buf.c_data() + buf.size()}; }
#else
using ExivError = Exiv2::AnyError;
int64_t IntegerOf(const Exiv2::Exifdatum& d) { return d.toLong(); }
std::vector<uint8_t> BytesOf(const Exiv2::DataBuf& buf) { return {buf.pData_, buf.pData_ + buf.size_}; }
#endif

// Some of Exiv2's errors carry no text.
std::string Reason(const std::exception& e) {
  if (e.what() != nullptr && e.what()[0] != '\0') return e.what();
  // The error number still gives the user something to go by; other exceptions without text get
  // the fixed phrase, so a warning doesn't break off after its colon.
  if (const auto* any = dynamic_cast<const ExivError*>(&e))
    return "Exiv2 error " + std::to_string(static_cast<int>(any->code()));
  return "an error without a description";
}


// ---------------------------------------------------------------- JPEG segments and PNG chunks

uint32_t Big32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Appends the most significant byte first, as PNG fields and extended XMP headers want it:
// 0x00010203 adds 00 01 02 03.
void PutBig32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

// Positions are offsets into the whole file: begin to end covers the segment with its marker, data
// to end the payload alone. Inserting or erasing bytes in front of a segment makes them stale.
struct Segment {
  uint8_t marker;
  size_t begin;    // the 0xFF of the marker
  size_t data;     // past the length
  size_t end;
};

// The segments before the first scan.
std::vector<Segment> JpegSegments(const uint8_t* b, size_t n) {
  std::vector<Segment> out;
  // Starts past the two-byte start marker. A byte that is no marker, or a length running past the
  // file, ends the walk with the segments found so far, so a truncated file gives a shorter list
  // and no error.
  size_t at = 2;
  while (at + 4 <= n && b[at] == 0xFF) {
    size_t m = at + 1;
    while (m < n && b[m] == 0xFF) ++m;  // fill bytes
    // The marker byte and two length bytes must exist before they are read below.
    if (m + 3 > n) break;
    const uint8_t marker = b[m];
    // These markers stand alone, with no length field. Reading one would take bytes of the next
    // marker for a length.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at = m + 1;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    // The length counts its own two bytes, hence the minimum of 2. With m = 3 and a length of 16
    // the payload starts at 6 and ends before 20, which is 14 bytes.
    const size_t length = size_t{b[m + 1]} << 8 | b[m + 2];
    if (length < 2 || m + 1 + length > n) break;
    out.push_back({marker, at, m + 3, m + 1 + length});
    at = m + 1 + length;
  }
  return out;
}

constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";       // with its NUL: 29 bytes
constexpr char kExtensionSignature[] = "http://ns.adobe.com/xmp/extension/";  // with its NUL: 35 bytes
// The length field holds at most 65535 and counts its own 2 bytes; less the 29 of the signature,
// 65504 remain for the packet.
constexpr size_t kMaxJpegPacket = 65535 - 2 - sizeof kXmpSignature;
// A full piece adds 35 bytes of signature, 32 of sum, 4 of full length and 4 of offset: 65475, or
// 65477 with the length field, which still fits a segment.
constexpr size_t kExtensionChunk = 65400;

// The size is tested first, so a short payload is not read past its end. Callers that pass the
// sizeof of a signature match its NUL too.
bool Starts(const uint8_t* b, size_t n, const char* signature, size_t length) {
  return n >= length && std::memcmp(b, signature, length) == 0;
}

// The capitals matter: JpegXmp compares these digits with a name that went through Upper.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

std::string Md5Hex(const std::string& data) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  return Hex(digest, sizeof digest);
}

// Changes a to z alone, whatever the locale, so a sum written in small letters matches the
// capitals of Hex.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

// A JPEG's packet and the extended packet it names, put together from its
// pieces; a damaged extended packet (pieces missing, overlapping, or a sum
// that is not the one it is named by) is left out with a warning.
void JpegXmp(const uint8_t* b, size_t n, Metadata& meta, std::vector<std::string>& warnings) {
  // The data pointer refers to the caller's bytes and is not a copy.
  struct Piece {
    uint32_t full, offset;
    const uint8_t* data;
    size_t size;
  };
  // Keyed by the sum in each piece's header, since a file can hold pieces of several extended
  // packets; the one the main packet names is put together.
  std::map<std::string, std::vector<Piece>> pieces;
  bool haveMain = false;
  for (const Segment& s : JpegSegments(b, n)) {
    if (s.marker != 0xE1) continue;
    const uint8_t* d = b + s.data;
    const size_t len = s.end - s.data;
    // The first main packet wins, and a later one is ignored.
    if (!haveMain && Starts(d, len, kXmpSignature, sizeof kXmpSignature)) {
      meta.xmp.assign(reinterpret_cast<const char*>(d) + sizeof kXmpSignature, len - sizeof kXmpSignature);
      haveMain = true;
    } else if (Starts(d, len, kExtensionSignature, sizeof kExtensionSignature) &&
               len >= sizeof kExtensionSignature + 40) {
      const uint8_t* h = d + sizeof kExtensionSignature;
      // After the signature come 32 digits of sum, 4 bytes of full length and 4 of offset, so the
      // data starts at 40. The length test above keeps the subtraction from wrapping.
      pieces[Upper(std::string(reinterpret_cast<const char*>(h), 32))].push_back(
          {Big32(h + 32), Big32(h + 36), h + 40, len - sizeof kExtensionSignature - 40});
    }
  }
  if (pieces.empty()) return;
  // Stays empty when there is no main packet or it names no extension. The keys are 32 characters
  // long, so the lookup then fails and the pieces are reported as unnamed.
  std::string guid;
  if (!meta.xmp.empty()) {
    XmpEditor main(meta.xmp);
    const std::vector<std::string> named = main.Values(xmpns::kNote, "HasExtendedXMP");
    if (!named.empty()) guid = Upper(named.front());
  }
  auto it = pieces.find(guid);
  if (it == pieces.end()) {
    warnings.push_back("extended XMP that the main XMP packet does not name is left out");
    return;
  }
  const uint32_t full = it->second.front().full;
  // The pieces lie in the file: only a length they fill is made room for.
  uint64_t given = 0;
  // Summed in 64 bits, so many pieces can't wrap round to a matching 32-bit length.
  for (const Piece& p : it->second) given += p.size;
  if (given != full) {
    warnings.push_back("the extended XMP metadata is damaged and is left out");
    return;
  }
  std::string whole(full, '\0');
  std::vector<bool> filled(full, false);
  bool sound = full > 0;
  for (const Piece& p : it->second) {
    // The offset is tested before it is subtracted, so the difference can't wrap. With a full
    // length of 100, a piece of 20 bytes at offset 90 has room for 10 and is refused before the
    // copy below.
    if (!sound || p.full != full || p.offset > full || p.size > full - p.offset) {
      sound = false;
      break;
    }
    for (size_t i = 0; i < p.size; ++i) {
      // A byte already filled means that two pieces overlap.
      if (filled[p.offset + i]) sound = false;
      filled[p.offset + i] = true;
    }
    std::memcpy(&whole[p.offset], p.data, p.size);
  }
  // The cheap test for gaps comes first; the sum and the XML parse run only on a packet that is
  // complete.
  sound = sound && std::find(filled.begin(), filled.end(), false) == filled.end() && Md5Hex(whole) == guid &&
          XmpWellFormed(whole);
  if (sound) meta.xmpExtended = std::move(whole);
  else warnings.push_back("the extended XMP metadata is damaged and is left out");
}

// The data pointer refers to the walked bytes, so a chunk must not be used after they are changed.
struct Chunk {
  size_t begin;  // its length field
  uint32_t length;
  std::string type;
  const uint8_t* data;
  bool sound;  // the checksum agrees
};

// Starts past the 8-byte signature. Besides its data a chunk takes 12 bytes: length, type and
// checksum. One that runs past the end stops the walk, while one with a wrong checksum stays in
// the list with sound false, for the caller to judge.
std::vector<Chunk> PngChunks(const uint8_t* b, size_t n) {
  std::vector<Chunk> out;
  if (n < 8) return out;
  for (size_t at = 8; n - at >= 12;) {
    const uint32_t length = Big32(b + at);
    if (length > n - at - 12) break;
    // The checksum covers type and data but not the length field, hence the start at 4 and the 4
    // extra bytes.
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), b + at + 4, length + 4));
    out.push_back({at, length, std::string(reinterpret_cast<const char*>(b + at + 4), 4), b + at + 8,
                   crc == Big32(b + at + 8 + length)});
    if (out.back().type == "IEND") break;
    at += 12 + size_t{length};
  }
  return out;
}

// A zlib stream, refused past `limit` bytes.
bool Inflate(const uint8_t* data, size_t size, std::string& out, size_t limit = size_t{64} << 20) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  out.clear();
  int status = Z_OK;
  char buffer[16384];
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    // Overrides even a finished stream, so a small chunk can't expand without bound. It is tested
    // after each round, so the output passes the limit by at most one buffer of 16384 bytes.
    if (out.size() > limit) status = Z_MEM_ERROR;
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // Data that stops early ends in another status and is refused. The output then holds a partial
  // text that the caller must not use.
  return status == Z_STREAM_END;
}

constexpr char kPngXmpKey[] = "XML:com.adobe.xmp";

// The text of a PNG iTXt chunk with the XMP keyword; false when the chunk is
// another one, `damaged` when it is this one and cannot be read.
bool PngXmpText(const Chunk& c, std::string& text, bool& damaged) {
  // Asks for the 18 bytes of the keyword with its NUL plus the compression flag and method, so the
  // two bytes skipped below exist.
  if (c.type != "iTXt" || c.length < sizeof kPngXmpKey + 2 ||
      std::memcmp(c.data, kPngXmpKey, sizeof kPngXmpKey) != 0)
    return false;
  const uint8_t* p = c.data + sizeof kPngXmpKey;
  const uint8_t* end = c.data + c.length;
  const bool compressed = p[0] != 0;
  p += 2;
  for (int field = 0; field < 2; ++field) {  // language, translated keyword
    // Each field ends in a NUL, and a missing one makes the chunk unreadable. After the second
    // field p may equal end, which gives an empty text.
    p = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (!p) {
      damaged = true;
      return true;
    }
    ++p;
  }
  // The text can be filled even when the checksum fails, so callers must look at damaged before
  // they use it.
  damaged = !c.sound;
  if (compressed) damaged = damaged || !Inflate(p, static_cast<size_t>(end - p), text);
  else text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  return true;
}

// The first chunk with the XMP keyword decides: when it is damaged, a later one is not tried.
void PngXmp(const uint8_t* b, size_t n, Metadata& meta, std::vector<std::string>& warnings) {
  for (const Chunk& c : PngChunks(b, n)) {
    std::string text;
    bool damaged = false;
    if (!PngXmpText(c, text, damaged)) continue;
    if (damaged) warnings.push_back("the XMP metadata is damaged and is left out");
    else meta.xmp = std::move(text);
    return;
  }
}

// An ICC profile whose header, tag table or profile ID contradict its bytes
// is damaged: colour-managed viewers would use it all the same.
bool IccSound(const uint8_t* p, size_t n) {
  // 132 bytes are the 128-byte header and the tag count. The size in the first field must equal
  // the real one, so a profile that is cut short or padded fails.
  if (n < 132 || Big32(p) != n || std::memcmp(p + 36, "acsp", 4) != 0) return false;
  const uint32_t tags = Big32(p + 128);
  // Dividing avoids the overflow that multiplying a huge count by 12 could cause. A profile of 156
  // bytes has room for (156 - 132) / 12 = 2 entries.
  if (tags > (n - 132) / 12) return false;
  for (uint32_t i = 0; i < tags; ++i) {
    // An entry is a signature, an offset and a size of 4 bytes each; the offset counts from the
    // start of the profile.
    const uint32_t offset = Big32(p + 132 + 12 * i + 4), size = Big32(p + 132 + 12 * i + 8);
    if (offset > n || size > n - offset) return false;
  }
  // The profile ID, when given, is the MD5 sum of the profile with the
  // flags, the rendering intent and the ID itself as zeros.
  static const uint8_t kZero[16] = {};
  if (std::memcmp(p + 84, kZero, 16) == 0) return true;
  std::string copy(reinterpret_cast<const char*>(p), n);
  std::memset(&copy[44], 0, 4);
  std::memset(&copy[64], 0, 4);
  std::memset(&copy[84], 0, 16);
  return Md5Hex(copy) == Hex(p + 84, 16);
}

struct Cut {
  size_t begin, end;
};

void CutOut(std::vector<uint8_t>& bytes, std::vector<Cut> cuts) {
  // Erasing from the back keeps the positions still to come valid: with cuts at 20..60 and
  // 100..150, taking out 100..150 first leaves 20..60 where it was. The cuts must not overlap.
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.begin > b.begin; });
  for (const Cut& c : cuts)
    bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(c.begin), bytes.begin() + static_cast<ptrdiff_t>(c.end));
}

constexpr const char* kDamagedProfile = "the ICC profile is damaged and is left out";
constexpr const char* kDamagedExif = "the EXIF metadata is damaged and is left out";

// The decoded tags are thrown away; whether the parser throws is the answer.
bool ExifSound(const uint8_t* tiff, size_t n) {
  try {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, tiff, static_cast<uint32_t>(n));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The ICC profile's APP2 pieces must number 1..n once each and make up a
// sound profile; an EXIF segment must parse.
void DropDamagedJpegBlocks(std::vector<uint8_t>& bytes, std::vector<std::string>& warnings) {
  static const char kIcc[] = "ICC_PROFILE";  // with its NUL: 12 bytes, then the number and the count
  std::vector<Cut> iccCuts, cuts;
  // Sorted by piece number, so the profile is joined in the right order whatever the order in the
  // file. The pointers refer to bytes, which is why nothing is cut before the end.
  std::map<int, std::pair<const uint8_t*, size_t>> pieces;
  bool iccSound = true;
  int count = -1;
  for (const Segment& s : JpegSegments(bytes.data(), bytes.size())) {
    const uint8_t* d = bytes.data() + s.data;
    const size_t len = s.end - s.data;
    if (s.marker == 0xE2 && Starts(d, len, kIcc, sizeof kIcc)) {
      // Noted for sound pieces too, because one bad piece spoils the profile and then its segments
      // must go together.
      iccCuts.push_back({s.begin, s.end});
      if (len < sizeof kIcc + 2) {
        iccSound = false;
        continue;
      }
      const int number = d[sizeof kIcc], total = d[sizeof kIcc + 1];
      if (count < 0) count = total;
      // Inserting fails for a number already seen: 1 of 3, 2 of 3 and again 2 of 3 is refused at
      // the third piece.
      iccSound = iccSound && total == count && number >= 1 && number <= total &&
                 pieces.emplace(number, std::make_pair(d + sizeof kIcc + 2, len - sizeof kIcc - 2)).second;
    } else if (s.marker == 0xE1 && Starts(d, len, "Exif\0\0", 6) && !ExifSound(d + 6, len - 6)) {
      cuts.push_back({s.begin, s.end});
      warnings.push_back(kDamagedExif);
    }
  }
  if (!iccCuts.empty()) {
    std::vector<uint8_t> profile;
    // The numbers are distinct and lie in 1..count, so as many pieces as the count means that none
    // is missing.
    iccSound = iccSound && static_cast<int>(pieces.size()) == count;
    for (const auto& [number, piece] : pieces) profile.insert(profile.end(), piece.first, piece.first + piece.second);
    if (!iccSound || !IccSound(profile.data(), profile.size())) {
      cuts.insert(cuts.end(), iccCuts.begin(), iccCuts.end());
      warnings.push_back(kDamagedProfile);
    }
  }
  CutOut(bytes, std::move(cuts));
}

// Metadata chunks must pass their checksum and inflate; a profile must be sound.
void DropDamagedPngBlocks(std::vector<uint8_t>& bytes, std::vector<std::string>& warnings) {
  std::vector<Cut> cuts;
  for (const Chunk& c : PngChunks(bytes.data(), bytes.size())) {
    if (c.type != "iCCP" && c.type != "eXIf" && c.type != "iTXt" && c.type != "zTXt" && c.type != "tEXt") continue;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(c.data, 0, c.length));
    const std::string key = c.type == "eXIf" || !nul ? std::string() : std::string(reinterpret_cast<const char*>(c.data), static_cast<size_t>(nul - c.data));
    // Past the keyword: the compression flag (iTXt) or method, then data.
    bool sound = c.sound && (c.type == "eXIf" || nul);
    std::string inflated;
    if (sound && (c.type == "iCCP" || c.type == "zTXt")) {
      // The data starts after the NUL and the method byte. When the NUL is the last byte of the
      // chunk, this is one past its length, and the test below fails before the subtraction can
      // wrap.
      const size_t at = static_cast<size_t>(nul - c.data) + 2;
      sound = at <= c.length && Inflate(c.data + at, c.length - at, inflated);
      if (sound && c.type == "iCCP") sound = IccSound(reinterpret_cast<const uint8_t*>(inflated.data()), inflated.size());
    } else if (sound && c.type == "iTXt") {
      std::string text;
      bool damaged = false;
      if (PngXmpText(c, text, damaged)) sound = !damaged;  // checked again, and for the warning, by the reader
    }
    if (sound) continue;
    // The 12 bytes take the length, type and checksum out along with the data.
    cuts.push_back({c.begin, c.begin + 12 + c.length});
    if (c.type == "iCCP") warnings.push_back(kDamagedProfile);
    else if (c.type == "eXIf" || key.rfind("Raw profile type exif", 0) == 0 || key.rfind("Raw profile type APP1", 0) == 0)
      warnings.push_back(kDamagedExif);
    else if (key == kPngXmpKey) warnings.push_back("the XMP metadata is damaged and is left out");
    else if (key.rfind("Raw profile type iptc", 0) == 0) warnings.push_back("the IPTC metadata is damaged and is left out");
    else warnings.push_back("the PNG text " + key + " is damaged and is left out");
  }
  CutOut(bytes, std::move(cuts));
}

}  // namespace

// Other formats pass through untouched.
void DropDamagedBlocks(std::vector<uint8_t>& bytes, FileFormat format, std::vector<std::string>& warnings) {
  Quiet();
  if (format == FileFormat::jpeg) DropDamagedJpegBlocks(bytes, warnings);
  else if (format == FileFormat::png) DropDamagedPngBlocks(bytes, warnings);
}

void DropDamagedProfile(std::vector<uint8_t>& icc, std::vector<std::string>& warnings) {
  if (icc.empty() || IccSound(icc.data(), icc.size())) return;
  icc.clear();
  warnings.push_back(kDamagedProfile);
}

// The block is a TIFF structure without the "Exif" prefix of a JPEG segment, as ReadMetadata
// encodes it. One that does not parse counts as upright.
int OrientationOfExif(const std::vector<uint8_t>& blob) {
  if (blob.empty()) return 1;
  Quiet();
  try {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, blob.data(), static_cast<uint32_t>(blob.size()));
    auto o = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (o != exif.end() && o->count() > 0) {
      const int64_t v = IntegerOf(*o);
      if (v >= 1 && v <= 8) return static_cast<int>(v);
    }
  } catch (const std::exception&) {
  }
  return 1;
}

void ReadMetadata(const uint8_t* data, size_t size, Metadata& meta, std::vector<std::string>& warnings) {
  Quiet();
  // A JPEG's or PNG's packet as the file holds it, whatever Exiv2 makes of
  // the rest: Exiv2 would give a model of it, and refuses the packets other
  // readers accept (a property given twice).
  const FileFormat format = FormatFromSignature(data, size);
  if (format == FileFormat::jpeg) JpegXmp(data, size, meta, warnings);
  else if (format == FileFormat::png) PngXmp(data, size, meta, warnings);
  try {
    auto image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
    if (image.get() != nullptr) {
      image->readMetadata();
      Exiv2::ExifData& exif = image->exifData();
      if (!exif.empty()) {
        Exiv2::ExifData kept;
        for (const Exiv2::Exifdatum& d : exif)
          if (!IsStructureTag(d) || d.key() == "Exif.Image.Orientation") kept.add(d);
        Exiv2::Blob blob;
        // Encoded afresh as a block of its own, which WriteMetadata decodes again whatever the
        // format of the output.
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, kept);
        meta.exif.assign(blob.begin(), blob.end());
      }
      if (!image->iptcData().empty()) {
        Exiv2::DataBuf buf = Exiv2::IptcParser::encode(image->iptcData());
        meta.iptc = BytesOf(buf);
      }
      // A TIFF's packet is the tag that holds it, kept as it is.
      const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
      if (format == FileFormat::tiff && tag != exif.end() && tag->size() > 0) {
        std::string packet(static_cast<size_t>(tag->size()), '\0');
        tag->copy(reinterpret_cast<Exiv2::byte*>(&packet[0]), Exiv2::invalidByteOrder);
        meta.xmp = std::move(packet);
      }
      // A comment that the caller has already set is kept.
      if (meta.comment.empty() && format == FileFormat::jpeg) meta.comment = image->comment();
    }
  } catch (const std::exception& e) {
    // Values stored in meta before the exception stay. The wording differs because the packet of a
    // JPEG or PNG was read before Exiv2 was asked, while that of a TIFF comes through Exiv2.
    warnings.push_back((format == FileFormat::tiff ? "the metadata could not be read and is left out: "
                                                   : "the EXIF and IPTC metadata could not be read and are left out: ") +
                       Reason(e));
  }
  // Stands after the try block, so it checks the packet even when Exiv2 has thrown. The extended
  // packet goes too, since the main one is what names it.
  if (!meta.xmp.empty() && !XmpWellFormed(meta.xmp)) {
    meta.xmp.clear();
    meta.xmpExtended.clear();
    warnings.push_back("the XMP metadata is damaged and is left out");
  }
}

namespace {

// An empty main means that no packet is written.
struct Packets {
  std::string main, extended;  // extended: JPEG only
};

// The input's packets made right for the output: the fields that describe
// the stored picture rewritten, the tool's mark set, an extended packet
// merged in where the format has no room limit (PNG, TIFF) and made where a
// JPEG's segment cannot hold the packet.
Packets OutputXmp(FileFormat format, const Metadata& meta, const Mark& mark, uint32_t width, uint32_t height,
                  std::vector<std::string>& warnings) {
  Packets out;
  const bool marking = !mark.settings.empty();
  // With marking on, the work goes on without an input packet, because the mark needs one to sit
  // in.
  if (meta.xmp.empty() && !marking) return out;
  XmpEditor main(meta.xmp.empty() ? EmptyXmpPacket() : meta.xmp);
  if (!main.Editable()) {
    warnings.push_back("the XMP packet is kept as it was: its orientation and pixel dimensions, where it gives them, "
                       "may be stale");
    out.main = meta.xmp;
    out.extended = format == FileFormat::jpeg ? meta.xmpExtended : std::string();
    return out;
  }
  std::string extended = meta.xmpExtended;
  if (format != FileFormat::jpeg && !extended.empty()) {
    // Once merged, the property would name an extended packet that the output does not have.
    if (main.Merge(extended)) main.Remove(xmpns::kNote, "HasExtendedXMP");
    else warnings.push_back("the extended XMP metadata could not be merged into the main packet and is left out");
    extended.clear();
  }
  struct Field {
    const char* ns;
    const char* shown;
    const char* name;
    std::string value;
  };
  // These five are rewritten where the packet gives them and are not added where it doesn't; only
  // the two mark fields below are added when absent.
  std::vector<Field> fields = {
      {xmpns::kTiff, "tiff:Orientation", "Orientation", "1"},
      {xmpns::kTiff, "tiff:ImageWidth", "ImageWidth", std::to_string(width)},
      {xmpns::kTiff, "tiff:ImageLength", "ImageLength", std::to_string(height)},
      {xmpns::kExif, "exif:PixelXDimension", "PixelXDimension", std::to_string(width)},
      {xmpns::kExif, "exif:PixelYDimension", "PixelYDimension", std::to_string(height)},
  };
  if (marking) {
    fields.push_back({xmpns::kXmp, "xmp:CreatorTool", "CreatorTool", mark.software});
    fields.push_back({xmpns::kLustrado, "lustrado:Settings", "Settings", mark.settings});
  }
  std::vector<XmpEditor::Property> missing;
  XmpEditor more(extended);
  for (const Field& f : fields) {
    bool found = false;
    // A field may stand in either packet, so both are tried, and it counts as missing only when
    // both lack it.
    for (XmpEditor* e : {&main, &more}) {
      if (e == &more && extended.empty()) continue;
      const XmpEditor::Outcome o = e->Set(f.ns, f.name, f.value);
      if (o == XmpEditor::Outcome::stale)
        warnings.push_back(std::string("the XMP field ") + f.shown + " could not be rewritten and may be stale");
      found = found || o != XmpEditor::Outcome::absent;
    }
    if (!found && marking && (f.ns == xmpns::kXmp || f.ns == xmpns::kLustrado))
      missing.push_back({f.ns, f.ns == xmpns::kXmp ? "xmp" : "lustrado", f.name, f.value});
  }
  if (!missing.empty()) main.Add(missing);
  // This has to follow the last change to the extended packet: its name is the sum of its text,
  // and JpegXmp leaves out one whose sum does not match. An unchanged packet keeps the name it
  // has.
  if (!extended.empty() && more.Text() != extended) {
    // The extended packet is named by its sum.
    extended = more.Text();
    main.Set(xmpns::kNote, "HasExtendedXMP", Md5Hex(extended));
  }
  if (!meta.xmp.empty()) main.KeepSize(meta.xmp.size());
  out.main = main.Text();
  out.extended = extended;
  // A packet of 65504 bytes still goes into one segment, one of 65505 does not.
  if (format == FileFormat::jpeg && out.main.size() > kMaxJpegPacket) {
    // Too large for one segment: all of it goes into an extended packet,
    // which the main one names.
    XmpEditor whole(out.main);
    // The old extended packet is folded in first, since a main packet names one extension and the
    // new one takes that place.
    if (!extended.empty() && whole.Merge(extended)) whole.Remove(xmpns::kNote, "HasExtendedXMP");
    out.extended = XmpWithoutWrapper(whole.Text());
    out.main = XmpPacketNamingExtension(Md5Hex(out.extended));
  }
  return out;
}

// The packets as APP1 segments, after the JFIF and EXIF segments at the start.
void PutJpegXmp(std::vector<uint8_t>& bytes, const Packets& xmp) {
  std::string segments;
  auto segment = [&segments](const std::string& payload) {
    segments += "\xFF\xE1";
    // The segment length counts its own two bytes but not the marker, high byte first.
    segments += static_cast<char>((payload.size() + 2) >> 8);
    segments += static_cast<char>((payload.size() + 2) & 0xFF);
    segments += payload;
  };
  segment(std::string(kXmpSignature, sizeof kXmpSignature) + xmp.main);
  const std::string guid = Md5Hex(xmp.extended);
  // An extended packet of 150000 bytes becomes pieces at offsets 0, 65400 and 130800, the last
  // with 19200 bytes. Each repeats the sum and the full length; an empty packet gives none.
  for (size_t at = 0; at < xmp.extended.size(); at += kExtensionChunk) {
    std::string payload(kExtensionSignature, sizeof kExtensionSignature);
    payload += guid;
    PutBig32(payload, static_cast<uint32_t>(xmp.extended.size()));
    PutBig32(payload, static_cast<uint32_t>(at));
    payload += xmp.extended.substr(at, kExtensionChunk);
    segment(payload);
  }
  // Moves past the unbroken run of APP0 and APP1 segments; without one, the packets go straight
  // after the start marker.
  size_t at = 2;
  for (const Segment& s : JpegSegments(bytes.data(), bytes.size())) {
    if (s.marker != 0xE0 && s.marker != 0xE1) break;
    at = s.end;
  }
  bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), segments.begin(), segments.end());
}

// The packet as an uncompressed iTXt chunk before the image data.
void PutPngXmp(std::vector<uint8_t>& bytes, const std::string& packet) {
  std::string chunk;
  // The length covers the data alone: 18 bytes of keyword with its NUL, the 4 zero bytes and the
  // packet.
  PutBig32(chunk, static_cast<uint32_t>(sizeof kPngXmpKey + 4 + packet.size()));
  chunk += "iTXt";
  chunk.append(kPngXmpKey, sizeof kPngXmpKey);
  chunk.append(4, '\0');  // not compressed, no language, no translated keyword
  chunk += packet;
  // Skips the 4 length bytes at the front, as PngChunks does when it checks the sum.
  PutBig32(chunk, static_cast<uint32_t>(
                      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data() + 4), chunk.size() - 4)));
  size_t at = 8;
  // Stops at the first image data chunk, so the new chunk lands after the header and the other
  // chunks in front of the pixels.
  for (const Chunk& c : PngChunks(bytes.data(), bytes.size())) {
    at = c.begin;
    if (c.type == "IDAT" || c.type == "IEND") break;
  }
  bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), chunk.begin(), chunk.end());
}

}  // namespace

// Both packets are searched, because OutputXmp moves a packet too large for one JPEG segment,
// settings included, into the extended one.
bool CarriesMark(const Metadata& meta) {
  for (const std::string* packet : {&meta.xmp, &meta.xmpExtended})
    if (!packet->empty() && XmpEditor(*packet).Has(xmpns::kLustrado, "Settings")) return true;
  return false;
}

bool WriteMetadata(std::vector<uint8_t>& bytes, FileFormat format, const Metadata& meta, const Mark& mark,
                   uint32_t width, uint32_t height, std::string& error, std::vector<std::string>& warnings) {
  const Codec* codec = CodecOf(format);
  // A format that can't carry metadata is a success with nothing written, not an error.
  if (codec && !codec->carriesMetadata) return true;
  const bool comment = format == FileFormat::jpeg && !meta.comment.empty();
  const bool marking = !mark.settings.empty();
  const Packets xmp = OutputXmp(format, meta, mark, width, height, warnings);
  // EXIF Software marks JPEG and TIFF files; PNG has its own Software text.
  const bool software = marking && (format != FileFormat::png || !meta.exif.empty());
  const bool tiffXmp = format == FileFormat::tiff && !xmp.main.empty();
  Quiet();
  try {
    // With nothing for Exiv2 to write, the encoded bytes are not rewritten by it.
    if (!meta.exif.empty() || !meta.iptc.empty() || comment || software || tiffXmp) {
      auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
      image->readMetadata();
      if (!meta.exif.empty() || software) {
        Exiv2::ExifData source, exif;
        if (!meta.exif.empty())
          Exiv2::ExifParser::decode(source, meta.exif.data(), static_cast<uint32_t>(meta.exif.size()));
        for (const Exiv2::Exifdatum& d : source)
          if (!IsStructureTag(d)) exif.add(d);
        // IsStructureTag has just dropped the old orientation, and the pixels are upright by now;
        // the old value would make a viewer turn them again.
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
        if (exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != exif.end())
          exif["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(width);
        if (exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")) != exif.end())
          exif["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(height);
        if (software) exif["Exif.Image.Software"] = mark.software;
        if (format == FileFormat::tiff) {
          // The encoder's own structure tags stay; the photograph's are added.
          Exiv2::ExifData& target = image->exifData();
          // Added one by one, because setting the whole EXIF data as below would replace the tags
          // that say how this TIFF stores its pixels.
          for (const Exiv2::Exifdatum& d : exif) target[d.key()] = d.value();
        } else {
          image->setExifData(exif);
        }
      }
      if (!meta.iptc.empty()) {
        Exiv2::IptcData iptc;
        if (Exiv2::IptcParser::decode(iptc, meta.iptc.data(), static_cast<uint32_t>(meta.iptc.size())) == 0)
          image->setIptcData(iptc);
      }
      if (tiffXmp) {
        // Written as it is, without Exiv2's model of it in between.
        image->xmpData().setPacket(xmp.main);
        image->writeXmpFromPacket(true);
      }
      if (comment) image->setComment(meta.comment);
      image->writeMetadata();
      Exiv2::BasicIo& io = image->io();
      // The position after writing is not relied on; the whole result is read from its start.
      io.seek(0, Exiv2::BasicIo::beg);
      std::vector<uint8_t> out(static_cast<size_t>(io.size()));
      if (!out.empty() && static_cast<size_t>(io.read(out.data(), static_cast<long>(out.size()))) != out.size()) {
        error = "the metadata could not be written";
        return false;
      }
      // Reached only after a complete read, so a failure in the Exiv2 part leaves the caller's
      // bytes as they were.
      bytes.swap(out);
    }
    // The packets go in after Exiv2 has written the file, so that it does not rewrite them.
    if (format == FileFormat::jpeg && !xmp.main.empty()) PutJpegXmp(bytes, xmp);
    if (format == FileFormat::png && !xmp.main.empty()) PutPngXmp(bytes, xmp.main);
  } catch (const std::exception& e) {
    error = std::string("the metadata could not be written: ") + Reason(e);
    return false;
  }
  return true;
}

}  // namespace lustrado::photo
#pragma GCC diagnostic pop
