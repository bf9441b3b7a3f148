/*
 * Drives BridgeProgress with its codes and checks the state it keeps and the reports it passes on.
 * A code of 0 is one step, -1 ends a phase, and another negative code -n opens a nested phase of n
 * steps. The fixture installs AnswerAbort and RecordProgress before each of its tests, so reports
 * collect in gReports and gAbort sets the host's stop answer. The last test runs with no host
 * functions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "base/progress.h"

namespace lustrado {
namespace {

std::vector<std::pair<int32_t, int32_t>> gReports;
bool gAbort = false;
int gAbortPolls = 0;

void RecordProgress(int32_t done, int32_t total) { gReports.emplace_back(done, total); }
uint8_t AnswerAbort() {
  ++gAbortPolls;
  return gAbort ? 1 : 0;
}

class ProgressBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports.clear();
    gAbort = false;
    gAbortPolls = 0;
    // gReports is emptied before this call, because the reset itself reports (0, 1) and some tests
    // count that entry.
    ResetProgressBridge(AnswerAbort, RecordProgress);
  }
  using Reports = std::vector<std::pair<int32_t, int32_t>>;
};

TEST_F(ProgressBridgeTest, PhaseOfEightReportsInItsOwnUnitsAndRestoresTheParent) {
  EXPECT_EQ(BridgeProgress(-8), 0);
  EXPECT_EQ(BridgeProgress(0), 0);
  EXPECT_EQ(BridgeProgress(0), 0);
  EXPECT_EQ(gReports, (Reports{{0, 1}, {1, 8}, {2, 8}}));
  EXPECT_EQ(BridgeProgress(-1), 0);
  // Ending the phase puts back the parent's 0 of 1 without a report; the parent moves on only with
  // its own step below.
  EXPECT_EQ(ProgressBridge().done, 0);
  EXPECT_EQ(ProgressBridge().total, 1);
  EXPECT_EQ(gReports.size(), 3u);
  EXPECT_EQ(BridgeProgress(0), 0);
  EXPECT_EQ(gReports.back(), std::make_pair(1, 1));
}

TEST_F(ProgressBridgeTest, NinthNestedPhaseIsRefusedAndItsEndReenablesCounting) {
  for (int i = 0; i < 8; ++i) BridgeProgress(-2);
  ASSERT_EQ(ProgressBridge().depth, 8);
  const int32_t doneBefore = ProgressBridge().done;
  BridgeProgress(-2);  // refused
  EXPECT_EQ(ProgressBridge().depth, 8);
  EXPECT_EQ(ProgressBridge().counting, 0);
  BridgeProgress(0);
  EXPECT_EQ(ProgressBridge().done, doneBefore);  // steps inside do not move the bar
  BridgeProgress(-1);                            // ends the refused phase only
  EXPECT_EQ(ProgressBridge().depth, 8);
  EXPECT_EQ(ProgressBridge().counting, 1);
  BridgeProgress(0);
  EXPECT_EQ(ProgressBridge().done, doneBefore + 1);
}

TEST_F(ProgressBridgeTest, PhaseThatWouldPassTheTotalLimitIsRefused) {
  BridgeProgress(-100000);
  EXPECT_EQ(ProgressBridge().depth, 1);
  BridgeProgress(-100000);  // 1e10 would exceed the limit
  EXPECT_EQ(ProgressBridge().depth, 1);
  EXPECT_EQ(ProgressBridge().counting, 0);
  EXPECT_LE(ProgressBridge().done, ProgressBridge().total);
}

TEST_F(ProgressBridgeTest, PhaseOfTheMostNegativeCodeIsRefusedLikeAnyTooLargePhase) {
  // 2^31 steps cannot be negated in 32 bits; such a phase is simply too large.
  EXPECT_EQ(BridgeProgress(INT32_MIN), 0);
  EXPECT_EQ(ProgressBridge().depth, 0);
  EXPECT_EQ(ProgressBridge().counting, 0);
  EXPECT_EQ(ProgressBridge().total, 1);
  EXPECT_EQ(BridgeProgress(-1), 0);
  EXPECT_EQ(ProgressBridge().counting, 1);
}

TEST_F(ProgressBridgeTest, StepsPastTheEndOfAPhaseStayAtItsLimit) {
  BridgeProgress(-2);
  for (int i = 0; i < 5; ++i) BridgeProgress(0);
  // Opening the phase turned 0 of 1 into 0 of 2. Two steps fill it, and the other three leave done
  // at the limit.
  EXPECT_EQ(ProgressBridge().done, 2);
  EXPECT_EQ(ProgressBridge().limit, 2);
}

TEST_F(ProgressBridgeTest, ReportsNeverGoBackwardsAndStayNearOneHundred) {
  // Nested work shaped like a run: 8 stages, each with 8 walkers of 300 polls.
  BridgeProgress(-8);
  for (int stage = 0; stage < 8; ++stage) {
    BridgeProgress(-8);
    for (int sub = 0; sub < 8; ++sub) {
      BridgeProgress(-300);
      for (int i = 0; i < 300; ++i) BridgeProgress(0);
      BridgeProgress(-1);
      // Ending a phase does not advance its parent, so a parent step follows each end. The
      // fraction stays level there: the first walker ends at 300 of 19200, which equals 1 of 64.
      BridgeProgress(0);
    }
    BridgeProgress(-1);
    BridgeProgress(0);
  }
  BridgeProgress(-1);
  BridgeProgress(0);
  double last = -1;
  for (auto [done, total] : gReports) {
    const double f = static_cast<double>(done) / total;
    EXPECT_GE(f, last);
    last = f;
  }
  // The loops take 19273 steps (19200 + 64 + 8 + 1), so nearly all of them must pass without a
  // report.
  EXPECT_LE(gReports.size(), 102u);
  EXPECT_GE(last, 0.99);  // the last report is within one percent of the end
}

TEST_F(ProgressBridgeTest, AbortAnswersOneToEveryCodeAndReportsNothing) {
  gAbort = true;
  for (int32_t code : {0, 5, -1, -2, -8, -1000}) {
    EXPECT_EQ(BridgeProgress(code), 1) << code;
  }
  EXPECT_EQ(gReports.size(), 1u);  // only the Reset's (0, 1)
  EXPECT_EQ(ProgressBridge().depth, 0);
  // Six codes, six polls: the host is asked on every call, whatever the code.
  EXPECT_EQ(gAbortPolls, 6);
}

TEST(ProgressBridgeWithoutHost, EveryCodeAnswersZeroAndNothingChanges) {
  ResetProgressBridge(nullptr, nullptr);
  for (int32_t code : {0, -4, 0, -1, 0}) EXPECT_EQ(BridgeProgress(code), 0);
  EXPECT_EQ(ProgressBridge().depth, 0);
  EXPECT_EQ(ProgressBridge().done, 0);
  EXPECT_EQ(SilentProgress(-5), 0);
}

}  // namespace
}  // namespace lustrado
