// A binary PPM of 8-bit samples is read straight into the photo, the other
// PNM kinds through the general reader: from a file or a pipe, each must give
// what the decoder makes of the same bytes in memory, errors included.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "photo/image_io.h"
#include "support.h"

namespace lustrado::photo {
namespace {

using testing::Generated;
using testing::TempDir;
using testing::WriteBytes;

struct Outcome {
  bool ok = false;
  Photo photo;
  std::string error;
  std::vector<std::string> warnings;
  bool interrupted = false;
};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string Samples(const Photo& p) { return std::string(p.rgb.begin(), p.rgb.end()); }

Outcome FromMemory(const std::string& file, const ReadOptions& o) {
  Outcome r;
  r.ok = DecodePhoto(Bytes(file), r.photo, o, r.error, r.warnings, &r.interrupted);
  return r;
}

Outcome FromFile(const std::string& path, const ReadOptions& o) {
  Outcome r;
  r.ok = ReadPhoto(path, r.photo, o, r.error, r.warnings, &r.interrupted);
  return r;
}

// Through a pipe, written by a child process in a few small pieces first,
// so that the reads come short and the size is unknown.
Outcome FromPipe(const std::string& file, const ReadOptions& o) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    size_t at = 0;
    for (size_t piece : {size_t{3}, size_t{5}, size_t{11}}) {
      piece = std::min(piece, file.size() - at);
      if (write(fds[1], file.data() + at, piece) != static_cast<ssize_t>(piece)) _exit(1);
      at += piece;
    }
    while (at < file.size()) {
      const ssize_t n = write(fds[1], file.data() + at, std::min<size_t>(65536, file.size() - at));
      if (n <= 0) _exit(1);  // the reader stopped early
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  Outcome r = FromFile("/dev/fd/" + std::to_string(fds[0]), o);
  close(fds[0]);  // a writer still at it gets SIGPIPE
  waitpid(pid, nullptr, 0);
  return r;
}

void ExpectSame(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.warnings, want.warnings);
  EXPECT_EQ(got.interrupted, want.interrupted);
  EXPECT_EQ(got.photo.format, want.photo.format);
  EXPECT_EQ(got.photo.width, want.photo.width);
  EXPECT_EQ(got.photo.height, want.photo.height);
  EXPECT_EQ(got.photo.grey, want.photo.grey);
  EXPECT_EQ(got.photo.sourceBits, want.photo.sourceBits);
  EXPECT_TRUE(got.photo.alpha.empty());
  EXPECT_TRUE(got.photo.rgb == want.photo.rgb) << "the samples differ";
}

struct Case {
  std::string name;
  std::string file;
  const Photo* pixels;  // what a good file holds, else null
  const char* reason;   // part of a bad file's error, else null
  uint64_t maxPixels = kDefaultMaxPixels;
};

// The first reads take 16 bytes: a header that ends at byte 15, 16 or 17.
std::string EndingAround16(int pad, const Photo& p) {
  return "P6 37 23 #" + std::string(static_cast<size_t>(pad), 'x') + "\n255\n" + Samples(p);
}

TEST(PpmReading, FileAndPipeGiveWhatTheDecoderMakesOfTheBytes) {
  const Photo small = Generated(37, 23);
  const Photo big = Generated(700, 600);  // more than one piece to read
  Photo odd;  // samples that look like header text
  odd.width = 2;
  odd.height = 1;
  odd.rgb = Bytes(" 1\n9\t#");
  std::string grey(size_t{37} * 23, '\0');
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = small.rgb[i * 3];
  const std::string raster = Samples(small);
  const std::vector<Case> cases = {
      {"plain", "P6\n37 23\n255\n" + raster, &small, nullptr},
      {"comments and mixed white space", "P6 # by hand\n#\n37\t23\r\n# between\n255\n" + raster, &small, nullptr},
      {"a comment longer than the first reads", "P6\n#" + std::string(20000, 'c') + "\n37 23\n255\n" + raster,
       &small, nullptr},
      {"samples from byte 16", EndingAround16(1, small), &small, nullptr},
      {"maximum value ending at byte 16", EndingAround16(2, small), &small, nullptr},
      {"maximum value across byte 16", EndingAround16(3, small), &small, nullptr},
      {"samples like white space and digits", "P6 2 1 255\n" + Samples(odd), &odd, nullptr},
      {"bytes after the samples", "P6\n37 23\n255\n" + raster + "more text\n", &small, nullptr},
      {"several pieces", "P6\n700 600\n255\n" + Samples(big), &big, nullptr},
      {"greyscale", "P5\n37 23\n255\n" + grey, nullptr, nullptr},
      {"greyscale in several pieces", "P5\n1400 900\n255\n" + Samples(big).substr(0, 1400 * 900), nullptr, nullptr},
      {"maximum value 200", "P6 37 23 200\n" + raster, nullptr, nullptr},
      {"16-bit samples", "P6 2 1 65535\n" + std::string("\x12\x34\xff\xff\0\0\x80\0\1\2\3\4", 12), nullptr, nullptr},
      {"truncated samples", "P6\n37 23\n255\n" + raster.substr(0, 1000), nullptr, "the file is truncated"},
      {"truncated after a piece", "P6\n700 600\n255\n" + Samples(big).substr(0, 1100000), nullptr,
       "the file is truncated"},
      {"no white space after the maximum value", "P6\n4 4\n255", nullptr, "the file is truncated"},
      {"only the header", "P6\n4 4\n255\n", nullptr, "the file is truncated"},
      {"a comment to the end", "P6 4 4 # to the end", nullptr, "the file is truncated"},
      {"a letter in the header", "P6\n4 x\n255\n" + raster.substr(0, 48), nullptr, "the PNM header is damaged"},
      {"a width past 32 bits", "P6 99999999999 1 255\n", nullptr, "the PNM header is damaged"},
      {"maximum value 0", "P6 4 4 0\n" + raster.substr(0, 48), nullptr, "(maximum value 0)"},
      {"wider than can be corrected", "P6 40000 2 255\n", nullptr, "at most 32767 pixels per side"},
      {"over the pixel limit", "P6 20 20 255\n" + raster.substr(0, 1200), nullptr, "(--max-pixels)", 100},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOptions o;
    o.maxPixels = c.maxPixels;
    const Outcome want = FromMemory(c.file, o);
    if (c.reason) {
      EXPECT_FALSE(want.ok);
      EXPECT_NE(want.error.find(c.reason), std::string::npos) << want.error;
    } else {
      EXPECT_TRUE(want.ok) << want.error;
    }
    if (c.pixels) {
      EXPECT_TRUE(want.photo.rgb == c.pixels->rgb) << "the decoder's samples differ";
    }
    WriteBytes(dir / "in.ppm", Bytes(c.file));
    {
      SCOPED_TRACE("from a file");
      ExpectSame(FromFile(dir / "in.ppm", o), want);
    }
    {
      SCOPED_TRACE("from a pipe");
      ExpectSame(FromPipe(c.file, o), want);
    }
  }
}

// Progress comes between the pieces read; a stop at any of them, the last
// included, is an interrupt that leaves no photo.
TEST(PpmReading, AStopBetweenPiecesIsAnInterrupt) {
  TempDir dir;
  const Photo big = Generated(1000, 800);  // 2.4 MB of samples: three pieces
  WriteBytes(dir / "big.ppm", Bytes("P6\n1000 800\n255\n" + Samples(big)));
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  ReadOptions o;
  o.progress = [&calls](uint64_t done, uint64_t total) {
    calls.emplace_back(done, total);
    return true;
  };
  const Outcome whole = FromFile(dir / "big.ppm", o);
  ASSERT_TRUE(whole.ok) << whole.error;
  EXPECT_TRUE(whole.photo.rgb == big.rgb);
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.back().first, calls.back().second);
  const size_t all = calls.size();
  for (size_t stopAt : {size_t{1}, all / 2, all}) {
    SCOPED_TRACE(stopAt);
    size_t n = 0;
    o.progress = [&n, stopAt](uint64_t, uint64_t) { return ++n < stopAt; };
    const Outcome r = FromFile(dir / "big.ppm", o);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.error, "interrupted");
    EXPECT_TRUE(r.photo.rgb.empty());
    EXPECT_EQ(n, stopAt);
  }
}

}  // namespace
}  // namespace lustrado::photo
