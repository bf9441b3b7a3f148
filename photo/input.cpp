/*
 * Takes a photograph's bytes from a descriptor in pieces. The calls have a fixed order: OpenInput,
 * ReadHead, StreamPpm for a PNM, then ReadRest if the file was not streamed. They share an Input,
 * whose `end` is set once a read returns nothing, and a byte vector that each stage extends. The
 * reads go through ReadSome, which tells a stop from a failure, and the progress is polled between
 * pieces so that a long read can be stopped.
 */
#include "photo/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

#include "photo/codecs/pnm.h"
#include "photo/large_pages.h"

namespace lustrado::photo {
namespace {

constexpr size_t kHead = 16, kPiece = 1 << 20;

// One read() of at most n bytes into `to`; a signal that is no interrupt is
// read through. The count (0 at the end) or -1 with the reason.
ssize_t ReadSome(Input& in, uint8_t* to, size_t n, Rows& rows, std::string& error, bool& stopped) {
  for (;;) {
    const ssize_t got = read(in.fd, to, n);
    if (got >= 0) {
      // Only a count of 0 is the end. A pipe may give fewer bytes than asked for, so callers ask
      // again; they must not pass an n of 0, which would look like the end.
      in.end = got == 0;
      return got;
    }
    // Copied at once, because Tick runs the progress callback, which may change errno.
    const int e = errno;
    if (e == EINTR && rows.Tick(0, 1)) continue;
    if (e == EINTR) {
      stopped = true;
      error = kStopped;
    } else {
      error = e == EISDIR ? "it is a directory" : std::strerror(e);
    }
    return -1;
  }
}

// Reads at most n more bytes onto the end of `bytes`.
bool Append(Input& in, std::vector<uint8_t>& bytes, size_t n, Rows& rows, std::string& error, bool& stopped) {
  const size_t at = bytes.size();
  try {
    bytes.resize(at + n);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to read the file";
    return false;
  }
  const ssize_t got = ReadSome(in, bytes.data() + at, n, rows, error, stopped);
  // Cuts off what read() did not fill: with 100 bytes held, 50 asked for and 20 read, 120 remain;
  // after a failure, the 100 from before.
  bytes.resize(at + static_cast<size_t>(got > 0 ? got : 0));
  return got >= 0;
}

bool Stop(bool& stopped, std::string& error) {
  stopped = true;
  error = kStopped;
  return false;
}

}  // namespace

bool OpenInput(const std::string& path, Input& in, const ReadOptions& o, std::string& error) {
  // Standard input is duplicated because Input closes its descriptor when destroyed; the process
  // keeps its own.
  in.fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(in.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "it is a directory";
    return false;
  }
  in.regular = S_ISREG(st.st_mode);
  in.size = in.regular ? static_cast<uint64_t>(st.st_size) : 0;
  // A limit of 1,000,000 pixels allows 9,000,000 + 67,108,864 = 76,108,864 bytes.
  in.maxBytes = o.maxPixels * 9 + (64u << 20);
  if (in.regular && in.size > in.maxBytes) {
    error = "the file is larger than any image within the limit of " + Megapixels(o.maxPixels) +
            " megapixels could be (--max-pixels)";
    return false;
  }
  return true;
}

bool ReadHead(Input& in, std::vector<uint8_t>& bytes, FileFormat& format, Rows& rows, std::string& error,
              bool& stopped) {
  // Loops because a pipe may deliver the head in several parts; a file shorter than the head ends
  // the loop with what there is.
  while (bytes.size() < kHead && !in.end)
    if (!Append(in, bytes, kHead - bytes.size(), rows, error, stopped)) return false;
  if (bytes.empty()) {
    error = "the file is empty";
    return false;
  }
  format = FormatFromSignature(bytes.data(), bytes.size());
  if (format == FileFormat::unknown) {
    error = NotAPhotoMessage();
    return false;
  }
  // The length of a pipe is unknown, so twice the bytes so far serves as the total and the
  // progress stands at one half.
  if (!in.end && !rows.Tick(bytes.size(), in.regular ? in.size : bytes.size() * 2)) return Stop(stopped, error);
  return true;
}

bool ReadRest(Input& in, std::vector<uint8_t>& bytes, const ReadOptions& o, Rows& rows, std::string& error,
              bool& stopped) {
  if (in.regular) {
    try {
      // For a file of 1000 bytes with 16 already read, at least 985 are free: 984 for the rest and
      // one for the read that returns 0. Without that one the last read would find no room and
      // enlarge the buffer.
      bytes.reserve(static_cast<size_t>(in.size) + 1);  // the byte over, to see the end
    } catch (const std::bad_alloc&) {
      error = "not enough memory to read the file";
      return false;
    }
  }
  while (!in.end) {
    const size_t room = bytes.capacity() - bytes.size();
    const size_t want = in.regular && room > 0 ? std::min(kPiece, room) : kPiece;
    if (!Append(in, bytes, want, rows, error, stopped)) return false;
    if (in.end) break;
    // Repeats the check of OpenInput, which could not know the length of a pipe or that a file
    // would grow.
    if (bytes.size() > in.maxBytes) {
      error = "the input is larger than any image within the limit of " + Megapixels(o.maxPixels) +
              " megapixels could be (--max-pixels)";
      return false;
    }
    if (!rows.Tick(bytes.size(), in.regular ? in.size : bytes.size() * 2)) return Stop(stopped, error);
  }
  return true;
}

bool StreamPpm(Input& in, std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, Rows& rows,
               std::string& error, bool& stopped, bool& streamed) {
  streamed = false;
  // The second byte of the magic number; P6 is the binary colour kind. Returning true with
  // `streamed` false declines the file without an error.
  if (bytes.size() < 2 || bytes[1] != '6') return true;
  PnmHeader h;
  std::string headerError;
  bool more = false, parsed = false;
  // Parses again from the start after each read, for as long as the header asks for more bytes,
  // the input lasts and the size limit is not passed.
  for (;;) {
    parsed = ParsePnmHeader(bytes.data(), bytes.size(), h, headerError, more);
    if (!more || in.end || bytes.size() > in.maxBytes) break;
    // Comments can make a header long: each read takes as much again.
    if (!Append(in, bytes, std::max<size_t>(4096, bytes.size()), rows, error, stopped)) return false;
    if (!rows.Tick(0, 1)) return Stop(stopped, error);
  }
  const bool complete = !more || in.end;
  if (!parsed || !complete || h.maxval != 255) return true;
  // From here on the file is no longer handed back: a failure below is the result of the whole
  // read.
  streamed = true;
  if (!CheckSize(h.width, h.height, o.maxPixels, error)) return false;
  // Computed in 64 bits: 40000 x 40000 x 3 is 4,800,000,000, more than 32 bits hold.
  const uint64_t need = static_cast<uint64_t>(h.width) * h.height * 3;
  // A regular file's size tells before anything is allocated.
  if (h.raster > bytes.size() || (in.regular && (in.size < h.raster || in.size - h.raster < need))) {
    // A 4 x 2 image needs 24 bytes after, say, an 11-byte header, so a regular file of 34 bytes is
    // refused and one of 35 passes.
    error = "the file is truncated";
    return false;
  }
  p.width = h.width;
  p.height = h.height;
  p.grey = false;
  p.sourceBits = 8;
  p.alpha.clear();
  const size_t size = static_cast<size_t>(need);
  try {
    // Reserved but not resized, so that the pages are still untouched for the two calls below.
    // Those must come before the samples, because MapPagesNow writes zeros into the block.
    p.rgb.reserve(size);
  } catch (const std::bad_alloc&) {
    p.rgb = {};
    throw OutOfMemory{h.width, h.height};
  }
  AdviseLargePages(p.rgb.data(), p.rgb.capacity());
  MapPagesNow(p.rgb.data(), p.rgb.capacity());
  // The samples that came with the header, then the rest a piece at a time
  // into the room reserved, which is never moved.
  const size_t have = std::min<size_t>(bytes.size() - h.raster, size);
  p.rgb.assign(bytes.begin() + static_cast<ptrdiff_t>(h.raster),
               bytes.begin() + static_cast<ptrdiff_t>(h.raster + have));
  bytes = {};
  if (!rows.Tick(have, size)) return Stop(stopped, error);
  while (p.rgb.size() < size) {
    const size_t at = p.rgb.size();
    // Never asks past the last sample, so the vector stays within its reserve and bytes after the
    // image are left unread.
    const size_t want = std::min(kPiece, size - at);
    p.rgb.resize(at + want);
    const ssize_t got = ReadSome(in, p.rgb.data() + at, want, rows, error, stopped);
    p.rgb.resize(at + static_cast<size_t>(got > 0 ? got : 0));
    if (got < 0) return false;
    // A pipe that ends early is found out only here, as is a regular file that shrank after it was
    // opened.
    if (got == 0) {
      error = "the file is truncated";
      return false;
    }
    if (!rows.Tick(p.rgb.size(), size)) return Stop(stopped, error);
  }
  return true;
}

}  // namespace lustrado::photo
