// A large baseline JPEG decoded in bands on several threads: the same
// pixels, messages and warnings as on one thread, damaged data in a later
// band included, and an interrupt that stops every band. Written in bands:
// the same bytes on any number of threads, the pixels of the file coded in
// one piece, and an interrupt that stops the writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "base/parallel.h"
#include "photo/codecs/codecs.h"
#include "photo/image_io.h"

namespace lustrado::photo {
namespace {

// A photograph with some detail in it, so that its data is far from uniform.
Photo MakePhoto(uint32_t width, uint32_t height, bool grey = false) {
  Photo p;
  p.width = width;
  p.height = height;
  p.rgb.resize(static_cast<size_t>(width) * height * 3);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * width + x) * 3];
      px[0] = static_cast<uint8_t>(x * 255 / width + (noise >> 28));
      px[1] = static_cast<uint8_t>(y * 255 / height);
      px[2] = static_cast<uint8_t>(((x / 16 + y / 16) % 2) * 160 + (noise >> 27));
      if (grey) px[1] = px[2] = px[0];
    }
  p.grey = grey;
  return p;
}

std::vector<uint8_t> MakeJpeg(uint32_t width, uint32_t height, int hSamp, int vSamp) {
  const Photo p = MakePhoto(width, height);
  WriteOptions wo;
  wo.jpegQuality = 90;
  wo.hSamp = hSamp;
  wo.vSamp = vSamp;
  std::vector<uint8_t> bytes;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_TRUE(EncodePhoto(FileFormat::jpeg, p, wo, bytes, error, warnings)) << error;
  return bytes;
}

struct Decoded {
  bool ok = false;
  bool interrupted = false;
  std::string error;
  std::vector<std::string> warnings;
  std::vector<uint8_t> rgb;
  uint64_t lastDone = 0, lastTotal = 0;
  bool backwards = false;  // the progress ever went back
  uint64_t bands = 0;      // bands decoded on threads of their own
};

// Decodes on `threads` threads; the progress asks to stop once `stopAt` of
// the rows are done (0: never), whichever thread decoded them.
Decoded Decode(const std::vector<uint8_t>& bytes, uint32_t threads, bool acceptDamaged, double stopAt = 0) {
  SetWorkerThreads(threads);
  Decoded d;
  ReadOptions ro;
  ro.acceptDamaged = acceptDamaged;
  ro.progress = [&](uint64_t done, uint64_t total) {
    if (total == d.lastTotal && done < d.lastDone) d.backwards = true;
    d.lastDone = done;
    d.lastTotal = total;
    return stopAt == 0 || total <= 1 || static_cast<double>(done) < stopAt * static_cast<double>(total);
  };
  Photo p;
  const uint64_t bandsBefore = JpegBandsDecoded();
  d.ok = DecodePhoto(bytes, p, ro, d.error, d.warnings, &d.interrupted);
  d.bands = JpegBandsDecoded() - bandsBefore;
  d.rgb = std::move(p.rgb);
  SetWorkerThreads(0);
  return d;
}

TEST(JpegBands, TheSamePixelsAsOnOneThread) {
  // Heights that end in a partial row of blocks, every sampling the writer
  // makes; big enough for the two bands of 2 megapixels or more.
  const struct {
    uint32_t width, height;
    int h, v;
  } cases[] = {{2400, 3001, 2, 2}, {2403, 2999, 1, 1}, {3000, 2100, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " sampled " + std::to_string(c.h) + "x" +
                 std::to_string(c.v));
    const std::vector<uint8_t> bytes = MakeJpeg(c.width, c.height, c.h, c.v);
    const Decoded one = Decode(bytes, 1, false);
    ASSERT_TRUE(one.ok) << one.error;
    for (uint32_t threads : {4u, 7u}) {
      const Decoded many = Decode(bytes, threads, false);
      ASSERT_TRUE(many.ok) << many.error;
      EXPECT_TRUE(many.rgb == one.rgb) << threads << " threads";
      EXPECT_TRUE(many.warnings.empty());
      EXPECT_EQ(one.bands, 0u);
      EXPECT_EQ(many.bands, 1u) << "two bands of 2 megapixels or more";
      EXPECT_FALSE(many.backwards);
      EXPECT_EQ(many.lastDone, many.lastTotal);
    }
  }
}

TEST(JpegBands, NoMoreThanTwoBands) {
  // Room for five bands of 2 megapixels and seven threads: two bands, as
  // further ones would skip nearly as much as they decode.
  const std::vector<uint8_t> bytes = MakeJpeg(4000, 2700, 2, 2);
  const Decoded one = Decode(bytes, 1, false);
  const Decoded many = Decode(bytes, 7, false);
  ASSERT_TRUE(many.ok) << many.error;
  EXPECT_TRUE(many.rgb == one.rgb);
  EXPECT_EQ(many.bands, 1u);
}

TEST(JpegBands, DamageInALaterBandAsOnOneThread) {
  const std::vector<uint8_t> good = MakeJpeg(2400, 3001, 2, 2);
  // Garbled data three quarters of the way down, and the file cut short there.
  std::vector<uint8_t> garbled = good;
  for (size_t i = garbled.size() * 3 / 4; i < garbled.size() * 3 / 4 + 64; ++i) garbled[i] = 0x5A;
  const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 3 / 4));
  const std::vector<uint8_t>* fixtures[] = {&garbled, &cut};
  for (const std::vector<uint8_t>* bytes : fixtures) {
    for (bool accept : {false, true}) {
      SCOPED_TRACE(std::string(bytes == &cut ? "cut short" : "garbled") + (accept ? ", accepted" : ""));
      const Decoded one = Decode(*bytes, 1, accept);
      const Decoded many = Decode(*bytes, 4, accept);
      EXPECT_EQ(one.ok, accept);
      EXPECT_EQ(many.ok, one.ok);
      EXPECT_EQ(many.error, one.error);
      EXPECT_EQ(many.warnings, one.warnings);
      if (accept) {
        EXPECT_TRUE(many.rgb == one.rgb);
      }
    }
  }
}

