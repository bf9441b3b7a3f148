// The driver end to end and its full-size passes on photographs of 1, 6, 24
// and 48 megapixels, each with one thread and with every core:
//   BM_Process       the whole run with the built-in configuration and the
//                    default settings, as the tool makes it;
//   BM_Estimation    what runs on the reduced copy: the reduction itself,
//                    border detection and the estimating stages (one thread:
//                    estimation is sequential);
//   BM_ApplyChain    the replay at full size of the chain those stages
//                    recorded on the same photograph;
//   BM_DisplayGamma  the display-gamma step at full size (2.2 to 1.8);
//   BM_SharpenStage  the sharpening stage at full size as the driver runs it
//                    (its measurements, noise blur, unsharp mask and write-back;
//                    each filter alone is in sharpen_filters_bench).
// Counters: ns_per_pixel (of the full-size image; for BM_Estimation the
// whole run in microseconds, which should not grow with the size),
// full_size_passes (progress phases sized by the full image's rows that one
// run opened: each walker or row-by-row filter pass over the whole image is
// one), threads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/parallel.h"
#include "base/progress.h"
#include "bench/sized_photo.h"
#include "host/settings.h"
#include "image/image_view.h"
#include "image/walkers.h"
#include "pipeline/color_chain.h"
#include "pipeline/color_space.h"
#include "pipeline/display_gamma.h"
#include "pipeline/driver.h"
#include "pipeline/pipeline.h"
#include "stages/sharpen/sharpen_stage.h"

namespace {

using namespace lustrado;
using bench::PhotographOf;
using bench::SizedPicture;

// Counts the phases a run opens that are sized by the full image's rows: a
// walker opens rows / 8 steps per channel, a row-by-row filter as many or
// more. The reduced copy's phases are a fraction of that.
uint32_t gFullRows = 0;
int gFullSizePasses = 0;
int32_t CountingProgress(int32_t code) {
  if (code < -1 && -int64_t{code} >= int64_t{gFullRows} / 16) ++gFullSizePasses;
  return 0;
}

void StartFresh() {
  ResetPipelineModuleState();
  ResetColorSpaceTables();
  SpreadSettings(FixedDefaults());
}

uint32_t ThreadsOf(const benchmark::State& state) {
  return state.range(1) == 0 ? 0u : static_cast<uint32_t>(state.range(1));
}

void Report(benchmark::State& state, const SizedPicture& photo, int passes) {
  state.counters["ns_per_pixel"] =
      benchmark::Counter(static_cast<double>(photo.Pixels()) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["full_size_passes"] = passes;
  state.counters["threads"] = WorkerThreads();
  state.SetLabel(photo.source);
}

ImageView ViewOf(std::vector<uint8_t>& pixels, const SizedPicture& photo) {
  return Color(pixels.data(), photo.rows, photo.cols, 3, 0, static_cast<int32_t>(photo.cols * 3), 3);
}

// The configuration the driver hands the reduced run: the full-resolution
// stage's slot emptied, and the display gamma left to full size when that
// stage is last.
PipelineConfig ReducedRunConfig() {
  PipelineConfig b = StaticPipelineConfig();
  int position = 0, last = 0;
  for (int slot = kStageSlots; slot >= 1; --slot) {
    if (b.stages[slot - 1] == nullptr) continue;
    if (last == 0) last = slot;
    if (fullResolutionStageFunction != nullptr && b.stages[slot - 1] == fullResolutionStageFunction) position = slot;
  }
  if (position != 0) b.stages[position - 1] = nullptr;
  if (position != 0 && position == last) b.convertToMonitorGamma = 0;
  return b;
}

// Reduction and the reduced run; the chain they recorded is left in b.
bool Estimate(std::vector<uint8_t>& pixels, const SizedPicture& photo, PipelineConfig& b) {
  PipelineImage r;
  const bool ok = Reduce(ViewOf(pixels, photo), b.directPixelLimit, r.rgb, SilentProgress) == noErr && [&] {
    r.rgbCurrent = 1;
    r.ihsCurrent = 0;
    r.activeRect = WholeImage(r.rgb.rows, r.rgb.cols);
    r.gamma = 1.0;
    return RunStages(r, b, SilentProgress) == noErr;
  }();
  Free(r.rgb);
  Free(r.ihs);
  return ok;
}

void BM_Process(benchmark::State& state) {
  const SizedPicture& photo = PhotographOf(static_cast<int>(state.range(0)));
  SetWorkerThreads(ThreadsOf(state));
  std::vector<uint8_t> work(photo.pixels.size());
  gFullRows = photo.rows;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), photo.pixels.data(), work.size());
    StartFresh();
    gFullSizePasses = 0;
    state.ResumeTiming();
    uint8_t* data = work.data();
    if (Process(&data, photo.rows, photo.cols, 0, 0, static_cast<int32_t>(photo.cols), static_cast<int32_t>(photo.rows),
                static_cast<int32_t>(photo.cols * 3), CountingProgress) != noErr) {
      state.SkipWithError("Process failed");
      break;
    }
    benchmark::DoNotOptimize(work.data());
  }
  Report(state, photo, gFullSizePasses);
  SetWorkerThreads(0);
}

