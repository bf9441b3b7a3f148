// Nested progress phases and abort polling, bridged to the host's progress
// and abort procedures.
#pragma once
#include <cstdint>

namespace lustrado {

// code >= 0: one step done (and an abort poll); -1: the current phase ends;
// -n (n >= 2): a phase of n steps begins, filling one step of its parent.
// A non-zero result asks the caller to stop.
using ProgressCallback = int32_t (*)(int32_t code);

// The host's procedures as the filter record hands them over.
using HostAbortProc = uint8_t (*)();
using HostProgressProc = void (*)(int32_t done, int32_t total);

// Always 0, reports nothing: for operations that run silently.
int32_t SilentProgress(int32_t code);

inline constexpr int kMaxProgressDepth = 8;

struct ProgressBridgeState {
  HostAbortProc abortProc = nullptr;
  HostProgressProc progressProc = nullptr;
  int32_t done = 0;
  int32_t total = 1;
  int32_t limit = 1;
  int32_t lastDone = 0;
  int32_t lastTotal = 1;
  int32_t depth = 0;
  int32_t counting = 1;
  struct Entry {
    int32_t limit, total, done;
  } stack[kMaxProgressDepth] = {};
};

// The single bridge instance of the module (exposed for tests).
ProgressBridgeState& ProgressBridge();

// Called at every Start: clears the phases and reports (0, 1) to the host.
void ResetProgressBridge(HostAbortProc abortProc, HostProgressProc progressProc);

// The bridge's ProgressCallback, handed to the pipeline at Continue.
int32_t BridgeProgress(int32_t code);

}  // namespace lustrado
