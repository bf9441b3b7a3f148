// How many processors this process may really use: the cores it is allowed
// to run on (its affinity), and no more than its control group's CPU quota
// buys. A batch started with `taskset -c 0,1` or in a container limited to
// two CPUs then starts two workers, not one per core of the machine.
#pragma once
#include <cstdint>
#include <string>

namespace lustrado::platform {

// At least 1.
uint32_t UsableProcessors();

// The quota part on its own, for tests: `procSelfCgroup` is the text of
// /proc/self/cgroup, `cgroupRoot` where the control groups are mounted
// (/sys/fs/cgroup). 0 when no quota limits the process; otherwise the quota
// rounded up to whole processors, the smallest along the group's ancestors.
uint32_t CgroupProcessorLimit(const std::string& procSelfCgroup, const std::string& cgroupRoot);

}  // namespace lustrado::platform
