// Host-side cost of one 1920 x 1080 smart render on the CPU road through a
// look that does nothing: the input world packed, the look's image exported
// into the output world. Next to it, a memcpy of the world's bytes in and out,
// and the signature of one world's pixels (taken of every frame the host
// hands over, each render, to see upstream edits).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "host/ae/glue.h"

namespace tandrell {

const lume::LookDescriptor& wiredLook() {
  static const lume::LookDescriptor d = [] {
    lume::LookDescriptor l;
    l.title = "BENCH";
    l.render = [](lume::Ctx&, const lume::Params&) {};
    return l;
  }();
  return d;
}
const BuildInfo& buildInfo() {
  static const BuildInfo b{"BENCH", 0, 0};
  return b;
}

}  // namespace tandrell

namespace {

constexpr int kW = 1920, kH = 1080;

struct World {
  PF_LayerDef def{};
  std::vector<uint8_t> bytes;
  World(int bpp) : bytes((size_t)kW * kH * bpp, 0x40) {
    def.width = kW;
    def.height = kH;
    def.rowbytes = kW * bpp;
    def.data = bytes.data();
    if (bpp == 16)  // a valid float picture
      for (size_t i = 0; i < bytes.size() / 4; ++i) reinterpret_cast<float*>(bytes.data())[i] = 0.5f;
  }
};

void passThrough(benchmark::State& state, int bpp, PF_PixelFormat tag) {
  World in(bpp), out(bpp);
  tandrell::PreData pre;
  const auto noFrames = [](double) -> PF_LayerDef* { return nullptr; };
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(tandrell::renderMutex());
    const PF_Err e = tandrell::renderOnCpu(nullptr, &pre, &in.def, &out.def, 0, 0, noFrames, tag, "bench",
                                           std::chrono::steady_clock::now());
    if (e != PF_Err_NONE) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 2 * (int64_t)in.bytes.size());
}

void copyInOut(benchmark::State& state, int bpp) {
  World in(bpp), out(bpp), mid(bpp);
  for (auto _ : state) {
    std::memcpy(mid.bytes.data(), in.bytes.data(), in.bytes.size());
    std::memcpy(out.bytes.data(), mid.bytes.data(), mid.bytes.size());
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 2 * (int64_t)in.bytes.size());
}

void hostSignature(benchmark::State& state, int bpp) {
  World in(bpp);
  for (auto _ : state) benchmark::DoNotOptimize(tandrell::hostPixelSignature(&in.def, bpp));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.bytes.size());
}

}  // namespace

BENCHMARK_CAPTURE(hostSignature, argb8, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(hostSignature, float32, 16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(passThrough, argb8, 4, tandrell::kTagArgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(copyInOut, argb8, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(passThrough, argb16, 8, tandrell::kTagAe16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(copyInOut, argb16, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(passThrough, float32, 16, tandrell::kTagAe32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(copyInOut, float32, 16)->Unit(benchmark::kMillisecond)->UseRealTime();
