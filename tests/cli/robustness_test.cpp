// Hostile and damaged input, signals at known points of a run, memory
// exhaustion: the tool ends each the same way, with nothing half-written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "photo/image_io.h"
#include "cli/options.h"
#include "hosting/report.h"
#include "cli/terminal.h"
#include "cli/tool.h"
#include "../photo/support.h"

namespace lustrado::cli {

using namespace photo;

namespace {

using hosting::JsonString;
using photo::testing::Exists;
using photo::testing::Generated;
using photo::testing::ReadBytes;
using photo::testing::TempDir;
using photo::testing::TestPhoto;
using photo::testing::WriteBytes;

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

class Robustness : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (config_ / "config").c_str(), 1);
    SetInterruptForTests(0);
  }
  void TearDown() override {
    SetStepHookForTests({});
    SetInterruptForTests(0);
    unsetenv("XDG_CONFIG_HOME");
  }
  static std::vector<const char*> Argv(const std::vector<std::string>& storage) {
    std::vector<const char*> argv;
    for (const std::string& s : storage) argv.push_back(s.c_str());
    return argv;
  }
  // Runs the tool in a child process (its own signal state and limits);
  // returns the exit status, or minus the signal that ended it. Standard
  // error goes to `errors`.
  int RunInChild(std::vector<std::string> args, const std::function<void()>& setup = {}) {
    args.insert(args.begin(), "lustrado");
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDERR_FILENO);
      if (setup) setup();
      const std::vector<const char*> argv = Argv(args);
      _exit(RunTool(static_cast<int>(argv.size()), argv.data()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  std::string Errors() const { return Text(ReadBytes(errors_)); }
  static void Write(const std::string& path, const Photo& p) {
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(WritePhoto(path, FormatFromExtension(path), p, WriteOptions{}, error, warnings)) << error;
  }
  static std::string ReadError(const std::string& path, const ReadOptions& o = {}) {
    Photo p;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(ReadPhoto(path, p, o, error, warnings)) << path;
    EXPECT_TRUE(p.rgb.empty());
    return error;
  }
  TempDir config_;
  TempDir dir_;
  std::string errors_ = config_ / "stderr.txt";
};

uint32_t Crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// A 74-byte PNG whose header claims width x height.
std::vector<uint8_t> PngClaiming(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R'};
  Put32(ihdr, w);
  Put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  Put32(b, 13);
  b.insert(b.end(), ihdr.begin(), ihdr.end());
  Put32(b, Crc(ihdr.data(), ihdr.size()));
  const std::vector<uint8_t> idat = {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
  Put32(b, static_cast<uint32_t>(idat.size() - 4));
  b.insert(b.end(), idat.begin(), idat.end());
  Put32(b, Crc(idat.data(), idat.size()));
  const uint8_t iend[] = {'I', 'E', 'N', 'D'};
  Put32(b, 0);
  b.insert(b.end(), iend, iend + 4);
  Put32(b, Crc(iend, 4));
  return b;
}

// A real JPEG whose frame header is changed to claim width x height.
std::vector<uint8_t> JpegClaiming(const std::string& path, uint16_t w, uint16_t h) {
  std::vector<uint8_t> b = ReadBytes(path);
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b[i + 5] = static_cast<uint8_t>(h >> 8);
      b[i + 6] = static_cast<uint8_t>(h);
      b[i + 7] = static_cast<uint8_t>(w >> 8);
      b[i + 8] = static_cast<uint8_t>(w);
      break;
    }
  }
  return b;
}

// A tiny uncompressed TIFF whose strip claims width x height pixels it does not hold.
std::vector<uint8_t> TiffClaiming(const std::string& path, uint32_t w, uint32_t h) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3, 100);
  TIFFWriteRawStrip(t, 0, row.data(), static_cast<tmsize_t>(row.size()));
  TIFFClose(t);
  return ReadBytes(path);
}

