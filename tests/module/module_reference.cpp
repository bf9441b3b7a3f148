// The native counterpart of testhost.exe: the same selector sequence through
// the native ENTRYPOINT1, with the settings file in a scratch directory.
//   module_reference SCRATCH_DIR INPUT.ppm OUTPUT.ppm key=value,...
#include <cstdio>
#include <cstring>
#include <string>

#include "module/entry.h"
#include "platform/platform.h"
#include "tests/module/host_run.h"

using namespace lustrado;
using namespace lustrado::testing_host;

// Exit code 2 means that the arguments or the files could not be used, 1 that a check failed, and
// 0 that all passed.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: module_reference SCRATCH_DIR INPUT.ppm OUTPUT.ppm key=value,...\n");
    return 2;
  }
  RgbImage image;
  if (!ReadPpm(argv[2], image)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  platform::SetWindowsDirectoryOverride(argv[1]);
  platform::SetModuleFileNameOverride("LUSTRADO.8BF");
  std::string ini = std::string(argv[1]) + "/LUSTRADO.INI";
  // Keys left by an earlier run would otherwise mix with the ones given on the command line.
  std::remove(ini.c_str());
  char section[32];
  // Takes the signature apart from the high byte down, giving "Lustrado.LTHO". The keys must be in
  // the section for the record's hostSig to take effect.
  std::snprintf(section, sizeof section, "Lustrado.%c%c%c%c", static_cast<char>(kTestHostSig >> 24),
                static_cast<char>(kTestHostSig >> 16), static_cast<char>(kTestHostSig >> 8),
                static_cast<char>(kTestHostSig));
  // The file must be complete before the Parameters call, because the new block is filled from it.
  for (const auto& [key, value] : SplitSettings(argv[4])) {
    if (!platform::WriteProfileText(ini.c_str(), section, key.c_str(), value.c_str())) {
      std::fprintf(stderr, "cannot write %s\n", ini.c_str());
      return 2;
    }
  }

  HostPlatformData platformData{nullptr};
  FilterRecord record;
  // Null parameters make the module create the block, which CheckRuns then reuses for its runs.
  PrepareRecord(record, platformData, image, nullptr);
  intptr_t data = 0;
  int16_t result = -1;
  ENTRYPOINT1(1, &record, &data, &result);
  Expect(result == 0 && record.parameters != nullptr, "Parameters answers 0 and creates the parameter block");
  if (record.parameters == nullptr) return 1;

  CheckRuns(ENTRYPOINT1, record.parameters, platformData, image);
  // Written even after failed checks, so the output can still be examined.
  Expect(WritePpm(argv[3], image), "the corrected photograph is written");
  if (gFailures != 0) {
    std::fprintf(stderr, "%d check(s) failed\n", gFailures);
    return 1;
  }
  return 0;
}