TEST(JpegBands, AnInterruptStopsEveryBand) {
  // Early in the first band, late in the others', at the very end.
  const std::vector<uint8_t> bytes = MakeJpeg(2400, 3001, 2, 2);
  for (double stopAt : {0.01, 0.75, 1.0}) {
    SCOPED_TRACE("stop with " + std::to_string(stopAt) + " of the rows done");
    const Decoded d = Decode(bytes, 4, false, stopAt);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.interrupted);
    EXPECT_EQ(d.error, "interrupted");
  }
}

struct Encoded {
  bool ok = false;
  bool interrupted = false;
  std::string error;
  std::vector<uint8_t> bytes;
  uint64_t bands = 0;  // bands coded on threads other than the calling one
};

Encoded Encode(const Photo& p, int hSamp, int vSamp, uint32_t threads, double stopAt = 0) {
  SetWorkerThreads(threads);
  WriteOptions wo;
  wo.jpegQuality = 90;
  wo.hSamp = hSamp;
  wo.vSamp = vSamp;
  wo.progress = [stopAt](uint64_t done, uint64_t total) {
    return stopAt == 0 || static_cast<double>(done) < stopAt * static_cast<double>(total);
  };
  Encoded e;
  std::vector<std::string> warnings;
  const uint64_t before = JpegBandsEncoded();
  e.ok = EncodePhoto(FileFormat::jpeg, p, wo, e.bytes, e.error, warnings, &e.interrupted);
  e.bands = JpegBandsEncoded() - before;
  SetWorkerThreads(0);
  return e;
}

// The same photograph coded by libjpeg in one piece, without restart markers.
std::vector<uint8_t> OnePiece(const Photo& p, int hSamp, int vSamp) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = p.grey ? 1 : 3;
  c.in_color_space = p.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (!p.grey) {
    c.comp_info[0].h_samp_factor = hSamp;
    c.comp_info[0].v_samp_factor = vSamp;
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(p.width * 3);
  while (c.next_scanline < c.image_height) {
    const uint8_t* from = &p.rgb[static_cast<size_t>(c.next_scanline) * p.width * 3];
    if (p.grey)
      for (uint32_t x = 0; x < p.width; ++x) row[x] = from[3 * x];
    else
      std::copy(from, from + p.width * 3, row.begin());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

TEST(JpegBands, WrittenInBandsTheSameFileOnAnyThreadsAndThePixelsOfOnePiece) {
  // Heights that end in a partial row of blocks, a band edge that is not
  // the last, every sampling the writer makes, grey.
  const struct {
    uint32_t width, height;
    int h, v;
    bool grey;
  } cases[] = {{2400, 3001, 2, 2, false}, {2403, 2999, 1, 1, false}, {3000, 2100, 2, 1, false},
               {2500, 2001, 1, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " sampled " + std::to_string(c.h) + "x" +
                 std::to_string(c.v) + (c.grey ? " grey" : ""));
    const Photo p = MakePhoto(c.width, c.height, c.grey);
    const Encoded one = Encode(p, c.h, c.v, 1);
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(one.bands, 0u);
    for (uint32_t threads : {2u, 4u, 7u}) {
      const Encoded many = Encode(p, c.h, c.v, threads);
      ASSERT_TRUE(many.ok) << many.error;
      EXPECT_GE(many.bands, 1u) << threads << " threads";
      EXPECT_TRUE(many.bytes == one.bytes) << threads << " threads";
    }
    // Decoded without a warning (a marker out of turn is one), to the pixels
    // of the file coded in one piece.
    const Decoded banded = Decode(Encode(p, c.h, c.v, 4).bytes, 1, false);
    const Decoded whole = Decode(OnePiece(p, c.h, c.v), 1, false);
    ASSERT_TRUE(banded.ok) << banded.error;
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_TRUE(banded.warnings.empty());
    EXPECT_TRUE(banded.rgb == whole.rgb);
  }
}

TEST(JpegBands, TooTallForJpegFailsAsInOnePiece) {
  // Its first band alone would fit in a JPEG; the whole photograph does not.
  Photo p;
  p.width = 65;
  p.height = JPEG_MAX_DIMENSION + 1;
  p.rgb.assign(size_t{p.width} * p.height * 3, 128);
  const Encoded e = Encode(p, 2, 2, 4);
  EXPECT_FALSE(e.ok);
  EXPECT_NE(e.error.find("JPEG writing failed"), std::string::npos) << e.error;
}

TEST(JpegBands, AnInterruptStopsTheWriting) {
  const Photo p = MakePhoto(2400, 3001);
  for (double stopAt : {0.01, 0.5, 1.0}) {
    SCOPED_TRACE("stop with " + std::to_string(stopAt) + " of the rows done");
    const Encoded e = Encode(p, 2, 2, 4, stopAt);
    EXPECT_FALSE(e.ok);
    EXPECT_TRUE(e.interrupted);
    EXPECT_EQ(e.error, "interrupted");
  }
}

}  // namespace
}  // namespace lustrado::photo
