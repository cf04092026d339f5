// One 1920 x 1080 transition frame on the CPU: the transition's own work
// (crossfade of the two packed clips, envelope, mix of the look's result back
// over the crossfade) beside the look's render (KAIROS at its default), with a
// memcpy of one packed frame as the same-run baseline. The whole frame through
// the KAIROS transition module (host conversions included) is measured too,
// inside the dissolve and at the start, where the look does not run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "host/premiere/transition_kernels.h"
#include "kernels/pixel.h"
#include "looks/kairos/kairos.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/pool.h"
#include "testhost/test_host.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr size_t kPixels = (size_t)kW * kH;

struct Stage {
  Stage() {
    ctx.backend = lume::cpuBackend();
    ctx.pool = lume::poolFor(ctx.backend);
    ctx.pool->budget = (size_t)2 << 30;
    ctx.width = kW;
    ctx.height = kH;
    ctx.time = 300;
    ctx.scale = 1.0f;
    ctx.fps = 24;
    from = lume::poolAlloc(ctx.pool, kPixels * 4);
    to = lume::poolAlloc(ctx.pool, kPixels * 4);
    cross = lume::poolAlloc(ctx.pool, kPixels * 4);
    copy = lume::poolAlloc(ctx.pool, kPixels * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = (size_t)y * kW + x;
        from->as<uint32_t>()[i] = lume::packPixel((float)x / kW, lume::hash01(x / 4, y / 4, 1), (float)y / kH, 1.0f);
        to->as<uint32_t>()[i] = lume::packPixel((float)y / kH, 0.3f, lume::hash01(x / 8, y / 8, 2), 1.0f);
      }
    for (int back = 0; back <= 64; ++back) ctx.frames[lume::frameKey(ctx.time - back)] = back % 2 ? from : to;
    ctx.frame = [](double) { return lume::DBufPtr(); };
    ctx.out = lume::poolAlloc(ctx.pool, kPixels * sizeof(lume::F4));
  }
  lume::Ctx ctx;
  lume::DBufPtr from, to, cross, copy;
};

Stage& stage() {
  static Stage s;
  return s;
}

// Baseline: one packed frame's bytes copied.
void BM_MemcpyPackedFrame(benchmark::State& state) {
  Stage& s = stage();
  for (auto _ : state) {
    std::memcpy(s.copy->ptr, s.from->ptr, kPixels * 4);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyPackedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transition's own work on one frame: crossfade, envelope, mix.
void BM_TransitionOwnCost(benchmark::State& state) {
  Stage& s = stage();
  for (auto _ : state) {
    lume::TrBlendArgs b{kW, kH, s.from->as<uint32_t>(), s.to->as<uint32_t>(), 0.84375f, 0, s.cross->as<uint32_t>()};
    s.ctx.backend->launch("k_trblend", &b, sizeof b, kW, kH);
    lume::TrMixArgs m{kW, kH, s.ctx.out->as<lume::F4>(), s.cross->as<uint32_t>(), 0.9f, 0};
    s.ctx.backend->launch("k_trmix", &m, sizeof m, kW, kH);
    benchmark::DoNotOptimize(s.ctx.out->ptr);
  }
}
BENCHMARK(BM_TransitionOwnCost)->Unit(benchmark::kMillisecond)->UseRealTime();

// The look's own render on the crossfaded frame: KAIROS at its default.
void BM_KairosDefault(benchmark::State& state) {
  Stage& s = stage();
  const lume::Params p = lume::defaultParams(lume::kairosDescriptor());
  s.ctx.frames[lume::frameKey(s.ctx.time)] = s.cross;
  for (auto _ : state) {
    lume::kairosRender(s.ctx, p);
    benchmark::DoNotOptimize(s.ctx.out->ptr);
  }
}
BENCHMARK(BM_KairosDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef TANDRELL_KAIROS_TRANSITION_MODULE
testhost::Frame clipFrame(int n, bool incoming) {
  testhost::Frame f(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* p = f.at(x, y);
      p[0] = incoming ? 0.2f : (float)((x + 9 * n) % kW) / kW;
      p[1] = incoming ? (float)y / kH : 0.5f;
      p[2] = incoming ? (float)x / kW : (float)y / kH;
      p[3] = 1.0f;
    }
  return f;
}

// A whole transition frame through the module's plain render at a completion.
void moduleFrame(benchmark::State& state, double completion) {
  static testhost::TestHost* host = [] {
    auto* h = new testhost::TestHost(TANDRELL_KAIROS_TRANSITION_MODULE);
    h->setBitsPerChannel(32);
    h->setClip(48, [](int n) { return clipFrame(n, false); });
    h->setIncomingClip(48, [](int n) { return clipFrame(n, true); });
    h->globalSetup();
    h->paramsSetup();
    return h;
  }();
  host->setControl("Transition Completion", completion);
  testhost::Frame out;
  int t = 20;
  for (auto _ : state) {
    if (host->renderPlain(t, out) != PF_Err_NONE) state.SkipWithError("render failed");
    t = t == 20 ? 21 : 20;
  }
}
void BM_ModuleInsideDissolve(benchmark::State& state) { moduleFrame(state, 55); }
BENCHMARK(BM_ModuleInsideDissolve)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ModuleAtStart(benchmark::State& state) { moduleFrame(state, 0); }
BENCHMARK(BM_ModuleAtStart)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

namespace {
void BM_CrossfadeOnly(benchmark::State& state) {
  Stage& s = stage();
  for (auto _ : state) {
    lume::TrBlendArgs b{kW, kH, s.from->as<uint32_t>(), s.to->as<uint32_t>(), 0.84375f, 0, s.cross->as<uint32_t>()};
    s.ctx.backend->launch("k_trblend", &b, sizeof b, kW, kH);
    benchmark::DoNotOptimize(s.cross->ptr);
  }
}
BENCHMARK(BM_CrossfadeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_MixOnly(benchmark::State& state) {
  Stage& s = stage();
  for (auto _ : state) {
    lume::TrMixArgs m{kW, kH, s.ctx.out->as<lume::F4>(), s.cross->as<uint32_t>(), 0.9f, 0};
    s.ctx.backend->launch("k_trmix", &m, sizeof m, kW, kH);
    benchmark::DoNotOptimize(s.ctx.out->ptr);
  }
}
BENCHMARK(BM_MixOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
