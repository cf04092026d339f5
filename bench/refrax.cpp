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
#include <cstring>
#include <vector>

#include "looks/refrax/refrax.h"
#include "runtime/backend.h"
#include "runtime/pool.h"

namespace {

constexpr int kW = 1920, kH = 1080;

lume::DBufPtr testFrame(lume::BufferPool* pool) {
  lume::DBufPtr f = lume::poolAlloc(pool, (size_t)kW * kH * 4);
  uint32_t* p = f->as<uint32_t>();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float u = (float)x / kW, v = (float)y / kH;
      const bool lamp = ((x / 96) + (y / 72)) % 7 == 0;  // bright patches that split into rainbows
      p[(size_t)y * kW + x] =
          lamp ? lume::packPixel(1.0f, 0.95f, 0.9f, 1.0f)
               : lume::packPixel(0.5f + 0.5f * std::sin(9.0f * u + 3.0f * v), u, v, 1.0f);
    }
  return f;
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
  lume::StateStore store;
  lume::Ctx ctx;
  ctx.backend = lume::cpuBackend();
  ctx.pool = lume::poolFor(ctx.backend);
  ctx.width = kW;
  ctx.height = kH;
  ctx.time = 12;
  ctx.fps = 24;
  ctx.scale = (float)kH / 1080.0f;
  ctx.store = &store;
  const lume::DBufPtr frame = testFrame(ctx.pool);
  ctx.frame = [frame](double) { return frame; };
  ctx.out = lume::poolAlloc(ctx.pool, (size_t)kW * kH * 16);

  lume::Params p = lume::defaultParams(lume::refraxDescriptor());
  if (c.quality >= 0) p.values[lume::kRxQuality] = c.quality;
  if (c.optic >= 0) p.values[lume::kRxGlass] = c.optic;
  if (c.placement >= 0) p.values[lume::kRxPlacement] = c.placement;
  if (c.glow >= 0) p.values[lume::kRxGlow] = c.glow;
  if (c.chromAb >= 0) p.values[lume::kRxChromAb] = c.chromAb;
  state.SetLabel(c.label);
  for (auto _ : state) {
    ctx.frames.clear();
    lume::refraxRender(ctx, p);
    benchmark::DoNotOptimize(ctx.out->ptr);
  }
}

void BM_CopyWorkingImage(benchmark::State& state) {
  std::vector<float> a((size_t)kW * kH * 4, 0.5f), b((size_t)kW * kH * 4);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_CopyWorkingImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefraxFrame)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
