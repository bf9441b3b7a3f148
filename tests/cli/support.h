// Scratch directories and small generated photographs for the tool's tests.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cli/image_io.h"

namespace lustrado::cli::testing {

// Owns one scratch directory for its lifetime: the constructor creates it, and the destructor
// removes it with whatever a test left inside.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/lustrado-cli-test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { Remove(path_); }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Every name in the directory, hidden ones included.
  std::set<std::string> Names() const { return NamesIn(path_); }
  // The set is sorted, so tests compare it with an expected list whatever order readdir gives. A
  // directory that can't be opened yields an empty set, so "missing" and "empty" look the same.
  static std::set<std::string> NamesIn(const std::string& path) {
    std::set<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
      }
      closedir(d);
    }
    return names;
  }

 private:
  // Works depth first, because rmdir accepts only an empty directory. lstat keeps it from
  // following symbolic links: a link to a directory is unlinked itself and its target stays.
  static void Remove(const std::string& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* d = opendir(p.c_str())) {
        while (dirent* e = readdir(d)) {
          const std::string n = e->d_name;
          if (n != "." && n != "..") Remove(p + "/" + n);
        }
        closedir(d);
      }
      rmdir(p.c_str());
    } else {
      unlink(p.c_str());
    }
  }
  std::string path_;
};

// A file that can't be opened gives an empty vector, not an error.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A smooth colour picture with some detail, so that lossy coding stays close.
inline Photo Generated(uint32_t w, uint32_t h, bool grey = false, bool alpha = false) {
  Photo p;
  p.width = w;
  p.height = h;
  p.grey = grey;
  p.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
      // Multiplies before dividing to keep the ramp: with w = 80, x = 0 gives 40 and x = 79 gives
      // 40 + 158 = 198.
      const uint8_t r = static_cast<uint8_t>(40 + 160 * x / w);
      const uint8_t g = static_cast<uint8_t>(30 + 180 * y / h);
      const uint8_t b = static_cast<uint8_t>(90 + (x + y) % 50);
      if (grey) {
        // Grey photos still hold three equal samples per pixel, so rgb has the same size either
        // way.
        px[0] = px[1] = px[2] = Luma(r, g, b);
      } else {
        px[0] = r;
        px[1] = g;
        px[2] = b;
      }
    }
  if (alpha) {
    p.alpha.resize(static_cast<size_t>(w) * h);
    // The cast wraps at 256: i = 37 gives 259, stored as 3.
    for (size_t i = 0; i < p.alpha.size(); ++i) p.alpha[i] = static_cast<uint8_t>(i * 7);
  }
  return p;
}

inline std::string TestPhoto(const std::string& name) { return std::string(LUSTRADO_TEST_DATA) + "/" + name; }

}  // namespace lustrado::cli::testing
