// SLURRY at 1920 x 1080 with the default controls on the CPU backend: a warm
// melt cache (a re-render, every luminance image and motion field cached) and a
// cold one (every render estimates all motion again), and every preset warm
// beside the defaults. Baselines in the same run: the warm render with a launch
// per kernel and step (as any backend but the CPU's runs it), and a copy of one
// melt picture (1920 x 1080 floats x 4).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "bench/bench_frame.h"
#include "kernels/pixel.h"
#include "looks/slurry/slurry.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/pool.h"
#include "runtime/registry.h"

namespace {

using bench::kH;
using bench::kW;
constexpr double kTime = 100;
constexpr int kClipBack = 30;  // the longest "Hold Old Image" of the presets

// A textured picture drifting 3 px right and 1 px down per frame.
lume::DBufPtr makeFrame(lume::Backend* b, double t) {
  std::vector<uint32_t> px((size_t)kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float X = (float)x - 3.0f * (float)t, Y = (float)y - (float)t;
      const float v = 0.6f * lume::valueNoise(X / 24.0f, Y / 24.0f, 1u) + 0.4f * lume::valueNoise(X / 5.0f, Y / 5.0f, 2u);
      px[(size_t)y * kW + x] = lume::packPixel(v, 0.7f * v + 0.2f, 1.0f - v, 1.0f);
    }
  lume::DBufPtr d = lume::poolAlloc(lume::poolFor(b), px.size() * 4);
  b->upload(d->ptr, px.data(), px.size() * 4);
  return d;
}

struct Clip {
  std::map<int64_t, lume::DBufPtr> frames;
  Clip() {
    lume::Backend* b = lume::cpuBackend();
    for (int k = 0; k <= kClipBack; ++k) frames[lume::frameKey(kTime - k)] = makeFrame(b, kTime - k);
  }
};

Clip& clip() {
  static Clip c;
  return c;
}

lume::Params defaults() { return lume::defaultParams(lume::slurryDescriptor()); }

// Host memory like the CPU backend's, every kernel launched on its own
// through the registry.
class LaunchEachBackend final : public bench::HostMemoryBackend {
 public:
  void launch(const char* name, const void* args, size_t, int, int) override { lume::kernelRegistry().at(name)(args); }
};

lume::Backend* launchEach() {
  static LaunchEachBackend* const b = new LaunchEachBackend;
  return b;
}

void renderOnce(lume::StateStore& store, const lume::Params& p, const lume::DBufPtr& out,
                lume::Backend* b = lume::cpuBackend()) {
  lume::Ctx ctx;
  ctx.backend = b;
  ctx.pool = lume::poolFor(b);
  ctx.width = kW;
  ctx.height = kH;
  ctx.time = kTime;
  ctx.scale = 1.0f;
  ctx.frame = [](double t) {
    auto it = clip().frames.find(lume::frameKey(t));
    return it == clip().frames.end() ? lume::DBufPtr() : it->second;
  };
  ctx.store = &store;
  ctx.out = out;
  ctx.frames[lume::frameKey(kTime)] = ctx.frame(kTime);
  lume::slurryRender(ctx, p);
}

void BM_SlurryWarm(benchmark::State& state) {
  const lume::Params p = defaults();
  lume::StateStore store;
  const lume::DBufPtr out = lume::poolAlloc(lume::poolFor(lume::cpuBackend()), (size_t)kW * kH * 16);
  renderOnce(store, p, out);  // fills the cache
  for (auto _ : state) renderOnce(store, p, out);
}
BENCHMARK(BM_SlurryWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SlurryWarmLaunchEachStep(benchmark::State& state) {
  const lume::Params p = defaults();
  lume::StateStore store;
  const lume::DBufPtr out = lume::poolAlloc(lume::poolFor(launchEach()), (size_t)kW * kH * 16);
  renderOnce(store, p, out, launchEach());
  for (auto _ : state) renderOnce(store, p, out, launchEach());
}
BENCHMARK(BM_SlurryWarmLaunchEachStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyMeltPicture(benchmark::State& state) {
  std::vector<float> a((size_t)kW * kH * 4, 0.5f), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyMeltPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every preset, warm (argument -1: the defaults).
void BM_SlurryPresetWarm(benchmark::State& state) {
  const lume::LookDescriptor& d = lume::slurryDescriptor();
  const int index = (int)state.range(0);
  state.SetLabel(bench::presetLabel(d, index));
  const lume::Params p = bench::presetParams(d, index);
  lume::StateStore store;
  const lume::DBufPtr out = lume::poolAlloc(lume::poolFor(lume::cpuBackend()), (size_t)kW * kH * 16);
  renderOnce(store, p, out);  // fills the cache
  for (auto _ : state) renderOnce(store, p, out);
}
BENCHMARK(BM_SlurryPresetWarm)
    ->DenseRange(-1, bench::lastPreset(lume::slurryDescriptor()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SlurryCold(benchmark::State& state) {
  const lume::Params p = defaults();
  const lume::DBufPtr out = lume::poolAlloc(lume::poolFor(lume::cpuBackend()), (size_t)kW * kH * 16);
  for (auto _ : state) {
    lume::StateStore store;
    renderOnce(store, p, out);
  }
}
BENCHMARK(BM_SlurryCold)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
