// REFRAX: milliseconds per 1920 x 1080 frame on the CPU backend. Cases: the
// default controls (Balanced: nine wavelengths, the triangle prism in an edge
// strip), Light Quality Best with the default prism (sixteen wavelengths) and
// with a four-sample optic (the reeded plate, in the default strip and over
// the whole frame), and Fast; then the default without the glow blur and at
// one wavelength, which show what the blur and the spectral reads cost, and
// in Linear footage, which shows what the colour-space curves cost. The
// transition module's plain render of a frame inside the dissolve (host
// conversions, crossfade and mix included) runs the same look at its default;
// its module_ms counter is the module's own time, without the test host's.
// The baseline of the same run copies one working image (1920 x 1080 x 16
// bytes) with memcpy. The CPU column is the process CPU time of all threads:
// on a shared, busy machine that divided by the cores used tells more than the
// wall time. bench/refrax_peer.sh runs these beside ffmpeg's displace filter.
// BM_RefraxWork/<preset> (-1 the defaults) counts what the trace of a frame
// at each preset asks for, from the record its render makes and the rule's
// own rays of every pixel: reads_per_px, the bilinear reads of the frame per
// frame pixel (wavelengths x optic samples x smear taps, twice where two
// facets blend), reads_x, those against the defaults' reads, and
// surfaces_per_px, the optic's surface evaluations per frame pixel. Its time
// is the count's, not the look's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/bench_frame.h"
#include "looks/refrax/refrax.h"
#include "looks/refrax/refrax_kernels.h"

#ifdef TANDRELL_REFRAX_TRANSITION_MODULE
#include "testhost/test_host.h"
#endif

namespace {

using bench::kH;
using bench::kW;

lume::DBufPtr testFrame(lume::BufferPool* pool) {
  return bench::packedFrame(pool, [](int x, int y, float u, float v) {
    const bool lamp = ((x / 96) + (y / 72)) % 7 == 0;  // bright patches that split into rainbows
    return lamp ? lume::packPixel(1.0f, 0.95f, 0.9f, 1.0f)
                : lume::packPixel(0.5f + 0.5f * std::sin(9.0f * u + 3.0f * v), u, v, 1.0f);
  });
}

struct Case {
  const char* label;
  int quality;    // Light Quality
  int optic;      // -1: the default
  int placement;  // -1: the default
  double glow;    // -1: the default
  double chromAb; // -1: the default
  int footage;    // Input Colour Space, -1: the default (Rec.709)
};
constexpr Case kCases[] = {
    {"default (Balanced, prism strip)", -1, -1, -1, -1, -1, -1},
    {"Best, reeded plate, strip", 0, lume::kOpticPlateReeded, -1, -1, -1, -1},
    {"Best, reeded plate, whole frame", 0, lume::kOpticPlateReeded, 3, -1, -1, -1},
    {"Fast (prism strip)", 2, -1, -1, -1, -1, -1},
    {"default without glow (no blur)", -1, -1, -1, 0, -1, -1},
    {"default at one wavelength, no glow", -1, -1, -1, 0, 0, -1},
    {"Best (prism strip, 16 wavelengths)", 0, -1, -1, -1, -1, -1},
    {"default without glow, Linear footage (no curves)", -1, -1, -1, 0, -1, 2},
};

void BM_RefraxFrame(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  bench::CpuFrame f(12, testFrame);
  f.ctx.fps = 24;

  lume::Params p = lume::defaultParams(lume::refraxDescriptor());
  if (c.quality >= 0) p.values[lume::kRxQuality] = c.quality;
  if (c.optic >= 0) p.values[lume::kRxGlass] = c.optic;
  if (c.placement >= 0) p.values[lume::kRxPlacement] = c.placement;
  if (c.glow >= 0) p.values[lume::kRxGlow] = c.glow;
  if (c.chromAb >= 0) p.values[lume::kRxChromAb] = c.chromAb;
  if (c.footage >= 0) p.values[lume::kRxFootage] = c.footage;
  state.SetLabel(c.label);
  for (auto _ : state) {
    f.ctx.frames.clear();
    lume::refraxRender(f.ctx, p);
    benchmark::DoNotOptimize(f.ctx.out->ptr);
  }
}

// Takes the k_shard record of a render and runs nothing.
class TraceRecord final : public bench::HostMemoryBackend {
 public:
  void launch(const char* name, const void* args, size_t, int, int) override {
    if (std::string_view(name) == "k_shard") {
      std::memcpy(&record, args, sizeof record);
      taken = true;
    }
  }

