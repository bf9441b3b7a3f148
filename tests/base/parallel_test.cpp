#include "base/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace lustrado {
namespace {

// What the progress callback saw, filled on whichever thread called it.
struct PollLog {
  std::thread::id caller;
  std::atomic<int> polls{0};
  std::atomic<int> offThread{0};  // calls not made on the calling thread
  std::atomic<int> stopFrom{-1};  // answer "stop" from this poll on (1-based); -1 never
  const std::vector<uint8_t>* done = nullptr;
  std::vector<int> rowsDoneAtPoll;  // with one thread: rows finished when each poll came
};
PollLog* gLog = nullptr;

int32_t LoggingProgress(int32_t code) {
  PollLog& log = *gLog;
  if (std::this_thread::get_id() != log.caller) ++log.offThread;
  if (code != 0) return 0;
  const int n = ++log.polls;
  if (log.done != nullptr) {
    int finished = 0;
    for (uint8_t d : *log.done) finished += d;
    log.rowsDoneAtPoll.push_back(finished);
  }
  return log.stopFrom >= 1 && n >= log.stopFrom ? 1 : 0;
}

class ParallelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.caller = std::this_thread::get_id();
    gLog = &log_;
  }
  void TearDown() override {
    gLog = nullptr;
    SetWorkerThreads(0);
  }
  PollLog log_;
};

TEST_F(ParallelTest, EveryRowOnceAndEveryPollOnTheCallingThread) {
  for (uint32_t step : {8u, 1u}) {
    for (uint32_t threads : {1u, 2u, 7u}) {
      for (uint32_t rows : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 1001u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(rows) + " rows, a poll every " +
                     std::to_string(step));
        log_.polls = 0;
        std::vector<uint8_t> visits(rows, 0);
        std::atomic<int> badThread{0}, emptyBands{0};
        const Status status = ForEachBand(
            rows, threads,
            [&](uint32_t thread, uint32_t first, uint32_t end) {
              if (thread >= threads) ++badThread;
              if (first >= end) ++emptyBands;
              for (uint32_t r = first; r < end; ++r) ++visits[r];
            },
            LoggingProgress, step);
        EXPECT_EQ(status, noErr);
        EXPECT_EQ(badThread, 0);
        EXPECT_EQ(emptyBands, 0);
        EXPECT_EQ(visits, std::vector<uint8_t>(rows, 1));
        EXPECT_EQ(log_.polls, static_cast<int>(rows / step));
        EXPECT_EQ(log_.offThread, 0);
      }
    }
  }
}

TEST_F(ParallelTest, OneThreadPollsAfterEachRowWhoseRowsStillToDoAreAMultipleOfTheStep) {
  for (uint32_t step : {8u, 1u}) {
    for (uint32_t rows : {1u, 9u, 16u, 23u, 64u}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, a poll every " + std::to_string(step));
      std::vector<uint8_t> done(rows, 0);
      log_.done = &done;
      log_.rowsDoneAtPoll.clear();
      ASSERT_EQ(ForEachBand(
                    rows, 1,
                    [&](uint32_t, uint32_t first, uint32_t end) {
                      for (uint32_t r = first; r < end; ++r) done[r] = 1;
                    },
                    LoggingProgress, step),
                noErr);
      std::vector<int> expected;
      for (uint32_t r = 0; r < rows; ++r)
        if ((rows - r) % step == 0) expected.push_back(static_cast<int>(r + 1));
      EXPECT_EQ(log_.rowsDoneAtPoll, expected);
      log_.done = nullptr;
    }
  }
}

