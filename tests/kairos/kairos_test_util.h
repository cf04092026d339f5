// Shared pieces of the KAIROS tests: a backend that records every launch, a
// clip whose pixels encode their frame number, and a render context around them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernels/pixel.h"
#include "looks/kairos/kairos.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/pool.h"

namespace kt {

using lume::DBufPtr;
using lume::F4;

// Host memory; records every launch and sync, and runs the launch on the CPU
// kernel registry unless it is built as a null-like backend.
class RecordingBackend final : public lume::Backend {
 public:
  struct Launch {
    std::string name;
    std::vector<unsigned char> record;
    int w = 0, h = 0;
    template <class R>
    const R& as() const {
      EXPECT_EQ(record.size(), sizeof(R)) << name;
      return *reinterpret_cast<const R*>(record.data());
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
  void upload(void* dst, const void* src, size_t bytes) override {
    uploads.emplace_back((const unsigned char*)src, (const unsigned char*)src + bytes);
    std::memcpy(dst, src, bytes);
  }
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
  std::string lastError() const override { return run ? lume::cpuBackend()->lastError() : std::string(); }

  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const Launch& l : launches) n.push_back(l.name);
    return n;
  }
  const Launch* find(const std::string& name) const {
    for (const Launch& l : launches)
      if (l.name == name) return &l;
    return nullptr;
  }

  bool run;
  std::vector<Launch> launches;
  std::vector<std::vector<unsigned char>> uploads;
  int syncs = 0;
};

// The packed word of clip frame n: n + 512 in each colour channel (so frames
// -512..511 decode uniquely), alpha 3.
inline uint32_t frameWord(int64_t n) {
  const uint32_t v = (uint32_t)((n + 512) & 1023);
  return v | (v << 10) | (v << 20) | (3u << 30);
}
// The frame number a working-image channel value encodes.
inline int64_t frameOfChannel(float c) { return std::lround(c * 1023.0f) - 512; }

// A clip of w x h frames; frame n (every whole time) is uniform with frameWord(n).
// Fractional times have no frame unless `fractional` is set (then they read
// as the frame of floor(t)). Every time asked is recorded in order.
struct Clip {
  lume::Backend* backend = nullptr;
  int w = 0, h = 0;
  bool fractional = false;
  bool blank = false;           // every frame one shared block (cheap at large sizes)
  std::vector<double> asked;
  DBufPtr shared;

  DBufPtr frameAt(double t) {
    asked.push_back(t);
    if (!fractional && t != std::floor(t)) return nullptr;
    const int64_t n = (int64_t)std::floor(t);
    if (blank) {
      if (!shared) shared = make(0);
      return shared;
    }
    return make(n);
  }
  DBufPtr make(int64_t n) const {
    DBufPtr b = lume::poolAlloc(lume::poolFor(backend), (size_t)w * h * 4 + 4);
    uint32_t* p = b->as<uint32_t>();
    for (int i = 0; i < w * h; ++i) p[i] = frameWord(n);
    return b;
  }
};

// A render context at w x h and time t over a clip, as the render core fills it:
// the current frame is in the frame map before the render starts.
struct Scene {
  Scene(int w, int h, double t, bool runKernels, bool blank = false) : backend(runKernels) {
    clip.backend = &backend;
    clip.w = w;
    clip.h = h;
    clip.blank = blank;
    ctx.backend = &backend;
    ctx.pool = lume::poolFor(&backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = t;
    ctx.scale = (float)h / 1080.0f;
    ctx.fps = 24;
    ctx.frame = [this](double time) { return clip.frameAt(time); };
    ctx.frames[lume::frameKey(t)] = blank ? (clip.shared = clip.make(0)) : clip.make((int64_t)std::floor(t));
    ctx.out = lume::poolAlloc(ctx.pool, (size_t)w * h * sizeof(F4) + 16);
    F4* o = ctx.out->as<F4>();
    for (int i = 0; i < w * h; ++i) o[i] = lume::f4(NAN, NAN, NAN, NAN);
  }
  void render(const lume::Params& p) { lume::kairosRender(ctx, p); }
  F4 out(int x, int y) const { return ctx.out->as<F4>()[(size_t)y * ctx.width + x]; }

  RecordingBackend backend;  // declared first: its pool outlives every block below
  Clip clip;
  lume::Ctx ctx;
};

// Control values at their defaults, with overrides by key.
inline lume::Params params(std::initializer_list<std::pair<const char*, double>> overrides = {}) {
  const lume::LookDescriptor& d = lume::kairosDescriptor();
  lume::Params p = lume::defaultParams(d);
  for (const auto& [key, v] : overrides) {
    const int32_t i = lume::paramIndex(d, key);
    EXPECT_GE(i, 0) << key;
    if (i >= 0) p.values[(size_t)i] = v;
  }
  return p;
}

// Control values after choosing a preset: every default, then its overrides.
inline lume::Params presetParams(const lume::Preset& preset) {
  lume::Params p = params();
  for (const auto& [i, v] : preset.values) p.values[(size_t)i] = v;
  return p;
}

}  // namespace kt
