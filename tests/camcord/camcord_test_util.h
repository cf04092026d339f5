// Shared pieces of the CAMCORD tests: a backend that records every launch, a
// clip that records the times asked of it, a render context around them, and
// control values by key.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernels/pixel.h"
#include "looks/camcord/camcord.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/pool.h"

namespace ct {

using lume::DBufPtr;
using lume::F4;

// Host memory; records every launch and sync and, unless built as a dry-run
// double, runs each launch through the CPU kernel registry.
class RecordingBackend final : public lume::Backend {
 public:
  struct Launch {
    std::string name;
    std::vector<unsigned char> record;
    int w = 0, h = 0;
    template <class R>
    R as() const {
      EXPECT_EQ(record.size(), sizeof(R)) << name;
      R r{};
      std::memcpy(&r, record.data(), std::min(sizeof(R), record.size()));
      return r;
    }
  };

  explicit RecordingBackend(bool runKernels) : run(runKernels) {}
  ~RecordingBackend() override {
    if (pool) {
      lume::poolTrim(pool, 0);
      delete pool;
    }
  }
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override { return std::malloc(bytes ? bytes : 1); }
  void release(void* ptr, size_t) override { std::free(ptr); }
  void upload(void* dst, const void* src, size_t bytes) override { std::memcpy(dst, src, bytes); }
  void download(void* dst, const void* src, size_t bytes) override { std::memcpy(dst, src, bytes); }
  void launch(const char* name, const void* args, size_t argBytes, int w, int h) override {
    Launch l;
    l.name = name;
    l.record.assign((const unsigned char*)args, (const unsigned char*)args + argBytes);
    l.w = w;
    l.h = h;
    launches.push_back(std::move(l));
    if (run) lume::cpuBackend()->launch(name, args, argBytes, w, h);
  }
  void sync() override { ++syncs; }

  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const Launch& l : launches) n.push_back(l.name);
    return n;
  }
  std::vector<const Launch*> all(const std::string& name) const {
    std::vector<const Launch*> v;
    for (const Launch& l : launches)
      if (l.name == name) v.push_back(&l);
    return v;
  }
  const Launch* find(const std::string& name) const {
    const auto v = all(name);
    return v.empty() ? nullptr : v.front();
  }

  bool run;
  std::vector<Launch> launches;
  int syncs = 0;
};

// A packed frame of w x h pixels whose colour at (x, y) comes from fn.
inline DBufPtr packedFrame(lume::Backend* backend, int w, int h, const std::function<F4(int, int)>& fn) {
  DBufPtr f = lume::poolAlloc(lume::poolFor(backend), (size_t)w * h * 4 + 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->as<uint32_t>()[(size_t)y * w + x] = lume::packPixel(fn(x, y));
  return f;
}

// A render context of w x h at time t and fps. The clip hands out a frame of
// that size for every time that `has` accepts (all by default) and records
// every time asked; the current frame is in the frame map, as the render core puts it.
struct Scene {
  Scene(int w, int h, double t, double fps, bool runKernels) : backend(runKernels) {
    ctx.backend = &backend;
    ctx.pool = lume::poolFor(&backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = t;
    ctx.scale = (float)h / 1080.0f;
    ctx.fps = fps;
    ctx.store = &store;
    ctx.frame = [this](double time) -> DBufPtr {
      asked.push_back(time);
      return has(time) ? frameFor(time) : nullptr;
    };
    ctx.frames[lume::frameKey(t)] = frameFor(t);
    ctx.out = lume::poolAlloc(ctx.pool, (size_t)std::max(w, 0) * std::max(h, 0) * sizeof(F4) + 16);
    F4* o = ctx.out->as<F4>();
    for (int i = 0; i < std::max(w, 0) * std::max(h, 0); ++i) o[i] = lume::f4(NAN, NAN, NAN, NAN);
  }
  // A frame whose every pixel is grey at a level that names its time.
  DBufPtr frameFor(double time) {
    const float v = (float)std::fmod(std::fabs(time) * 0.01 + 0.2, 0.8);
    return packedFrame(&backend, std::max(ctx.width, 1), std::max(ctx.height, 1),
                       [v](int, int) { return lume::f4(v, v, v, 1); });
  }
  void render(const lume::Params& p) { lume::camcordRender(ctx, p); }
  F4 out(int x, int y) const { return ctx.out->as<F4>()[(size_t)y * ctx.width + x]; }

  RecordingBackend backend;  // declared first: its pool outlives every block below
  lume::StateStore store;
  std::function<bool(double)> has = [](double) { return true; };
  std::vector<double> asked;
  lume::Ctx ctx;
};

using Overrides = std::initializer_list<std::pair<const char*, double>>;

// Control values at their defaults, with overrides by key.
inline lume::Params params(Overrides overrides = {}) {
  const lume::LookDescriptor& d = lume::camcordDescriptor();
  lume::Params p = lume::defaultParams(d);
  for (const auto& [key, v] : overrides) {
    const int32_t i = lume::paramIndex(d, key);
    EXPECT_GE(i, 0) << key;
    if (i >= 0) p.values[(size_t)i] = v;
  }
  return p;
}

// Control values after choosing a preset: every default, then its overrides.
inline lume::Params presetParams(const std::string& name) {
  lume::Params p = params();
  for (const lume::Preset& preset : lume::camcordDescriptor().presets)
    if (preset.name == name)
      for (const auto& [i, v] : preset.values) p.values[(size_t)i] = v;
  return p;
}

}  // namespace ct