TEST_F(ParallelTest, AStopEndsThePassWithWholeBandsAndNoLaterPoll) {
  const uint32_t rows = 1000;
  for (uint32_t step : {8u, 1u})
    for (uint32_t threads : {1u, 2u, 7u}) {
      for (int stopAt : {1, 5, 60}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, stop at poll " + std::to_string(stopAt) + ", a poll every " +
                     std::to_string(step));
        log_.polls = 0;
        log_.stopFrom = stopAt;
        std::vector<uint8_t> done(rows, 0);
        std::atomic<int> running{0};
        const Status status = ForEachBand(
            rows, threads,
            [&](uint32_t, uint32_t first, uint32_t end) {
              ++running;
              for (uint32_t r = first; r < end; ++r) done[r] = 1;
              --running;
            },
            LoggingProgress, step);
        EXPECT_EQ(status, userAbortStatus);
        // The stop was the last poll, and every thread had finished its band.
        EXPECT_EQ(log_.polls, stopAt);
        EXPECT_EQ(running, 0);
        EXPECT_EQ(log_.offThread, 0);
        if (threads == 1) {
          // The walker's poll points: the first after row 0 (1000 % 8 + 1
          // rows), then every 8 rows; or after every row.
          const uint32_t rowsDone =
              step == 8 ? 1 + 8 * static_cast<uint32_t>(stopAt - 1) : static_cast<uint32_t>(stopAt);
          for (uint32_t r = 0; r < rows; ++r) ASSERT_EQ(done[r], r < rowsDone ? 1 : 0) << r;
        }
      }
    }
  log_.stopFrom = -1;
}

TEST_F(ParallelTest, TheBandsAreKnownBeforeThePass) {
  for (uint32_t step : {8u, 1u})
    for (uint32_t threads : {1u, 2u, 7u}) {
      for (uint32_t rows : {1u, 7u, 8u, 9u, 100u, 1001u, 4000u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(rows) + " rows, a poll every " +
                     std::to_string(step));
        const BandLayout layout = BandsFor(rows, threads, step);
        std::vector<uint32_t> endOfBandAt(rows, 0);
        ASSERT_EQ(ForEachBand(
                      rows, threads, [&](uint32_t, uint32_t first, uint32_t end) { endOfBandAt[first] = end; },
                      SilentProgress, step),
                  noErr);
        uint32_t seen = 0;
        for (uint32_t b = 0; b < layout.bands; ++b) {
          const uint32_t first = layout.Begin(b), end = layout.Begin(b + 1);
          ASSERT_LT(first, end);
          EXPECT_EQ(endOfBandAt[first], end) << "band " << b;
          EXPECT_EQ(layout.BandOf(first), b);
          EXPECT_EQ(layout.BandOf(end - 1), b);
          ++seen;
        }
        EXPECT_EQ(layout.Begin(layout.bands), rows);
        EXPECT_EQ(std::count_if(endOfBandAt.begin(), endOfBandAt.end(), [](uint32_t e) { return e != 0; }),
                  static_cast<long>(seen));
      }
    }
}

TEST_F(ParallelTest, ThreadCountIsLimitedAndSmallPassesStayOnOneThread) {
  SetWorkerThreads(1000);
  EXPECT_EQ(WorkerThreads(), kMaxPassThreads);
  SetWorkerThreads(0);
  EXPECT_GE(WorkerThreads(), 1u);
  SetWorkerThreads(7);
  EXPECT_EQ(WorkerThreads(), 7u);
  EXPECT_EQ(ThreadsForPass(4000, 6000), 7u);
  EXPECT_EQ(ThreadsForPass(300, 300), 1u);  // the reduced copy's size
  EXPECT_EQ(ThreadsForPass(1000, 1000), 3u);
  EXPECT_EQ(ThreadsForPass(20, 1000000),
            3u);  // at least a group of 8 rows per thread
  // A streaming pass takes no more than kStreamingPassThreads, and no more
  // than an ordinary one.
  EXPECT_EQ(ThreadsForStreamingPass(1000, 1000), 3u);
  SetWorkerThreads(kMaxPassThreads);
  EXPECT_EQ(ThreadsForPass(4000, 6000), kMaxPassThreads);
  EXPECT_EQ(ThreadsForStreamingPass(4000, 6000), kStreamingPassThreads);
  EXPECT_EQ(ThreadsForStreamingPass(300, 300), 1u);
  SetWorkerThreads(2);
  EXPECT_EQ(ThreadsForStreamingPass(4000, 6000), 2u);
}

