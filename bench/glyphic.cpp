// GLYPHIC: milliseconds per 1920 x 1080 frame on the CPU backend, for the
// default controls and for the heaviest setting (the smallest cells, "Heavy",
// with glow), with the same setting without glow and a copy of the output's
// bytes as same-run baselines, and for every preset beside the defaults.
#include "looks/glyphic/glyphic.h"

#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/bench_frame.h"

namespace {

using bench::kH;
using bench::kW;

lume::DBufPtr testFrame(lume::BufferPool* pool) {
  return bench::packedFrame(pool, [](int, int, float u, float v) {
    const bool block = std::fabs(u - 0.5f) < 0.2f && std::fabs(v - 0.5f) < 0.25f;
    return lume::packPixel(block ? 0.9f : 0.5f + 0.5f * std::sin(9.0f * u + 3.0f * v), block ? 0.8f : u, v, 1.0f);
  });
}

enum Setting { kDefault = 0, kHeaviest = 1, kHeaviestNoGlow = 2 };

void BM_GlyphicFrame(benchmark::State& state) {
  const int setting = (int)state.range(0);
  bench::CpuFrame f(10, testFrame);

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
    f.ctx.frames.clear();
    lume::glyphicRender(f.ctx, p);
    benchmark::DoNotOptimize(f.ctx.out->ptr);
  }
}

// Every preset (argument -1: the defaults).
void BM_GlyphicPreset(benchmark::State& state) {
  const lume::LookDescriptor& d = lume::glyphicDescriptor();
  const int index = (int)state.range(0);
  state.SetLabel(bench::presetLabel(d, index));
  bench::CpuFrame f(10, testFrame);
  const lume::Params p = bench::presetParams(d, index);
  for (auto _ : state) {
    f.ctx.frames.clear();
    lume::glyphicRender(f.ctx, p);
    benchmark::DoNotOptimize(f.ctx.out->ptr);
  }
}

// Baseline: one copy of the output image's bytes.
void BM_CopyOutputBytes(benchmark::State& state) { bench::copyBytes(state, (size_t)kW * kH * 16); }

}  // namespace

BENCHMARK(BM_CopyOutputBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlyphicFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_GlyphicPreset)
    ->DenseRange(-1, bench::lastPreset(lume::glyphicDescriptor()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
