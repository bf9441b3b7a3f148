// Every allocation of a whole filter run made to fail in turn, and every abort
// poll answered with "stop" in turn: the module must answer the failure, keep
// the host's pixels when it had not written them yet, and give the normal
// result on the next run. Leaks show up under the sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/status.h"
#include "module/entry.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "tests/module/module_run.h"

namespace lustrado {
namespace {

using testing_host::RgbImage;

// A picture that gives every stage something to do: a lit gradient with a
// cast, a skin-coloured oval, hard-edged stripes and a little grain.
RgbImage TestPicture(int32_t width, int32_t height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 3);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 28) - 8;
      int r = 40 + 150 * x / width, g = 50 + 120 * y / height, b = 70 + 60 * (x + y) / (width + height);
      const int dx = x - width / 3, dy = y - height / 2;
      if (dx * dx * 4 + dy * dy * 9 < width * height / 4) {
        r = 215;
        g = 150;
        b = 120;
      } else if (x > width * 3 / 4 && (y / 6) % 2 == 0) {
        r = g = b = 235;
      }
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(r + grain, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g + grain, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b + grain, 0, 255));
    }
  return image;
}

struct PixelWatch {
  const RgbImage* image = nullptr;
  const RgbImage* original = nullptr;
  uint64_t allocationsBeforeAnyWrite = 0;  // every allocation up to here came before the first write
  bool written = false;
};
PixelWatch gWatch;

// Progress as the host sees it, with a look at the pixels at each report.
void WatchProgress(int32_t done, int32_t total) {
  testing_host::RecordProgress(done, total);
  if (gWatch.image == nullptr || gWatch.written) return;
  if (gWatch.image->pixels == gWatch.original->pixels)
    gWatch.allocationsBeforeAnyWrite = AllocationsSoFar();
  else
    gWatch.written = true;
}

// Sizes and the configuration's pixel limit: small pictures keep a run short,
// so that every allocation and every poll of it can be tried.
struct SweepCase {
  const char* name;
  int32_t width, height;
  uint32_t directPixelLimit;  // 0: the built-in one
};

class SweepTest : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    host_.emplace(std::string("sweep_") + GetParam().name);
    if (GetParam().directPixelLimit != 0) StaticPipelineConfig().directPixelLimit = GetParam().directPixelLimit;
    original_ = TestPicture(GetParam().width, GetParam().height);
  }
  void TearDown() override {
    FailAllocationAfter(0);
    host_.reset();
  }

  // One whole run on a fresh copy of the picture; the first failing status.
  Status Run(RgbImage& image) { return host_->Run(image, WatchProgress, testing_host::AnswerAbort); }

  std::optional<testing_host::ModuleRunner> host_;
  RgbImage original_;
};

TEST_P(SweepTest, EveryAllocationFailureIsAnsweredAndTheNextRunIsNormal) {
  RgbImage expected = original_;
  testing_host::gProgress = {};
  gWatch = PixelWatch{&expected, &original_};
  const uint64_t before = AllocationsSoFar();
  ASSERT_EQ(Run(expected), noErr);
  const uint64_t allocations = AllocationsSoFar() - before;
  const uint64_t safe = gWatch.allocationsBeforeAnyWrite - before;
  gWatch = PixelWatch{};
  ASSERT_NE(expected.pixels, original_.pixels);
  ASSERT_GT(allocations, 0u);
  const bool reduced =
      static_cast<int64_t>(original_.width) * original_.height > 2 * int64_t{StaticPipelineConfig().directPixelLimit};

  for (uint64_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations));
    RgbImage image = original_;
    testing_host::gProgress = {};
    FailAllocationAfter(static_cast<int>(k));
    const Status status = Run(image);
    const bool reached = !AllocationFailurePending();
    FailAllocationAfter(0);
    ASSERT_TRUE(reached);
    EXPECT_TRUE(status == memFullErr || status == valleyMemErr) << "status " << status;
    // On the reduced path the host's pixels are written only from the replay
    // on; a failure before that leaves them as they were.
    if (reduced && k <= safe) {
      EXPECT_EQ(image.pixels, original_.pixels);
    }

    RgbImage again = original_;
    testing_host::gProgress = {};
    ASSERT_EQ(Run(again), noErr);
    ASSERT_EQ(again.pixels, expected.pixels);
  }
}

TEST_P(SweepTest, AnAbortAtEveryPollStopsTheRunAndTheNextRunIsNormal) {
  RgbImage expected = original_;
  testing_host::gProgress = {};
  ASSERT_EQ(Run(expected), noErr);
  const int32_t polls = testing_host::gProgress.abortPolls;
  ASSERT_GT(polls, 0);

  // The host keeps answering "stop" from poll k on. Only the closing of the
  // last phases comes after the last step, and a stop seen there finds the
  // work done: such a run ends normally with the full result.
  bool finished = false;
  for (int32_t k = 0; k < polls; ++k) {
    SCOPED_TRACE("abort at poll " + std::to_string(k + 1) + " of " + std::to_string(polls));
    RgbImage image = original_;
    testing_host::gProgress = {};
    testing_host::gProgress.abortAfterPolls = k;
    const Status status = Run(image);
    if (status == noErr) {
      finished = true;
      EXPECT_EQ(image.pixels, expected.pixels);
    } else {
      EXPECT_EQ(status, userAbortStatus);
      EXPECT_FALSE(finished) << "a stop answered 1 after an earlier stop let the run finish";
    }
    if (k == 0) {
      EXPECT_EQ(status, userAbortStatus);
    }

    RgbImage again = original_;
    testing_host::gProgress = {};
    ASSERT_EQ(Run(again), noErr);
    ASSERT_EQ(again.pixels, expected.pixels);
  }
}

// A direct run and one through the reduced copy (the pixel limit lowered so
// that a small picture takes that path).
INSTANTIATE_TEST_SUITE_P(Paths, SweepTest,
                         ::testing::Values(SweepCase{"Direct", 90, 60, 0}, SweepCase{"Reduced", 150, 100, 3000}),
                         [](const ::testing::TestParamInfo<SweepCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace lustrado
