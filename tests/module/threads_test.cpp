// Whole filter runs with the full-size passes shared among threads: the same
// pixels for 1, 2 and 7 threads, every host callback made on the host's own
// thread, and a stop answered during the shared passes ending the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/parallel.h"
#include "base/status.h"
#include "module/entry.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "tests/module/module_run.h"

namespace lustrado {
namespace {

using testing_host::RgbImage;

// Large enough for seven threads in every full-size pass: lit gradients with
// a cast, a skin-coloured oval, hard stripes and grain.
RgbImage Picture() {
  RgbImage image;
  image.width = 2400;
  image.height = 800;
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
  uint32_t seed = 99;
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 28) - 8;
      int r = 50 + 140 * x / image.width, g = 40 + 130 * y / image.height, b = 80 + 50 * (x + y) / 3200;
      const int dx = x - 400, dy = y - 400;
      if (dx * dx * 4 + dy * dy * 9 < 240000) {
        r = 210;
        g = 150;
        b = 125;
      } else if (x > 1800 && (y / 5) % 2 == 0) {
        r = g = b = 230;
      }
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(r + grain, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g + grain, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b + grain, 0, 255));
    }
  return image;
}

std::thread::id gHostThread;
int gCallsOffTheHostThread = 0;

void ProgressOnHostThread(int32_t done, int32_t total) {
  if (std::this_thread::get_id() != gHostThread) ++gCallsOffTheHostThread;
  testing_host::RecordProgress(done, total);
}

uint8_t AbortOnHostThread() {
  if (std::this_thread::get_id() != gHostThread) ++gCallsOffTheHostThread;
  return testing_host::AnswerAbort();
}

class ThreadedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.emplace("threads");
    gHostThread = std::this_thread::get_id();
    gCallsOffTheHostThread = 0;
    original_ = Picture();
  }
  void TearDown() override {
    SetWorkerThreads(0);
    host_.reset();
  }
  Status Run(RgbImage& image, uint32_t threads) {
    SetWorkerThreads(threads);
    return host_->Run(image, ProgressOnHostThread, AbortOnHostThread);
  }

  std::optional<testing_host::ModuleRunner> host_;
  RgbImage original_;
};

TEST_F(ThreadedRunTest, SamePixelsForOneTwoAndSevenThreadsWithCallbacksOnTheHostThread) {
  RgbImage expected = original_;
  testing_host::gProgress = {};
  ASSERT_EQ(Run(expected, 1), noErr);
  ASSERT_NE(expected.pixels, original_.pixels);
  const int32_t polls = testing_host::gProgress.abortPolls;
  for (uint32_t threads : {2u, 7u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    RgbImage image = original_;
    testing_host::gProgress = {};
    ASSERT_EQ(Run(image, threads), noErr);
    EXPECT_TRUE(image.pixels == expected.pixels);
    // The same polls, all from the host's thread.
    EXPECT_EQ(testing_host::gProgress.abortPolls, polls);
    EXPECT_FALSE(testing_host::gProgress.wentBackwards);
    EXPECT_FALSE(testing_host::gProgress.overran);
  }
  EXPECT_EQ(gCallsOffTheHostThread, 0);
}

TEST_F(ThreadedRunTest, AStopDuringTheSharedPassesEndsTheRunAndTheNextIsNormal) {
  RgbImage expected = original_;
  testing_host::gProgress = {};
  ASSERT_EQ(Run(expected, 7), noErr);
  const int32_t polls = testing_host::gProgress.abortPolls;
  ASSERT_GT(polls, 8);
  // The full-size replay and display gamma make most of the polls.
  for (int32_t k : {polls / 4, polls / 2, polls * 3 / 4, polls - 4}) {
    SCOPED_TRACE("stop from poll " + std::to_string(k + 1) + " of " + std::to_string(polls));
    // The stop is seen at the same poll with one thread and with seven:
    // the host is asked exactly as often before the run ends.
    int32_t asked[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      RgbImage image = original_;
      testing_host::gProgress = {};
      testing_host::gProgress.abortAfterPolls = k;
      EXPECT_EQ(Run(image, i == 0 ? 1 : 7), userAbortStatus);
      asked[i] = testing_host::gProgress.abortPolls;
    }
    EXPECT_EQ(asked[1], asked[0]);

    RgbImage again = original_;
    testing_host::gProgress = {};
    ASSERT_EQ(Run(again, 7), noErr);
    EXPECT_TRUE(again.pixels == expected.pixels);
  }
  EXPECT_EQ(gCallsOffTheHostThread, 0);
}

}  // namespace
}  // namespace lustrado
