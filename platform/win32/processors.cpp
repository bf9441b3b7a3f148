#include "platform/processors.h"

#include <windows.h>

namespace lustrado::platform {

uint32_t CgroupProcessorLimit(const std::string&, const std::string&) { return 0; }

// The processors of the process's affinity mask (within its processor group).
uint32_t UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    uint32_t n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace lustrado::platform
