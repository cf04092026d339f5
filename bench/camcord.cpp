// CAMCORD: milliseconds per 1920 x 1080 frame on the CPU backend for the
// default controls and for the two block codecs "MiniDV (DCT)" and "Digicam
// MJPEG" (the default controls with that codec), beside a memcpy of the
// output's bytes as the same-run baseline. The kernel rows run on every core
// the process may use (taskset -c 0-7 for the figures). "cpu_ms" is the
// processor time of all threads per frame, which a shared machine's load
// changes much less than the wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <cstring>
#include <vector>

#include "kernels/pixel.h"
#include "looks/camcord/camcord.h"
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
      const bool edge = ((x / 64) + (y / 48)) % 2 == 0;
      p[(size_t)y * kW + x] = lume::packPixel(0.5f + 0.5f * std::sin(9.0f * u + 3.0f * v), edge ? u : 1.0f - u, v, 1.0f);
    }
  return f;
}

void BM_CamcordFrame(benchmark::State& state) {
  const int codec = (int)state.range(0);
  lume::StateStore store;
  lume::Ctx ctx;
  ctx.backend = lume::cpuBackend();
  ctx.pool = lume::poolFor(ctx.backend);
  ctx.width = kW;
  ctx.height = kH;
  ctx.time = 12;
  ctx.fps = 30;
  ctx.scale = (float)kH / 1080.0f;
  ctx.store = &store;
  const lume::DBufPtr frame = testFrame(ctx.pool);
  ctx.frame = [frame](double) { return frame; };
  ctx.out = lume::poolAlloc(ctx.pool, (size_t)kW * kH * 16);

  lume::Params p = lume::defaultParams(lume::camcordDescriptor());
  p.values[lume::camcord::kCodec] = codec;
  const char* names[] = {"default", "MiniDV (DCT)", "Digicam MJPEG"};
  state.SetLabel(names[codec]);
  const std::clock_t c0 = std::clock();
  for (auto _ : state) {
    ctx.frames.clear();
    lume::camcordRender(ctx, p);
    benchmark::DoNotOptimize(ctx.out->ptr);
  }
  const double cpuMs = 1000.0 * (double)(std::clock() - c0) / CLOCKS_PER_SEC;
  state.counters["cpu_ms"] = benchmark::Counter(cpuMs / (double)state.iterations());
}

// The baseline: copying the bytes of one output frame (1920 x 1080 x 16).
void BM_CopyOutputFrame(benchmark::State& state) {
  std::vector<float> a((size_t)kW * kH * 4, 0.5f), b(a.size());
  const std::clock_t c0 = std::clock();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  const double cpuMs = 1000.0 * (double)(std::clock() - c0) / CLOCKS_PER_SEC;
  state.counters["cpu_ms"] = benchmark::Counter(cpuMs / (double)state.iterations());
}

}  // namespace

BENCHMARK(BM_CopyOutputFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CamcordFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
