#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lustrado {

namespace {

uint32_t gRequestedThreads = 0;  // 0: one per usable processor
uint32_t gUsableProcessors = 0;  // 0: not known, one per core
std::atomic<uint64_t> gThreadsStarted{0};

// Below this many pixels per thread a pass is not worth sharing: starting a
// thread, warming its caches and waiting for the slowest one cost more than
// the thread saves (a megapixel replays fastest on about four threads).
constexpr uint64_t kPixelsPerThread = uint64_t{1} << 18;

// The groups of rows between two polls, every `step` rows (8 for the
// walkers' rhythm, 1 for a filter that polls after every row). Group 0 ends
// after the first row whose count of rows still to do is a multiple of
// `step` (rows % step + 1 rows), every following group `step` rows later;
// the last group, of step - 1 rows, is not followed by a poll (with a step
// of 1 there is no such group). Fewer than `step` rows form one group
// without a poll.
struct Groups {
  uint32_t rows;
  uint32_t step;
  uint32_t polls;  // groups followed by a poll: rows / step
  uint32_t count;  // polls + 1 (polls with a step of 1; 1 without polls)
  uint32_t head;   // rows of group 0 when there are polls

  Groups(uint32_t n, uint32_t every)
      : rows(n),
        step(every),
        polls(n / every),
        count(n / every + (every > 1 || n / every == 0 ? 1 : 0)),
        head(n % every + 1) {}
  uint32_t Begin(uint32_t g) const {
    return g == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(head + uint64_t{step} * (g - 1), rows));
  }
  uint32_t End(uint32_t g) const {
    return polls == 0 ? rows : static_cast<uint32_t>(std::min<uint64_t>(head + uint64_t{step} * g, rows));
  }
  // Polls owed once groups [first, end) are done.
  uint32_t PollsIn(uint32_t first, uint32_t end) const { return std::min(end, polls) - std::min(first, polls); }
};

// Each thread starts on a stretch of consecutive bands of its own, so that
// what it keeps from row to row (a colour cache) sees one part of the
// picture; a thread that has finished its stretch helps with the others'.
struct alignas(64) Stretch {
  std::atomic<uint32_t> next{0};
  uint32_t end = 0;
};

struct SharedPass {
  const Groups* groups;
  uint32_t groupsPerBand;
  uint32_t bands;
  uint32_t threads;
  band_detail::BandCall call;
  void* fn;
  Stretch stretches[kMaxPassThreads];
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  uint32_t pollsDue = 0;        // guarded by lock
  uint32_t workersRunning = 0;  // guarded by lock

  void Divide() {
    for (uint32_t t = 0; t < threads; ++t) {
      stretches[t].next.store(static_cast<uint32_t>(uint64_t{bands} * t / threads), std::memory_order_relaxed);
      stretches[t].end = static_cast<uint32_t>(uint64_t{bands} * (t + 1) / threads);
    }
  }

  // The next band for this thread: from its own stretch, else from the
  // first other stretch with bands left. False when none is left.
  bool TakeBand(uint32_t thread, uint32_t& band) {
    for (uint32_t i = 0; i < threads; ++i) {
      Stretch& s = stretches[(thread + i) % threads];
      if (s.next.load(std::memory_order_relaxed) >= s.end) continue;
      band = s.next.fetch_add(1, std::memory_order_relaxed);
      if (band < s.end) return true;
    }
    return false;
  }

  // Works one band; false when there was nothing left to take or the pass
  // has been stopped.
  bool WorkOneBand(uint32_t thread) {
    if (stop.load(std::memory_order_relaxed)) return false;
    uint32_t band = 0;
    if (!TakeBand(thread, band)) return false;
    const uint32_t g0 = band * groupsPerBand, g1 = std::min(g0 + groupsPerBand, groups->count);
    call(fn, thread, groups->Begin(g0), groups->End(g1 - 1));
    {
      std::lock_guard<std::mutex> hold(lock);
      pollsDue += groups->PollsIn(g0, g1);
    }
    changed.notify_all();
    return true;
  }

  // The last touch of the pass is under its lock: once the calling thread
  // sees no worker running, the pass may end and its storage go.
  void Worker(uint32_t thread) {
    while (WorkOneBand(thread)) {
    }
    std::lock_guard<std::mutex> hold(lock);
    --workersRunning;
    changed.notify_all();
  }
};

