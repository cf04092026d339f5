// ECHOLOT: milliseconds per 1920 x 1080 frame on the CPU backend: the default
// preset with luma depth, with AI depth found in the memory cache, and the
// densest style ("Contour" at Best, and "Soft Dot" at full density); the depth
// provider alone on a memory hit and on a luma miss; a same-run baseline of a
// memcpy of the frame's working image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_frame.h"
#include "depth/depth.h"
#include "looks/echolot/echolot.h"
#include "platform/os/os.h"
#include "runtime/backend.h"
#include "runtime/pool.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Bench {
  lume::StateStore store;
  lume::Ctx ctx;
  lume::DBufPtr frame;
  lume::Params p;

  explicit Bench(int shift = 0) {
    const std::string dir = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp") + "/echolot_bench";
    os::makeFolder(os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp"));
    os::makeFolder(dir);
    os::setEnv("XDG_CACHE_HOME", dir.c_str());  // never the user's own cache folder
    ctx.backend = lume::cpuBackend();
    ctx.pool = lume::poolFor(ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = 1.0f;
    ctx.store = &store;
    frame = lume::poolAlloc(ctx.pool, (size_t)kW * kH * 4);
    uint32_t* px = frame->as<uint32_t>();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float u = (float)(x + shift) / kW, v = (float)y / kH;
        const bool disc = (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) < 0.05f;
        px[(size_t)y * kW + x] = lume::packPixel(disc ? 0.9f : 0.3f + 0.4f * u, 0.5f + 0.4f * std::sin(9.0f * v),
                                                 disc ? 0.2f : v, 1.0f);
      }
    ctx.frame = [f = frame](double) { return f; };
    ctx.out = lume::poolAlloc(ctx.pool, (size_t)kW * kH * 16);
    p = lume::defaultParams(lume::echolotDescriptor());
  }
  void render() {
    ctx.frames.clear();
    lume::echolotRender(ctx, p);
    benchmark::DoNotOptimize(ctx.out->ptr);
  }
};

// The test model as the machine-wide depth model; false when it cannot be placed.
bool placeModel() {
  const std::string base = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp") + "/echolot_bench_models";
  os::makeFolder(base);
  os::makeFolder(base + "/TandrellFX");
  os::makeFolder(base + "/TandrellFX/models");
  std::ifstream in(DEPTH_TEST_MODEL, std::ios::binary);
  std::ofstream out(base + "/TandrellFX/models/depth_anything_v2_small.onnx", std::ios::binary);
  out << in.rdbuf();
  if (!in.good() || !out.good()) return false;
  os::setEnv("ProgramData", base.c_str());
  return true;
}

