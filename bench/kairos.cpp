// Milliseconds per 1920 x 1080 KAIROS frame on the CPU backend, each mode at
// its first preset, and every preset beside the defaults in the same run, with
// every source frame already imported.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_frame.h"
#include "kernels/pixel.h"
#include "looks/kairos/kairos.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/pool.h"

namespace {

using bench::kH;
using bench::kW;
constexpr double kNow = 300;
constexpr int kDistinct = 24;  // distinct source pictures, cycled through the clip

// A render context whose frame map already holds every frame a render may read.
struct Stage {
  Stage() {
    ctx.backend = lume::cpuBackend();
    ctx.pool = lume::poolFor(ctx.backend);
    ctx.pool->budget = (size_t)2 << 30;
    ctx.width = kW;
    ctx.height = kH;
    ctx.time = kNow;
    ctx.scale = kH / 1080.0f;
    ctx.fps = 24;
    std::vector<lume::DBufPtr> pictures;
    for (int k = 0; k < kDistinct; ++k) {
      lume::DBufPtr b = lume::poolAlloc(ctx.pool, (size_t)kW * kH * 4);
      uint32_t* p = b->as<uint32_t>();
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const float drift = (float)((x + 7 * k) % kW) / kW;
          const float n = lume::hash01(x / 4, y / 4, (uint32_t)k / 3);
          p[(size_t)y * kW + x] = lume::packPixel(drift, 0.5f * n + 0.25f, (float)y / kH, 1.0f);
        }
      pictures.push_back(b);
    }
    for (int back = 0; back <= 240; ++back) ctx.frames[lume::frameKey(kNow - back)] = pictures[(size_t)back % kDistinct];
    ctx.frame = [](double) { return lume::DBufPtr(); };
    ctx.out = lume::poolAlloc(ctx.pool, (size_t)kW * kH * sizeof(lume::F4));
  }
  lume::Ctx ctx;
};

Stage& stage() {
  static Stage s;
  return s;
}

lume::Params presetValues(const char* name, std::initializer_list<std::pair<int32_t, double>> extra = {}) {
  const lume::LookDescriptor& d = lume::kairosDescriptor();
  lume::Params p = lume::defaultParams(d);
  if (name)
    for (const lume::Preset& preset : d.presets)
      if (preset.name == name)
        for (const auto& [i, v] : preset.values) p.values[(size_t)i] = v;
  for (const auto& [i, v] : extra) p.values[(size_t)i] = v;
  return p;
}

void renderLoop(benchmark::State& state, const lume::Params& p) {
  Stage& s = stage();
  for (auto _ : state) {
    lume::kairosRender(s.ctx, p);
    benchmark::DoNotOptimize(s.ctx.out->ptr);
  }
}

// The first preset of each mode, in mode order.
const char* const kFirstPreset[10] = {"Tidal Line",    "Phantom Steps", "Late Colours",    "Night Bulb",
                                      "Movement Halo", "Choppy Reel",   "Polaroid Mosaic", "Race Camera",
                                      "Press Check",   "Lab Plates"};

void BM_Mode(benchmark::State& state) {
  const int mode = (int)state.range(0);
  state.SetLabel(kFirstPreset[mode]);
  renderLoop(state, presetValues(kFirstPreset[mode]));
}
BENCHMARK(BM_Mode)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Trails with 8 echoes (the default count).
void BM_Trails8(benchmark::State& state) {
  renderLoop(state, presetValues(nullptr, {{lume::kairos::kMode, 1}}));
}
BENCHMARK(BM_Trails8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Long Exposure over 8 frames (reach 7).
void BM_LongExposure8(benchmark::State& state) {
  renderLoop(state, presetValues(nullptr, {{lume::kairos::kMode, 3}, {lume::kairos::kDepth, 7}}));
}
BENCHMARK(BM_LongExposure8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Baseline: one copy of the output image's bytes.
void BM_CopyOutputBytes(benchmark::State& state) { bench::copyBytes(state, (size_t)kW * kH * 16); }
BENCHMARK(BM_CopyOutputBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every preset (argument -1: the defaults, the look's own baseline).
void BM_Preset(benchmark::State& state) {
  const lume::LookDescriptor& d = lume::kairosDescriptor();
  const int index = (int)state.range(0);
  state.SetLabel(bench::presetLabel(d, index));
  renderLoop(state, bench::presetParams(d, index));
}
BENCHMARK(BM_Preset)
    ->DenseRange(-1, bench::lastPreset(lume::kairosDescriptor()))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
