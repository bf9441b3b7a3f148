/*
 * Turns files or bytes in memory into a Photo and back, leaving the pixel work to the codec of the
 * format. A read from a path takes the head, tries to stream a PPM straight into the photo, and
 * otherwise loads the rest and decodes it; DecodePhoto joins at the decoding. Both run inside
 * Reading, which turns exhausted memory into an error text, and end in FinishRead, which empties
 * the photo after a failure. Encoding lets the codec produce the file first and then adds the
 * metadata to the finished bytes.
 */
#include "photo/image_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "photo/codecs/pnm.h"
#include "photo/codecs/samples.h"
#include "photo/input.h"
#include "photo/metadata.h"

namespace lustrado::photo {

std::string OutOfMemoryMessage(uint32_t width, uint32_t height) {
  return "not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image";
}

namespace {

// The decoding after the bytes are in memory; exceptions are the caller's.
bool DecodeBytes(std::vector<uint8_t>& bytes, FileFormat format, Photo& photo, const ReadOptions& options,
                 std::string& error, std::vector<std::string>& warnings, bool& stopped) {
  bool ok = false;
  std::vector<std::string> damaged;
  // Runs before the codec sees the bytes. What it reports waits in `damaged`, so that those
  // warnings appear only when the decoding succeeded and the format carries metadata.
  DropDamagedBlocks(bytes, format, damaged);
  const Codec* codec = CodecOf(format);
  if (codec) ok = codec->read(bytes, photo, options, error, warnings, stopped);
  else error = NotAPhotoMessage();
  if (ok && codec->carriesMetadata) {
    warnings.insert(warnings.end(), damaged.begin(), damaged.end());
    DropDamagedProfile(photo.icc, warnings);
    ReadMetadata(bytes.data(), bytes.size(), photo.meta, warnings);
    // Needs ReadMetadata to have run: unless the codec found the orientation itself, it comes from
    // the EXIF data just stored in the photo.
    const int orientation = codec->ownOrientation ? photo.orientation : OrientationOfExif(photo.meta.exif);
    bytes = {};
    ApplyOrientation(photo, orientation);
    // Keeps on record which orientation was applied, whether it came from the codec or from EXIF.
    photo.orientation = orientation;
  }
  return ok;
}

// Runs a read, turning running out of memory into its message.
template <typename Read>
bool Reading(const Photo& photo, std::string& error, Read&& read) {
  // OutOfMemory brings along the size of the image that did not fit. A plain bad_alloc does not,
  // so the photo's width decides: 0 means that no size was known yet, and the message speaks of
  // the file instead.
  try {
    return read();
  } catch (const OutOfMemory& e) {
    error = OutOfMemoryMessage(e.width, e.height);
  } catch (const std::bad_alloc&) {
    error = photo.width ? OutOfMemoryMessage(photo.width, photo.height) : "not enough memory to read the file";
  }
  return false;
}

// What every read ends with: a failed one leaves only the format behind.
bool FinishRead(bool ok, bool stopped, Photo& photo, std::vector<std::string>& warnings, bool* interrupted) {
  if (interrupted) *interrupted = stopped;
  if (!ok) {
    // A failed read may have filled the photo in part, so all of it is reset; the format survives
    // to let the caller tell what kind of file failed.
    const FileFormat f = photo.format;
    photo = Photo{};
    photo.format = f;
    return false;
  }
  // A 16-bit source whose deep samples were kept gives no warning; with `deep` empty only the
  // 8-bit version is left, and the warning says so.
  if (photo.sourceBits > 8 && photo.deep.empty())
    warnings.push_back(std::to_string(photo.sourceBits) + "-bit samples reduced to 8 bits");
  return true;
}

}  // namespace

bool ReadPhoto(const std::string& path, Photo& photo, const ReadOptions& options, std::string& error,
               std::vector<std::string>& warnings, bool* interrupted) {
  // Clears whatever the caller's photo held, since Reading takes a width other than 0 for the size
  // of the image being read.
  photo = Photo{};
  bool stopped = false;
  // Reading the file is the first quarter of the reading, decoding the rest
  // (a PPM read straight into the photo takes it all).
  ReadOptions loading = options, decoding = options;
  if (options.progress) {
    // With a total of 100, loading runs from 0 to 100 of 400 and decoding from 100 to 400 of 400,
    // so the caller sees one progress that never goes back between the two.
    loading.progress = [&options](uint64_t done, uint64_t total) { return options.progress(done, total * 4); };
    decoding.progress = [&options](uint64_t done, uint64_t total) {
      return options.progress(total + 3 * done, total * 4);
    };
  }
  const bool ok = Reading(photo, error, [&] {
    Input in;
    std::vector<uint8_t> bytes;
    FileFormat format = FileFormat::unknown;
    Rows loadingRows{&loading.progress};
    bool good = OpenInput(path, in, options, error) && ReadHead(in, bytes, format, loadingRows, error, stopped);
    // Set even when the head was refused, as FinishRead passes the format on after a failure.
    photo.format = format;
    bool streamed = false;
    if (good && format == FileFormat::pnm) {
      // All of it is reading: the whole share of the progress.
      Rows readingRows{&options.progress};
      good = StreamPpm(in, bytes, photo, options, readingRows, error, stopped, streamed);
    }
    // `good` without `streamed` means that StreamPpm declined the file; `bytes` then holds all
    // that was read so far, and ReadRest appends to it.
    if (good && !streamed)
      good = ReadRest(in, bytes, options, loadingRows, error, stopped) &&
             DecodeBytes(bytes, format, photo, decoding, error, warnings, stopped);
    return good;
  });
  return FinishRead(ok, stopped, photo, warnings, interrupted);
}

bool DecodePhoto(std::vector<uint8_t> bytes, Photo& photo, const ReadOptions& options, std::string& error,
                 std::vector<std::string>& warnings, bool* interrupted) {
  photo = Photo{};
  bool stopped = false;
  const bool ok = Reading(photo, error, [&] {
    // There is no loading here to share the progress with, so the decoder reports to the caller's
    // callback unscaled.
    photo.format = FormatFromSignature(bytes.data(), bytes.size());
    if (bytes.empty()) error = "the file is empty";
    return !bytes.empty() && DecodeBytes(bytes, photo.format, photo, options, error, warnings, stopped);
  });
  return FinishRead(ok, stopped, photo, warnings, interrupted);
}

bool ReadPhoto(const std::string& path, Photo& photo, std::string& error, std::vector<std::string>& warnings) {
  return ReadPhoto(path, photo, ReadOptions{}, error, warnings);
}

bool EncodePhoto(FileFormat format, const Photo& photo, const WriteOptions& options, std::vector<uint8_t>& bytes,
                 std::string& error, std::vector<std::string>& warnings, bool* interrupted) {
  bool stopped = false;
  bool ok = false;
  bytes.clear();
  try {
    const Codec* codec = CodecOf(format);
    if (codec) ok = codec->write(photo, options, bytes, error, warnings, stopped);
    else error = "unknown output format";
    // Replaces whatever the codec said, so that a stop has the same text for every format.
    if (stopped) error = kStopped;
    // --strip leaves out the photograph's metadata, not the tool's mark.
    if (ok)
      ok = WriteMetadata(bytes, format, options.strip ? Metadata{} : photo.meta, options.mark, photo.width,
                         photo.height, error, warnings);
  } catch (const std::bad_alloc&) {
    ok = false;
    error = OutOfMemoryMessage(photo.width, photo.height);
  }
  if (interrupted) *interrupted = stopped;
  // Covers a failure of the codec, of the metadata and of memory alike: the caller gets a complete
  // file or no bytes.
  if (!ok) bytes.clear();
  return ok;
}

bool PpmHeader(const Photo& photo, const WriteOptions& options, std::string& header,
               std::vector<std::string>& warnings) {
  std::string text;
  // The rgb can go out as it is only without deep samples and with exactly three bytes a pixel, 24
  // for a 4 x 2 photo. The header is built in a local text and the warning waits for these checks,
  // so a false leaves both arguments untouched.
  if (!photo.deep.empty() || !PpmHeaderFor(photo, options, text) ||
      photo.rgb.size() != static_cast<size_t>(photo.width) * photo.height * 3)
    return false;
  if (!photo.alpha.empty()) warnings.push_back(kPnmAlphaDropped);
  header = std::move(text);
  return true;
}

bool WritePhoto(const std::string& path, FileFormat format, const Photo& photo, const WriteOptions& options,
                std::string& error, std::vector<std::string>& warnings) {
  std::vector<uint8_t> bytes;
  WriteOptions o = options;
  // The extension counts only when the options left the type open: "x.pgm" sets 5, while "x.pnm"
  // leaves 0 for the codec.
  if (format == FileFormat::pnm && o.pnmType == 0) o.pnmType = PnmTypeFromExtension(path);
  if (!EncodePhoto(format, photo, o, bytes, error, warnings)) return false;
  // Opening truncates an existing file, so it comes after the encoding: a photo that cannot be
  // encoded costs nothing on disk.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = std::string("cannot create the file: ") + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose writes out what stdio still buffers, so a full disk may show only here. It is called
  // after a short write too, to release the file.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = std::string("writing failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace lustrado::photo

