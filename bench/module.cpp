// Every look through its effect module, as After Effects drives it: 1920 x
// 1080 float worlds, a smart pre-render and smart render of frame after frame
// of a clip, the time the host's own callbacks took (making, filling and
// lending the worlds) taken out. Each benchmark's time is the module's; in the
// same iterations it measures, as counters:
//   look_ms   the look's own render on the CPU backend in this process, every
//             frame it reads already imported and its state warm (the figure
//             of the look's own benchmark),
//   copy_ms   a copy of one float world in and one out (the host-side floor),
//   budget    module / (look + copy): at most 1 when the module adds no more
//             than two copies to the look's render.
// BM_Default/<LOOK> runs each look at its defaults, BM_Preset/<LOOK>/<preset>
// every preset of every look (--benchmark_filter=Default or Preset). Figures
// on 8 cores: taskset -c 0-7; a look's scaling: the same filter under
// taskset -c 0. A module folder other than the build's (the modules of
// another build, for a before-and-after) is named by TANDRELL_BENCH_MODULES.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_frame.h"
#include "effect_modules.h"
#include "kernels/pixel.h"
#include "platform/os/os.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/look.h"
#include "runtime/pool.h"
#include "testhost/test_host.h"
#include "testhost/test_log.h"
#include "tools/render/looks_table.h"

