// STIPPLE: milliseconds per 1920 x 1080 frame on the CPU backend, at the
// default cell size, for each pattern (ordered and noise thresholds on the
// kernels, error diffusion on the host), and for every preset beside the
// defaults in the same run.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/bench_frame.h"
#include "looks/stipple/stipple.h"

namespace {

lume::DBufPtr testFrame(lume::BufferPool* pool) {
  return bench::packedFrame(pool, [](int, int, float u, float v) {
    return lume::packPixel(0.5f + 0.5f * std::sin(9.0f * u + 3.0f * v), u, v, 1.0f);
  });
}

void renderLoop(benchmark::State& state, const lume::Params& p) {
  bench::CpuFrame f(0, testFrame);
  for (auto _ : state) {
    f.ctx.frames.clear();
    lume::stippleRender(f.ctx, p);
    benchmark::DoNotOptimize(f.ctx.out->ptr);
  }
}

void BM_StippleFrame(benchmark::State& state) {
  const int method = (int)state.range(0);
  lume::Params p = lume::defaultParams(lume::stippleDescriptor());
  p.values[lume::kStMethod] = method;
  const char* names[] = {"None",       "Bayer 2x2",  "Bayer 4x4",   "Bayer 8x8",       "Lines",
                         "Crosshatch", "Blue Noise", "White Noise", "Floyd-Steinberg", "Atkinson"};
  state.SetLabel(names[method]);
  renderLoop(state, p);
}

// Error diffusion over cells of one pixel (2,073,600 cells in scan order).
void BM_StippleDiffusionFinest(benchmark::State& state) {
  const int method = (int)state.range(0);
  lume::Params p = lume::defaultParams(lume::stippleDescriptor());
  p.values[lume::kStMethod] = method;
  p.values[lume::kStPixelSize] = 1;
  state.SetLabel(method == lume::kMethodAtkinson ? "Atkinson, pixel size 1" : "Floyd-Steinberg, pixel size 1");
  renderLoop(state, p);
}

// Every preset (argument -1: the defaults).
void BM_StipplePreset(benchmark::State& state) {
  const lume::LookDescriptor& d = lume::stippleDescriptor();
  const int index = (int)state.range(0);
  state.SetLabel(bench::presetLabel(d, index));
  renderLoop(state, bench::presetParams(d, index));
}

}  // namespace

BENCHMARK(BM_StippleFrame)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StippleDiffusionFinest)->DenseRange(8, 9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StipplePreset)
    ->DenseRange(-1, bench::lastPreset(lume::stippleDescriptor()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
