/*
 * Takes the smaller of two counts: the CPUs in the scheduler's affinity mask and the CPU quota
 * found in the control group files. The quota side parses the text of /proc/self/cgroup line by
 * line, turns each usable line into a directory below the mount root, and climbs from there to the
 * root, keeping the tightest quota. Throughout, 0 stands for "no limit", so a file that is absent
 * or unreadable simply drops out of the result. No state is kept between calls.
 */
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace lustrado::platform {
namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::string text;
  // Reading up to a NUL takes in all lines of a text file at once. Text over 4096 bytes gives the
  // same empty result as a file that can't be opened.
  std::getline(in, text, '\0');
  return text.size() > 4096 ? std::string() : text;
}

// Whole processors a quota of `quota` per `period` microseconds buys; 0 for none.
uint32_t ProcessorsForQuota(double quota, double period) {
  // The first hierarchy writes -1 for an unlimited quota, and unreadable text parses as 0; both
  // end here as no limit.
  if (!(quota > 0) || !(period > 0)) return 0;
  // 150000 per 100000 gives 1.5, so 2 processors; 50000 per 100000 gives 1.
  return static_cast<uint32_t>(std::max(1.0, std::ceil(quota / period)));
}

// A plain minimum would let 0, meaning no limit, win over a real one.
uint32_t Tighter(uint32_t a, uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// Walks from the group up to the root: a parent's quota limits its children.
template <class ReadLimit>
uint32_t AlongAncestors(std::string group, ReadLimit readLimit) {
  uint32_t limit = 0;
  while (true) {
    limit = Tighter(limit, readLimit(group));
    if (group.empty() || group == "/") break;
    const size_t slash = group.find_last_of('/');
    // "/a/b" becomes "/a", then "/", which is still read before the loop ends.
    group = slash == std::string::npos || slash == 0 ? std::string("/") : group.substr(0, slash);
  }
  return limit;
}

#ifndef __EMSCRIPTEN__
uint32_t AffinityProcessors() {
  // The kernel rejects a mask smaller than its own, so the size grows from 1024 through 4096 and
  // 16384 to 65536 until the call succeeds.
  for (int cpus = 1024; cpus <= 1 << 16; cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int n = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return n > 0 ? static_cast<uint32_t>(n) : 1;
    }
    CPU_FREE(set);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}
#endif

}  // namespace

uint32_t CgroupProcessorLimit(const std::string& procSelfCgroup, const std::string& cgroupRoot) {
  uint32_t limit = 0;
  std::istringstream lines(procSelfCgroup);
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy-id:controllers:path
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    // A path with "/.." could climb out of the mount root once appended to it.
    if (group.empty() || group[0] != '/' || group.find("/..") != std::string::npos) continue;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      // The unified hierarchy: cpu.max holds "QUOTA PERIOD" or "max PERIOD".
      limit = Tighter(limit, AlongAncestors(group, [&](const std::string& g) {
                        std::istringstream max(ReadSmallFile(cgroupRoot + (g == "/" ? "" : g) + "/cpu.max"));
                        std::string quota;
                        double period = 0;
                        if (!(max >> quota >> period) || quota == "max") return 0u;
                        return ProcessorsForQuota(std::strtod(quota.c_str(), nullptr), period);
                      }));
      continue;
    }
    // The first hierarchy: the cpu controller's own mount.
    std::istringstream names(controllers);
    std::string name;
    bool cpu = false;
    while (std::getline(names, name, ','))
      if (name == "cpu") cpu = true;
    if (!cpu) continue;
    for (const char* mount : {"/cpu,cpuacct", "/cpuacct,cpu", "/cpu"}) {
      const std::string base = cgroupRoot + mount;
      // The period file shows whether this mount name exists. Either the mount's root or the
      // group's own directory may hold it, as a container may not see its group's path below the
      // mount.
      if (ReadSmallFile(base + "/cpu.cfs_period_us").empty() && ReadSmallFile(base + group + "/cpu.cfs_period_us").empty())
        continue;
      limit = Tighter(limit, AlongAncestors(group, [&](const std::string& g) {
                        const std::string dir = base + (g == "/" ? "" : g);
                        const double quota = std::strtod(ReadSmallFile(dir + "/cpu.cfs_quota_us").c_str(), nullptr);
                        const double period = std::strtod(ReadSmallFile(dir + "/cpu.cfs_period_us").c_str(), nullptr);
                        return ProcessorsForQuota(quota, period);
                      }));
      // The names can be aliases of one mount, so the first that answers is enough.
      break;
    }
  }
  return limit;
}

uint32_t UsableProcessors() {
#ifdef __EMSCRIPTEN__
  // A browser has neither affinity nor control groups: the cores it reports.
  return std::max<uint32_t>(1, std::thread::hardware_concurrency());
#else
  const uint32_t affinity = AffinityProcessors();
  const uint32_t quota = CgroupProcessorLimit(ReadSmallFile("/proc/self/cgroup"), "/sys/fs/cgroup");
  return std::max<uint32_t>(1, quota == 0 ? affinity : std::min(affinity, quota));
#endif
}

}  // namespace lustrado::platform