void BM_Estimation(benchmark::State& state) {
  const SizedPicture& photo = PhotographOf(static_cast<int>(state.range(0)));
  std::vector<uint8_t> work = photo.pixels;
  for (auto _ : state) {
    state.PauseTiming();
    StartFresh();
    PipelineConfig b = ReducedRunConfig();
    state.ResumeTiming();
    if (!Estimate(work, photo, b)) {
      state.SkipWithError("estimation failed");
      break;
    }
  }
  state.counters["us_per_run"] =
      benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["full_size_passes"] = 0;
  state.SetLabel(photo.source);
}

void BM_ApplyChain(benchmark::State& state) {
  const SizedPicture& photo = PhotographOf(static_cast<int>(state.range(0)));
  std::vector<uint8_t> work = photo.pixels;
  StartFresh();
  PipelineConfig b = ReducedRunConfig();
  if (!Estimate(work, photo, b)) {
    state.SkipWithError("estimation failed");
    return;
  }
  SetWorkerThreads(ThreadsOf(state));
  gFullRows = photo.rows;
  ChainCacheStats stats;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), photo.pixels.data(), work.size());
    gFullSizePasses = 0;
    state.ResumeTiming();
    if (ApplyChain(ViewOf(work, photo), b, CountingProgress, &stats) != noErr) {
      state.SkipWithError("ApplyChain failed");
      break;
    }
    benchmark::DoNotOptimize(work.data());
  }
  Report(state, photo, gFullSizePasses);
  state.counters["operations"] = CollectOperations(b).count;
  state.counters["hit_rate"] = 1.0 - static_cast<double>(stats.misses) / static_cast<double>(stats.pixels);
  SetWorkerThreads(0);
}

void BM_DisplayGamma(benchmark::State& state) {
  const SizedPicture& photo = PhotographOf(static_cast<int>(state.range(0)));
  std::vector<uint8_t> work(photo.pixels.size());
  SetWorkerThreads(ThreadsOf(state));
  gFullRows = photo.rows;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), photo.pixels.data(), work.size());
    PipelineConfig config = StaticPipelineConfig();
    config.monitorGamma = 1.8;
    PipelineImage p;
    p.rgb = ViewOf(work, photo);
    p.rgbCurrent = 1;
    p.activeRect = WholeImage(photo.rows, photo.cols);
    p.gamma = 2.2;
    gFullSizePasses = 0;
    state.ResumeTiming();
    if (DisplayGamma(p, config, CountingProgress) != noErr) {
      state.SkipWithError("DisplayGamma failed");
      break;
    }
    benchmark::DoNotOptimize(work.data());
  }
  Report(state, photo, gFullSizePasses);
  SetWorkerThreads(0);
}

void BM_SharpenStage(benchmark::State& state) {
  const SizedPicture& photo = PhotographOf(static_cast<int>(state.range(0)));
  std::vector<uint8_t> work(photo.pixels.size());
  SetWorkerThreads(ThreadsOf(state));
  gFullRows = photo.rows;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), photo.pixels.data(), work.size());
    StartFresh();
    PipelineConfig config = StaticPipelineConfig();
    PipelineImage p;
    p.rgb = ViewOf(work, photo);
    p.rgbCurrent = 1;
    p.activeRect = WholeImage(photo.rows, photo.cols);
    p.gamma = 2.2;
    gFullSizePasses = 0;
    state.ResumeTiming();
    const Status status = SharpenStage(&p, &config, CountingProgress);
    FreeIhs(p);
    if (status != noErr) {
      state.SkipWithError("SharpenStage failed");
      break;
    }
    benchmark::DoNotOptimize(work.data());
  }
  Report(state, photo, gFullSizePasses);
  SetWorkerThreads(0);
}

// Sizes in megapixels; threads 1 and 0 (every core).
void SizesAndThreads(benchmark::internal::Benchmark* b) {
  for (int mp : {1, 6, 24, 48})
    for (int threads : {1, 0}) b->Args({mp, threads});
  b->ArgNames({"megapixels", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_Process)->Apply(SizesAndThreads);
BENCHMARK(BM_Estimation)->ArgName("megapixels")->Arg(1)->Arg(6)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyChain)->Apply(SizesAndThreads);
BENCHMARK(BM_DisplayGamma)->Apply(SizesAndThreads);
BENCHMARK(BM_SharpenStage)->Apply(SizesAndThreads);

}  // namespace
