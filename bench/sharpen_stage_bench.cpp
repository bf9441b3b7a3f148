// The whole sharpening stage on a 24-megapixel photograph, one core:
// nanoseconds per pixel, and the peak of the stage's own working memory
// beyond the image (counted at the allocator) against the three 8-bit planes
// it may hold at once.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "bench/bench_photo.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"
#include "stages/sharpen/sharpen_parameters.h"
#include "stages/sharpen/sharpen_stage.h"

// Every heap block of this program passes through here, so that the peak in
// use during one run of the stage can be read off.
extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<int64_t> gInUse{0}, gPeak{0};
void Note(int64_t delta) {
  const int64_t now = gInUse.fetch_add(delta) + delta;
  int64_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

extern "C" void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  if (p != nullptr) Note(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}
extern "C" void free(void* p) {
  if (p != nullptr) Note(-static_cast<int64_t>(malloc_usable_size(p)));
  __libc_free(p);
}
extern "C" void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  if (p != nullptr) Note(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}
extern "C" void* realloc(void* old, size_t n) {
  const int64_t before = old != nullptr ? static_cast<int64_t>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  if (p != nullptr) Note(static_cast<int64_t>(malloc_usable_size(p)) - before);
  return p;
}

namespace {

using namespace lustrado;

SharpenDecision gDecision{};

void BM_SharpenStage(benchmark::State& state) {
  const bench::Picture& photo = bench::Photograph();
  std::vector<uint8_t> pixels = photo.pixels;
  PipelineObserver observer;
  observer.sharpenDecided = [](void*, const SharpenDecision& d) { gDecision = d; };
  int64_t extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(photo.pixels.begin(), photo.pixels.end(), pixels.begin());
    PipelineImage image;
    image.rgb = Color(pixels.data(), photo.rows, photo.cols, 3, 0, static_cast<int32_t>(photo.cols * 3), 3);
    image.activeRect = WholeImage(photo.rows, photo.cols);
    PipelineConfig config;
    SharpenParameters p;
    config.parameterBlocks[BlockIndex(Slot::sharpen)] = &p;
    config.observer = &observer;
    const int64_t base = gInUse.load();
    gPeak.store(base);
    state.ResumeTiming();
    if (SharpenStage(&image, &config, SilentProgress) != noErr) state.SkipWithError("stage failed");
    state.PauseTiming();
    extra = std::max(extra, gPeak.load() - base);
    state.ResumeTiming();
  }
  const double pixelCount = static_cast<double>(photo.rows) * photo.cols;
  state.SetLabel(photo.source);
  state.counters["ns_per_pixel"] =
      benchmark::Counter(pixelCount * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_extra_MiB"] = static_cast<double>(extra) / (1 << 20);
  state.counters["three_planes_MiB"] = 3 * pixelCount / (1 << 20);
  state.counters["edgeBlur"] = gDecision.edgeBlur;
  state.counters["blurWidth"] = gDecision.blurWidth;
  state.counters["sharpenWidth"] = gDecision.sharpenWidth;
  state.counters["amount"] = gDecision.amount;
}

BENCHMARK(BM_SharpenStage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
