// GLYPHIC: milliseconds per 1920 x 1080 frame on the CPU backend, for the
// default controls and for the heaviest setting (the smallest cells, "Heavy",
// with glow), with the same setting without glow and a copy of the output's
// bytes as same-run baselines.
#include "looks/glyphic/glyphic.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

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
      const bool block = std::fabs(u - 0.5f) < 0.2f && std::fabs(v - 0.5f) < 0.25f;
      p[(size_t)y * kW + x] =
          lume::packPixel(block ? 0.9f : 0.5f + 0.5f * std::sin(9.0f * u + 3.0f * v), block ? 0.8f : u, v, 1.0f);
    }
  return f;
}

enum Setting { kDefault = 0, kHeaviest = 1, kHeaviestNoGlow = 2 };

void BM_GlyphicFrame(benchmark::State& state) {
  const int setting = (int)state.range(0);
  lume::StateStore store;
  lume::Ctx ctx;
  ctx.backend = lume::cpuBackend();
  ctx.pool = lume::poolFor(ctx.backend);
  ctx.width = kW;
  ctx.height = kH;
  ctx.time = 10;
  ctx.scale = (float)kH / 1080.0f;
  ctx.store = &store;
  const lume::DBufPtr frame = testFrame(ctx.pool);
  ctx.frame = [frame](double) { return frame; };
  ctx.out = lume::poolAlloc(ctx.pool, (size_t)kW * kH * 16);

  namespace g = lume::glyphic;
  lume::Params p = lume::defaultParams(lume::glyphicDescriptor());
  if (setting != kDefault) {
    p.values[g::kCharSize] = 4;
    p.values[g::kIntensity] = 2;  // "Heavy": smaller cells still (cells of 3 x 4.8 pixels)
    p.values[g::kGlow] = setting == kHeaviest ? 1.0 : 0.0;
  }
  const char* labels[] = {"default", "heaviest (charSize 4, Heavy, glow 1)", "heaviest without glow"};
  state.SetLabel(labels[setting]);
  for (auto _ : state) {
    ctx.frames.clear();
    lume::glyphicRender(ctx, p);
    benchmark::DoNotOptimize(ctx.out->ptr);
  }
}

// Baseline: one copy of the output image's bytes.
void BM_CopyOutputBytes(benchmark::State& state) {
  std::vector<uint8_t> a((size_t)kW * kH * 16, 1), b((size_t)kW * kH * 16);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_CopyOutputBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlyphicFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
