/*
 * Runs whole corrections through ModuleSession and compares them byte for byte with the pipeline
 * driver called directly on the same picture and settings. Pictures come from a seeded generator,
 * so equal arguments give equal input wherever a fresh copy is needed. The fixture resets the
 * process-wide platform, shell and pipeline state and then starts the module, because the direct
 * calls depend on that start as well. On this base the tests cover pixel layouts, skipped parts,
 * progress and abort, sessions running at once, and refused input.
 */
#include "hosting/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "base/parallel.h"
#include "host/startup.h"
#include "hosting/pixels.h"
#include "hosting/report.h"
#include "hosting/saved_settings.h"
#include "module/entry.h"
#include "pipeline/driver.h"
#include "platform/platform.h"
#include "tests/platform/temp_dir.h"

namespace lustrado::hosting {
namespace {

// Lit gradients with a cast, a skin-coloured oval and grain; `seed` varies it.
std::vector<uint8_t> Picture(int32_t rows, int32_t cols, uint32_t seed) {
  std::vector<uint8_t> px(static_cast<size_t>(rows) * cols * 3);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      // A linear congruential step. Unsigned arithmetic wraps, so the sequence is the same on
      // every platform.
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so the grain runs from -8 to 7. The high bits of such a
      // generator vary better than the low ones.
      const int grain = static_cast<int>(seed >> 28) - 8;
      int r = 50 + 140 * x / cols, g = 40 + 130 * y / rows, b = 80 + 50 * (x + y) / (rows + cols);
      const int dx = x - cols / 3, dy = y - rows / 2;
      // An ellipse around (cols / 3, rows / 2), reaching rows / 2 sideways and rows / 3 up and
      // down. With 90 rows that is 45 columns and 30 rows from the centre.
      if (dx * dx * 4 + dy * dy * 9 < rows * rows) r = 210, g = 160, b = 130;
      uint8_t* p = &px[(static_cast<size_t>(y) * cols + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(r + grain, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g + grain, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b + grain, 0, 255));
    }
  return px;
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatformForTests();
    ResetHostShellForTests();
    ResetPipelineModuleState();
    // Both overrides must stand before the module starts, since the start works out the settings
    // path from the Windows directory and the module's file name.
    platform::SetWindowsDirectoryOverride(dir_.Path().c_str());
    platform::SetModuleFileNameOverride("LUSTRADO.8BF");
    // The driver called directly needs the tables the module builds at start.
    ASSERT_TRUE(EnsureModuleStarted());
  }
  void TearDown() override {
    platform::ResetPlatformForTests();
    // Zero returns to the default thread count, so a count set in one test does not reach the
    // next.
    SetWorkerThreads(0);
  }

  // The driver called directly, with the settings spread as Start spreads them.
  static std::vector<uint8_t> Direct(std::vector<uint8_t> px, int32_t rows, int32_t cols,
                                     const AdjustmentSettings& settings, const RunOptions& options = {}) {
    // Process receives no settings as an argument, so they have to be spread before the call.
    SpreadSettings(settings);
    uint8_t* data = px.data();
    // EXPECT is used because ASSERT returns without a value and would not compile in a function
    // that returns a vector.
    EXPECT_EQ(Process(&data, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), 0, 0, cols, rows, cols * 3,
                      SilentProgress, options),
              noErr);
    return px;
  }

  static Pixels Rgb(std::vector<uint8_t>& px, int32_t rows, int32_t cols) {
    // Describes tightly packed rows. The result only points into px, so px must outlive it and
    // must not be resized meanwhile.
    return Pixels{px.data(), rows, cols, int64_t{cols} * 3, 3};
  }

  lustrado::testing::TempDir dir_;
};

AdjustmentSettings Settings(int16_t contrast, double monitorGamma) {
  AdjustmentSettings s = FixedDefaults();
  s.contrastEnhancement = contrast;
  s.monitorGamma = monitorGamma;
  return s;
}

