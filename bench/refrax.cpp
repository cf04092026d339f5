// REFRAX: milliseconds per 1920 x 1080 frame on the CPU backend. Cases: the
// default controls (Balanced, the triangle prism in an edge strip), Light
// Quality Best with a four-sample optic (the reeded plate, in the default strip
// and over the whole frame), and Fast; then the default without the glow blur
// and at one wavelength, which show what the blur and the spectral reads cost.
// The baseline of the same run copies one working image (1920 x 1080 x 16
// bytes) with memcpy. The CPU column is the process CPU time of all threads:
// on a shared, busy machine that divided by the cores used tells more than the
// wall time.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/bench_frame.h"
#include "looks/refrax/refrax.h"

namespace {

using bench::kH;
using bench::kW;

lume::DBufPtr testFrame(lume::BufferPool* pool) {
  return bench::packedFrame(pool, [](int x, int y, float u, float v) {
    const bool lamp = ((x / 96) + (y / 72)) % 7 == 0;  // bright patches that split into rainbows
    return lamp ? lume::packPixel(1.0f, 0.95f, 0.9f, 1.0f)
                : lume::packPixel(0.5f + 0.5f * std::sin(9.0f * u + 3.0f * v), u, v, 1.0f);
  });
}

struct Case {
  const char* label;
  int quality;    // Light Quality
  int optic;      // -1: the default
  int placement;  // -1: the default
  double glow;    // -1: the default
  double chromAb; // -1: the default
};
constexpr Case kCases[] = {
    {"default (Balanced, prism strip)", -1, -1, -1, -1, -1},
    {"Best, reeded plate, strip", 0, lume::kOpticPlateReeded, -1, -1, -1},
    {"Best, reeded plate, whole frame", 0, lume::kOpticPlateReeded, 3, -1, -1},
    {"Fast (prism strip)", 2, -1, -1, -1, -1},
    {"default without glow (no blur)", -1, -1, -1, 0, -1},
    {"default at one wavelength, no glow", -1, -1, -1, 0, 0},
};

void BM_RefraxFrame(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  bench::CpuFrame f(12, testFrame);
  f.ctx.fps = 24;

  lume::Params p = lume::defaultParams(lume::refraxDescriptor());
  if (c.quality >= 0) p.values[lume::kRxQuality] = c.quality;
  if (c.optic >= 0) p.values[lume::kRxGlass] = c.optic;
  if (c.placement >= 0) p.values[lume::kRxPlacement] = c.placement;
  if (c.glow >= 0) p.values[lume::kRxGlow] = c.glow;
  if (c.chromAb >= 0) p.values[lume::kRxChromAb] = c.chromAb;
  state.SetLabel(c.label);
  for (auto _ : state) {
    f.ctx.frames.clear();
    lume::refraxRender(f.ctx, p);
    benchmark::DoNotOptimize(f.ctx.out->ptr);
  }
}

void BM_CopyWorkingImage(benchmark::State& state) { bench::copyBytes(state, (size_t)kW * kH * 16); }

}  // namespace

BENCHMARK(BM_CopyWorkingImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefraxFrame)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
