// Module start-up: the instance handle, the INI path worked out once, and the
// trigonometric tables of the 256-step hue circle (pipeline/hue_circle.h).
#pragma once
#include <cstdint>

#include "host/settings.h"
#include "pipeline/hue_circle.h"
#include "base/status.h"

namespace lustrado {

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

// Process attach of the module: records the instance, works out the INI path,
// tells the passes how many processors the process may use and builds the
// tables. False only when a table cannot be built.
bool OnModuleLoad(void* instance);

// The same start-up where there is no library entry (the command-line host,
// tests): runs OnModuleLoad once per process with the current instance.
bool EnsureModuleStarted();

// Forgets the tables and the instance so that a test can load the module again.
void ResetStartupForTests();

}  // namespace lustrado
