/*
 * Holds the process-wide start-up state and fills it in order: instance, INI path, processor
 * count, tables. EnsureModuleStarted leads to the same OnModuleLoad and does nothing once that has
 * succeeded.
 */
#include "host/startup.h"

#include <cmath>

#include "base/parallel.h"
#include "platform/platform.h"
#include "platform/processors.h"

namespace lustrado {


namespace {
StartupState gStartup;
}  // namespace

StartupState& Startup() { return gStartup; }

Status BuildCosTable() {
  if (gStartup.cosBuilt) return noErr;
  FillCosTable();
  gStartup.cosBuilt = true;
  return noErr;
}

Status BuildAtanTables() {
  if (gStartup.atanBuilt) return noErr;
  FillAtanTables();
  gStartup.atanBuilt = true;
  return noErr;
}

bool OnModuleLoad(void* instance) {
  gStartup.instance = instance;
  platform::SetModuleInstance(instance);
  ComputeIniPath(gStartup.iniPath, sizeof gStartup.iniPath);
  // The passes' default threads: the processors this process may use, not
  // every core of the machine.
  SetUsableProcessors(platform::UsableProcessors());
  if (BuildCosTable() != noErr) return false;
  if (BuildAtanTables() != noErr) return false;
  // Set last, so that after a failed table build EnsureModuleStarted tries again; the tables
  // already built are skipped by their own flags.
  gStartup.loaded = true;
  return true;
}

bool EnsureModuleStarted() {
  if (gStartup.loaded) return true;
  return OnModuleLoad(platform::ModuleInstance());
}

// Clearing the flags is enough: the next load fills the tables again.
void ResetStartupForTests() { gStartup = StartupState{}; }

}  // namespace lustrado
