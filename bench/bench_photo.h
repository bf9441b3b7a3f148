// The 24-megapixel photograph of the benchmarks: wood.jpg from the shared
// photographs, resized to 6000 x 4000 with ImageMagick into a temporary PPM on
// first use; without it a smooth synthetic picture with some texture stands in.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace lustrado::bench {

constexpr uint32_t kRows = 4000, kCols = 6000;

struct Picture {
  uint32_t rows = 0, cols = 0;
  std::vector<uint8_t> pixels;
  std::string source;
};

inline bool ReadPpm(const std::string& path, Picture& out) {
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

inline const Picture& Photograph() {
  static Picture picture = [] {
    Picture p;
    const std::string ppm = "/tmp/lustrado_sharpen_bench_wood.ppm";
    const std::string jpg = std::string(LUSTRADO_SHARED_PHOTOS) + "/wood.jpg";
    if (!ReadPpm(ppm, p)) {
      const std::string command = "convert '" + jpg + "' -resize 6000x4000! '" + ppm + "' 2>/dev/null";
      if (std::system(command.c_str()) == 0) ReadPpm(ppm, p);
    }
    if (p.pixels.empty()) {
      p.rows = kRows;
      p.cols = kCols;
      p.pixels.resize(static_cast<size_t>(kRows) * kCols * 3);
      uint32_t noise = 1;
      for (size_t i = 0; i < p.pixels.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double x = static_cast<double>(i % (3 * kCols)) / (3 * kCols), y = static_cast<double>(i / (3 * kCols)) / kRows;
        p.pixels[i] = static_cast<uint8_t>(120 + 80 * std::sin(40 * x + 25 * y) + (noise >> 29));
      }
      p.source = "synthetic";
    } else {
      p.source = "wood.jpg 6000x4000";
    }
    return p;
  }();
  return picture;
}

}  // namespace lustrado::bench
