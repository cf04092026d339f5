// CAMCORD: milliseconds per 1920 x 1080 frame on the CPU backend for the
// default controls, for the two block codecs "MiniDV (DCT)" and "Digicam
// MJPEG" (the default controls with that codec) and for every preset, beside
// a memcpy of the output's bytes as the same-run baseline. The kernel rows run on every core
// the process may use (taskset -c 0-7 for the figures). "cpu_ms" is the
// processor time of all threads per frame, which a shared machine's load
// changes much less than the wall time.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/bench_frame.h"
#include "looks/camcord/camcord.h"

namespace {

using bench::kH;
using bench::kW;

lume::DBufPtr testFrame(lume::BufferPool* pool) {
  return bench::packedFrame(pool, [](int x, int y, float u, float v) {
    const bool edge = ((x / 64) + (y / 48)) % 2 == 0;
    return lume::packPixel(0.5f + 0.5f * std::sin(9.0f * u + 3.0f * v), edge ? u : 1.0f - u, v, 1.0f);
  });
}

void BM_CamcordFrame(benchmark::State& state) {
  const int codec = (int)state.range(0);
  bench::CpuFrame f(12, testFrame);
  f.ctx.fps = 30;

  lume::Params p = lume::defaultParams(lume::camcordDescriptor());
  p.values[lume::camcord::kCodec] = codec;
  const char* names[] = {"default", "MiniDV (DCT)", "Digicam MJPEG"};
  state.SetLabel(names[codec]);
  const bench::CpuTime cpu;
  for (auto _ : state) {
    f.ctx.frames.clear();
    lume::camcordRender(f.ctx, p);
    benchmark::DoNotOptimize(f.ctx.out->ptr);
  }
  cpu.report(state);
}

// Every preset of the "Look" popup, the default controls reset first, at the
// clip time of a frame whose picture is held (so that "Frame Rate" presets
// read an earlier frame, as they do on most frames of a clip).
void BM_CamcordPreset(benchmark::State& state) {
  const lume::LookDescriptor& d = lume::camcordDescriptor();
  const lume::Preset& preset = d.presets[(size_t)state.range(0)];
  bench::CpuFrame f(13, testFrame);
  f.ctx.fps = 30;
  lume::Params p = lume::defaultParams(d);
  for (const auto& [i, v] : preset.values) p.values[(size_t)i] = v;
  state.SetLabel(preset.name);
  const bench::CpuTime cpu;
  for (auto _ : state) {
    f.ctx.frames.clear();
    lume::camcordRender(f.ctx, p);
    benchmark::DoNotOptimize(f.ctx.out->ptr);
  }
  cpu.report(state);
}

// The baseline: copying the bytes of one output frame (1920 x 1080 x 16).
void BM_CopyOutputFrame(benchmark::State& state) { bench::copyBytes(state, (size_t)kW * kH * 16, true); }

}  // namespace

BENCHMARK(BM_CopyOutputFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CamcordFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CamcordPreset)->DenseRange(0, 15)->Unit(benchmark::kMillisecond)->UseRealTime();
