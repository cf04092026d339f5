// SENTRY: milliseconds per 1920 x 1080 frame on the CPU backend for the
// default controls and every preset, with the number of kernel launches per
// frame; the cost of one small launch (a 64 x 64 frame rectangle) against
// running its rows directly; and each frame again with the small primitive
// launches run directly on the calling thread, whose difference is the time a
// frame spends in launch overhead. Baseline: a memcpy of the output image.
// "cpu_ms" is the processor time of all threads per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_frame.h"
#include "looks/sentry/sentry.h"
#include "runtime/backend.h"
#include "runtime/pool.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// The CPU backend, counting launches; with `direct` the overlay primitives and
// tags run their rows on the calling thread instead of through the row runner.
class CountingBackend final : public lume::Backend {
 public:
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override { return cpu().alloc(bytes); }
  void release(void* p, size_t bytes) override { cpu().release(p, bytes); }
  void upload(void* d, const void* s, size_t n) override { cpu().upload(d, s, n); }
  void download(void* d, const void* s, size_t n) override { cpu().download(d, s, n); }
  void sync() override {}
  void launch(const char* name, const void* args, size_t bytes, int w, int h) override {
    ++launches;
    if (direct && runDirect(name, args, h)) return;
    cpu().launch(name, args, bytes, w, h);
  }
  int64_t launches = 0;
  bool direct = false;

 private:
  static lume::Backend& cpu() { return *lume::cpuBackend(); }
  static bool runDirect(const char* name, const void* args, int h) {
    if (!std::strcmp(name, "k_tline")) return k_tline_rows(*static_cast<const lume::TlineArgs*>(args), 0, h), true;
    if (!std::strcmp(name, "k_trect")) return k_trect_rows(*static_cast<const lume::TrectArgs*>(args), 0, h), true;
    if (!std::strcmp(name, "k_tring")) return k_tring_rows(*static_cast<const lume::TringArgs*>(args), 0, h), true;
    if (!std::strcmp(name, "k_tmark")) return k_tmark_rows(*static_cast<const lume::TmarkArgs*>(args), 0, h), true;
    if (!std::strcmp(name, "k_ttext")) return k_ttext_cpu_rows(*static_cast<const lume::TtextArgs*>(args), 0, h), true;
    return false;
  }
};

CountingBackend& backend() {
  static CountingBackend b;
  return b;
}

// A picture with many shapes: a grid of soft-edged squares of varied size and
// contrast over a gradient with fine grain, so that every Find By mode finds
// shapes of varied strength (hard, equal edges would all score 1).
lume::DBufPtr testFrame(lume::BufferPool* pool, int shift) {
  lume::DBufPtr f = lume::poolAlloc(pool, (size_t)kW * kH * 4);
  uint32_t* p = f->as<uint32_t>();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int cx = (x + shift) / 160, cy = y / 135;
      const float size = 30.0f + lume::hash01(cx, cy, 5) * 70.0f;
      const float lx = (float)((x + shift) % 160) - 40.0f, ly = (float)(y % 135) - 30.0f;
      // Coverage of the square with a 6-pixel soft edge.
      const float ex = std::fmin(lx, size - lx), ey = std::fmin(ly, size - ly);
      const float in = lume::clampf(std::fmin(ex, ey) / 6.0f + 0.5f, 0.0f, 1.0f);
      const float k = lume::hash01(cx, cy, 9), c = 0.05f + 0.5f * lume::hash01(cx, cy, 11);
      const float u = (float)x / kW, v = (float)y / kH, n = 0.03f * (lume::hash01(x, y, 3) - 0.5f);
      const float br = 0.2f + 0.2f * u + n, bg = 0.15f + 0.15f * v + n, bb = 0.25f + n;
      p[(size_t)y * kW + x] = lume::packPixel(br + in * c * (0.5f + k), bg + in * c * (1.5f - k), bb + in * c * k, 1.0f);
    }
  return f;
}

struct Stage {
  lume::StateStore store;
  lume::Ctx ctx;
  std::vector<lume::DBufPtr> frames;
  Stage() {
    ctx.backend = &backend();
    ctx.pool = lume::poolFor(ctx.backend);
    ctx.pool->budget = (size_t)2 << 30;
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = kH / 1080.0f;
    ctx.fps = 24;
    ctx.store = &store;
    for (int k = 0; k < 2; ++k) frames.push_back(testFrame(ctx.pool, 4 * k));
    ctx.frame = [this](double t) { return frames[(size_t)std::llround(std::fabs(t)) % 2]; };
    ctx.out = lume::poolAlloc(ctx.pool, (size_t)kW * kH * sizeof(lume::F4));
  }
};

Stage& stage() {
  static Stage s;
  return s;
}

lume::Params presetParams(int index) {
  const lume::LookDescriptor& d = lume::sentryDescriptor();
  lume::Params p = lume::defaultParams(d);
  if (index > 0)
    for (const auto& [i, v] : d.presets[(size_t)index - 1].values) p.values[(size_t)i] = v;
  return p;
}

