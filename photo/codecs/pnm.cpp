/*
 * Reads and writes binary PNM, grey or RGB, with one or two bytes per sample. ParsePnmHeader can
 * work on just the beginning of a file; ReadPnm gives it the whole file, checks size and length
 * against the result, and only then allocates the photo and converts it row by row. In the other
 * direction PpmHeaderFor chooses between P5 and P6, and WritePnm fills in the rows behind that
 * header. Both row loops report to Rows and end early when Tick returns false.
 */
#include "photo/codecs/pnm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "photo/codecs/codecs.h"
#include "photo/codecs/samples.h"

namespace lustrado::photo {

// Reads the type from b[1] and then width, height and maximum value in that order. It does not
// test b[0]; IsPnm does.
bool ParsePnmHeader(const uint8_t* b, size_t n, PnmHeader& h, std::string& error, bool& more) {
  more = false;
  h.type = n >= 2 ? static_cast<char>(b[1]) : 0;
  if (h.type != '5' && h.type != '6') {
    error = "only binary PNM files (P5 greyscale, P6 colour) are supported";
    return false;
  }
  size_t pos = 2;
  uint32_t fields[3] = {0, 0, 0};
  for (uint32_t& field : fields) {
    // White space and comments may alternate, so the skipping repeats until neither follows. The
    // test for a zero byte is needed because strchr also finds the terminating zero of its string.
    for (;;) {
      while (pos < n && b[pos] && std::strchr(" \t\r\n\v\f", b[pos])) ++pos;
      if (pos < n && b[pos] == '#') {
        while (pos < n && b[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    // Running out of bytes may be cured by more of the file, so it sets more; a wrong character is
    // final.
    if (pos >= n || b[pos] < '0' || b[pos] > '9') {
      more = pos >= n;
      error = pos >= n ? "the file is truncated" : "the PNM header is damaged";
      return false;
    }
    // The limit is tested before each digit is added, so v stays far below 64-bit overflow.
    // 4294967296 ends the loop and is refused as too large for a field.
    uint64_t v = 0;
    while (pos < n && b[pos] >= '0' && b[pos] <= '9' && v <= 0xFFFFFFFFu) v = v * 10 + (b[pos++] - '0');
    if (v > 0xFFFFFFFFu) {
      error = "the PNM header is damaged";
      return false;
    }
    if (pos >= n) more = true;  // the number may go on
    field = static_cast<uint32_t>(v);
  }
  h.width = fields[0];
  h.height = fields[1];
  h.maxval = fields[2];
  if (h.maxval == 0 || h.maxval > 65535) {
    error = "the PNM header is damaged (maximum value " + std::to_string(h.maxval) + ")";
    return false;
  }
  // For "P5\n2 2\n255\n" pos is 10 and the raster begins at 11. If the bytes end right after the
  // last digit, this is n + 1, so callers must compare before subtracting.
  h.raster = pos + 1;
  return true;
}

// Type 5 forces grey and 0 follows the photo; any other value gives P6. The longest header is 31
// characters, well within the buffer.
bool PpmHeaderFor(const Photo& p, const WriteOptions& o, std::string& header) {
  const bool grey = o.pnmType == 5 || (o.pnmType == 0 && p.grey);
  char text[64];
  const int len = std::snprintf(text, sizeof text, "P%c\n%u %u\n%u\n", grey ? '5' : '6', p.width, p.height,
                                p.deep.empty() ? 255u : 65535u);
  header.assign(text, static_cast<size_t>(len));
  return !grey;
}

namespace {

bool ReadPnm(const std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, std::string& error,
             std::vector<std::string>& warnings, bool& stopped) {
  PnmHeader header;
  bool more = false;
  if (!ParsePnmHeader(bytes.data(), bytes.size(), header, error, more)) return false;
  const uint32_t w = header.width, h = header.height, maxval = header.maxval;
  if (!CheckSize(w, h, o.maxPixels, error)) return false;
  const size_t pos = header.raster;
  const int n = header.type == '6' ? 3 : 1;
  const int sampleBytes = maxval > 255 ? 2 : 1;
  // Computed in 64 bits: 100 x 50 in colour with maximum 1023 needs 100 * 50 * 3 * 2 = 30000
  // bytes. Testing pos against the size first keeps the subtraction below from wrapping.
  const uint64_t need = static_cast<uint64_t>(w) * h * n * sampleBytes;
  if (pos > bytes.size() || bytes.size() - pos < need) {
    error = "the file is truncated";
    return false;
  }
  // Must be set before AllocateDeep, which reserves one or three samples per pixel by it.
  p.grey = n == 1;
  p.sourceBits = sampleBytes * 8;
  Allocate(p, w, h, false);
  if (sampleBytes == 2) AllocateDeep(p, false);
  Rows rows{&o.progress};
  std::vector<uint8_t> row(static_cast<size_t>(w) * n);
  std::vector<uint16_t> deepRow(sampleBytes == 2 ? row.size() : 0);
  const uint8_t* s = bytes.data() + pos;
  for (uint32_t y = 0; y < h; ++y) {
    if (maxval == 255) {
      // Bytes already as the photo holds them.
      StoreRow(p, y, s, n);
      s += row.size();
    } else if (sampleBytes == 2) {
      // On the 16-bit scale, whatever the file's maximum.
      for (uint16_t& v : deepRow) {
        // Samples are high byte first, and values above the maximum are clamped. Adding maxval / 2
        // rounds to nearest: 512 of 1023 becomes 33554431 / 1023 = 32800. With the clamp, the
        // product still fits 32 bits for a maximum of 65534.
        const uint32_t sample = std::min<uint32_t>(static_cast<uint32_t>(s[0] << 8 | s[1]), maxval);
        s += 2;
        v = static_cast<uint16_t>(maxval == 65535 ? sample : (sample * 65535u + maxval / 2) / maxval);
      }
      StoreRow16(p, y, deepRow.data(), n);
    } else {
      for (size_t i = 0; i < row.size(); ++i) {
        uint32_t v = *s++;
        if (v > maxval) v = maxval;
        // The same rounding on the 8-bit scale: 7 of 15 becomes (1785 + 7) / 15 = 119.
        row[i] = static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
      }
      StoreRow(p, y, row.data(), n);
    }
    if (!rows.Tick(y + 1, h)) {
      stopped = true;
      error = kStopped;
      return false;
    }
  }
  // Only one-byte samples are reported; two-byte ones are rescaled without a warning.
  if (maxval != 255 && maxval <= 255) warnings.push_back("samples rescaled from 0.." + std::to_string(maxval) + " to 0..255");
  return true;
}

// Alpha has no place in these formats and is dropped with a warning. A stop sets only stopped and
// leaves no error text.
bool WritePnm(const Photo& p, const WriteOptions& o, std::vector<uint8_t>& out, std::string&,
              std::vector<std::string>& warnings, bool& stopped) {
  if (!p.alpha.empty()) warnings.push_back(kPnmAlphaDropped);
  std::string header;
  const int n = PpmHeaderFor(p, o, header) ? 3 : 1;
  const size_t len = header.size();
  const bool deep = !p.deep.empty();
  out.assign(header.begin(), header.end());
  const size_t rowBytes = static_cast<size_t>(p.width) * n * (deep ? 2 : 1);
  // Sized once for the whole file, so each row goes straight to its offset; a 16-bit colour row
  // 640 pixels wide takes 640 * 3 * 2 = 3840 bytes.
  out.resize(len + rowBytes * p.height);
  std::vector<uint16_t> deepRow(deep ? static_cast<size_t>(p.width) * n : 0);
  Rows rows{&o.progress};
  for (uint32_t y = 0; y < p.height; ++y) {
    if (deep) {
      LoadRow16(p, y, deepRow.data(), n);
      ToBigEndian(deepRow.data(), out.data() + len + rowBytes * y, deepRow.size());
    } else {
      LoadRow(p, y, out.data() + len + rowBytes * y, n);
    }
    if (!rows.Tick(y + 1, p.height)) {
      stopped = true;
      return false;
    }
  }
  return true;
}

// P1 to P7: the ASCII and the other kinds are PNM files too, refused with
// their own reason by the reader.
bool IsPnm(const uint8_t* b, size_t n) { return n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7'; }

constexpr const char* kPnmExtensions[] = {".ppm", ".pgm", ".pnm"};

}  // namespace

extern const Codec kPnmCodec = {FileFormat::pnm, "PNM", "binary PNM", kPnmExtensions, 3, IsPnm,
                                /*holdsDeepSamples=*/true, /*carriesMetadata=*/false, /*ownOrientation=*/false,
                                ReadPnm, WritePnm};

}  // namespace lustrado::photo
