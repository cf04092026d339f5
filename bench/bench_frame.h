// Shared pieces of the looks' benchmarks: a packed full-HD test frame, a
// render context on the CPU backend whose every frame is that one, a look's
// values at one of its presets, the processor time of all threads as a
// counter, and the memcpy baseline of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kernels/pixel.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/look.h"
#include "runtime/pool.h"

namespace bench {

constexpr int kW = 1920, kH = 1080;

// A packed kW x kH frame; colour(x, y, u, v) gives the pixel at (x, y), where
// u = x / kW and v = y / kH.
template <class Colour>
lume::DBufPtr packedFrame(lume::BufferPool* pool, Colour colour) {
  lume::DBufPtr f = lume::poolAlloc(pool, (size_t)kW * kH * 4);
  uint32_t* p = f->as<uint32_t>();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float u = (float)x / kW, v = (float)y / kH;
      p[(size_t)y * kW + x] = colour(x, y, u, v);
    }
  return f;
}

// Host memory like the CPU backend's, with the launches of the backend that
// derives from it.
class HostMemoryBackend : public lume::Backend {
 public:
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override { return lume::cpuBackend()->alloc(bytes); }
  void release(void* p, size_t bytes) override { lume::cpuBackend()->release(p, bytes); }
  void upload(void* dst, const void* src, size_t n) override { lume::cpuBackend()->upload(dst, src, n); }
  void download(void* dst, const void* src, size_t n) override { lume::cpuBackend()->download(dst, src, n); }
  void sync() override {}
};

// A kW x kH render context on the CPU backend at the given time whose frame at
// every time is `frame`, made on the CPU pool.
struct CpuFrame {
  template <class MakeFrame>
  CpuFrame(double time, MakeFrame makeFrame) {
    ctx.backend = lume::cpuBackend();
    ctx.pool = lume::poolFor(ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.time = time;
    ctx.scale = (float)kH / 1080.0f;
    ctx.store = &store;
    frame = makeFrame(ctx.pool);
    ctx.frame = [f = frame](double) { return f; };
    ctx.out = lume::poolAlloc(ctx.pool, (size_t)kW * kH * 16);
  }

  lume::StateStore store;
  lume::Ctx ctx;
  lume::DBufPtr frame;
};

// A look's values with its preset `index` applied as the host applies it (every
// control at its default, then the preset's numbers); index -1 is the defaults.
inline lume::Params presetParams(const lume::LookDescriptor& d, int index) {
  lume::Params p = lume::defaultParams(d);
  if (index >= 0 && (size_t)index < d.presets.size())
    for (const auto& [i, v] : d.presets[(size_t)index].values)
      if ((size_t)i < p.values.size()) p.values[(size_t)i] = v;
  return p;
}

inline std::string presetLabel(const lume::LookDescriptor& d, int index) {
  return index >= 0 && (size_t)index < d.presets.size() ? d.presets[(size_t)index].name : "default";
}

// Benchmark arguments -1 (the defaults) to the look's last preset.
inline int lastPreset(const lume::LookDescriptor& d) { return (int)d.presets.size() - 1; }

// The processor time of all threads per iteration, from construction to
// report(), as the counter "cpu_ms": a shared machine's load changes it much
// less than the wall time.
struct CpuTime {
  void report(benchmark::State& state) const {
    const double ms = 1000.0 * (double)(std::clock() - start) / CLOCKS_PER_SEC;
    state.counters["cpu_ms"] = benchmark::Counter(ms / (double)state.iterations());
  }
  std::clock_t start = std::clock();
};

// The same-run baseline: one memcpy of `bytes` per iteration, with the
// counter "cpu_ms" when asked for.
inline void copyBytes(benchmark::State& state, size_t bytes, bool cpuMs = false) {
  std::vector<unsigned char> a(bytes, 1), b(bytes);
  const CpuTime cpu;
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  if (cpuMs) cpu.report(state);
}

}  // namespace bench