void BM_MemcpyWorkingImage(benchmark::State& state) {
  std::vector<char> a((size_t)kW * kH * 16, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_MemcpyWorkingImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The default controls with luma depth: a memory hit after the first frame.
void BM_DefaultLuma(benchmark::State& state) {
  Bench b;
  b.p.values[lume::kEcDepthFrom] = 1;
  for (auto _ : state) b.render();
}
BENCHMARK(BM_DefaultLuma)->Unit(benchmark::kMillisecond)->UseRealTime();

// The default controls with AI depth, the map in the memory cache (it is put
// there by the luma-free path: the model result of the first frame, or luma
// when no model is installed, which is then recomputed on every frame).
void BM_DefaultAiCached(benchmark::State& state) {
  Bench b;
  b.p.values[lume::kEcDepthFrom] = 0;
  state.SetLabel(placeModel() && !lume::depthModelFile().empty() ? "test model" : "no model: luma every frame");
  b.render();
  for (auto _ : state) b.render();
}
BENCHMARK(BM_DefaultAiCached)->Unit(benchmark::kMillisecond)->UseRealTime();

// Styles at their densest settings.
void BM_Style(benchmark::State& state) {
  Bench b;
  b.p.values[lume::kEcDepthFrom] = 1;
  b.p.values[lume::kEcStyle] = (double)state.range(0);
  b.p.values[lume::kEcQuality] = 0;
  b.p.values[lume::kEcDensity] = 0.5;
  b.p.values[lume::kEcMeshDetail] = 1;
  b.p.values[lume::kEcLines] = 500;
  b.p.values[lume::kEcVoxels] = 400;
  const char* names[] = {"Hard Dot", "Soft Dot", "Square", "Streak", "Dot chains", "Rows",    "Contour",
                         "Mesh",     "Wireframe", "Voxel", "Chrome", "Crosses",    "Sparkle"};
  state.SetLabel(names[state.range(0)]);
  for (auto _ : state) b.render();
}
BENCHMARK(BM_Style)->DenseRange(0, 12)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every preset beside the default controls (0), with luma depth (a memory hit
// after the first frame), at the time of frame 48: the target is at most three
// times the default's milliseconds.
void BM_Preset(benchmark::State& state) {
  Bench b;
  const lume::LookDescriptor& d = lume::echolotDescriptor();
  const int64_t n = state.range(0);
  if (n > 0) {
    const lume::Preset& preset = d.presets[(size_t)n - 1];
    for (const auto& [index, value] : preset.values) b.p.values[(size_t)index] = value;
    state.SetLabel(preset.name);
  } else {
    state.SetLabel("default");
  }
  b.p.values[lume::kEcDepthFrom] = 1;
  b.ctx.time = 48;
  b.ctx.fps = 24;
  b.render();
  const bench::CpuTime cpu;
  for (auto _ : state) b.render();
  cpu.report(state);
}
BENCHMARK(BM_Preset)->DenseRange(0, 16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The provider alone: a memory hit of the default grid (644 x 364 at Balanced).
void BM_ProviderHit(benchmark::State& state) {
  Bench b;
  b.p.values[lume::kEcDepthFrom] = 1;
  int gw = 0, gh = 0;
  lume::echolotGridSize(kW, kH, 1, gw, gh);
  lume::acquireDepth(b.ctx, b.p, b.frame, gw, gh);
  for (auto _ : state) benchmark::DoNotOptimize(lume::acquireDepth(b.ctx, b.p, b.frame, gw, gh).data());
}
BENCHMARK(BM_ProviderHit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The provider alone on a memory hit of AI depth (the model file's identity is read each time).
void BM_ProviderHitAi(benchmark::State& state) {
  Bench b;
  b.p.values[lume::kEcDepthFrom] = 0;
  state.SetLabel(placeModel() && !lume::depthModelFile().empty() ? "test model" : "no model: luma every frame");
  int gw = 0, gh = 0;
  lume::echolotGridSize(kW, kH, 1, gw, gh);
  lume::acquireDepth(b.ctx, b.p, b.frame, gw, gh);
  for (auto _ : state) benchmark::DoNotOptimize(lume::acquireDepth(b.ctx, b.p, b.frame, gw, gh).data());
}
BENCHMARK(BM_ProviderHitAi)->Unit(benchmark::kMillisecond)->UseRealTime();

// The provider on a luma miss every time (memory cache emptied, file written).
void BM_ProviderLumaMiss(benchmark::State& state) {
  Bench b;
  b.p.values[lume::kEcDepthFrom] = 1;
  int gw = 0, gh = 0;
  lume::echolotGridSize(kW, kH, 1, gw, gh);
  for (auto _ : state) {
    state.PauseTiming();
    lume::resetDepthCache();
    for (const os::FileEntry& e : os::listFiles(lume::depthCacheDir().empty() ? std::string(".") : lume::depthCacheDir()))
      os::removeFile(lume::depthCacheDir() + e.name);
    state.ResumeTiming();
    benchmark::DoNotOptimize(lume::acquireDepth(b.ctx, b.p, b.frame, gw, gh).data());
  }
}
BENCHMARK(BM_ProviderLumaMiss)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
