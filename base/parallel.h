// Band-parallel work for the full-size pixel passes.
//
// A pass whose rows are independent is split into bands of rows. The bands
// go to the calling thread and to worker threads that live only for the
// pass: they are joined before ForEachBand returns, so no thread outlives a
// host call, none exists when the host unloads the module, and a forking
// caller never forks with threads running (unless the host keeps them, see
// KeepPassWorkers).
//
// The calling thread is the only one that calls `progress`. It polls exactly
// as often as the row walkers do for the same number of rows (after each row
// whose count of rows still to do is a multiple of 8), batching the polls
// owed for bands that other threads finished. After a poll asks to stop, no
// further band starts; bands already under way are finished (the rows done
// stay done, as with one thread) and the status is 1. With one thread the
// bands are those groups of rows and each poll comes right after its row, so
// the pass behaves exactly like a walker.
//
// What a band function may do, since it runs on any thread:
// - write only rows of its own band (a filter with a window reads the rows
//   around its band from storage no band writes: a copy of the band edges,
//   or a separate source plane);
// - no host callback, no progress call, no AllocateBlock (its failure
//   injection and counts belong to the calling thread): storage a thread
//   needs is allocated before the pass as one block for all threads and
//   indexed by the `thread` argument (0 is the calling thread);
// - give a result that does not depend on where the bands begin and end, so
//   that the pixels are the same for every number of threads.
//
// Using it in a filter: threads = ThreadsForPass(rows, cols) (BandThreads of
// the view, in image/walkers.h); allocate each thread's ring of rows as one
// block before the pass; then
//   ForEachBand(rows, threads,
//               [&](uint32_t thread, uint32_t first, uint32_t end) {
//                 for (uint32_t r = first; r < end; ++r)
//                 FilterRow(ring(thread), r);
//               },
//               progress);
// A filter with a vertical window of radius r that writes in place reads
// rows its neighbouring bands write: before the pass, copy the rows within r
// of every band edge (BandsFor gives the bands) and let a band read rows
// outside its own from that copy. A filter from a source plane into another
// plane needs no copy. Open the progress phase around the pass as the
// filter does now; with one thread ForEachBand polls after the same rows as
// a walker.
#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>

#include "base/progress.h"
#include "base/status.h"

namespace lustrado {

// The most threads a pass uses, the calling thread included.
inline constexpr uint32_t kMaxPassThreads = 32;

// Threads for full-size passes, the calling thread included: 0 (the default)
// takes one per usable processor; anything above kMaxPassThreads is limited
// to it.
void SetWorkerThreads(uint32_t threads);
// The processors the process may use (its affinity and its CPU quota), which
// only the platform can tell: the module's start-up gives it here. Until
// then, or given 0, the default is one thread per core of the machine.
void SetUsableProcessors(uint32_t processors);
// The number in force, at least 1.
uint32_t WorkerThreads();
// The number last set (0: one per core), for putting it back.
uint32_t RequestedWorkerThreads();
// Worker threads started so far by the passes, for tests.
uint64_t WorkerThreadsStarted();

// How many threads a pass over rows × cols pixels uses: WorkerThreads(),
// fewer for a pass too small to be worth sharing, at least 1.
uint32_t ThreadsForPass(uint32_t rows, uint64_t cols);

// A pass that streams its samples through with little work on each (a
// table lookup, a colour found in a cache, a luminance, a count, a small
// window sum) is held up by memory, not by arithmetic: past several threads
// the memory is as busy as it gets, and further threads mostly wait for it,
// which costs processor time for little gain in time taken. Such a pass
// uses at most this many (a 24-megapixel correction on 15 cores, with these
// passes on 8 threads rather than 15: about 10 ms more wall time, 70 ms less
// processor time).
inline constexpr uint32_t kStreamingPassThreads = 8;
uint32_t ThreadsForStreamingPass(uint32_t rows, uint64_t cols);

// The bands ForEachBand makes of `rows` rows on `threads` threads, known
// before the pass: band b covers rows Begin(b) to Begin(b + 1) - 1. A filter
// with a vertical window that works in place saves, before the pass, the
// rows within its radius of every band edge, and a band reads its
// neighbours' rows from that copy.
struct BandLayout {
  uint32_t rows = 0;
  uint32_t bands = 0;
  uint32_t firstBandRows = 0;
  uint32_t bandRows = 0;  // of every band after the first but the last
  uint32_t Begin(uint32_t band) const;
  uint32_t BandOf(uint32_t row) const;
};
BandLayout BandsFor(uint32_t rows, uint32_t threads, uint32_t rowsPerPoll = 8);

// While one of these is alive, the passes share one set of worker threads,
// started by the first pass that needs them and joined when the outermost
// scope ends, instead of each pass starting and joining its own: starting a
// thread and unmapping its stack after it costs the whole process, not just
// the thread. Open one for the length of a host call (a run over an image),
// on the calling thread; no thread outlives it unless KeepPassWorkers says
// so.
class PassWorkerScope {
 public:
  PassWorkerScope();
  ~PassWorkerScope();
  PassWorkerScope(const PassWorkerScope&) = delete;
  PassWorkerScope& operator=(const PassWorkerScope&) = delete;
};

// A host that corrects photograph after photograph in one process (the
// command-line tool, the Python package) keeps the scope's threads from one
// run to the next, asleep between runs, instead of starting them for every
// photograph. Off by default: a module loaded by an editor leaves no thread
// behind its calls. Turning it off with no scope open ends the threads kept.
// A process forked while threads are kept starts its own when it needs them
// (the parent's are not in the child).
void KeepPassWorkers(bool keep);

namespace band_detail {
using BandCall = void (*)(void* fn, uint32_t thread, uint32_t first, uint32_t end);
[[nodiscard]] Status RunBands(uint32_t rows, uint32_t threads, BandCall call, void* fn, ProgressCallback progress,
                              uint32_t rowsPerPoll);
}  // namespace band_detail

// fn(uint32_t thread, uint32_t firstRow, uint32_t endRow) over rows 0 to
// rows - 1 in bands, on up to `threads` threads. Begins no progress phase of
// its own: the caller opens one of max(rows / 8, 2) steps, as a walker does.
// With rowsPerPoll = 1 the polls come after every row instead (rows polls),
// for filters that poll that often; bands then follow BandsFor(rows,
// threads, 1).
template <typename BandFn>
[[nodiscard]] Status ForEachBand(uint32_t rows, uint32_t threads, BandFn&& fn, ProgressCallback progress,
                                 uint32_t rowsPerPoll = 8) {
  using Fn = std::remove_reference_t<BandFn>;
  return band_detail::RunBands(
      rows, threads,
      [](void* f, uint32_t thread, uint32_t first, uint32_t end) { (*static_cast<Fn*>(f))(thread, first, end); },
      const_cast<void*>(static_cast<const void*>(std::addressof(fn))), progress, rowsPerPoll);
}

}  // namespace lustrado
