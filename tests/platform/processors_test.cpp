/*
 * Checks how many processors the platform layer says may be used. Outside Windows, the quota test
 * builds a small imitation of the cgroup tree in a temporary directory and passes its root to
 * CgroupProcessorLimit, so the machine's own limits play no part. The affinity tests instead
 * compare UsableProcessors with the real mask of the process; the POSIX one also narrows the mask
 * in a forked child.
 */
#include "platform/processors.h"

#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/platform/temp_dir.h"

namespace lustrado::platform {
namespace {

#ifndef _WIN32
// An ofstream does not create directories, so the parents are made first.
void Put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

struct QuotaCase {
  const char* name;
  const char* procSelfCgroup;
  std::vector<std::pair<const char*, const char*>> files;  // below the cgroup root
  // Zero means that no limit was found, whether the quota is unlimited, the files are missing or
  // the text cannot be parsed.
  uint32_t expected;
};

TEST(ProcessorsTest, CgroupQuotaRoundsUpAndTakesTheTightestAncestor) {
  // The limit is quota divided by period, rounded up: 150000 / 100000 is 1.5 and gives 2, 1000 /
  // 100000 gives 1. Along the path the smallest limit wins, so 8 in the parent and 4 in the child
  // give 4, while a child with "max" takes the parent's 3.
  const QuotaCase cases[] = {
      {"unified, no quota", "0::/user.slice/a\n", {{"user.slice/a/cpu.max", "max 100000\n"}}, 0},
      {"unified, two processors", "0::/ci\n", {{"ci/cpu.max", "200000 100000\n"}}, 2},
      {"unified, 1.5 rounds up", "0::/ci\n", {{"ci/cpu.max", "150000 100000\n"}}, 2},
      {"unified, a small share is still one", "0::/ci\n", {{"ci/cpu.max", "1000 100000\n"}}, 1},
      {"unified, the parent limits", "0::/ci/job\n",
       {{"ci/cpu.max", "300000 100000\n"}, {"ci/job/cpu.max", "max 100000\n"}}, 3},
      {"unified, the child is tighter", "0::/ci/job\n",
       {{"ci/cpu.max", "800000 100000\n"}, {"ci/job/cpu.max", "400000 100000\n"}}, 4},
      {"unified, files missing", "0::/gone\n", {}, 0},
      {"first hierarchy, quota", "4:cpu,cpuacct:/docker/x\n3:memory:/docker/x\n",
       {{"cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
        {"cpu,cpuacct/docker/x/cpu.cfs_quota_us", "250000\n"},
        {"cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n"}},
       3},
      {"first hierarchy, unlimited", "4:cpu,cpuacct:/\n",
       {{"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}, 0},
      {"garbage", "nonsense\n0::relative\n", {}, 0},
  };
  for (const QuotaCase& c : cases) {
    // A new root for each case keeps the files of one case from limiting the next.
    testing::TempDir root;
    for (const auto& [file, text] : c.files) Put(root.File(file), text);
    EXPECT_EQ(CgroupProcessorLimit(c.procSelfCgroup, root.Path()), c.expected) << c.name;
  }
}

#endif

#ifdef _WIN32
TEST(ProcessorsTest, CountsTheProcessorsOfTheAffinityMask) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  uint32_t n = 0;
  // Each round clears the lowest set bit, so n ends as the number of set bits: 1011 becomes 1010,
  // 1000, 0 in three rounds.
  for (; process != 0; process &= process - 1) ++n;
  EXPECT_EQ(UsableProcessors(), n);
}
#else
TEST(ProcessorsTest, FollowsTheAffinityOfTheProcess) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  // Processor 0 may be outside the mask, so the first permitted one is looked up; the child could
  // fail to bind to another.
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &mine)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  EXPECT_LE(UsableProcessors(), static_cast<uint32_t>(CPU_COUNT(&mine)));
  EXPECT_GE(UsableProcessors(), 1u);

  // In a child limited to one core, so that this process keeps its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Exit code 2 keeps a failed binding apart from a wrong count, which is 1. _exit ends the
    // child without running the exit handlers and buffer flushes it inherited from the test
    // program.
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    _exit(UsableProcessors() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code is only meaningful if the child ended by itself and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace lustrado::platform
