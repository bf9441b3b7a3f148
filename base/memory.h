// Heap blocks for image storage and working buffers. Allocation returns null on
// failure (never throws), and tests can make a chosen allocation fail.
#pragma once
#include <cstddef>
#include <cstdint>

namespace lustrado {

void* AllocateBlock(uint64_t bytes);
void ReleaseBlock(void* block);

// A host may tell its system how the large blocks (image planes, at least
// kAdvisedBlockBytes) will be used: the advice is called with each one as it
// is allocated, before anything is written to it. None by default.
inline constexpr uint64_t kAdvisedBlockBytes = uint64_t{4} << 20;
using BlockAdvice = void (*)(void* block, uint64_t bytes);
void SetLargeBlockAdvice(BlockAdvice advice);

// Test hook: the n-th allocation from now fails (1 = the next one); 0 turns it off.
void FailAllocationAfter(int n);
// Test hooks: allocations asked for so far, and whether a planned failure is
// still to come (the run ended before reaching it).
uint64_t AllocationsSoFar();
bool AllocationFailurePending();

// A tiny scope guard: runs its action when the scope ends, on every path.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(f) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace lustrado