// Frames played forward, so that the tracking holds and the echo trails fill.
void renderFrames(benchmark::State& state, bool direct) {
  const int index = (int)state.range(0);
  const lume::Params p = presetParams(index);
  Stage& s = stage();
  s.store.clear();
  backend().direct = direct;
  state.SetLabel(index == 0 ? "default" : lume::sentryDescriptor().presets[(size_t)index - 1].name);
  double t = 100;
  for (int warm = 0; warm < 10; ++warm) {  // the trail of the echo tags fills
    s.ctx.time = t++;
    s.ctx.frames.clear();
    lume::sentryRender(s.ctx, p);
  }
  backend().launches = 0;
  int64_t frames = 0;
  const bench::CpuTime cpu;
  for (auto _ : state) {
    s.ctx.time = t++;
    s.ctx.frames.clear();
    lume::sentryRender(s.ctx, p);
    benchmark::DoNotOptimize(s.ctx.out->ptr);
    ++frames;
  }
  cpu.report(state);
  state.counters["launches"] = benchmark::Counter((double)backend().launches / (double)std::max<int64_t>(frames, 1));
  backend().direct = false;
}

void BM_SentryFrame(benchmark::State& state) { renderFrames(state, false); }
void BM_SentryFrameDirectPrimitives(benchmark::State& state) { renderFrames(state, true); }

// Frames of few pixels with the default controls, played forward: thin
// strips (3 x 4097, 3 x 1000) beside the square of about the same pixel count
// (111 x 111). Run one size per process to read its peak memory.
void BM_SentrySmallFrame(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  lume::StateStore store;
  lume::Ctx ctx;
  ctx.backend = lume::cpuBackend();
  ctx.pool = lume::poolFor(ctx.backend);
  ctx.width = w;
  ctx.height = h;
  ctx.scale = (float)h / 1080.0f;
  ctx.fps = 24;
  ctx.store = &store;
  std::vector<lume::DBufPtr> frames;
  for (int k = 0; k < 2; ++k) {
    frames.push_back(lume::poolAlloc(ctx.pool, (size_t)w * h * 4));
    uint32_t* px = frames.back()->as<uint32_t>();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool square = ((x + 2 * k) / 9 + (y + 3 * k) / 13) % 3 == 0;
        px[(size_t)y * w + x] = lume::packPixel(square ? 0.9f : 0.2f, 0.3f + 0.4f * lume::hash01(x, y, 7), 0.5f, 1.0f);
      }
  }
  ctx.frame = [&frames](double t) { return frames[(size_t)std::llround(std::fabs(t)) % 2]; };
  ctx.out = lume::poolAlloc(ctx.pool, (size_t)w * h * sizeof(lume::F4));
  const lume::Params p = presetParams(0);
  double t = 100;
  for (auto _ : state) {
    ctx.time = t++;
    ctx.frames.clear();
    lume::sentryRender(ctx, p);
    benchmark::DoNotOptimize(ctx.out->ptr);
  }
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

void BM_CopyOutputBaseline(benchmark::State& state) {
  std::vector<lume::F4> a((size_t)kW * kH), b((size_t)kW * kH);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * sizeof(lume::F4));
    benchmark::DoNotOptimize(b.data());
  }
}

// One frame rectangle over its own 64 x 64 box of a 1920 x 1080 overlay.
lume::TrectArgs smallRect(lume::F4* overlay) {
  lume::TrectArgs a{};
  a.width = 64;
  a.height = 64;
  a.overlay = overlay;
  a.overlayWidth = kW;
  a.overlayHeight = kH;
  a.originX = 500;
  a.originY = 300;
  a.x0 = 503, a.y0 = 303, a.x1 = 561, a.y1 = 361;
  a.thickness = 1.5f;
  a.r = a.g = a.b = a.opacity = 1;
  return a;
}

// range(0) 1: the box lies outside the overlay, so every cell stops at its
// bounds test and the launch costs its dispatch alone.
void BM_SmallLaunch(benchmark::State& state) {
  std::vector<lume::F4> overlay((size_t)kW * kH);
  lume::TrectArgs a = smallRect(overlay.data());
  if (state.range(0)) a.originY = kH;
  for (auto _ : state) lume::cpuBackend()->launch("k_trect", &a, sizeof a, a.width, a.height);
}

void BM_SmallRowsDirect(benchmark::State& state) {
  std::vector<lume::F4> overlay((size_t)kW * kH);
  lume::TrectArgs a = smallRect(overlay.data());
  if (state.range(0)) a.originY = kH;
  for (auto _ : state) {
    k_trect_rows(a, 0, a.height);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_CopyOutputBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SentryFrame)->DenseRange(0, 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SentryFrameDirectPrimitives)->DenseRange(0, 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SentrySmallFrame)->Args({3, 4097})->Args({3, 1000})->Args({111, 111})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallLaunch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SmallRowsDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