TEST_F(Session, CorrectsAsTheDriverDoesAndKeepsItsBlock) {
  const int32_t rows = 90, cols = 120;
  const AdjustmentSettings s = Settings(5, 1.8);
  std::vector<uint8_t> px = Picture(rows, cols, 1);
  // Direct takes its pixels by value, so px is still uncorrected when the session gets it.
  const std::vector<uint8_t> expected = Direct(px, rows, cols, s);
  ModuleSession session(0x54455354, s);  // 'TEST'
  ASSERT_TRUE(session.Ready());
  ASSERT_EQ(session.Correct(Rgb(px, rows, cols)), noErr);
  EXPECT_EQ(px, expected);
  // Without this check the test would also pass if neither path changed a pixel.
  EXPECT_NE(expected, Picture(rows, cols, 1));
  // The block outlives the run; the next run uses it again.
  const AdjustmentSettings kept = session.Settings();
  // The comparison ends where `unused` begins, so the bytes from there on may differ.
  EXPECT_EQ(std::memcmp(&s, &kept, offsetof(AdjustmentSettings, unused)), 0);
  std::vector<uint8_t> again = Picture(rows, cols, 1);
  ASSERT_EQ(session.Correct(Rgb(again, rows, cols)), noErr);
  EXPECT_EQ(again, expected);
}

TEST_F(Session, OtherLayoutsKeepAlphaAndPaddingAndGreyStaysGrey) {
  const int32_t rows = 40, cols = 50;
  const std::vector<uint8_t> colour = Picture(rows, cols, 7);
  // The reference for one channel is a colour picture whose three samples all hold the grey value.
  // It goes through the driver as ordinary RGB.
  std::vector<uint8_t> grey3(colour.size());
  for (size_t i = 0; i < colour.size(); i += 3)
    grey3[i] = grey3[i + 1] = grey3[i + 2] = Luma(colour[i], colour[i + 1], colour[i + 2]);
  const std::vector<uint8_t> expectedColour = Direct(colour, rows, cols, FixedDefaults());
  const std::vector<uint8_t> expectedGrey = Direct(grey3, rows, cols, FixedDefaults());

  for (int32_t channels : {1, 3, 4}) {
    SCOPED_TRACE(channels);
    const int64_t rowBytes = int64_t{cols} * channels + 5;  // five bytes of padding after each row
    // The fill value marks the padding, so a write past the end of a row's pixels shows up below.
    std::vector<uint8_t> buffer(static_cast<size_t>(rowBytes) * rows, 0xAB);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < cols; ++x) {
        uint8_t* p = &buffer[y * rowBytes + x * channels];
        const size_t i = (static_cast<size_t>(y) * cols + x) * 3;
        if (channels == 1) {
          p[0] = grey3[i];
        } else {
          std::memcpy(p, &colour[i], 3);
          // Alpha differs from pixel to pixel, so a moved or swapped value is noticed as well as
          // an overwritten one. The cast wraps: x = 49, y = 39 gives 284, stored as 28.
          if (channels == 4) p[3] = static_cast<uint8_t>(x * 5 + y);
        }
      }
    ModuleSession session(0x54455354, FixedDefaults());
    ASSERT_EQ(session.Correct(Pixels{buffer.data(), rows, cols, rowBytes, channels}), noErr);
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < cols; ++x) {
        const uint8_t* p = &buffer[y * rowBytes + x * channels];
        const size_t i = (static_cast<size_t>(y) * cols + x) * 3;
        if (channels == 1) {
          // The driver's result has three samples, so it is brought back to one with the same Luma
          // that made the input.
          ASSERT_EQ(p[0], Luma(expectedGrey[i], expectedGrey[i + 1], expectedGrey[i + 2])) << x << "," << y;
        } else {
          ASSERT_EQ(std::memcmp(p, &expectedColour[i], 3), 0) << x << "," << y;
          if (channels == 4) {
            ASSERT_EQ(p[3], static_cast<uint8_t>(x * 5 + y));
          }
        }
      }
      for (int k = 0; k < 5; ++k) ASSERT_EQ(buffer[y * rowBytes + int64_t{cols} * channels + k], 0xAB);
    }
  }
}