namespace {

using bench::kH;
using bench::kW;
constexpr int kClip = 1 << 20;   // frames of the clip: playback never reaches its end
constexpr int kFirstFrame = 400;  // every look has a full history here
// Renders before the timed ones, so that the frame cache holds what playback
// keeps (every frame the look reaches back to, as far as its memory bound
// lets it) and the look's state is filled.
int warmRenders(const lume::LookDescriptor& d, const lume::Params& p) {
  const int reach = d.framesNeeded ? d.framesNeeded(p) : 1;
  return std::clamp(reach, 1, 64) + 3;
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

testhost::Frame clipFrame(int n) { return testhost::generatedFrame(n, kW, kH); }

// The look word of a module path (".../TandrellFX_<LOOK>.so").
std::string lookWord(const std::string& path) {
  const size_t a = path.rfind("TandrellFX_") + 11;
  return path.substr(a, path.find('.', a) - a);
}

std::string modulePath(const std::string& builtPath) {
  const auto folder = os::getEnv("TANDRELL_BENCH_MODULES");
  if (!folder) return builtPath;
  return *folder + builtPath.substr(builtPath.rfind('/'));
}

// Control values as the module sees them after choosing the preset (or none):
// every default, then the preset's numbers for the controls the host shows.
lume::Params lookParams(const lume::LookDescriptor& d, const lume::Preset* preset) {
  lume::Params p = lume::defaultParams(d);
  if (!preset) return p;
  for (const auto& [i, v] : preset->values) {
    const lume::ParamSpec& s = d.params[(size_t)i];
    if (s.flags & lume::kParamNotHost || s.kind == lume::kParamText) continue;
    const double c = std::clamp(v, s.minValue, s.maxValue);
    p.values[(size_t)i] = s.kind == lume::kParamFloat ? c : std::round(c);
  }
  return p;
}

// The look rendered in this process on the CPU backend at frame t of the
// clip, as its own benchmark renders it: every frame it reads is imported
// once and kept, and its state lives from render to render.
class InProcessLook {
 public:
  InProcessLook(const lume::LookDescriptor& d, int t)
      : d_(d), t_(t), stage_(t, [this](lume::BufferPool* pool) { return packed(pool, t_); }) {
    stage_.ctx.pool->budget = (size_t)2 << 30;
    stage_.ctx.fps = 24;
    stage_.ctx.frame = [this](double at) { return packed(stage_.ctx.pool, (int)std::lround(at)); };
  }
  void render(const lume::Params& p) {
    stage_.ctx.frames.clear();
    stage_.ctx.frames[lume::frameKey(t_)] = stage_.frame;
    d_.render(stage_.ctx, p);
    benchmark::DoNotOptimize(stage_.ctx.out->ptr);
  }

 private:
  lume::DBufPtr packed(lume::BufferPool* pool, int n) {
    if (n < 0 || (!d_.needsOtherFrames && n != t_)) return nullptr;
    lume::DBufPtr& f = frames_[n];
    if (f) return f;
    const testhost::Frame src = clipFrame(n);
    f = bench::packedFrame(pool, [&src](int x, int y, float, float) {
      const float* p = src.at(x, y);
      return lume::packPixel(p[0], p[1], p[2], p[3]);
    });
    return f;
  }

  const lume::LookDescriptor& d_;
  const int t_;
  std::map<int, lume::DBufPtr> frames_;
  bench::CpuFrame stage_;
};

// One host per module for the whole run: it plays the clip on from frame to
// frame, whichever preset is chosen.
struct ModuleHost {
  std::unique_ptr<testhost::TestHost> host;
  int next = kFirstFrame;
};

ModuleHost& moduleHost(const std::string& path, const lume::LookDescriptor& d) {
  static std::map<std::string, ModuleHost> hosts;
  ModuleHost& m = hosts[path];
  if (!m.host) {
    m.host = std::make_unique<testhost::TestHost>(path);
    m.host->useDescriptor(d);
    m.host->setBitsPerChannel(32);
    m.host->setClip(kClip, clipFrame);
    m.host->globalSetup();
    m.host->paramsSetup();
  }
  return m;
}

void throughModule(benchmark::State& state, const std::string& path, const lume::LookDescriptor* d,
                   const lume::Preset* preset) {
  ModuleHost& m = moduleHost(path, *d);
  testhost::TestHost& host = *m.host;
  if (preset) {
    host.choosePreset(preset->name);
  } else {
    for (const lume::ParamSpec& s : d->params)
      if (!(s.flags & lume::kParamNotHost) && s.kind != lume::kParamText) host.setControl(s.key, s.defaultValue);
  }
  const lume::Params params = lookParams(*d, preset);
  testhost::Frame out;
  for (int k = warmRenders(*d, params); k > 0; --k)
    if (host.renderSmart(m.next++, out) != PF_Err_NONE) state.SkipWithError("render failed");

  InProcessLook look(*d, kFirstFrame);
  look.render(params);  // its frames imported, its state filled
  std::vector<float> world((size_t)kW * kH * 4, 0.5f), staged(world.size()), result(world.size());

  double moduleMs = 0, lookMs = 0, copyMs = 0;
  for (auto _ : state) {
    const double before = host.moduleSeconds() * 1000.0;
    if (host.renderSmart(m.next++, out) != PF_Err_NONE) state.SkipWithError("render failed");
    const double ms = host.moduleSeconds() * 1000.0 - before;
    state.SetIterationTime(ms / 1000.0);
    moduleMs += ms;

    auto t0 = std::chrono::steady_clock::now();
    look.render(params);
    lookMs += msSince(t0);
    t0 = std::chrono::steady_clock::now();
    std::memcpy(staged.data(), world.data(), world.size() * sizeof(float));
    std::memcpy(result.data(), staged.data(), staged.size() * sizeof(float));
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
    copyMs += msSince(t0);
  }
  const double n = (double)state.iterations();
  state.counters["look_ms"] = lookMs / n;
  state.counters["copy_ms"] = copyMs / n;
  state.counters["budget"] = lookMs + copyMs > 0 ? moduleMs / (lookMs + copyMs) : 0.0;
}

double minimum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

void add(const std::string& name, const std::string& path, const lume::LookDescriptor* d, const lume::Preset* preset,
         int iterations) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [path, d, preset](benchmark::State& s) { throughModule(s, path, d, preset); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(iterations)
      ->ComputeStatistics("min", minimum);
}

}  // namespace

int main(int argc, char** argv) {
  testhost::freshLogFolder("bench_module");
  const std::string cache = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp") + "/bench_module_cache";
  os::makeFolder(cache);
  os::setEnv("XDG_CACHE_HOME", cache.c_str());  // never the user's own depth cache
  for (const char* built : kEffectModules) {
    const std::string path = modulePath(built), word = lookWord(built);
    const lume::LookDescriptor* d = renderlooks::descriptorFor(word);
    if (!d) continue;
    add("BM_Default/" + word, path, d, nullptr, 12);
    for (const lume::Preset& p : d->presets) add("BM_Preset/" + word + "/" + p.name, path, d, &p, 6);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