TEST_F(Robustness, ClaimedSizesAreCheckedBeforeAnythingIsAllocated) {
  WriteBytes(dir_ / "bomb.png", PngClaiming(30000, 30000));
  EXPECT_LT(ReadBytes(dir_ / "bomb.png").size(), 80u);
  WriteBytes(dir_ / "bomb.jpg", JpegClaiming(TestPhoto("rocket.jpg"), 30000, 30000));
  TiffClaiming(dir_ / "bomb.tif", 30000, 30000);
  for (const char* name : {"bomb.png", "bomb.jpg", "bomb.tif"}) {
    SCOPED_TRACE(name);
    const std::string error = ReadError(dir_ / name);
    EXPECT_NE(error.find("30000 x 30000"), std::string::npos) << error;
    EXPECT_NE(error.find("limit of 256.0 megapixels (--max-pixels)"), std::string::npos) << error;
  }
  // Within a raised limit, the data must still back the claim.
  ReadOptions wide;
  wide.maxPixels = 2'000'000'000;
  TiffClaiming(dir_ / "thin.tif", 20000, 20000);
  EXPECT_NE(ReadError(dir_ / "thin.tif", wide).find("truncated"), std::string::npos);
  WriteBytes(dir_ / "thin.ppm", {'P', '6', ' ', '2', '0', '0', '0', '0', ' ', '2', '0', '0', '0', '0', ' ', '2', '5', '5', '\n', 1, 2, 3});
  EXPECT_EQ(ReadError(dir_ / "thin.ppm", wide), "the file is truncated");
  // A lower limit is stated in the message.
  ReadOptions low;
  low.maxPixels = 1000;
  EXPECT_NE(ReadError(TestPhoto("chelsea.png"), low).find("limit of 0.0 megapixels"), std::string::npos);
  // An endless stream is refused on its first bytes.
  EXPECT_EQ(ReadError("/dev/zero"), "not a JPEG, PNG, TIFF or binary PNM file");
  EXPECT_EQ(RunInChild({"--max-pixels", "1000", TestPhoto("chelsea.png"), "-o", dir_ / "c.png"}), kExitSomeFailed);
  EXPECT_NE(Errors().find("--max-pixels"), std::string::npos);
}

TEST_F(Robustness, DamagedJpegDataIsRefusedUnlessAccepted) {
  // The first half of a photograph and an end-of-image marker.
  std::vector<uint8_t> half = ReadBytes(TestPhoto("rocket.jpg"));
  half.resize(half.size() / 2);
  half.insert(half.end(), {0xFF, 0xD9});
  WriteBytes(dir_ / "half.jpg", half);
  const std::string error = ReadError(dir_ / "half.jpg");
  EXPECT_NE(error.find("Corrupt JPEG data"), std::string::npos) << error;
  EXPECT_NE(error.find("--accept-damaged"), std::string::npos) << error;
  EXPECT_EQ(RunInChild({dir_ / "half.jpg", "-o", dir_ / "out.png"}), kExitSomeFailed);
  EXPECT_FALSE(Exists(dir_ / "out.png"));
  const std::string line = Errors();
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("half.jpg: damaged JPEG data"), std::string::npos) << line;
  EXPECT_EQ(RunInChild({"--accept-damaged", dir_ / "half.jpg", "-o", dir_ / "out.png"}), kExitOk);
  EXPECT_TRUE(Exists(dir_ / "out.png"));
  EXPECT_NE(Errors().find("warning: damaged JPEG data corrected anyway"), std::string::npos) << Errors();
}