TEST_F(Session, SkippedPartsChangeThatRunOnly) {
  const int32_t rows = 60, cols = 80;
  const AdjustmentSettings s = Settings(3, 1.6);  // away from the image gamma: the display-gamma step acts
  // A copy, not a reference, so that it still holds the starting values when they are compared
  // after each run.
  const PipelineConfig builtIn = StaticPipelineConfig();
  // With a dark frame, so that there is a border to find.
  auto framed = [&] {
    std::vector<uint8_t> px = Picture(rows, cols, 3);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < cols; ++x)
        if (y < 8 || x < 8 || y >= rows - 8 || x >= cols - 8) std::memset(&px[(y * cols + x) * 3], 12, 3);
    return px;
  };
  const std::vector<uint8_t> full = Direct(framed(), rows, cols, s);
  for (const PartName& part : kPartNames) {
    SCOPED_TRACE(part.name);
    const PartSet skip = PartSet().Add(part.part);
    // The reference for a skipped part is the driver run with the same part left out through its
    // run options.
    const std::vector<uint8_t> expected = Direct(framed(), rows, cols, s, SkippingRunOptions(skip));
    // The picture holds nothing the skin-tone stage takes for skin.
    if (part.part != Part::skin) {
      EXPECT_NE(expected, full) << "leaving the part out must make a difference here";
    }
    std::vector<uint8_t> px = framed();
    ModuleSession session(0x54455354, s);
    CorrectionOptions options;
    options.skip = skip;
    ASSERT_EQ(session.Correct(Rgb(px, rows, cols), options), noErr);
    EXPECT_EQ(px, expected);
    // Read again after the run. A skip that had been written into this shared configuration would
    // still show here and would affect later sessions.
    const PipelineConfig& after = StaticPipelineConfig();
    EXPECT_EQ(after.detectBorders, builtIn.detectBorders);
    EXPECT_EQ(after.convertToMonitorGamma, builtIn.convertToMonitorGamma);
    for (int i = 0; i < kStageSlots; ++i) EXPECT_EQ(after.stages[i], builtIn.stages[i]);
  }
}

TEST_F(Session, ProgressComesOnTheCallingThreadOnlyAndFalseStops) {
  // Large enough for the reduced copy and four threads in the full-size passes.
  const int32_t rows = 800, cols = 1200;
  std::vector<uint8_t> px = Picture(rows, cols, 5);
  const std::vector<uint8_t> expected = Direct(px, rows, cols, FixedDefaults());
  const std::thread::id caller = std::this_thread::get_id();
  int calls = 0, backwards = 0;
  // Atomic because a callback on the wrong thread could run at the same time as others. The plain
  // counters rely on the callbacks staying on the calling thread.
  std::atomic<int> elsewhere{0};
  double last = 0;
  CorrectionOptions options;
  options.threads = 4;
  options.progress = [&](int32_t done, int32_t total) {
    ++calls;
    if (std::this_thread::get_id() != caller) ++elsewhere;
    // A total of zero or less becomes -1, which is below the starting value of `last`, so it is
    // counted as a step backwards.
    const double f = total > 0 ? static_cast<double>(done) / total : -1;
    if (f < last || f > 1) ++backwards;
    last = f;
    return true;
  };
  options.abort = [&] {
    if (std::this_thread::get_id() != caller) ++elsewhere;
    return false;
  };
  ModuleSession session(0x54455354, FixedDefaults());
  ASSERT_EQ(session.Correct(Rgb(px, rows, cols), options), noErr);
  EXPECT_EQ(px, expected);
  EXPECT_GT(calls, 10);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(RequestedWorkerThreads(), 0u) << "the thread count is the run's own";

  // A progress answer of false stops the run at the module's next poll.
  for (int stopAt : {1, calls / 2}) {
    SCOPED_TRACE(stopAt);
    std::vector<uint8_t> stopped = Picture(rows, cols, 5);
    int seen = 0;
    // Answers true stopAt - 1 times and then false. If `seen` ends equal to stopAt, the false
    // answer was the last call made.
    options.progress = [&](int32_t, int32_t) { return ++seen < stopAt; };
    EXPECT_EQ(session.Correct(Rgb(stopped, rows, cols), options), userAbortStatus);
    EXPECT_EQ(seen, stopAt) << "no progress after the answer to stop";
  }
  // And so does the abort poll.
  options.progress = nullptr;
  options.abort = [] { return true; };
  std::vector<uint8_t> aborted = Picture(rows, cols, 5);
  EXPECT_EQ(session.Correct(Rgb(aborted, rows, cols), options), userAbortStatus);
}

