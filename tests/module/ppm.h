// Binary PPM (P6, maxval 255) for the module test programs: the Windows test
// host has no other image decoder.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

namespace lustrado::testing_host {

// Moves whole pictures between a file and packed RGB rows. Reading takes the header number by
// number, then the samples as one block, so each helper must leave the stream exactly where the
// next begins. Failure comes back as false, possibly with the image partly filled.
struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // rows of width * 3 bytes
};

inline bool SkipBlanksAndComments(FILE* f) {
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '#') {
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      std::ungetc(c, f);
      return true;
    }
  }
  return false;
}

inline bool ReadHeaderNumber(FILE* f, int32_t& value) {
  if (!SkipBlanksAndComments(f)) return false;
  long v = 0;
  int c, digits = 0;
  while ((c = std::fgetc(f)) != EOF && c >= '0' && c <= '9') {
    v = v * 10 + (c - '0');
    // Tested at each digit, so v never passes 1000009 and cannot overflow a 32-bit long.
    if (v > 100000) return false;
    ++digits;
  }
  if (digits == 0 || c == EOF) return false;  // one blank ends the number
  value = static_cast<int32_t>(v);
  return true;
}

inline bool ReadPpm(const char* path, RgbImage& image) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = std::fgetc(f) == 'P' && std::fgetc(f) == '6';
  int32_t maxval = 0;
  ok = ok && ReadHeaderNumber(f, image.width) && ReadHeaderNumber(f, image.height) && ReadHeaderNumber(f, maxval) &&
       maxval == 255 && image.width > 0 && image.height > 0;
  if (ok) {
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
    // ReadHeaderNumber has already consumed the single character after 255, so this starts at the
    // first sample, even one whose value equals a blank.
    ok = std::fread(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
  }
  std::fclose(f);
  return ok;
}

inline bool WritePpm(const char* path, const RgbImage& image) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", static_cast<int>(image.width), static_cast<int>(image.height));
  bool ok = std::fwrite(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
  // fclose stands first so that the file is closed after a short write too; buffered bytes may
  // fail only here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace lustrado::testing_host