TEST_F(Robustness, CmykIsRefusedInTiffAsInJpeg) {
  {
    TIFF* t = TIFFOpen((dir_ / "cmyk.tif").c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint8_t row[16] = {};
    for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(t, row, y, 0);
    TIFFClose(t);
  }
  {
    FILE* f = std::fopen((dir_ / "cmyk.jpg").c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    uint8_t row[32] = {};
    JSAMPROW rows[1] = {row};
    while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
  }
  const std::string tiff = ReadError(dir_ / "cmyk.tif");
  EXPECT_NE(tiff.find("CMYK"), std::string::npos) << tiff;
  EXPECT_EQ(tiff, ReadError(dir_ / "cmyk.jpg"));
}

TEST_F(Robustness, TiffMessagesNameNoPathAndGiveAReason) {
  // A deflate TIFF whose compressed strip is overwritten with noise.
  Photo p = Generated(64, 64);
  Write(dir_ / "z.tif", p);
  std::vector<uint8_t> b = ReadBytes(dir_ / "z.tif");
  for (size_t i = 16; i < b.size() / 2; ++i) b[i] = static_cast<uint8_t>(i * 37);
  WriteBytes(dir_ / "z.tif", b);
  const std::string error = ReadError(dir_ / "z.tif");
  EXPECT_EQ(error.find(dir_.Path()), std::string::npos) << error;
  EXPECT_NE(error.back(), ' ') << error;
  EXPECT_NE(error.back(), ':') << error;
}

// Writing to a full device: the system's reason, for every format.
TEST_F(Robustness, WriteErrorsGiveTheSystemsReason) {
  Write(dir_ / "p.png", Generated(64, 64));
  for (const char* format : {"png", "tif", "jpg"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(RunInChild({dir_ / "p.png", "-o", "/dev/full", "--format", format}), kExitSomeFailed);
    EXPECT_NE(Errors().find("No space left on device"), std::string::npos) << Errors();
  }
}

struct SignalCase {
  const char* name;
  int signal;
  const char* step;  // raised at this step; null: the real cause below
  int nth = 1;       // at its nth time
};

// Every handled signal, at every stage of the work, ends the run with
// 128 + the signal and leaves no file, temporary or final: through the
// encoders, and for a PPM read and written through the photo's own buffer.
TEST_F(Robustness, SignalsLeaveNothingBehind) {
  Write(dir_ / "p.png", Generated(300, 200));
  Write(dir_ / "p.ppm", Generated(700, 600));  // more than one piece to read and to write
  const SignalCase cases[] = {
      {"SIGINT while decoding", SIGINT, "decoding"},   {"SIGTERM after decoding", SIGTERM, "decoded"},
      {"SIGHUP while correcting", SIGHUP, "correcting"}, {"SIGINT while encoding", SIGINT, "encoding"},
      {"SIGTERM while writing", SIGTERM, "writing"},   {"SIGHUP after the flush", SIGHUP, "flushed"},
      {"SIGPIPE while writing", SIGPIPE, "writing"},   {"SIGXFSZ while writing", SIGXFSZ, "writing"},
      {"SIGINT between pieces read", SIGINT, "decoding", 4},
  };
  const SignalCase betweenPieces = {"SIGTERM between pieces written", SIGTERM, "writing", 2};
  const auto before = dir_.Names();
  struct Files {
    const char* input;
    const char* output;
    bool pieces;  // the output is written in more than one piece
  };
  for (const Files& f : {Files{"p.png", "out.tif", false}, Files{"p.ppm", "out.ppm", true}}) {
    SCOPED_TRACE(f.output);
    std::vector<SignalCase> all(std::begin(cases), std::end(cases));
    if (f.pieces) all.push_back(betweenPieces);
    for (const SignalCase& c : all) {
      SCOPED_TRACE(c.name);
      const int sig = c.signal, nth = c.nth;
      const std::string step = c.step;
      const int code = RunInChild({"-q", dir_ / f.input, "-o", dir_ / f.output}, [sig, step, nth] {
        SetStepHookForTests([sig, step, nth, seen = 0](const char* at) mutable {
          if (step == at && ++seen == nth) raise(sig);
        });
      });
      EXPECT_EQ(code, kExitSignalBase + sig);
      EXPECT_EQ(dir_.Names(), before);
    }
    // The real cause of SIGXFSZ: a file size limit.
    EXPECT_EQ(RunInChild({"-q", dir_ / f.input, "-o", dir_ / f.output},
                         [] {
                           rlimit limit{4096, 4096};
                           setrlimit(RLIMIT_FSIZE, &limit);
                         }),
              kExitSignalBase + SIGXFSZ);
    EXPECT_EQ(dir_.Names(), before);
  }
  // A reader that went away.
  EXPECT_EQ(RunInChild({"-q", dir_ / "p.png", "-o", "-", "--format", "ppm"},
                       [] {
                         int fds[2];
                         if (pipe(fds) == 0) {
                           close(fds[0]);
                           dup2(fds[1], STDOUT_FILENO);
                         }
                       }),
            kExitSignalBase + SIGPIPE);
}

// An interrupt while the saved settings are read ends the run there: no
// settings saved, nothing corrected.
TEST_F(Robustness, AnInterruptDuringTheSettingsReadEndsTheRun) {
  Write(dir_ / "p.png", Generated(40, 30));
  const int code = RunInChild({"--save-settings", "--sharpen", "2", dir_ / "p.png", "-o", dir_ / "out.png"}, [] {
    SetStepHookForTests([](const char* at) {
      if (std::string(at) == "settings") raise(SIGTERM);
    });
  });
  EXPECT_EQ(code, 128 + SIGTERM);
  EXPECT_NE(Errors().find("lustrado: interrupted"), std::string::npos) << Errors();
  EXPECT_FALSE(Exists(dir_ / "out.png"));
  EXPECT_FALSE(Exists(config_ / "config/lustrado/LUSTRADO.INI"));
}

// A signal at any point of an encoder's work or of the writing, early,
// midway or at its very end, ends the run the same way: each format's
// encoder is first run once to count its steps, and then interrupted at a
// spread of them (a JPEG's compressed buffer has grown several times by the
// middle ones).
TEST_F(Robustness, SignalsAtAnyPointOfAWriteLeaveNothingBehind) {
  WriteBytes(dir_ / "p.png", ReadBytes(TestPhoto("chelsea.png")));  // 70 kB as a JPEG
  const std::vector<uint8_t> input = ReadBytes(dir_ / "p.png");
  const std::string counts = config_ / "counts";
  for (const char* output : {"out.jpg", "out.png", "out.tif"}) {
    for (const char* step : {"encoding", "writing"}) {
      SCOPED_TRACE(std::string(output) + " " + step);
      const std::string stepName = step;
      ASSERT_EQ(RunInChild({"-q", dir_ / "p.png", "-o", config_ / output},
                           [stepName, counts] {
                             SetStepHookForTests([stepName, counts, seen = 0](const char* at) mutable {
                               if (stepName != at) return;
                               std::ofstream(counts, std::ios::trunc) << ++seen;
                             });
                           }),
                kExitOk);
      int total = 0;
      std::ifstream(counts) >> total;
      ASSERT_GT(total, 0);
      std::set<int> nths;
      for (const int nth : {1, 2, total / 4, total / 2, 3 * total / 4, total - 1, total})
        if (nth >= 1 && nth <= total) nths.insert(nth);
      for (const int nth : nths) {
        for (const int sig : {SIGINT, SIGTERM}) {
          SCOPED_TRACE(std::to_string(nth) + " of " + std::to_string(total) + ", signal " + std::to_string(sig));
          const int code = RunInChild({"-q", dir_ / "p.png", "-o", dir_ / output}, [stepName, nth, sig] {
            SetStepHookForTests([stepName, nth, sig, seen = 0](const char* at) mutable {
              if (stepName == at && ++seen == nth) raise(sig);
            });
          });
          EXPECT_EQ(code, kExitSignalBase + sig) << Errors();
          EXPECT_EQ(dir_.Names(), (std::set<std::string>{"p.png"}));
          EXPECT_EQ(ReadBytes(dir_ / "p.png"), input);
        }
      }
    }
  }
}

// 16-bit samples are never lowered unnoticed: a JPEG named for them gets
// 8 bits with a note that comes before anything is written (here the run
// is interrupted at the first row encoded, and the note is already out); a
// layout read only at 8 bits is refused for an output that could keep 16.
TEST_F(Robustness, SixteenBitSamplesAreNeverLoweredUnnoticed) {
  Photo deep = Generated(80, 60);
  for (uint8_t v : deep.rgb) deep.deep.push_back(static_cast<uint16_t>(v * 257 + 3));
  Write(dir_ / "deep.tif", deep);
  const char* note = "deep.tif: warning: 16-bit samples are written as 8-bit ones: JPEG files hold no more";
  EXPECT_EQ(RunInChild({dir_ / "deep.tif", "-o", dir_ / "out.jpg"},
                       [] {
                         SetStepHookForTests([](const char* at) {
                           if (std::string(at) == "encoding") raise(SIGINT);
                         });
                       }),
            kExitInterrupted);
  EXPECT_NE(Errors().find(note), std::string::npos) << Errors();
  EXPECT_FALSE(Exists(dir_ / "out.jpg"));
  EXPECT_EQ(RunInChild({dir_ / "deep.tif", "-o", dir_ / "out.jpg"}), kExitOk);
  EXPECT_NE(Errors().find(note), std::string::npos) << Errors();
  EXPECT_EQ(RunInChild({dir_ / "deep.tif", "-o", dir_ / "out.png"}), kExitOk);
  EXPECT_EQ(Errors().find("warning"), std::string::npos) << Errors();

  // Planes stored apart: read through libtiff's 8-bit reader.
  TIFF* t = TIFFOpen((dir_ / "planar.tif").c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
  std::vector<uint16_t> plane(8, 30000);
  for (uint16_t c = 0; c < 3; ++c)
    for (uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(t, plane.data(), y, c);
  TIFFClose(t);
  const std::vector<uint8_t> planar = ReadBytes(dir_ / "planar.tif");
  EXPECT_EQ(RunInChild({dir_ / "planar.tif", "--in-place"}), kExitSomeFailed);
  EXPECT_NE(Errors().find("planar.tif: its 16-bit samples can be read only as 8-bit ones"), std::string::npos)
      << Errors();
  EXPECT_EQ(ReadBytes(dir_ / "planar.tif"), planar);
  EXPECT_EQ(RunInChild({dir_ / "planar.tif", "-o", dir_ / "planar.png"}), kExitSomeFailed);
  EXPECT_FALSE(Exists(dir_ / "planar.png"));
  EXPECT_EQ(RunInChild({dir_ / "planar.tif", "-o", dir_ / "planar.jpg"}), kExitOk);
}

TEST_F(Robustness, AnInterruptAfterTheFlushReplacesNothing) {
  Write(dir_ / "p.png", Generated(60, 40));
  WriteBytes(dir_ / "old.png", {1, 2, 3});
  EXPECT_EQ(RunInChild({"-q", dir_ / "p.png", "-o", dir_ / "old.png"},
                       [] {
                         SetStepHookForTests([](const char* at) {
                           if (std::string(at) == "flushed") raise(SIGINT);
                         });
                       }),
            kExitInterrupted);
  EXPECT_EQ(ReadBytes(dir_ / "old.png"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"p.png", "old.png"}));
}

TEST_F(Robustness, TemporaryFilesOfAKilledRunAreRemovedByTheNext) {
  Write(dir_ / "p.png", Generated(60, 40));
  EXPECT_EQ(RunInChild({"-q", dir_ / "p.png", "-o", dir_ / "out.png"},
                       [] {
                         SetStepHookForTests([](const char* at) {
                           if (std::string(at) == "flushed") raise(SIGKILL);
                         });
                       }),
            -SIGKILL);
  std::set<std::string> left = dir_.Names();
  left.erase("p.png");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->rfind(".lustrado-", 0), 0u) << *left.begin();
  EXPECT_LT(left.begin()->size(), 24u) << "short, so that long output names still fit";
  // Someone else's file of a similar name stays.
  WriteBytes(dir_ / ".lustrado-notes", {1});
  EXPECT_EQ(RunInChild({"-q", dir_ / "p.png", "-o", dir_ / "out.png"}), kExitOk);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"p.png", "out.png", ".lustrado-notes"}));
}

