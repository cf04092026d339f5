// STIPPLE: milliseconds per 1920 x 1080 frame on the CPU backend, at the
// default cell size, for each pattern (ordered and noise thresholds on the
// kernels, error diffusion on the host).
#include <benchmark/benchmark.h>

#include <cmath>

#include "looks/stipple/stipple.h"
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
      p[(size_t)y * kW + x] = lume::packPixel(0.5f + 0.5f * std::sin(9.0f * u + 3.0f * v), u, v, 1.0f);
    }
  return f;
}

void BM_StippleFrame(benchmark::State& state) {
  const int method = (int)state.range(0);
  lume::StateStore store;
  lume::Ctx ctx;
  ctx.backend = lume::cpuBackend();
  ctx.pool = lume::poolFor(ctx.backend);
  ctx.width = kW;
  ctx.height = kH;
  ctx.time = 0;
  ctx.scale = (float)kH / 1080.0f;
  ctx.store = &store;
  const lume::DBufPtr frame = testFrame(ctx.pool);
  ctx.frame = [frame](double) { return frame; };
  ctx.out = lume::poolAlloc(ctx.pool, (size_t)kW * kH * 16);

  lume::Params p = lume::defaultParams(lume::stippleDescriptor());
  p.values[lume::kStMethod] = method;
  const char* names[] = {"None",       "Bayer 2x2",  "Bayer 4x4",   "Bayer 8x8",       "Lines",
                         "Crosshatch", "Blue Noise", "White Noise", "Floyd-Steinberg", "Atkinson"};
  state.SetLabel(names[method]);
  for (auto _ : state) {
    ctx.frames.clear();
    lume::stippleRender(ctx, p);
    benchmark::DoNotOptimize(ctx.out->ptr);
  }
}

}  // namespace

BENCHMARK(BM_StippleFrame)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime();
