// Photograph-like inputs of the benchmarks at 1, 6, 24 and 48 megapixels:
// wood.jpg from the shared photographs resized with ImageMagick (a real
// resampler) into a cache folder outside the project on first use, the same
// files bench/checksums.sh uses. Without ImageMagick or the photograph a
// smooth synthetic picture with grain stands in, and the label says so.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace lustrado::bench {

struct SizedPicture {
  uint32_t rows = 0, cols = 0;
  std::vector<uint8_t> pixels;
  std::string source;
  uint64_t Pixels() const { return uint64_t{rows} * cols; }
};

// 3:2 sizes of about 1, 6, 24 and 48 megapixels.
inline void SizeFor(int megapixels, uint32_t& cols, uint32_t& rows) {
  switch (megapixels) {
    case 1: cols = 1224, rows = 816; break;
    case 6: cols = 3000, rows = 2000; break;
    case 24: cols = 6000, rows = 4000; break;
    default: cols = 8484, rows = 5656; break;
  }
}

inline bool ReadPpmFile(const std::string& path, SizedPicture& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned w = 0, h = 0, maxval = 0;
  const bool header = std::fscanf(f, "P6 %u %u %u", &w, &h, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF;
  bool ok = false;
  if (header && w > 0 && h > 0) {
    out.pixels.resize(static_cast<size_t>(w) * h * 3);
    ok = std::fread(out.pixels.data(), 1, out.pixels.size(), f) == out.pixels.size();
    out.rows = h;
    out.cols = w;
  }
  std::fclose(f);
  return ok;
}

inline const SizedPicture& PhotographOf(int megapixels) {
  static std::map<int, SizedPicture> made;
  auto it = made.find(megapixels);
  if (it != made.end()) return it->second;
  SizedPicture& p = made[megapixels];
  uint32_t cols = 0, rows = 0;
  SizeFor(megapixels, cols, rows);
  const char* cache = std::getenv("LUSTRADO_BENCH_CACHE");
  const std::string dir = cache != nullptr ? cache : "/tmp/lustrado-bench";
  const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
  const std::string ppm = dir + "/wood-" + size + ".ppm";
  const std::string jpg = std::string(LUSTRADO_SHARED_PHOTOS) + "/wood.jpg";
  if (!ReadPpmFile(ppm, p)) {
    const std::string command = "mkdir -p '" + dir + "' && convert '" + jpg + "' -resize " + size +
                                "! -depth 8 -strip '" + ppm + "' 2>/dev/null";
    if (std::system(command.c_str()) == 0) ReadPpmFile(ppm, p);
  }
  if (p.pixels.empty() || p.rows != rows || p.cols != cols) {
    p.rows = rows;
    p.cols = cols;
    p.pixels.resize(static_cast<size_t>(rows) * cols * 3);
    uint32_t noise = 1;
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) {
        uint8_t* px = &p.pixels[(static_cast<size_t>(r) * cols + c) * 3];
        const double x = c / double(cols), y = r / double(rows);
        for (int k = 0; k < 3; ++k) {
          noise = noise * 1664525u + 1013904223u;
          px[k] = static_cast<uint8_t>(110 + 70 * std::sin(9 * x + 5 * y + k) + (noise >> 29));
        }
      }
    p.source = "synthetic " + size;
  } else {
    p.source = "wood.jpg " + size;
  }
  return p;
}

}  // namespace lustrado::bench
