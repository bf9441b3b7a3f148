/*
 * Wraps malloc and free: a request first passes a planned-failure countdown and a size limit, and
 * a large block then goes to the host's advice.
 */
#include "base/memory.h"

#include <cstdlib>
#include <limits>

namespace lustrado {

namespace {
int gFailCountdown = 0;
uint64_t gAllocations = 0;
BlockAdvice gAdvice = nullptr;
}  // namespace

void FailAllocationAfter(int n) { gFailCountdown = n; }
uint64_t AllocationsSoFar() { return gAllocations; }
bool AllocationFailurePending() { return gFailCountdown > 0; }

void* AllocateBlock(uint64_t bytes) {
  ++gAllocations;
  // Set to 2, the next call leaves 1 and goes on, the one after reaches 0 and fails, and later
  // calls skip the countdown.
  if (gFailCountdown > 0 && --gFailCountdown == 0) return nullptr;
  // On the 32-bit module a block beyond 2 GiB can never be addressed safely.
  if (bytes > static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) return nullptr;
  // malloc(0) may return null, which a caller would take for a failure.
  void* block = std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes));
  if (block != nullptr && gAdvice != nullptr && bytes >= kAdvisedBlockBytes) gAdvice(block, bytes);
  return block;
}

void SetLargeBlockAdvice(BlockAdvice advice) { gAdvice = advice; }

void ReleaseBlock(void* block) { std::free(block); }

}  // namespace lustrado
