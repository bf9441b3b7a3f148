// Replay of a five-operation chain over a 24-megapixel photograph through the
// colour cache: nanoseconds per pixel and the cache's hit rate. The cost of a
// colour not in the table: the chain (with the saturation curve of the
// stages) over every colour of a photograph once. Also the whole run
// (Process) on the 24-megapixel photograph with the built-in configuration.
//
// The photograph is wood.jpg from the shared photographs, resized to
// 6000 x 4000 with ImageMagick into a temporary PPM on first use; without it
// a smooth synthetic picture stands in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_photo.h"
#include "pipeline/display_gamma.h"
#include "pipeline/color_chain.h"
#include "pipeline/color_space.h"
#include "pipeline/driver.h"
#include "pipeline/pipeline.h"
#include "stages/tone/gamma_estimation.h"

namespace {

using namespace lustrado;

using bench::Photograph;
using bench::Picture;

// Tables of the kind the stages record: two channel curves, an intensity
// curve, a hue shift that follows the saturation, and a display gamma.
uint8_t gLevels[256], gSaturation[256], gDisplay[256], gSaturationCurve[256];
uint16_t gIntensity[4096];
int8_t gHueShift[256];

void ApplyCurve(uint8_t* px, const void* table) {
  const auto* t = static_cast<const uint8_t*>(table);
  px[0] = t[px[0]];
  px[1] = t[px[1]];
  px[2] = t[px[2]];
}

void ApplyIntensity(uint8_t* px, const void* table) {
  const auto* t = static_cast<const uint16_t*>(table);
  uint16_t i;
  std::memcpy(&i, px, 2);
  i = t[i & 4095];
  std::memcpy(px, &i, 2);
}

void ShiftHue(uint8_t* px, const void* table) {
  const auto* t = static_cast<const int8_t*>(table);
  px[3] = static_cast<uint8_t>(px[3] + (t[px[3]] * px[2]) / 256);
}

void SaturationCurve(uint8_t* px, const void* table) {
  ApplySaturationCurve(px, 1, static_cast<const uint8_t*>(table));
}

void BuildTables() {
  BuildGammaTable(1.2, gSaturationCurve);
  for (int i = 0; i < 256; ++i) {
    gLevels[i] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, (i - 12) * 255.0 / 230.0)));
    gSaturation[i] = static_cast<uint8_t>(255.0 * std::pow(i / 255.0, 0.9) + 0.5);
    gDisplay[i] = static_cast<uint8_t>(255.0 * std::pow(i / 255.0, 2.2 / 1.8) + 0.5);
    gHueShift[i] = static_cast<int8_t>(i > 220 || i < 20 ? 6 : 0);
  }
  for (int j = 0; j < 4096; ++j) {
    const double x = j / 4095.0;
    gIntensity[j] = static_cast<uint16_t>(4095.0 * (x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x)) + 0.5);
  }
}

// The five operations, and the stage's saturation curve after the levels
// when asked for.
bool BuildChain(PipelineConfig& config, bool stageCurve) {
  BuildTables();
  bool ok = AppendOperation(config, {ApplyCurve, gLevels}, spaceRgb, spaceRgb) == noErr;
  if (stageCurve) ok = ok && AppendOperation(config, {SaturationCurve, gSaturationCurve}, spaceRgb, spaceRgb) == noErr;
  ok = ok && AppendOperation(config, {ApplyCurve, gSaturation}, spaceRgb, spaceRgb) == noErr;
  config.workingGamma = 2.2;  // as gamma estimation leaves it
  ok = ok && AppendOperation(config, {ApplyIntensity, gIntensity}, spaceIhs, spaceIhs) == noErr;
  ok = ok && AppendOperation(config, {ShiftHue, gHueShift}, spaceIhs, spaceIhs) == noErr;
  ok = ok && AppendOperation(config, {ApplyCurve, gDisplay}, spaceRgb, spaceRgb) == noErr;
  return ok;
}

