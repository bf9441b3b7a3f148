/*
 * Carries EXIF, IPTC, XMP and a JPEG comment from one image file to another, both held in memory,
 * with Exiv2 doing the parsing. ReadMetadata takes the pieces out of the input's bytes;
 * WriteMetadata puts them into the bytes an encoder has produced and replaces that buffer only at
 * the very end. Tags describing how pixels are stored are filtered out on both sides. Exceptions
 * from Exiv2 are caught in each function: reading turns them into a warning, writing into an
 * error.
 */
#include "cli/metadata.h"

// Exiv2 0.27 hands images out as std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <cstring>

namespace lustrado::cli {
namespace {

// The settings made here hold for the whole process. The first call must not overlap another from
// a second thread, as neither the flag nor Exiv2's XMP initialisation is locked.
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
  // Orientation is in the list too, so each caller has to handle it by itself: ReadMetadata lets
  // it through by name, WriteMetadata sets it anew after the copy.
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
  // rfind from position 0 can match only at the start, which makes this a prefix test: "SubImage1"
  // and "SubImage2" both match.
  return d.groupName().rfind("Thumbnail", 0) == 0 || d.groupName().rfind("SubImage", 0) == 0;
}

// Exiv2 0.27 (Debian 12) and 0.28 (Debian 13) name a few things differently.
#if EXIV2_TEST_VERSION(0, 28, 0)
using ExivError = Exiv2::Error;
int64_t IntegerOf(const Exiv2::Exifdatum& d) { return d.toInt64(); }
// The bytes are copied, so the result outlives the DataBuf that owns them.
std::vector<uint8_t> BytesOf(const Exiv2::DataBuf& buf) { return {buf.c_data(), buf.c_data() + buf.size()}; }
#else
using ExivError = Exiv2::AnyError;
int64_t IntegerOf(const Exiv2::Exifdatum& d) { return d.toLong(); }
std::vector<uint8_t> BytesOf(const Exiv2::DataBuf& buf) { return {buf.pData_, buf.pData_ + buf.size_}; }
#endif

// Some of Exiv2's errors carry no text.
std::string Reason(const std::exception& e) {
  if (e.what() != nullptr && e.what()[0] != '\0') return e.what();
  // The code still identifies an Exiv2 error whose text is empty: code 11 becomes "Exiv2 error
  // 11".
  if (const auto* any = dynamic_cast<const ExivError*>(&e))
    return "Exiv2 error " + std::to_string(static_cast<int>(any->code()));
  return "an error without a description";
}

}  // namespace

// Gives the orientation as 1 to 8. An empty blob, a missing tag, a value such as 0 or 9 and a blob
// that Exiv2 throws on all give 1, so the caller needs no error path.
int OrientationOfExif(const std::vector<uint8_t>& blob) {
  if (blob.empty()) return 1;
  Quiet();
  try {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, blob.data(), static_cast<uint32_t>(blob.size()));
    auto o = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    // A tag can be present with no values, and then there is no first one to convert.
    if (o != exif.end() && o->count() > 0) {
      const int64_t v = IntegerOf(*o);
      if (v >= 1 && v <= 8) return static_cast<int>(v);
    }
  } catch (const std::exception&) {
  }
  return 1;
}

