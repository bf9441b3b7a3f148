// A large baseline JPEG decoded in bands on several threads: the same
// pixels, messages and warnings as on one thread, damaged data in a later
// band included, and an interrupt that stops every band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "photo/codecs/codecs.h"
#include "photo/image_io.h"

namespace lustrado::photo {
namespace {

// A photograph with some detail in it, so that its data is far from uniform.
std::vector<uint8_t> MakeJpeg(uint32_t width, uint32_t height, int hSamp, int vSamp) {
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
    }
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
  // makes; big enough for three bands of 2 megapixels or more.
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
      EXPECT_EQ(many.bands, 2u) << "three bands of 2 megapixels or more";
      EXPECT_FALSE(many.backwards);
      EXPECT_EQ(many.lastDone, many.lastTotal);
    }
  }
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

}  // namespace
}  // namespace lustrado::photo