// The threads kept for the passes of one run (see PassWorkerScope). Thread
// i works as pass thread i + 1 in every pass that asks for more than i + 1
// threads; the others sleep through it.
class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Grows to `workers` threads if it can; the number there is.
  uint32_t Reserve(uint32_t workers) {
    try {
      while (threads_.size() < workers) {
        const auto index = static_cast<uint32_t>(threads_.size());
        threads_.emplace_back([this, index] { Serve(index); });
        ++gThreadsStarted;
      }
    } catch (...) {
      // The system refused a thread: the pass shares its bands among fewer.
    }
    return std::min(workers, static_cast<uint32_t>(threads_.size()));
  }

  // Hands the pass to the first `workers` threads; each of them enters
  // pass->Worker and leaves it by counting itself out of workersRunning.
  void Start(SharedPass* pass, uint32_t workers) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      pass_ = pass;
      joining_ = workers;
      ++generation_;
    }
    wake_.notify_all();
  }

 private:
  void Serve(uint32_t index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      wake_.wait(held, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      if (index >= joining_) continue;
      // The pass cannot end before this thread has counted itself out, so
      // no later pass can be started while it is still in this one.
      SharedPass* pass = pass_;
      held.unlock();
      pass->Worker(index + 1);
      held.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
  SharedPass* pass_ = nullptr;
  uint32_t joining_ = 0;
  uint64_t generation_ = 0;
  bool quit_ = false;
};

// The scope's pool, if one is open (or kept). The module is not re-entrant
// and only the calling thread starts passes, so no lock guards this.
Pool* gPool = nullptr;
uint32_t gScopes = 0;
bool gKeepWorkers = false;

#ifndef _WIN32
// The process the pool's threads run in: a forked child has none of them.
pid_t gPoolProcess = 0;
#endif

// The pool for a pass, made when there is none; null when it cannot be.
Pool* PassPool() {
#ifndef _WIN32
  if (gPool != nullptr && gPoolProcess != getpid()) {
    // Forked: the threads, and whatever their lock held, stayed in the
    // parent. The copy of the pool is left as it is, never joined.
    gPool = nullptr;
  }
  if (gPool == nullptr) gPoolProcess = getpid();
#endif
  if (gPool == nullptr) gPool = new (std::nothrow) Pool;
  return gPool;
}

void EndPool() {
#ifndef _WIN32
  if (gPool != nullptr && gPoolProcess != getpid()) gPool = nullptr;
#endif
  delete gPool;
  gPool = nullptr;
}

}  // namespace

PassWorkerScope::PassWorkerScope() { ++gScopes; }

PassWorkerScope::~PassWorkerScope() {
  if (--gScopes == 0 && !gKeepWorkers) EndPool();
}

void KeepPassWorkers(bool keep) {
  gKeepWorkers = keep;
  if (!keep && gScopes == 0) EndPool();
}

void SetWorkerThreads(uint32_t threads) { gRequestedThreads = std::min(threads, kMaxPassThreads); }

uint32_t RequestedWorkerThreads() { return gRequestedThreads; }

uint64_t WorkerThreadsStarted() { return gThreadsStarted.load(); }

void SetUsableProcessors(uint32_t processors) { gUsableProcessors = processors; }

uint32_t WorkerThreads() {
  if (gRequestedThreads != 0) return gRequestedThreads;
  const unsigned cores = gUsableProcessors != 0 ? gUsableProcessors : std::thread::hardware_concurrency();
  return std::clamp<uint32_t>(cores, 1, kMaxPassThreads);
}

uint32_t ThreadsForPass(uint32_t rows, uint64_t cols) {
  const uint64_t worth = uint64_t{rows} * cols / kPixelsPerThread;
  // A band is at least one group of 8 rows.
  const uint64_t groups = rows / 8 + 1;
  return static_cast<uint32_t>(std::max<uint64_t>(1, std::min({uint64_t{WorkerThreads()}, worth, groups})));
}

uint32_t ThreadsForStreamingPass(uint32_t rows, uint64_t cols) {
  return std::min(ThreadsForPass(rows, cols), kStreamingPassThreads);
}

namespace {

// Groups per band: with one thread a band is one group (a poll after each),
// otherwise about 8 bands per thread, so that threads finishing early find
// work, and at most 64 rows each, so that a stop is seen soon.
uint32_t GroupsPerBand(const Groups& groups, uint32_t threads) {
  if (threads <= 1) return 1;
  return std::clamp<uint32_t>(groups.count / (threads * 8), 1, std::max<uint32_t>(64 / groups.step, 1));
}

uint32_t ThreadsFor(const Groups& groups, uint32_t threads) {
  return std::clamp<uint32_t>(threads, 1, std::min(kMaxPassThreads, groups.count));
}

}  // namespace

