/*
 * Checks what the module sets up when it starts: the cosine and arc tangent tables, the ratio
 * lookup that goes with them, the record of the instance and settings path, and the default thread
 * count. Tables and startup record are shared by the whole process, and a build leaves a finished
 * table as it is. Tests therefore reset that state before they build or load, and a test that
 * skipped the reset could pass on values left by an earlier one.
 */
#include "host/startup.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/parallel.h"
#include "platform/platform.h"
#include "platform/processors.h"
#include "tests/platform/temp_dir.h"

namespace lustrado {
namespace {

const double kPi = 4.0 * std::atan(1.0);

class StartupTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStartupForTests();
    ASSERT_EQ(BuildCosTable(), noErr);
    ASSERT_EQ(BuildAtanTables(), noErr);
  }
  void TearDown() override { ResetStartupForTests(); }
};

TEST_F(StartupTables, CosineAtTheQuarterSteps) {
  EXPECT_EQ(CosTable[0], 1.0);
  EXPECT_NEAR(CosTable[64], 0.0, 1e-15);
  EXPECT_EQ(CosTable[128], -1.0);
  EXPECT_NEAR(CosTable[192], 0.0, 1e-15);
  EXPECT_NEAR(CosTable[32], std::sqrt(0.5), 1e-15);
  // Entries 1 and 255 lie one step on either side of angle zero. Cosine is even, so the two must
  // agree to the last bit.
  EXPECT_EQ(CosTable[1], CosTable[255]);
}

TEST_F(StartupTables, ArcTangentIndexAndBoundaries) {
  EXPECT_EQ(AtanIndex[0], 0);
  EXPECT_EQ(AtanIndex[2], 1);
  // Index j stands for the ratio j / 128. Here atan(0.5) * 128 / pi is 18.89, which rounds to step
  // 19.
  EXPECT_EQ(AtanIndex[64], 19);
  EXPECT_EQ(AtanIndex[128], 32);
  EXPECT_NEAR(AtanBoundary[0], 1.5709, 1e-4);
  EXPECT_NEAR(TanTable[32], std::tan(32.5 * kPi / 128), 1e-12);
  for (int j = 1; j < kAtanEntries; ++j) {
    EXPECT_GE(AtanIndex[j], AtanIndex[j - 1]);
    EXPECT_LE(AtanIndex[j] - AtanIndex[j - 1], 1) << j;  // a step of j turns less than a circle step
  }
}

TEST_F(StartupTables, RatioLookupFindsTheNearestStep) {
  // Away from the exact half-way points the lookup must agree with the arc
  // tangent itself.
  int compared = 0;
  for (int i = 0; i <= 20000; ++i) {
    const double ratio = i / 20000.0;
    const double steps = std::atan(ratio) * 128.0 / kPi;
    // At a half-way point rounding noise alone decides between two neighbouring steps, so such
    // ratios are left out.
    if (std::fabs(steps - std::floor(steps) - 0.5) < 1e-9) continue;
    ASSERT_EQ(NearestStepOfRatio(ratio), static_cast<int>(std::trunc(steps + 0.5))) << ratio;
    ++compared;
  }
  // Keeps the skip above from quietly emptying the test.
  EXPECT_GT(compared, 19000);
}

TEST_F(StartupTables, ASecondBuildLeavesTheTablesAlone) {
  // No build yields these two values, so they survive only if the second build writes nothing.
  CosTable[5] = 42.0;
  AtanIndex[7] = 99;
  ASSERT_EQ(BuildCosTable(), noErr);
  ASSERT_EQ(BuildAtanTables(), noErr);
  EXPECT_EQ(CosTable[5], 42.0);
  EXPECT_EQ(AtanIndex[7], 99);
  ResetStartupForTests();
  ASSERT_EQ(BuildCosTable(), noErr);
  ASSERT_EQ(BuildAtanTables(), noErr);
  EXPECT_EQ(CosTable[5], std::cos(2.0 * kPi * 5 / 256));
  EXPECT_EQ(AtanIndex[7], 2);
}

TEST(ModuleLoad, RecordsTheInstanceWorksOutThePathAndBuildsTheTables) {
  lustrado::testing::TempDir dir;
  platform::ResetPlatformForTests();
  ResetStartupForTests();
  platform::SetWindowsDirectoryOverride(dir.Path().c_str());
  platform::SetModuleFileNameOverride("LUSTRADO.8BF");
  // The marker is a local variable, so the earlier instance is kept and put back before the marker
  // goes out of scope.
  void* const previous = platform::ModuleInstance();
  int marker = 0;
  ASSERT_TRUE(OnModuleLoad(&marker));
  EXPECT_EQ(platform::ModuleInstance(), &marker);
  EXPECT_EQ(Startup().instance, &marker);
  EXPECT_EQ(std::string(Startup().iniPath), dir.Path() + platform::kPathSeparator + "LUSTRADO.INI");
  EXPECT_TRUE(Startup().cosBuilt);
  EXPECT_TRUE(Startup().atanBuilt);
  EXPECT_EQ(AtanIndex[128], 32);
  // Where there is no library entry, the first use starts the module once.
  ResetStartupForTests();
  platform::SetModuleInstance(previous);
  EXPECT_TRUE(EnsureModuleStarted());
  EXPECT_TRUE(Startup().loaded);
  EXPECT_EQ(CosTable[128], -1.0);
  platform::ResetPlatformForTests();
  ResetStartupForTests();
}

#ifndef _WIN32
// The passes' default threads follow the processors the process may use
// once the module has started: in a child limited to one core (so that this
// process keeps its own), one thread.
TEST(Startup, TheDefaultThreadsAreTheProcessorsTheProcessMayUse) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &mine)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Each exit code names the step that failed: 2 for the affinity call, 3 for the start, 1 for a
    // wrong thread count. _exit also skips the exit handlers and buffered output inherited from
    // the parent.
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    ResetStartupForTests();
    SetWorkerThreads(0);
    if (!EnsureModuleStarted()) _exit(3);
    _exit(WorkerThreads() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read, so this must hold first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace lustrado