TEST_F(Robustness, LongAndInvalidFileNames) {
  Write(dir_ / "p.png", Generated(30, 20));
  const std::string longName = std::string(246, 'n') + ".png";  // 250 characters
  EXPECT_EQ(RunInChild({"-q", dir_ / "p.png", "-o", dir_ / longName}), kExitOk);
  EXPECT_TRUE(Exists(dir_ / longName));
  const std::string odd = dir_ / "\xff\xfe-photo.png";
  Write(odd, Generated(30, 20));
  EXPECT_EQ(RunInChild({"-q", odd, "--report", dir_ / "r.json"}), kExitOk);
  const std::string report = Text(ReadBytes(dir_ / "r.json"));
  EXPECT_EQ(report.find('\xff'), std::string::npos);
  EXPECT_NE(report.find("\\udcff\\udcfe-photo.png"), std::string::npos) << report;
  // Valid UTF-8 stays as it is, U+FFFD included, so no two names look alike.
  struct Case {
    const char* text;
    const char* json;
  };
  for (const Case& c : {Case{"caf\xc3\xa9", "\"caf\xc3\xa9\""}, Case{"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
                        Case{"a\xc3", "\"a\\udcc3\""}, Case{"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
                        Case{"\xc0\xaf", "\"\\udcc0\\udcaf\""}})
    EXPECT_EQ(hosting::JsonString(c.text), c.json) << c.text;
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// Out of memory is that file's error; the batch goes on and the report
// lists every input, also when a worker process dies.
TEST_F(Robustness, OutOfMemoryAndDeadWorkersAreThatFilesError) {
  Write(dir_ / "small.png", Generated(40, 30));
  // Large in pixels, small on disk.
  {
    Photo big;
    big.width = 4000;
    big.height = 3000;
    big.rgb.assign(size_t{4000} * 3000 * 3, 90);
    Write(dir_ / "big.png", big);
  }
  if (!Sanitized()) {
    const int code = RunInChild({"-j", "1", "-d", dir_ / "out", dir_ / "big.png", dir_ / "small.png", "--report",
                                 dir_ / "r.json"},
                                [] {
                                  // Room for what is mapped now and a little more, not for 36 MB of pixels.
                                  std::ifstream status("/proc/self/status");
                                  std::string line;
                                  long kb = 0;
                                  while (std::getline(status, line))
                                    if (line.rfind("VmSize:", 0) == 0) kb = std::atol(line.c_str() + 7);
                                  rlimit limit{static_cast<rlim_t>(kb + 24 * 1024) * 1024,
                                               static_cast<rlim_t>(kb + 24 * 1024) * 1024};
                                  setrlimit(RLIMIT_AS, &limit);
                                });
    EXPECT_EQ(code, kExitSomeFailed);
    EXPECT_NE(Errors().find("big.png: not enough memory for a 4000 x 3000 image"), std::string::npos) << Errors();
    EXPECT_TRUE(Exists(dir_ / "out/small-corrected.png"));
    const std::string report = Text(ReadBytes(dir_ / "r.json"));
    EXPECT_NE(report.find("not enough memory for a 4000 x 3000 image"), std::string::npos) << report;
    EXPECT_NE(report.find("small.png"), std::string::npos) << report;
  }
  // One worker killed outright (the first to claim the marker file): its
  // file still has its entry, and the other file is done.
  const std::string marker = dir_ / "killed";
  const int code = RunInChild({"-j", "2", "-d", dir_ / "out2", dir_ / "big.png", dir_ / "small.png", "--report",
                               dir_ / "r2.json"},
                              [marker] {
                                SetStepHookForTests([marker](const char* at) {
                                  if (std::string(at) != "decoded") return;
                                  const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                                  if (fd >= 0) raise(SIGKILL);
                                });
                              });
  EXPECT_EQ(code, kExitSomeFailed);
  const std::string report = Text(ReadBytes(dir_ / "r2.json"));
  EXPECT_NE(report.find("big.png"), std::string::npos) << report;
  EXPECT_NE(report.find("small.png"), std::string::npos) << report;
  size_t died = 0;
  for (size_t at = report.find("the worker process died"); at != std::string::npos;
       at = report.find("the worker process died", at + 1))
    ++died;
  EXPECT_EQ(died, 1u) << report;
  EXPECT_EQ(TempDir::NamesIn(dir_ / "out2").size(), 1u);
}

// Workers go from file to file, and one killed in the middle of the batch
// costs only the file it had: a new worker takes the rest.
TEST_F(Robustness, WorkersServeManyFilesAndAreReplacedWhenOneDies) {
  std::vector<std::string> args = {"-j", "2", "-d", dir_ / "out", "--report", dir_ / "r.json"};
  for (int i = 0; i < 6; ++i) {
    const std::string name = dir_ / ("p" + std::to_string(i) + ".png");
    Write(name, Generated(40 + i, 30));
    args.push_back(name);
  }
  const std::string log = dir_ / "decoded", marker = dir_ / "killed";
  const int code = RunInChild(args, [log, marker] {
    SetStepHookForTests([log, marker](const char* at) {
      if (std::string(at) != "decoded") return;
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      const std::string line = std::to_string(getpid()) + "\n";
      if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) abort();
      close(fd);
      // The third file decoded, whichever worker has it.
      std::ifstream in(log);
      int lines = 0;
      for (std::string l; std::getline(in, l);) ++lines;
      if (lines >= 3 && open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0) raise(SIGKILL);
    });
  });
  EXPECT_EQ(code, kExitSomeFailed);
  const std::string report = Text(ReadBytes(dir_ / "r.json"));
  size_t died = 0;
  for (size_t at = report.find("the worker process died"); at != std::string::npos;
       at = report.find("the worker process died", at + 1))
    ++died;
  EXPECT_EQ(died, 1u) << report;
  for (int i = 0; i < 6; ++i) EXPECT_NE(report.find("p" + std::to_string(i) + ".png"), std::string::npos) << i;
  EXPECT_EQ(TempDir::NamesIn(dir_ / "out").size(), 5u);
  // Six files decoded by the two first workers and the one that replaced
  // the killed one.
  std::ifstream in(log);
  std::set<std::string> workers;
  int decoded = 0;
  for (std::string l; std::getline(in, l); ++decoded) workers.insert(l);
  EXPECT_EQ(decoded, 6);
  EXPECT_LE(workers.size(), 3u);
  EXPECT_GE(workers.size(), 2u);
}

// A batch killed outright takes its workers with it: none writes an output
// after the command has ended, and none leaves its temporary file.
TEST_F(Robustness, WorkersEndWithAKilledBatch) {
  for (const char* name : {"a.png", "b.png"}) Write(dir_ / name, Generated(300, 200));
  const std::string out = dir_ / "out";
  fflush(nullptr);
  // A go-between adopts the orphaned workers, so that this test can wait
  // for every one of them to end before it looks.
  const pid_t between = fork();
  if (between == 0) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t batch = fork();
    if (batch == 0) {
      const int fd = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDERR_FILENO);
      const pid_t self = getpid();
      // The first worker to have its photo decoded kills the batch, then
      // waits (boundedly) for the interrupt its parent's death should bring.
      SetStepHookForTests([self](const char* at) {
        if (std::string(at) != "decoded" || getppid() != self) return;
        kill(self, SIGKILL);
        for (int i = 0; i < 2000 && !InterruptSignal(); ++i) usleep(5000);
      });
      const std::vector<std::string> args = {"lustrado", "-q", "-j", "2", "-d", out, dir_ / "a.png", dir_ / "b.png"};
      const std::vector<const char*> argv = Argv(args);
      _exit(RunTool(static_cast<int>(argv.size()), argv.data()));
    }
    int status = 0;
    waitpid(batch, &status, 0);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // The second worker may not have been started before the first killed the batch.
    int interrupted = 0, other = 0;
    while (wait(&status) > 0) ++(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM ? interrupted : other);
    _exit(!killed ? 1 : other ? 2 : interrupted == 0 ? 3 : 0);
  }
  int status = 0;
  waitpid(between, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the batch not killed, 2: a worker not interrupted, 3: no worker";
  EXPECT_EQ(TempDir::NamesIn(out), std::set<std::string>{});
}

}  // namespace
}  // namespace lustrado::cli
