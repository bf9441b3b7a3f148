#include "host/startup.h"

#include <cmath>

#include "platform/platform.h"

namespace lustrado {

double CosTable[kCircleSteps];
double TanTable[kTanEntries];
uint8_t AtanIndex[kAtanEntries];
double AtanBoundary[kAtanEntries];

namespace {
StartupState gStartup;
}  // namespace

StartupState& Startup() { return gStartup; }

Status BuildCosTable() {
  if (gStartup.cosBuilt) return noErr;
  const double pi = 4.0 * std::atan(1.0);
  for (int i = 0; i < kCircleSteps; ++i) CosTable[i] = std::cos(2.0 * pi * i / kCircleSteps);
  gStartup.cosBuilt = true;
  return noErr;
}

Status BuildAtanTables() {
  if (gStartup.atanBuilt) return noErr;
  const double pi = 4.0 * std::atan(1.0);
  for (int k = 0; k < kTanEntries; ++k) TanTable[k] = std::tan((k + 0.5) * pi / 128.0);
  for (int j = 0; j < kAtanEntries; ++j) {
    AtanIndex[j] = static_cast<uint8_t>(std::trunc(std::atan(j / 128.0) * 128.0 / pi + 0.5));
    AtanBoundary[j] = 128.0 * TanTable[AtanIndex[j]];
  }
  gStartup.atanBuilt = true;
  return noErr;
}

uint8_t NearestStepOfRatio(double ratio) {
  const double scaled = ratio * 128.0;
  int j = static_cast<int>(scaled);
  if (j < 0) j = 0;
  if (j > kAtanEntries - 1) j = kAtanEntries - 1;
  if (j < kAtanEntries - 1 && scaled >= AtanBoundary[j]) ++j;
  return AtanIndex[j];
}

bool OnModuleLoad(void* instance) {
  gStartup.instance = instance;
  platform::SetModuleInstance(instance);
  ComputeIniPath(gStartup.iniPath, sizeof gStartup.iniPath);
  if (BuildCosTable() != noErr) return false;
  if (BuildAtanTables() != noErr) return false;
  gStartup.loaded = true;
  return true;
}

bool EnsureModuleStarted() {
  if (gStartup.loaded) return true;
  return OnModuleLoad(platform::ModuleInstance());
}

void ResetStartupForTests() { gStartup = StartupState{}; }

}  // namespace lustrado