BandLayout BandsFor(uint32_t rows, uint32_t threads, uint32_t rowsPerPoll) {
  BandLayout layout;
  if (rows == 0) return layout;
  const Groups groups(rows, std::max<uint32_t>(rowsPerPoll, 1));
  const uint32_t perBand = GroupsPerBand(groups, ThreadsFor(groups, threads));
  layout.rows = rows;
  layout.bands = (groups.count + perBand - 1) / perBand;
  layout.firstBandRows = groups.End(perBand - 1 < groups.count ? perBand - 1 : groups.count - 1);
  layout.bandRows = groups.step * perBand;
  return layout;
}

uint32_t BandLayout::Begin(uint32_t band) const {
  if (band == 0 || bands == 0) return 0;
  if (band >= bands) return rows;
  return std::min<uint64_t>(firstBandRows + uint64_t{band - 1} * bandRows, rows);
}

uint32_t BandLayout::BandOf(uint32_t row) const {
  if (row < firstBandRows || bands <= 1) return 0;
  return std::min(1 + (row - firstBandRows) / bandRows, bands - 1);
}

namespace band_detail {

Status RunBands(uint32_t rows, uint32_t threads, BandCall call, void* fn, ProgressCallback progress,
                uint32_t rowsPerPoll) {
  if (rows == 0) return noErr;
  const Groups groups(rows, std::max<uint32_t>(rowsPerPoll, 1));
  threads = ThreadsFor(groups, threads);

  if (threads == 1) {
    for (uint32_t g = 0; g < groups.count; ++g) {
      call(fn, 0, groups.Begin(g), groups.End(g));
      if (g < groups.polls && progress(0) != 0) return userAbortStatus;
    }
    return noErr;
  }

  SharedPass pass;
  pass.groups = &groups;
  pass.groupsPerBand = GroupsPerBand(groups, threads);
  pass.bands = (groups.count + pass.groupsPerBand - 1) / pass.groupsPerBand;
  pass.threads = threads;
  pass.call = call;
  pass.fn = fn;
  pass.Divide();

  // With a scope open (or threads kept) the pass borrows its threads; else
  // it starts its own.
  std::vector<std::thread> workers;
  if (gScopes > 0 || gKeepWorkers) {
    Pool* pool = PassPool();
    const uint32_t borrowed = pool != nullptr ? pool->Reserve(threads - 1) : 0;
    pass.workersRunning = borrowed;
    if (borrowed > 0) pool->Start(&pass, borrowed);
  } else {
    try {
      workers.reserve(threads - 1);
      for (uint32_t t = 1; t < threads; ++t) {
        {
          std::lock_guard<std::mutex> hold(pass.lock);
          ++pass.workersRunning;
        }
        try {
          workers.emplace_back([&pass, t] { pass.Worker(t); });
          ++gThreadsStarted;
        } catch (...) {
          std::lock_guard<std::mutex> hold(pass.lock);
          --pass.workersRunning;
          throw;
        }
      }
    } catch (...) {
      // Fewer threads than asked for (the system refused one): the ones that
      // started and the calling thread share the bands all the same.
    }
  }

  Status status = noErr;
  uint32_t pollsMade = 0;
  // The polls owed so far, made here on the calling thread.
  auto pollOwed = [&](std::unique_lock<std::mutex>& held) {
    while (status == noErr && pollsMade < pass.pollsDue) {
      ++pollsMade;
      held.unlock();
      const bool stopAsked = progress(0) != 0;
      held.lock();
      if (stopAsked) {
        status = userAbortStatus;
        pass.stop.store(true, std::memory_order_relaxed);
      }
    }
  };

  for (;;) {
    const bool worked = pass.WorkOneBand(0);
    std::unique_lock<std::mutex> held(pass.lock);
    pollOwed(held);
    if (!worked) {
      while (pass.workersRunning > 0 || (status == noErr && pollsMade < pass.pollsDue)) {
        pollOwed(held);
        if (pass.workersRunning > 0) pass.changed.wait(held);
      }
      break;
    }
  }
  for (std::thread& w : workers) w.join();
  return status;
}

}  // namespace band_detail

}  // namespace lustrado
