// Shared pieces of the KAIROS tests: a clip whose pixels encode their frame
// number, and a render context around it on the recording backend.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/look_params.h"
#include "common/recording_backend.h"
#include "kernels/pixel.h"
#include "looks/kairos/kairos.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/pool.h"

namespace kt {

using lume::DBufPtr;
using lume::F4;

using lume_test::RecordingBackend;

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
inline lume::Params params(lume_test::KeyValues overrides = {}) {
  return lume_test::paramsByKey(lume::kairosDescriptor(), overrides);
}

// Control values after choosing a preset: every default, then its overrides.
inline lume::Params presetParams(const lume::Preset& preset) {
  return lume_test::presetParams(lume::kairosDescriptor(), preset);
}

}  // namespace kt
