// JOSTLE: milliseconds per 1920 x 1080 frame on the CPU backend: the default
// controls (6 samples x 17 bands, linear light), "Best" with rolling shutter
// (12 x 17 = 204 poses), "Shutter" Off (one resample of the frame per pixel),
// and the cost of an auto-zoom miss (alone, and as a whole frame that misses).
// Every preset beside the defaults. Baseline in the same run: a memcpy of the
// output image's bytes. The warp's
// CPU rows on one thread (an eighth of the frame's rows) give the cost per
// pixel apart from how the machine's cores are shared at the time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_frame.h"
#include "looks/jostle/jostle.h"

namespace {

using bench::kH;
using bench::kW;

lume::DBufPtr testFrame(lume::BufferPool* pool) {
  return bench::packedFrame(pool, [](int, int, float u, float v) {
    return lume::packPixel(0.5f + 0.5f * std::sin(29.0f * u + 13.0f * v), u, v, 1.0f);
  });
}

struct Frame : bench::CpuFrame {
  Frame() : CpuFrame(48, testFrame) { ctx.fps = 24; }
  void render(const lume::Params& p) {
    ctx.frames.clear();
    lume::jostleRender(ctx, p);
    benchmark::DoNotOptimize(ctx.out->ptr);
  }
};

lume::Params params(int mode) {
  lume::Params p = lume::defaultParams(lume::jostleDescriptor());
  if (mode == 1) p.values[lume::kJoQuality] = 0;  // "Best (final render)", rolling shutter on
  if (mode == 2) p.values[lume::kJoShutter] = 0;  // "Off"
  return p;
}

void BM_JostleFrame(benchmark::State& state) {
  const int mode = (int)state.range(0);
  const char* labels[] = {"default (6 x 17 poses)", "Best + rolling shutter (12 x 17 poses)", "Shutter Off (1 x 17)"};
  state.SetLabel(labels[mode]);
  Frame f;
  const lume::Params p = params(mode);
  f.render(p);  // the auto zoom is cached from here on
  for (auto _ : state) {
    f.ctx.time += 1;
    f.render(p);
  }
}

// Every preset (argument -1: the defaults), the auto zoom cached as in BM_JostleFrame.
void BM_JostlePreset(benchmark::State& state) {
  const lume::LookDescriptor& d = lume::jostleDescriptor();
  const int index = (int)state.range(0);
  state.SetLabel(bench::presetLabel(d, index));
  Frame f;
  const lume::Params p = bench::presetParams(d, index);
  f.render(p);
  for (auto _ : state) {
    f.ctx.time += 1;
    f.render(p);
  }
}

void BM_JostleZoomMiss(benchmark::State& state) {
  const lume::JostleSetup s = lume::jostleSetup(params(0), kW, kH, 24, 48);
  for (auto _ : state) benchmark::DoNotOptimize(lume::computeAutoZoom(s));
}

// A whole default frame whose zoom key changes every time (a keyframed control).
void BM_JostleFrameZoomMiss(benchmark::State& state) {
  Frame f;
  lume::Params p = params(0);
  for (auto _ : state) {
    p.values[lume::kJoZoomLimit] = p.values[lume::kJoZoomLimit] == 10 ? 10.5 : 10;
    f.render(p);
  }
}

void BM_OpwarpRowsOneThread(benchmark::State& state) {
  const int samples = (int)state.range(0), linear = (int)state.range(1);
  Frame f;
  std::vector<lume::WarpPose> poses;
  for (int i = 0; i < 17 * samples; ++i)
    poses.push_back(lume::WarpPose{0.99f, 0.002f, 6.0f + 0.05f * (float)i, -0.002f, 0.99f, 4.0f + 0.01f * (float)i});
  const lume::OpwarpArgs a{kW, kH, f.frame->as<uint32_t>(), kW, kH, poses.data(), 17, samples, 1, linear,
                           f.ctx.out->as<lume::F4>()};
  const int rows = kH / 8;
  for (auto _ : state) {
    opwarpRows(a, 0, rows);
    benchmark::DoNotOptimize(f.ctx.out->ptr);
  }
  state.counters["pixels"] = benchmark::Counter((double)kW * rows, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MemcpyOutputBytes(benchmark::State& state) {
  std::vector<uint8_t> a((size_t)kW * kH * 16, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}

}  // namespace

BENCHMARK(BM_MemcpyOutputBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JostleFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JostlePreset)
    ->DenseRange(-1, bench::lastPreset(lume::jostleDescriptor()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpwarpRowsOneThread)->Args({6, 1})->Args({12, 1})->Args({1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JostleZoomMiss)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JostleFrameZoomMiss)->Unit(benchmark::kMillisecond)->UseRealTime();
