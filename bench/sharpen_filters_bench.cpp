// The full-size filters of the sharpening stage on the luminance of a
// 24-megapixel photograph, on one thread and on every core: nanoseconds per
// pixel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/parallel.h"
#include "base/progress.h"
#include "bench/bench_photo.h"
#include "image/image_view.h"
#include "stages/sharpen/binomial_filter.h"
#include "stages/sharpen/luminance.h"
#include "stages/sharpen/plane_filters.h"

namespace {

using namespace lustrado;

// Times the sharpening stage's plane filters one at a time on planes derived from a single
// photograph. The planes are built on first use and then shared by the benchmarks, so the in-place
// ones restore the luminance y from the saved bytes in original before each timed call. The
// gradient g is the per-pixel weight for one filter and the replacement luminance for another. A
// benchmark first fixes the worker count, then loops over its filter, and reports last, while that
// count is still in force.
struct Planes {
  ImageView y, g;
  std::vector<uint8_t> original;
};

// Built by the first caller and kept until the program ends; the two planes are not freed.
// Benchmarks call this outside their timed loop, so the building does not count towards a result.
Planes& Luminance() {
  static Planes planes = [] {
    Planes p;
    const bench::Picture& photo = bench::Photograph();
    std::vector<uint8_t> pixels = photo.pixels;
    const ImageView color = Color(pixels.data(), photo.rows, photo.cols, 3, 0, static_cast<int32_t>(photo.cols * 3), 3);
    // The order matters: the gradient is taken from the finished y, and the mean then smooths g in
    // place. A failure aborts the program, since no benchmark could report without these planes.
    if (ExtractLuminance(color, p.y, kLuminanceWeights, SilentProgress) != noErr ||
        GradientMagnitude(p.y, p.g, 1, SilentProgress) != noErr || BoxMean(p.g, 4, SilentProgress) != noErr)
      std::abort();
    // Takes y as one packed block with no gap between rows: 6000 x 4000 gives 24,000,000 bytes.
    // InPlace copies the same length back.
    p.original.assign(p.y.data, p.y.data + static_cast<size_t>(p.y.rows) * p.y.cols);
    return p;
  }();
  return planes;
}

// The benchmark's thread count (its argument: 1, or 0 for every core) for
// as long as it runs.
class Threads {
 public:
  explicit Threads(const benchmark::State& state) { SetWorkerThreads(static_cast<uint32_t>(state.range(0))); }
  // Goes back to every core, not to whatever count was set before.
  ~Threads() { SetWorkerThreads(0); }
  // A copy would reset the count when destroyed, while the benchmark was still running.
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
};

void Report(benchmark::State& state, const Planes& p) {
  state.SetLabel(bench::Photograph().source);
  state.counters["threads"] = WorkerThreads();
  // The inverted rate is seconds per iteration divided by pixels * 1e-9. For 24,000,000 pixels the
  // value is 0.024, so an iteration of 0.048 s reads as 2 ns per pixel.
  state.counters["ns_per_pixel"] =
      benchmark::Counter(static_cast<double>(p.y.rows) * p.y.cols * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Filter>
void InPlace(benchmark::State& state, Filter filter) {
  Planes& p = Luminance();
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, each iteration would filter the previous one's output. The copy is made with
    // the clock stopped.
    std::memcpy(p.y.data, p.original.data(), p.original.size());
    state.ResumeTiming();
    if (filter(p) != noErr) state.SkipWithError("filter failed");
  }
  Report(state, p);
}

void BM_FilterPlaneWidth6Weighted(benchmark::State& state) {
  // Needs a name: an unnamed temporary would be destroyed at once and the filter would run on
  // every core.
  const Threads threads(state);
  InPlace(state, [](Planes& p) { return FilterPlane(p.y, p.g, 6.0, 200, SilentProgress); });
}
void BM_BlurPlaneWidth6(benchmark::State& state) {
  const Threads threads(state);
  InPlace(state, [](Planes& p) { return BlurPlane(p.y, 6.0, SilentProgress); });
}
void BM_BlurColourChannelWidth6(benchmark::State& state) {
  const Threads threads(state);
  // The noise blur works on one channel of the interleaved pixels.
  const bench::Picture& photo = bench::Photograph();
  // A private copy, because the blur writes into the pixels and the photograph is shared.
  std::vector<uint8_t> pixels = photo.pixels;
  const ImageView color = Color(pixels.data(), photo.rows, photo.cols, 3, 0, static_cast<int32_t>(photo.cols * 3), 3);
  for (auto _ : state) {
    if (BlurPlane(ColorChannel(color, 1), 6.0, SilentProgress) != noErr) state.SkipWithError("filter failed");
  }
  // The planes serve only for their pixel count here, which equals the photograph's.
  Report(state, Luminance());
}
void BM_PercentileFilter5x5(benchmark::State& state) {
  const Threads threads(state);
  // Radius 2 gives the 5 x 5 window: 2 * 2 + 1 = 5.
  InPlace(state, [](Planes& p) { return PercentileFilter(p.y, 2, 50, 100, SilentProgress); });
}
void BM_BoxMeanRadius4(benchmark::State& state) {
  const Threads threads(state);
  InPlace(state, [](Planes& p) { return BoxMean(p.y, 4, SilentProgress); });
}
void BM_NeighbourCountRadius1(benchmark::State& state) {
  const Threads threads(state);
  InPlace(state, [](Planes& p) { return NeighbourCountFilter(p.y, 1, 70, SilentProgress); });
}
void BM_GradientMagnitude(benchmark::State& state) {
  const Threads threads(state);
  Planes& p = Luminance();
  ImageView g = AllocPlane8(p.y.rows, p.y.cols);
  for (auto _ : state) {
    if (GradientMagnitude(p.y, g, 1, SilentProgress) != noErr) state.SkipWithError("filter failed");
  }
  Free(g);
  Report(state, p);
}
void BM_ExtractLuminance(benchmark::State& state) {
  const Threads threads(state);
  const bench::Picture& photo = bench::Photograph();
  std::vector<uint8_t> pixels = photo.pixels;
  const ImageView color = Color(pixels.data(), photo.rows, photo.cols, 3, 0, static_cast<int32_t>(photo.cols * 3), 3);
  ImageView y = AllocPlane8(photo.rows, photo.cols);
  for (auto _ : state) {
    if (ExtractLuminance(color, y, kLuminanceWeights, SilentProgress) != noErr) state.SkipWithError("failed");
  }
  Free(y);
  Report(state, Luminance());
}
void BM_ApplyLuminance(benchmark::State& state) {
  const Threads threads(state);
  const bench::Picture& photo = bench::Photograph();
  std::vector<uint8_t> pixels = photo.pixels;
  const ImageView color = Color(pixels.data(), photo.rows, photo.cols, 3, 0, static_cast<int32_t>(photo.cols * 3), 3);
  // g has the photograph's rows and columns, so it can stand in as the new luminance.
  Planes& p = Luminance();
  for (auto _ : state) {
    // A sharpened-looking luminance: every pixel gets a new value.
    if (ApplyLuminance(color, p.g, kLuminanceWeights, SilentProgress) != noErr) state.SkipWithError("failed");
  }
  Report(state, p);
}

// Threads 1 and 0 (every core).
void OneThreadAndEveryCore(benchmark::internal::Benchmark* b) {
  // The argument reaches Threads as state.range(0). Wall time is used because processor time of
  // the main thread alone would miss work done on other threads.
  b->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_FilterPlaneWidth6Weighted)->Apply(OneThreadAndEveryCore);
BENCHMARK(BM_BlurPlaneWidth6)->Apply(OneThreadAndEveryCore);
BENCHMARK(BM_BlurColourChannelWidth6)->Apply(OneThreadAndEveryCore);
BENCHMARK(BM_PercentileFilter5x5)->Apply(OneThreadAndEveryCore);
BENCHMARK(BM_BoxMeanRadius4)->Apply(OneThreadAndEveryCore);
BENCHMARK(BM_NeighbourCountRadius1)->Apply(OneThreadAndEveryCore);
BENCHMARK(BM_GradientMagnitude)->Apply(OneThreadAndEveryCore);
BENCHMARK(BM_ExtractLuminance)->Apply(OneThreadAndEveryCore);
BENCHMARK(BM_ApplyLuminance)->Apply(OneThreadAndEveryCore);

}  // namespace
