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

#include <gtest/gtest.h>

#include "photo/image_io.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace lustrado::photo::testing {

// Owns one directory under /tmp for as long as the object lives: the constructor creates it and
// the destructor deletes it with everything inside. Keep one object per directory, since the
// destructor removes whatever path it holds.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/lustrado-cli-test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { Remove(path_); }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Every name in the directory, hidden ones included.
  std::set<std::string> Names() const { return NamesIn(path_); }
  // A directory that cannot be opened gives an empty set, the same answer as an empty directory.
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
  // Works depth first, because rmdir succeeds only on an empty directory. A path that is already
  // gone is passed over silently.
  static void Remove(const std::string& p) {
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link to a directory is unlinked below and the
    // tree it points to stays untouched.
    if (lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* d = opendir(p.c_str())) {
        while (dirent* e = readdir(d)) {
          const std::string n = e->d_name;
          // Without this test the recursion would enter the directory again through "." and climb
          // to its parent through "..".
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

// Returns an empty vector for a file that cannot be opened, so pair it with Exists when the
// difference matters. The stream buffer iterator keeps whitespace bytes that formatted reading
// would skip.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// access follows symbolic links, so a link whose target is missing counts as absent here, while
// Names still lists it.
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
      // Rows are packed without padding, three bytes to a pixel: with w = 10, the pixel at x = 2,
      // y = 1 starts at byte (10 + 2) * 3 = 36.
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
      // Since x < w and y < h, red stays within 40..199, green within 30..209 and blue within
      // 90..139, so no cast wraps. With w = 4, red runs 40, 80, 120, 160.
      const uint8_t r = static_cast<uint8_t>(40 + 160 * x / w);
      const uint8_t g = static_cast<uint8_t>(30 + 180 * y / h);
      const uint8_t b = static_cast<uint8_t>(90 + (x + y) % 50);
      if (grey) {
        // A grey photo still holds three bytes per pixel, all equal.
        px[0] = px[1] = px[2] = Luma(r, g, b);
      } else {
        px[0] = r;
        px[1] = g;
        px[2] = b;
      }
    }
  if (alpha) {
    p.alpha.resize(static_cast<size_t>(w) * h);
    // The cast wraps on purpose of coverage: pixel 36 gets 252 and pixel 37 gets 259 - 256 = 3. As
    // 7 is odd, 256 successive pixels take every alpha value once.
    for (size_t i = 0; i < p.alpha.size(); ++i) p.alpha[i] = static_cast<uint8_t>(i * 7);
  }
  return p;
}

// Metadata of every kind the tool carries, made with Exiv2's own encoders.
inline Metadata SampleMetadata() {
  Metadata m;
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "TestCam";
  exif["Exif.Photo.UserComment"] = "charset=Ascii exposure notes";
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  m.exif.assign(blob.begin(), blob.end());
  Exiv2::IptcData iptc;
  iptc["Iptc.Application2.Keywords"] = "launch";
  Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
  // The buffer frees its memory when it goes out of scope, so the bytes are copied into the
  // result.
  m.iptc.assign(buf.pData_, buf.pData_ + buf.size_);
  Exiv2::XmpParser::initialize();
  Exiv2::XmpData xmp;
  xmp["Xmp.dc.title"] = "lang=x-default Rocket";
  Exiv2::XmpParser::encode(m.xmp, xmp);
  m.comment = "a comment";
  m.resolution = {1, 300, 300};
  m.text = {{"Author", "Ada"}};
  return m;
}

// Checks that exactly the kinds in `carries` (the bits of Carries in the
// image tests: 1 EXIF, 2 IPTC, 4 XMP, 8 comment, 16 resolution, 32 text)
// came back with their values.
inline void ExpectMetadata(const Metadata& m, unsigned carries) {
  // Stays empty both when there is no EXIF block and when the block lacks the key, so one
  // comparison checks presence and absence alike. The IPTC and XMP parts work the same way. With
  // carries = 5, the make and the title must be there and the keyword must be empty.
  std::string make;
  if (!m.exif.empty()) {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, m.exif.data(), static_cast<uint32_t>(m.exif.size()));
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
    if (it != exif.end()) make = it->toString();
  }
  EXPECT_EQ(make, carries & 1 ? "TestCam" : "");
  std::string keyword;
  if (!m.iptc.empty()) {
    Exiv2::IptcData iptc;
    Exiv2::IptcParser::decode(iptc, m.iptc.data(), static_cast<uint32_t>(m.iptc.size()));
    auto it = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Keywords"));
    if (it != iptc.end()) keyword = it->toString();
  }
  EXPECT_EQ(keyword, carries & 2 ? "launch" : "");
  std::string title;
  if (!m.xmp.empty()) {
    Exiv2::XmpData xmp;
    Exiv2::XmpParser::decode(xmp, m.xmp);
    auto it = xmp.findKey(Exiv2::XmpKey("Xmp.dc.title"));
    if (it != xmp.end()) title = it->toString();
  }
  if (carries & 4) {
    // The title is a language alternative whose text form also names the language, so the check
    // looks for the word inside it instead of comparing the whole string.
    EXPECT_NE(title.find("Rocket"), std::string::npos) << title;
  } else {
    EXPECT_EQ(title, "");
  }
  EXPECT_EQ(m.comment, carries & 8 ? "a comment" : "");
  if (carries & 16) {
    EXPECT_EQ(m.resolution.unit, 1);
    EXPECT_NEAR(m.resolution.x, 300, 0.5);
    EXPECT_NEAR(m.resolution.y, 300, 0.5);
  } else {
    EXPECT_EQ(m.resolution.x, 0);
  }
  const std::vector<std::pair<std::string, std::string>> text = {{"Author", "Ada"}};
  using Texts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(m.text, carries & 32 ? text : Texts{});
}

// LUSTRADO_TEST_DATA must be defined by the build as a string naming the data directory, without a
// trailing slash needed.
inline std::string TestPhoto(const std::string& name) { return std::string(LUSTRADO_TEST_DATA) + "/" + name; }

}  // namespace lustrado::photo::testing
