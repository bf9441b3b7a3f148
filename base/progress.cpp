#include "base/progress.h"

namespace lustrado {

namespace {
ProgressBridgeState gBridge;
}

int32_t SilentProgress(int32_t) { return 0; }

ProgressBridgeState& ProgressBridge() { return gBridge; }

void ResetProgressBridge(HostAbortProc abortProc, HostProgressProc progressProc) {
  gBridge = ProgressBridgeState{};
  gBridge.abortProc = abortProc;
  gBridge.progressProc = progressProc;
  if (progressProc != nullptr) progressProc(0, 1);
}

int32_t BridgeProgress(int32_t code) {
  ProgressBridgeState& b = gBridge;
  if (b.abortProc != nullptr && (b.abortProc() & 0xFF) != 0) return 1;
  if (b.progressProc == nullptr) return 0;

  if (code >= 0) {
    if (b.done < b.limit) b.done += b.counting;
    // Report only when the fraction grew by a whole percent: at most ~100 host calls.
    double grown = static_cast<double>(b.done) / b.total - static_cast<double>(b.lastDone) / b.lastTotal;
    if (grown >= 0.01) {
      b.progressProc(b.done, b.total);
      b.lastDone = b.done;
      b.lastTotal = b.total;
    }
    return 0;
  }

  if (code == -1) {
    if (b.counting == 1) {
      if (b.depth > 0) {
        b.depth -= 1;
        b.limit = b.stack[b.depth].limit;
        b.total = b.stack[b.depth].total;
        b.done = b.stack[b.depth].done;
      }
    } else {
      b.counting = 1;
    }
    return 0;
  }

  // A phase of n steps; refused when too deep or when the total would overflow.
  // n is taken in 64 bits: the most negative code has no 32-bit negation.
  const int64_t n = -static_cast<int64_t>(code);
  if (b.depth >= kMaxProgressDepth || 1000000000 / n < b.total) {
    b.counting = 0;
    return 0;
  }
  b.stack[b.depth] = {b.limit, b.total, b.done};
  // Accepted: n x total stays within 1000000000.
  b.limit = static_cast<int32_t>((b.total > b.done) ? (b.done + 1) * n : b.done * n);
  b.total = static_cast<int32_t>(b.total * n);
  b.done = static_cast<int32_t>(b.done * n);
  b.depth += 1;
  return 0;
}

}  // namespace lustrado
