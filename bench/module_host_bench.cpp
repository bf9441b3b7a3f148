// Filter runs on a large photograph as an editor plays them (Prepare, Start,
// Continue, Finish), each timed inside the process, wall and processor time:
// natively through the core's own entry point, on Windows through the module
// it loads. bench/module_compare.sh sets the two side by side.
//   module_host_bench [MODULE.8BF] INPUT.ppm OUTPUT.ppm RUNS
// Prints one line per run, "run N: wall S cpu S", then the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#include "module/entry.h"
#include "platform/platform.h"
#endif

#include "tests/module/host_run.h"

using namespace lustrado;
using namespace lustrado::testing_host;

namespace {

double ProcessorSeconds() {
#ifdef _WIN32
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
#else
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  constexpr int kArgs = 5;
#else
  constexpr int kArgs = 4;
#endif
  if (argc != kArgs) {
    std::fprintf(stderr, "usage: module_host_bench %sINPUT.ppm OUTPUT.ppm RUNS\n", kArgs == 5 ? "MODULE " : "");
    return 2;
  }
  const char* input = argv[kArgs - 3];
  const char* output = argv[kArgs - 2];
  const int runs = std::max(1, std::atoi(argv[kArgs - 1]));
#ifdef _WIN32
  HMODULE module = LoadLibraryA(argv[1]);
  auto entry = module != nullptr
                   ? reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, "ENTRYPOINT1")))
                   : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
#else
  // The defaults: a settings folder that holds nothing.
  char folder[] = "/tmp/lustrado-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  platform::SetWindowsDirectoryOverride(folder);
  EntryPoint entry = ENTRYPOINT1;
#endif

  RgbImage original;
  if (!ReadPpm(input, original)) {
    std::fprintf(stderr, "cannot read %s\n", input);
    return 1;
  }
  HostPlatformData platform{nullptr};
  char** parameters = nullptr;
  std::vector<double> walls, cpus;
  RgbImage image;
  for (int run = 0; run < runs; ++run) {
    image = original;
    FilterRecord record;
    PrepareRecord(record, platform, image, parameters);
    record.hostSig = 0x4C42454Eu;  // 'LBEN': a section no settings file has
    const double cpu0 = ProcessorSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const RunOutcome outcome = PlayRun(entry, record, image);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = ProcessorSeconds() - cpu0;
    parameters = record.parameters;
    if (outcome.start != 0 || outcome.continueResult != 0) {
      std::fprintf(stderr, "the filter failed: %d %d\n", outcome.start, outcome.continueResult);
      return 1;
    }
    walls.push_back(wall);
    cpus.push_back(cpu);
    std::printf("run %d: wall %.3f cpu %.3f\n", run + 1, wall, cpu);
  }
  std::printf("median: wall %.3f cpu %.3f\n", Median(walls), Median(cpus));
  if (!WritePpm(output, image)) {
    std::fprintf(stderr, "cannot write %s\n", output);
    return 1;
  }
  return 0;
}