TEST_F(Session, SessionsOnSeveralThreadsGiveWhatTheyGiveOneAfterAnother) {
  // Different photographs, settings, parts skipped and sizes (direct and reduced path).
  struct Job {
    int32_t rows, cols;
    uint32_t seed;
    AdjustmentSettings settings;
    PartSet skip;
    std::vector<uint8_t> pixels;
    std::string decisions;
    // Starts as an error value, so a job that never ran cannot pass for a success.
    Status status = -1;
  };
  std::vector<Job> jobs = {
      {300, 400, 11, Settings(1, 2.2), PartSet(), {}, {}},
      {700, 500, 12, Settings(5, 1.8), PartSet().Add(Part::sharpen), {}, {}},
      {120, 160, 13, Settings(3, 2.5), PartSet().Add(Part::levels).Add(Part::borders), {}, {}},
      {600, 900, 14, Settings(4, 1.0), PartSet().Add(Part::displayGamma), {}, {}},
  };
  // The lambda captures nothing and writes only to the job it is given, so several threads may run
  // it at once. Each call builds its own session and recorder, and the recorder lives until its
  // decisions have been read.
  auto run = [](Job& job) {
    job.pixels = Picture(job.rows, job.cols, job.seed);
    ModuleSession session(0x54455354, job.settings);
    DecisionRecorder recorder(static_cast<uint32_t>(job.rows), static_cast<uint32_t>(job.cols));
    CorrectionOptions options;
    options.skip = job.skip;
    options.observer = recorder.Observer();
    options.threads = 2;
    job.status = session.Correct(Pixels{job.pixels.data(), job.rows, job.cols, int64_t{job.cols} * 3, 3}, options);
    job.decisions = CorrectionReportJson(job.settings, job.skip, recorder.Decisions());
  };
  // Running the jobs one after another gives the reference that the threaded rounds must match.
  std::vector<Job> alone = jobs;
  for (Job& job : alone) run(job);
  for (int round = 0; round < 2; ++round) {
    std::vector<Job> together = jobs;
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so std::ref is needed for the results to land in
    // `together`. The vector must not grow while the threads hold references into it.
    for (Job& job : together) threads.emplace_back(run, std::ref(job));
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < jobs.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(together[i].status, noErr);
      // Compared as a plain condition, because EXPECT_EQ would print image data on a mismatch.
      EXPECT_TRUE(together[i].pixels == alone[i].pixels);
      EXPECT_EQ(together[i].decisions, alone[i].decisions);
    }
  }
  EXPECT_NE(alone[1].decisions.find("\"levels\""), std::string::npos) << alone[1].decisions;
  // The search includes the opening brace because the bare name still occurs in the list of
  // skipped parts, as the next check shows.
  EXPECT_EQ(alone[1].decisions.find("\"sharpen\": {"), std::string::npos) << "sharpening was left out";
  EXPECT_NE(alone[1].decisions.find("\"skipped\": [\"sharpen\"]"), std::string::npos) << alone[1].decisions;
}

TEST_F(Session, PixelsItCannotTakeAreRefusedUntouched) {
  // 256 bytes would hold even an 8 x 8 picture of four channels, so the refusals rest on the
  // description given and not on the size of the buffer.
  std::vector<uint8_t> px(64 * 4, 7);
  const Pixels cases[] = {
      {nullptr, 8, 8, 24, 3},       // no pixels
      {px.data(), 0, 8, 24, 3},     // no rows
      {px.data(), 8, -1, 24, 3},    // negative width
      {px.data(), 8, 8, 23, 3},     // rows shorter than their pixels
      {px.data(), 8, 8, 32, 2},     // two channels
      {px.data(), 32768, 1, 3, 3},  // more than the record can name
  };
  ModuleSession session(0x54455354, FixedDefaults());
  for (const Pixels& p : cases) {
    EXPECT_EQ(session.Correct(p), badArgumentErr) << p.rows << "x" << p.cols << "x" << p.channels;
  }
  // A refused call must not have written anything before it failed.
  EXPECT_EQ(px, std::vector<uint8_t>(64 * 4, 7));
}

}  // namespace
}  // namespace lustrado::hosting