// The fields are assigned one after another and are not cleared first, so a piece stored before an
// exception stays in `meta`.
void ReadMetadata(const uint8_t* data, size_t size, Metadata& meta, std::vector<std::string>& warnings) {
  Quiet();
  try {
    auto image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
    if (image.get() == nullptr) return;
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    if (!exif.empty()) {
      Exiv2::ExifData kept;
      // Orientation passes although IsStructureTag rejects it, since it is the tag
      // OrientationOfExif looks for in a blob.
      for (const Exiv2::Exifdatum& d : exif)
        if (!IsStructureTag(d) || d.key() == "Exif.Image.Orientation") kept.add(d);
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, kept);
      meta.exif.assign(blob.begin(), blob.end());
    }
    if (!image->iptcData().empty()) {
      Exiv2::DataBuf buf = Exiv2::IptcParser::encode(image->iptcData());
      meta.iptc = BytesOf(buf);
    }
    // Exiv2 hands out a JPEG's or PNG's packet it could not parse as it was,
    // and then refuses to write it into the output: such a packet is left out
    // here. A TIFF's it drops itself, leaving only the tag that held it.
    bool damagedXmp = false;
    if (!image->xmpPacket().empty()) {
      Exiv2::XmpData parsed;
      // The decoding serves only as a test: the packet is stored as it was, and the parsed
      // properties are dropped.
      if (Exiv2::XmpParser::decode(parsed, image->xmpPacket()) == 0) meta.xmp = image->xmpPacket();
      else damagedXmp = true;
    } else {
      // An empty packet can mean no XMP at all or one that was dropped. The tag tells the two
      // apart, and it has to be sought in the unfiltered `exif`, because the filter above removes
      // XMLPacket.
      const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
      damagedXmp = tag != exif.end() && tag->size() > 0;
    }
    if (damagedXmp) warnings.push_back("the XMP metadata is damaged and is left out");
    if (meta.comment.empty() && image->mimeType() == "image/jpeg") meta.comment = image->comment();
  } catch (const std::exception& e) {
    warnings.push_back(std::string("the metadata could not be read and is left out: ") + Reason(e));
  }
}

// With nothing to store, or for PNM, this returns true and leaves `bytes` alone. On failure
// `bytes` still holds the encoder's output. `width` and `height` replace the photograph's recorded
// pixel dimensions.
bool WriteMetadata(std::vector<uint8_t>& bytes, FileFormat format, const Metadata& meta, uint32_t width,
                   uint32_t height, std::string& error) {
  if (format == FileFormat::pnm) return true;
  // A comment counts only for JPEG, so a PNG with nothing but a comment to store takes the early
  // return below.
  const bool comment = format == FileFormat::jpeg && !meta.comment.empty();
  if (meta.exif.empty() && meta.iptc.empty() && meta.xmp.empty() && !comment) return true;
  Quiet();
  try {
    auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
    image->readMetadata();
    if (!meta.exif.empty()) {
      Exiv2::ExifData source, exif;
      Exiv2::ExifParser::decode(source, meta.exif.data(), static_cast<uint32_t>(meta.exif.size()));
      for (const Exiv2::Exifdatum& d : source)
        if (!IsStructureTag(d)) exif.add(d);
      // The filter has just dropped the old value; 1 tells viewers to show the rows as stored. The
      // cast matters, as it selects the tag's 16-bit type.
      exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
      // Indexing with [] would create a missing tag, so the dimensions are updated only where the
      // photograph had them.
      if (exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != exif.end())
        exif["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(width);
      if (exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")) != exif.end())
        exif["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(height);
      if (format == FileFormat::tiff) {
        // The encoder's own structure tags stay; the photograph's are added.
        Exiv2::ExifData& target = image->exifData();
        // Assigning key by key leaves the encoder's other tags standing. Replacing the whole set
        // would lose its strip offsets and sizes, without which the pixels cannot be found.
        for (const Exiv2::Exifdatum& d : exif) target[d.key()] = d.value();
      } else {
        image->setExifData(exif);
      }
    }
    if (!meta.iptc.empty()) {
      Exiv2::IptcData iptc;
      // IPTC that does not decode is skipped without an error, and the rest is still written.
      if (Exiv2::IptcParser::decode(iptc, meta.iptc.data(), static_cast<uint32_t>(meta.iptc.size())) == 0)
        image->setIptcData(iptc);
    }
    if (!meta.xmp.empty()) {
      image->setXmpPacket(meta.xmp);
      // Makes Exiv2 write the packet as given instead of one built from its parsed properties, so
      // it has to come before writeMetadata.
      image->writeXmpFromPacket(true);
    }
    if (comment) image->setComment(meta.comment);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    std::vector<uint8_t> out(static_cast<size_t>(io.size()));
    // A short read fails before the swap, so a truncated file cannot take the place of the
    // encoder's.
    if (!out.empty() && static_cast<size_t>(io.read(out.data(), static_cast<long>(out.size()))) != out.size()) {
      error = "the metadata could not be written";
      return false;
    }
    bytes.swap(out);
  } catch (const std::exception& e) {
    error = std::string("the metadata could not be written: ") + Reason(e);
    return false;
  }
  return true;
}

}  // namespace lustrado::cli
#pragma GCC diagnostic pop