// Inside a scope the passes share the scope's threads: the same rows, polls
// and stops as without it, and no more threads over many passes than one
// pass uses.
TEST_F(ParallelTest, PassesInAScopeShareItsThreads) {
  const uint32_t rows = 1000;
  const uint64_t startedBefore = WorkerThreadsStarted();
  {
    PassWorkerScope scope;
    PassWorkerScope nested;  // an inner scope neither starts nor ends the threads
    for (uint32_t threads : {7u, 2u, 7u, 4u}) {
      for (int stopAt : {-1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, stop at poll " + std::to_string(stopAt));
        log_.polls = 0;
        log_.stopFrom = stopAt;
        std::vector<uint8_t> visits(rows, 0);
        std::atomic<int> running{0};
        const Status status = ForEachBand(
            rows, threads,
            [&](uint32_t, uint32_t first, uint32_t end) {
              ++running;
              for (uint32_t r = first; r < end; ++r) ++visits[r];
              --running;
            },
            LoggingProgress);
        EXPECT_EQ(running, 0);
        EXPECT_EQ(log_.offThread, 0);
        if (stopAt < 0) {
          EXPECT_EQ(status, noErr);
          EXPECT_EQ(visits, std::vector<uint8_t>(rows, 1));
          EXPECT_EQ(log_.polls, static_cast<int>(rows / 8));
        } else {
          EXPECT_EQ(status, userAbortStatus);
          EXPECT_EQ(log_.polls, stopAt);
          EXPECT_EQ(std::count(visits.begin(), visits.end(), 2), 0);
        }
      }
    }
  }
  // The 6 workers of the widest pass, started once for the eight passes.
  EXPECT_EQ(WorkerThreadsStarted() - startedBefore, 6u);
  log_.stopFrom = -1;

  // After the scope a pass starts its own threads again and still works.
  std::vector<uint8_t> visits(rows, 0);
  ASSERT_EQ(ForEachBand(
                rows, 7,
                [&](uint32_t, uint32_t first, uint32_t end) {
                  for (uint32_t r = first; r < end; ++r) ++visits[r];
                },
                SilentProgress),
            noErr);
  EXPECT_EQ(visits, std::vector<uint8_t>(rows, 1));
  EXPECT_EQ(WorkerThreadsStarted() - startedBefore, 12u);
}

// Kept threads serve one run after another (and passes outside any scope)
// without new ones; turning keeping off ends them. A forked child, which has
// none of its parent's threads, starts its own and finishes its passes.
TEST_F(ParallelTest, KeptThreadsServeRunAfterRunAndAForkedChild) {
  const uint32_t rows = 1000;
  auto pass = [&](uint32_t threads) {
    std::vector<uint8_t> visits(rows, 0);
    const Status status = ForEachBand(
        rows, threads,
        [&](uint32_t, uint32_t first, uint32_t end) {
          for (uint32_t r = first; r < end; ++r) ++visits[r];
        },
        SilentProgress);
    return status == noErr && visits == std::vector<uint8_t>(rows, 1);
  };
  const uint64_t startedBefore = WorkerThreadsStarted();
  KeepPassWorkers(true);
  for (int run = 0; run < 3; ++run) {
    PassWorkerScope scope;
    EXPECT_TRUE(pass(7)) << "run " << run;
  }
  EXPECT_TRUE(pass(4));  // outside a scope, on the kept threads
  EXPECT_EQ(WorkerThreadsStarted() - startedBefore, 6u);

#ifndef _WIN32
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    for (int run = 0; run < 2; ++run) {
      PassWorkerScope scope;
      ok = ok && pass(7);
    }
    KeepPassWorkers(false);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif

  // The parent's threads are still there for it.
  {
    PassWorkerScope scope;
    EXPECT_TRUE(pass(7));
  }
  EXPECT_EQ(WorkerThreadsStarted() - startedBefore, 6u);
  KeepPassWorkers(false);
  EXPECT_TRUE(pass(3));  // its own threads again
  EXPECT_EQ(WorkerThreadsStarted() - startedBefore, 8u);
}

}  // namespace
}  // namespace lustrado
