// Module start-up: the instance handle, the INI path worked out once, and the
// trigonometric tables of the 256-step hue circle.
#pragma once
#include <cstdint>

#include "host/settings.h"
#include "base/status.h"

namespace lustrado {

inline constexpr int kCircleSteps = 256;
inline constexpr int kTanEntries = 33;    // half-steps of the first octant
inline constexpr int kAtanEntries = 129;  // ratios j / 128, j = 0..128

// CosTable[i] = cos(2 pi i / 256).
extern double CosTable[kCircleSteps];
// TanTable[k] = tan((k + 0.5) pi / 128): tangents half-way between two steps.
extern double TanTable[kTanEntries];
// AtanIndex[j]: the circle step nearest the angle whose tangent is j / 128.
extern uint8_t AtanIndex[kAtanEntries];
// AtanBoundary[j] = 128 TanTable[AtanIndex[j]]: 128 times the tangent at
// which the step after AtanIndex[j] begins.
extern double AtanBoundary[kAtanEntries];

struct StartupState {
  void* instance = nullptr;
  char iniPath[kIniPathCapacity] = {};
  bool cosBuilt = false;
  bool atanBuilt = false;
  bool loaded = false;
};

StartupState& Startup();

// Each builds its tables once; a second call does nothing. Always 0.
[[nodiscard]] Status BuildCosTable();
[[nodiscard]] Status BuildAtanTables();  // TanTable, AtanIndex, AtanBoundary

// The circle step (0..32) nearest atan(ratio) for a ratio in [0, 1], without
// an arc tangent: the tables above, built first.
uint8_t NearestStepOfRatio(double ratio);

// Process attach of the module: records the instance, works out the INI path
// and builds the tables. False only when a table cannot be built.
bool OnModuleLoad(void* instance);

// The same start-up where there is no library entry (the command-line host,
// tests): runs OnModuleLoad once per process with the current instance.
bool EnsureModuleStarted();

// Forgets the tables and the instance so that a test can load the module again.
void ResetStartupForTests();

}  // namespace lustrado
