/*
 * Makes the first use of big memory blocks cheaper, through advice to the kernel, first writes
 * shared among threads, and allocator settings. For one block the advice has to come before the
 * writes, which fix how its pages are backed.
 */
#include "photo/large_pages.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/parallel.h"

namespace lustrado::photo {

void AdviseLargePages(void* block, uint64_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(block);
  // Rounds the start up and the end down: a block from 3 to 9 MiB is advised from 4 to 8, and one
  // that holds no whole large page is left alone.
  const uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (begin + bytes) & ~(kLargePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void MapPagesNow(void* block, uint64_t bytes) {
  // Pieces of one large page each, a few for every thread at least.
  constexpr uint64_t kPiece = uint64_t{2} << 20;
  const uint64_t pieces = (bytes + kPiece - 1) / kPiece;
  // At least four pieces a thread: 24 MiB make 12 pieces and so at most 3 threads, while anything
  // up to 14 MiB gets one and returns below.
  const auto threads = static_cast<uint32_t>(std::min<uint64_t>(WorkerThreads(), pieces / 4));
  auto* at = static_cast<uint8_t*>(block);
  if (threads <= 1 || pieces > UINT32_MAX) return;  // the first pass maps them as well
  (void)ForEachBand(
      static_cast<uint32_t>(pieces), threads,
      [&](uint32_t, uint32_t first, uint32_t end) {
        const uint64_t from = first * kPiece, to = std::min(end * kPiece, bytes);
        // One write maps a whole 4096-byte page, but it also overwrites that byte, so the block
        // must not hold data yet.
        for (uint64_t page = from; page < to; page += 4096) at[page] = 0;
      },
      [](int32_t) -> int32_t { return 0; }, 1);
}

void KeepPlanesOnTheHeap() {
  // Setting these also switches off glibc's own adjustment of the mmap threshold, so the limits
  // stay fixed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

}  // namespace lustrado::photo
