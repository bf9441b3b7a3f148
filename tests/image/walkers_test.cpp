/*
 * Checks the row walkers, which call a function for each row with its address, sample count and
 * step, and report progress as they go. Record serves as the progress callback and keeps its codes
 * in gRec, so ResetRecorder has to run before a walk whose codes are to be judged. A phase begins
 * with a negative code, such as -2 for 20 rows, polls with codes from 0 up and ends with -1; a
 * non-zero answer to a poll stops the walk. The banded walkers, which share rows among threads,
 * are compared with the plain ones by addresses and progress codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "image/walkers.h"

namespace lustrado {
namespace {

// Records every progress code; answers "abort" at the chosen poll (1-based).
struct Recorder {
  std::vector<int32_t> codes;
  // 0 never aborts, since polls is raised to at least 1 before the comparison.
  int abortAtPoll = 0;
  int polls = 0;
};
Recorder gRec;
int32_t Record(int32_t code) {
  gRec.codes.push_back(code);
  // The begin and end codes are negative and do not count as polls.
  if (code >= 0 && ++gRec.polls == gRec.abortAtPoll) return 1;
  return 0;
}
void ResetRecorder(int abortAtPoll = 0) { gRec = Recorder{{}, abortAtPoll, 0}; }

struct RowCounter {
  std::vector<uint32_t> rowsSeen;  // row index of each callback, recovered from its address
};

TEST(Walkers, PollScheduleForTwentyRows) {
  std::vector<uint8_t> px(20 * 3);
  ImageView v = Plane8(px.data(), 20, 3, 3, 1);
  ResetRecorder();
  std::vector<int> pollAfterRow;
  int rowsDone = 0;
  Status s = WalkRows(
      v,
      [&](uint8_t*, uint32_t count, int32_t step) {
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(step, 1);
        ++rowsDone;
        // The callback runs before the poll for its own row, so entry k holds the polls made after
        // the first k rows.
        pollAfterRow.push_back(static_cast<int>(gRec.polls));
      },
      Record);
  EXPECT_EQ(s, noErr);
  ASSERT_GE(gRec.codes.size(), 2u);
  EXPECT_EQ(gRec.codes.front(), -2);
  EXPECT_EQ(gRec.codes.back(), -1);
  EXPECT_EQ(gRec.polls, 2);
  // Polls land after the 5th row (16 still to do) and the 13th (8 to do).
  EXPECT_EQ(pollAfterRow[5], 1);
  EXPECT_EQ(pollAfterRow[4], 0);
  EXPECT_EQ(pollAfterRow[13], 2);
  EXPECT_EQ(pollAfterRow[12], 1);
}

TEST(Walkers, EightHundredRowsGiveAPhaseOfOneHundredAndOneHundredPolls) {
  std::vector<uint8_t> px(800);
  ResetRecorder();
  Status s = WalkSamples(Plane8(px.data(), 800, 1, 1, 1), [](uint8_t* p) { *p = 1; }, Record);
  EXPECT_EQ(s, noErr);
  EXPECT_EQ(gRec.codes.front(), -100);
  // One poll for every 8 rows: 800 / 8 = 100, the figure the begin code carries negated.
  EXPECT_EQ(gRec.polls, 100);
  EXPECT_EQ(std::accumulate(px.begin(), px.end(), 0), 800);
}

TEST(Walkers, AbortAtFirstPollStopsAfterRowsMod8PlusOne) {
  // The first poll comes when the rows left, counting the current one, are a multiple of 8: 20
  // rows give 20 % 8 + 1 = 5 calls, 45 give 6, and 16 or 8 stop after 1.
  for (uint32_t rows : {20u, 16u, 8u, 45u}) {
    std::vector<uint8_t> px(rows * 2);
    ResetRecorder(1);
    uint32_t calls = 0;
    Status s = WalkRows(Plane8(px.data(), rows, 2, 2, 1), [&](uint8_t*, uint32_t, int32_t) { ++calls; }, Record);
    EXPECT_EQ(s, userAbortStatus) << rows;
    EXPECT_EQ(calls, rows % 8 + 1) << rows;
    EXPECT_EQ(gRec.codes.back(), -1) << "the phase is ended after an abort";
  }
}

TEST(Walkers, EmptyViewBeginsAndEndsThePhaseOnly) {
  ResetRecorder();
  int calls = 0;
  Status s = WalkRows(ImageView{}, [&](uint8_t*, uint32_t, int32_t) { ++calls; }, Record);
  EXPECT_EQ(s, noErr);
  EXPECT_EQ(calls, 0);
  // Without rows the phase still begins with -2, as for 20 rows, and no poll is made.
  EXPECT_EQ(gRec.codes, (std::vector<int32_t>{-2, -1}));
}

TEST(Walkers, RowPairsGetEachViewsOwnStepAndRotatedViewsWalkBackwards) {
  // Source: 3 x 2 plane; destination: colour-like, 3 bytes per pixel.
  uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  uint8_t dst[18] = {};
  ImageView s = Plane8(src, 3, 2, 2, 1);
  ImageView d = Plane8(dst, 3, 2, 6, 3);
  Status st = WalkRowPairs(
      s, d,
      [](const uint8_t* in, uint8_t* out, uint32_t count, int32_t inStep, int32_t outStep) {
        // inStep is 1 and outStep 3, so the first byte of each destination pixel is written and
        // the other two stay 0.
        for (uint32_t c = 0; c < count; ++c, in += inStep, out += outStep) *out = *in;
      },
      SilentProgress);
  EXPECT_EQ(st, noErr);
  const uint8_t expected[18] = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 18), std::vector<uint8_t>(expected, expected + 18));

  // Row r of the rotated view is column r of the input read bottom to top.
  std::vector<uint8_t> seen;
  st = WalkRows(
      Rotate90(s),
      [&](uint8_t* row, uint32_t count, int32_t step) {
        for (uint32_t c = 0; c < count; ++c, row += step) seen.push_back(*row);
      },
      SilentProgress);
  EXPECT_EQ(st, noErr);
  // Column 0 of the source holds 1, 3, 5 from top to bottom, so the first turned row reads 5, 3,
  // 1.
  EXPECT_EQ(seen, (std::vector<uint8_t>{5, 3, 1, 6, 4, 2}));
}

TEST(Walkers, RowsInBandsVisitWhatWalkRowsVisitsWithTheSameProgress) {
  // Two channels of a 2-channel interleaved view, 203 rows of 5 samples.
  const uint32_t rows = 203, cols = 5;
  std::vector<uint8_t> px(rows * cols * 2);
  const ImageView v = Generic(px.data(), rows, cols, 2, 1, static_cast<int32_t>(cols * 2), 2, 1);
  ResetRecorder();
  std::vector<uint8_t*> walked;
  ASSERT_EQ(WalkRows(v, [&](uint8_t* row, uint32_t, int32_t) { walked.push_back(row); }, Record), noErr);
  const std::vector<int32_t> walkerCodes = gRec.codes;
  // The order across threads depends on how the rows are shared out, so both lists are sorted
  // before they are compared. A row missed or visited twice still shows up.
  std::sort(walked.begin(), walked.end());

  for (uint32_t threads : {1u, 2u, 7u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ResetRecorder();
    // One list per thread, picked by the thread number, so the callbacks append without a lock.
    std::vector<std::vector<uint8_t*>> perThread(threads);
    ASSERT_EQ(WalkRowsInBands(
                  v, threads,
                  [&](uint32_t thread, uint8_t* row, uint32_t count, int32_t step) {
                    EXPECT_EQ(count, cols);
                    EXPECT_EQ(step, 2);
                    perThread[thread].push_back(row);
                  },
                  Record),
              noErr);
    std::vector<uint8_t*> banded;
    for (const auto& rowsOfThread : perThread) banded.insert(banded.end(), rowsOfThread.begin(), rowsOfThread.end());
    std::sort(banded.begin(), banded.end());
    EXPECT_EQ(banded, walked);
    EXPECT_EQ(gRec.codes, walkerCodes);
  }
}

TEST(Walkers, TurnedViewsAreNotSharedOutInBands) {
  std::vector<uint8_t> px(1200 * 1200 * 3);
  const ImageView v = Color(px.data(), 1200, 1200, 3, 0, 3600, 3);
  SetWorkerThreads(4);
  EXPECT_EQ(BandThreads(v), 4u);
  EXPECT_EQ(BandThreads(Rotate180(v)), 4u);  // rows still apart, walked backwards
  // After the quarter turn the pixels of a row lie 3600 bytes apart and neighbouring rows 3 bytes
  // apart, so no band would have a stretch of memory to itself.
  EXPECT_EQ(BandThreads(Rotate90(v)), 1u);   // a row's pixels interleave with the next row's
  // The thread count is not part of the view, so the 4 must not be left behind for later tests.
  SetWorkerThreads(0);
}

TEST(Walkers, RowPairsInBandsPairTheSameRowsAsWalkRowPairs) {
  const uint32_t rows = 150, cols = 4;
  std::vector<uint8_t> src(rows * cols), dst(rows * cols * 3);
  const ImageView s = Plane8(src.data(), rows, cols, static_cast<int32_t>(cols), 1);
  const ImageView d = Plane8(dst.data(), rows, cols, static_cast<int32_t>(cols * 3), 3);
  ResetRecorder();
  std::vector<std::pair<const uint8_t*, uint8_t*>> walked;
  ASSERT_EQ(WalkRowPairs(
                s, d, [&](const uint8_t* in, uint8_t* out, uint32_t, int32_t, int32_t) { walked.emplace_back(in, out); },
                Record),
            noErr);
  const std::vector<int32_t> walkerCodes = gRec.codes;
  for (uint32_t threads : {1u, 2u, 7u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ResetRecorder();
    std::vector<std::vector<std::pair<const uint8_t*, uint8_t*>>> perThread(threads);
    ASSERT_EQ(WalkRowPairsInBands(
                  s, d, threads,
                  [&](uint32_t thread, const uint8_t* in, uint8_t* out, uint32_t count, int32_t inStep,
                      int32_t outStep) {
                    EXPECT_EQ(count, cols);
                    EXPECT_EQ(inStep, 1);
                    EXPECT_EQ(outStep, 3);
                    perThread[thread].emplace_back(in, out);
                  },
                  Record),
              noErr);
    std::vector<std::pair<const uint8_t*, uint8_t*>> banded;
    for (const auto& pairs : perThread) banded.insert(banded.end(), pairs.begin(), pairs.end());
    // Pairs sort by source address first; a source row paired with the wrong destination row still
    // makes the lists differ.
    std::sort(banded.begin(), banded.end());
    EXPECT_EQ(banded, walked);  // WalkRowPairs goes top to bottom: already in address order
    EXPECT_EQ(gRec.codes, walkerCodes);
  }
}

}  // namespace
}  // namespace lustrado