// The chain replayed over a fresh copy of the picture in each iteration;
// false (and the benchmark skipped) when it cannot be.
bool ReplayEach(benchmark::State& state, const Picture& picture, bool stageCurve, ChainCacheStats& stats) {
  PipelineConfig config;
  if (!BuildChain(config, stageCurve)) {
    state.SkipWithError("chain did not take the operations");
    return false;
  }
  std::vector<uint8_t> work(picture.pixels.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), picture.pixels.data(), work.size());
    state.ResumeTiming();
    const ImageView view =
        Color(work.data(), picture.rows, picture.cols, 3, 0, static_cast<int32_t>(picture.cols * 3), 3);
    if (ApplyChain(view, config, SilentProgress, &stats) != noErr) {
      state.SkipWithError("ApplyChain failed");
      return false;
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetLabel(picture.source);
  return true;
}

void BM_ApplyChain(benchmark::State& state) {
  const Picture& photo = Photograph();
  ChainCacheStats stats;
  if (!ReplayEach(state, photo, false, stats)) return;
  const uint64_t pixels = static_cast<uint64_t>(photo.rows) * photo.cols;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
  state.counters["ns_per_pixel"] =
      benchmark::Counter(static_cast<double>(pixels) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["hit_rate"] = 1.0 - static_cast<double>(stats.misses) / static_cast<double>(stats.pixels);
}
BENCHMARK(BM_ApplyChain)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every colour of the 24-megapixel photograph once, in the order they first
// come (so with a photograph's neighbourhoods in the table), in rows of 1024.
const Picture& DistinctColours() {
  static Picture distinct;
  if (!distinct.pixels.empty()) return distinct;
  const Picture& photo = Photograph();
  std::vector<bool> seen(1u << 24);
  for (size_t k = 0; k + 3 <= photo.pixels.size(); k += 3) {
    const uint32_t key = photo.pixels[k] | (photo.pixels[k + 1] << 8) | (photo.pixels[k + 2] << 16);
    if (seen[key]) continue;
    seen[key] = true;
    distinct.pixels.insert(distinct.pixels.end(), &photo.pixels[k], &photo.pixels[k] + 3);
  }
  distinct.cols = 1024;
  distinct.rows = static_cast<uint32_t>(distinct.pixels.size() / (3 * distinct.cols));
  distinct.pixels.resize(size_t{3} * distinct.rows * distinct.cols);
  distinct.source = "the colours of " + photo.source;
  return distinct;
}

void BM_ChainMisses(benchmark::State& state) {
  ChainCacheStats stats;
  if (!ReplayEach(state, DistinctColours(), true, stats)) return;
  const double misses = static_cast<double>(stats.misses) / static_cast<double>(state.iterations());
  state.counters["ns_per_miss"] =
      benchmark::Counter(misses * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["misses"] = misses;
}
BENCHMARK(BM_ChainMisses)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole run as the tool does it: border detection, the built-in stages
// on a reduced copy, the chain replayed at full size, display gamma.
void BM_Process(benchmark::State& state) {
  const Picture& photo = Photograph();
  std::vector<uint8_t> work(photo.pixels.size());
  const uint64_t pixels = static_cast<uint64_t>(photo.rows) * photo.cols;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), photo.pixels.data(), work.size());
    ResetPipelineModuleState();
    ResetColorSpaceTables();
    state.ResumeTiming();
    uint8_t* data = work.data();
    if (Process(&data, photo.rows, photo.cols, 0, 0, static_cast<int32_t>(photo.cols), static_cast<int32_t>(photo.rows),
                static_cast<int32_t>(photo.cols * 3), SilentProgress) != noErr) {
      state.SkipWithError("Process failed");
      return;
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["ns_per_pixel"] =
      benchmark::Counter(static_cast<double>(pixels) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(photo.source);
}
BENCHMARK(BM_Process)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
