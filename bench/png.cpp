// The render tool's PNG work on one full-HD frame, each on one thread: a float
// frame (ARGB, as the test host's worlds hold it) encoded as an 8- and a
// 16-bit file, and such files decoded back into a float frame. Next to them,
// a memcpy of the 33 MB float frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_frame.h"
#include "platform/os/os.h"
#include "tools/common/png_io.h"

namespace {

using bench::kH;
using bench::kW;

// ARGB floats: smooth ramps and edges with a little grain, like a rendered frame.
const std::vector<float>& argbFrame() {
  static const std::vector<float> f = [] {
    std::vector<float> v((size_t)kW * kH * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const float grain = (float)(seed >> 24) / 255.0f * 0.02f;
        float* p = &v[((size_t)y * kW + x) * 4];
        p[0] = 1.0f;
        p[1] = 0.15f + 0.6f * (float)x / kW + grain;
        p[2] = 0.2f + 0.5f * (0.5f + 0.5f * std::sin(0.01f * (float)(x + y))) + grain;
        p[3] = ((x / 96 + y / 96) % 2 ? 0.8f : 0.25f) + grain;
      }
    return v;
  }();
  return f;
}

void BM_EncodePng(benchmark::State& state) {
  const int depth = (int)state.range(0);
  std::vector<uint8_t> png;
  std::string err;
  const bench::CpuTime cpu;
  for (auto _ : state) {
    if (!tools::encodePng(argbFrame().data(), kW, kH, depth, true, png, &err, true)) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(png.data());
  }
  cpu.report(state);
  state.counters["file_mb"] = benchmark::Counter((double)png.size() / 1e6);
}
BENCHMARK(BM_EncodePng)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePng(benchmark::State& state) {
  const int depth = (int)state.range(0);
  const std::string dir = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
  os::makeFolder(dir);
  const std::string path = dir + "/bench_png_" + std::to_string(depth) + ".png";
  std::vector<uint8_t> png;
  std::string err;
  if (!tools::encodePng(argbFrame().data(), kW, kH, depth, true, png, &err, true) || !tools::writeFile(path, png, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  tools::FloatPicture pic;
  pic.alphaFirst = true;
  const bench::CpuTime cpu;
  for (auto _ : state) {
    if (!tools::readPngFloat(path, pic, &err)) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(pic.rgba.data());
  }
  cpu.report(state);
}
BENCHMARK(BM_DecodePng)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFloatFrame(benchmark::State& state) { bench::copyBytes(state, (size_t)kW * kH * 16, true); }
BENCHMARK(BM_CopyFloatFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
