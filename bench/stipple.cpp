// STIPPLE: milliseconds per 1920 x 1080 frame on the CPU backend, at the
// default cell size, for each pattern (ordered and noise thresholds on the
// kernels, error diffusion on the host).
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

void BM_StippleFrame(benchmark::State& state) {
  const int method = (int)state.range(0);
  bench::CpuFrame f(0, testFrame);

  lume::Params p = lume::defaultParams(lume::stippleDescriptor());
  p.values[lume::kStMethod] = method;
  const char* names[] = {"None",       "Bayer 2x2",  "Bayer 4x4",   "Bayer 8x8",       "Lines",
                         "Crosshatch", "Blue Noise", "White Noise", "Floyd-Steinberg", "Atkinson"};
  state.SetLabel(names[method]);
  for (auto _ : state) {
    f.ctx.frames.clear();
    lume::stippleRender(f.ctx, p);
    benchmark::DoNotOptimize(f.ctx.out->ptr);
  }
}

}  // namespace

BENCHMARK(BM_StippleFrame)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime();