  lume::ShardArgs record{};
  bool taken = false;
};

struct Work {
  double reads = 0, surfaces = 0;
};

// The reads and surface evaluations of the trace of a frame at the controls p.
Work traceWork(const lume::Params& p) {
  static TraceRecord backend;
  bench::CpuFrame f(12, testFrame);
  f.ctx.fps = 24;
  f.ctx.backend = &backend;
  f.ctx.pool = lume::poolFor(&backend);
  f.ctx.out = lume::poolAlloc(f.ctx.pool, (size_t)kW * kH * 16);
  backend.taken = false;
  lume::refraxRender(f.ctx, p);
  Work w;
  if (!backend.taken) return w;
  const lume::ShardArgs& a = backend.record;
  const lume::ShardUniform un = lume::shardUniform(a);
  const double perSample = (double)std::max(a.wavelengths, 1) * (lume::opticIsSmear(a.optic) ? 5 : 1);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      lume::ShardRays rays;
      if (!lume::shardRays(a, x, y, un, rays)) continue;
      w.surfaces += rays.samples;
      w.reads += perSample * rays.samples * (rays.blend > 0.002f ? 2 : 1);
    }
  return w;
}

void BM_RefraxWork(benchmark::State& state) {
  const lume::LookDescriptor& d = lume::refraxDescriptor();
  static const Work defaults = traceWork(bench::presetParams(d, -1));
  Work w;
  for (auto _ : state) w = traceWork(bench::presetParams(d, (int)state.range(0)));
  const double pixels = (double)kW * kH;
  state.SetLabel(bench::presetLabel(d, (int)state.range(0)));
  state.counters["reads_per_px"] = w.reads / pixels;
  state.counters["reads_x"] = defaults.reads > 0 ? w.reads / defaults.reads : 0.0;
  state.counters["surfaces_per_px"] = w.surfaces / pixels;
}

void BM_CopyWorkingImage(benchmark::State& state) { bench::copyBytes(state, (size_t)kW * kH * 16); }

#ifdef TANDRELL_REFRAX_TRANSITION_MODULE
testhost::Frame clipFrame(int n, bool incoming) {
  testhost::Frame f(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* p = f.at(x, y);
      const bool lamp = ((x / 96) + (y / 72)) % 7 == 0;
      p[0] = lamp ? 1.0f : incoming ? 0.2f : (float)((x + 9 * n) % kW) / kW;
      p[1] = lamp ? 0.95f : incoming ? (float)y / kH : 0.5f;
      p[2] = lamp ? 0.9f : incoming ? (float)x / kW : (float)y / kH;
      p[3] = 1.0f;
    }
  return f;
}

// A frame through the transition module's plain render (32-bit worlds), the
// look at its default controls: inside the dissolve, and at the start, where
// the look does not run (what the module costs besides the look). The module
// is the one built beside the benchmark, or TANDRELL_BENCH_MODULE when set
// (an earlier build, to compare in the same run).
void BM_TransitionModule(benchmark::State& state) {
  static testhost::TestHost* host = [] {
    const char* other = std::getenv("TANDRELL_BENCH_MODULE");
    auto* h = new testhost::TestHost(other && *other ? other : TANDRELL_REFRAX_TRANSITION_MODULE);
    h->setBitsPerChannel(32);
    h->setClip(48, [](int n) { return clipFrame(n, false); });
    h->setIncomingClip(48, [](int n) { return clipFrame(n, true); });
    h->globalSetup();
    h->paramsSetup();
    return h;
  }();
  host->setControl("Transition Completion", (double)state.range(0));
  state.SetLabel(state.range(0) == 0 ? "at the start (no look)" : "inside the dissolve");
  testhost::Frame out;
  int t = 20;
  const double before = host->moduleSeconds();
  for (auto _ : state) {
    if (host->renderPlain(t, out) != PF_Err_NONE) state.SkipWithError("render failed");
    t = t == 20 ? 21 : 20;
  }
  // The module alone, without the host's own work (making and reading worlds).
  state.counters["module_ms"] =
      benchmark::Counter((host->moduleSeconds() - before) * 1000.0 / (double)state.iterations());
}
#endif

}  // namespace

BENCHMARK(BM_CopyWorkingImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefraxFrame)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RefraxWork)
    ->DenseRange(-1, bench::lastPreset(lume::refraxDescriptor()))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#ifdef TANDRELL_REFRAX_TRANSITION_MODULE
BENCHMARK(BM_TransitionModule)->Arg(55)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
#endif
